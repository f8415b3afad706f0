#pragma once
// Base of the property pages' models: each page answers for one node tag,
// binds the selected objects' values, applies definite values back and
// converts an object's values to and from its property set. Without a
// window (the headless export) a page only reads property sets.

#include <cstdint>

class CChunkNode;
class CPropertySection;
class CPropertySet;
class CWorldContainer;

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

    // A view that edits the values is attached; ApplyTo acts only then.
    void SetHasWindow(bool flag) { FHasWindow = flag; }
    bool HasWindow() const { return FHasWindow; }

    // Range helpers: a range is open while low differs from high; a
    // negative high means none is open.
    static void InitRange(int32_t &value, int32_t first, int32_t &low, int32_t &high);
    static void InitRangeF(float &value, float first, float &low, float &high);
    static void MergeRange(int32_t value, int32_t further, int32_t &low, int32_t &high);
    static void MergeRangeF(float value, float further, float &low, float &high);

  protected:
    int32_t FBoundCount = 0;
    int32_t FImageIndex = -1;
    bool FHasWindow = false;
};
