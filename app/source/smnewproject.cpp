/*
 * Edits the caller's two picture pointers and perimeter set in place, so each change is visible to
 * the caller at once.
 */
#include "smnewproject.h"

#include "smbitmap.h"

SMNewProjectChoice::SMNewProjectChoice(SMBitmap *&front, SMBitmap *&side, int32_t &perimeterSet)
    : FFront(front), FSide(side), FPerimeterSet(perimeterSet)
{
}

void SMNewProjectChoice::Start()
{
    FPerimeterSet = 0;
}

SMBitmap *SMNewProjectChoice::GetPicture(int box) const
{
    return box == SMNEWPROJECT_FRONT ? FFront : FSide;
}

void SMNewProjectChoice::SetPicture(int box, SMBitmap *picture)
{
    SMBitmap *&slot = box == SMNEWPROJECT_FRONT ? FFront : FSide;
    // Setting the same picture again must not delete it.
    if (slot == picture)
        return;
    delete slot;
    slot = picture;
    if (slot)
        slot->SetBitsPerPixel(32);
}

void SMNewProjectChoice::Finish(bool advanced, bool facingLeft)
{
    FPerimeterSet = advanced ? 1 : 0;
    // The flip changes the pixels themselves, so a second call would undo it.
    if (facingLeft && FSide)
        FSide->FlipHorizontal();
}
