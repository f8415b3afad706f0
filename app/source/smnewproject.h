#pragma once
// What the new-project dialog decides, without its window. The two
// pictures and the perimeter set belong to the caller and are written
// through the references given at construction: the dialog frees only a
// picture that it replaces or removes, so whatever is still chosen when it
// closes (OK or Cancel) is the caller's to keep or delete.

#include <cstdint>

class SMBitmap;

// Told when OK is pressed without a front picture.
inline constexpr const char *SMNEWPROJECT_NO_FRONT_TEXT =
    "No front image selected.\nYou cannot start a new project without a front image.";

// The two boxes of the dialog.
inline constexpr int SMNEWPROJECT_FRONT = 0;
inline constexpr int SMNEWPROJECT_SIDE = 1;

class SMNewProjectChoice
{
  public:
    SMNewProjectChoice(SMBitmap *&front, SMBitmap *&side, int32_t &perimeterSet);

    // The start of a run: the perimeter set becomes the standard one (0),
    // even when the run is then cancelled.
    void Start();

    SMBitmap *GetPicture(int box) const;
    // Frees the box's picture and puts the new one (taken over, may be
    // null) in its place, made 32 bits per pixel.
    void SetPicture(int box, SMBitmap *picture);
    void RemovePicture(int box) { SetPicture(box, nullptr); }

    // "Side image is facing left" only means something with a side picture.
    bool IsLeftEnabled() const { return FSide != nullptr; }
    // OK needs a front picture.
    bool CanFinish() const { return FFront != nullptr; }
    // After OK: the advanced set (1) or the standard one (0); a side
    // picture that faces left is mirrored once so that it faces right.
    void Finish(bool advanced, bool facingLeft);

  private:
    SMBitmap *&FFront;
    SMBitmap *&FSide;
    int32_t &FPerimeterSet;
};

// Where a text of the given extent starts so that it sits centred in a box:
// half the difference, rounded toward zero.
inline int SMNewProjectCentre(int boxExtent, int textExtent)
{
    return (boxExtent - textExtent) / 2;
}
