#pragma once
// Base of the property pages' models: each page answers for one node tag,
// binds the selected objects' values, applies definite values back and
// converts an object's values to and from its property set. Without a
// window (the headless export) a page only reads property sets.

#include <cstdint>
#include <string>

class CChunkNode;
class CZentraExporter;
class CPropertySection;
class CPropertySet;
class CSceneObjectRef;
class CWorldContainer;

// Messages the pages send to the export dialog.
constexpr uint32_t ZSESSION_MSG_PAGE_CHANGED = 1036;
constexpr uint32_t ZSESSION_MSG_TEXTURE_INFO = 1037;
constexpr uint32_t ZSESSION_MSG_SCENE_OBJECT = 1042;
constexpr uint32_t ZSESSION_MSG_BACKGROUND_JOB = 1047;
constexpr uint32_t ZSESSION_MSG_BACKGROUND_CHANGED = 1048;
constexpr uint32_t ZSESSION_MSG_APPLY_ENABLE = 1049;
constexpr uint32_t ZSESSION_MSG_REDUCED = 1050;
constexpr uint32_t ZSESSION_MSG_SOUND_RECORD = 1052;

// The dialog as the pages see it.
class CPageHost
{
  public:
    virtual ~CPageHost() = default;
    virtual void PostPageMessage(uint32_t message, uintptr_t a, uintptr_t b) = 0;
    virtual CZentraExporter *GetExporter() = 0;
    // The scene object a world node was converted from; the base takes the
    // first entry of the node's name in the exporter's list.
    virtual CSceneObjectRef *FindSceneObject(const CChunkNode *node);
};

// Texts for several objects that disagree.
inline constexpr const char *ZSESSION_MULTIPLE = "Not available/Multiple selection";
inline constexpr const char *ZSESSION_NOT_AVAILABLE = "Not available";

class CZentraProperties
{
  public:
    virtual ~CZentraProperties() = default;

    virtual void BindFirst(CChunkNode *, CPropertySection *) {}
    virtual void BindMore(CChunkNode *, CPropertySection *) {}
    virtual void Snapshot() {}
    virtual void ResetSelection() { FBoundCount = 0; }
    virtual uint32_t GetTag() const { return 0; }
    virtual bool IsModified() const { return false; }
    virtual void ClearModified() {}
    virtual void ApplyTo(CChunkNode *) {}
    // A new set for the object, or null.
    virtual CPropertySet *WriteProperties(CChunkNode *) { return nullptr; }
    virtual void ReadProperties(CChunkNode *, CPropertySection *) {}
    virtual void OnWorldSelected(CWorldContainer *) {}
    virtual void ReadWorldProperties(CWorldContainer *, CPropertySection *) {}

    // This page when the object is the first one bound since the last
    // reset; null otherwise, and for objects the page does not edit.
    CZentraProperties *Bind(CChunkNode *object, CPropertySection *section);
    int32_t GetBoundCount() const { return FBoundCount; }
    int32_t GetImageIndex() const { return FImageIndex; }
    // The index of the page's icon in the scene tree's images; -1 for none.
    void SetImageIndex(int32_t index) { FImageIndex = index; }

    // A view that edits the values is attached; ApplyTo acts only then.
    void SetHasWindow(bool flag) { FHasWindow = flag; }
    bool HasWindow() const { return FHasWindow; }

    // Range helpers: a range is open while low differs from high; a
    // negative high means none is open.
    static void InitRange(int32_t &value, int32_t first, int32_t &low, int32_t &high);
    static void InitRangeF(float &value, float first, float &low, float &high);
    static void MergeRange(int32_t value, int32_t further, int32_t &low, int32_t &high);
    static void MergeRangeF(float value, float further, float &low, float &high);

    // Control handlers' rules. A three-state box cycles unchecked, checked,
    // indeterminate when the objects disagreed, else toggles.
    static int32_t NextCheckState(int32_t state, int32_t snapshot);
    // A slider moved: an open range closes and every position then counts as
    // a change. Returns the modified flag.
    static bool SliderMoved(int32_t position, int32_t &snapshot, int32_t &low, int32_t &high);
    static bool SliderMovedF(int32_t position, float &snapshot, float &low, float &high);

    // Where page messages go; none drops them.
    static void SetHost(CPageHost *host);
    static CPageHost *GetHost();

  protected:
    static void Post(uint32_t message, uintptr_t a = 0, uintptr_t b = 0);
    // The common start of ApplyTo: with a window and changes, the edited
    // values become the new snapshot. False without a window.
    bool ApplyPrologue();

    int32_t FBoundCount = 0;
    int32_t FImageIndex = -1;
    bool FHasWindow = false;
};
