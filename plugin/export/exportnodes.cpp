/*
 * Creates export attachments on demand and keeps resource records in a singly linked list.
 * GetExportParams and GetWorldLock look for an attachment by tag, add one if it is missing and
 * return a reference into it, so that reference lasts as long as the attachment. The list appends
 * at its tail and is searched from its head.
 */
#include "exportnodes.h"

#include <cstring>
#include <mutex>

CExportParamsNode::CExportParamsNode()
{
    AddTag(ZEXPORT_TAG_PARAMS);
}

std::vector<int32_t> DefaultExportParams(CExportParamsLayout layout)
{
    switch (layout) {
    case CExportParamsLayout::Background:
        return {50};
    case CExportParamsLayout::Mesh:
        return {0, 0};
    case CExportParamsLayout::Texture:
        return {0, 11, 11, ZEXPORT_IMAGE_WAVELET, 50};
    }
    return {};
}

std::vector<int32_t> &GetExportParams(CChunkNode &object, CExportParamsLayout layout)
{
    auto *node = dynamic_cast<CExportParamsNode *>(object.FindAttachment(ZEXPORT_TAG_PARAMS));
    if (!node) {
        node = new CExportParamsNode;
        object.AddAttachment(node);
    }
    // Defaults fill a node that has no block yet. An existing block is returned as it is, even
    // when it was made for another layout, so its length follows the first request.
    if (!node->GetParams())
        node->SetParams(DefaultExportParams(layout));
    return *node->GetParams();
}

CSyncNode::CSyncNode()
{
    AddTag(ZEXPORT_TAG_SYNC);
}

CMutex &GetWorldLock(CChunkNode &world)
{
    // Two threads asking at once for a missing lock must get the same one.
    static std::mutex creation;
    // This guard covers the look-up and attachment; the returned lock is not yet held.
    std::lock_guard<std::mutex> guard(creation);
    auto *node = dynamic_cast<CSyncNode *>(world.FindAttachment(ZEXPORT_TAG_SYNC));
    if (!node) {
        node = new CSyncNode;
        world.AddAttachment(node);
    }
    return node->GetLock();
}

void CResourceInfo::SetName(const char *text)
{
    FHasName = text && *text;
    FName = FHasName ? text : "";
}

CTextureInfoList::~CTextureInfoList()
{
    while (CResourceInfo *record = FFirst) {
        FFirst = record->FNext;
        delete record;
    }
}

void CTextureInfoList::Append(CResourceInfo *record)
{
    if (!record)
        return;
    // The new record becomes the tail, so an old link must not survive in it.
    record->FNext = nullptr;
    if (FLast)
        FLast->FNext = record;
    else
        FFirst = record;
    FLast = record;
    ++FCount;
}

CResourceInfo *CTextureInfoList::FindByName(const char *text) const
{
    if (!text)
        return nullptr;
    for (CResourceInfo *record = FFirst; record; record = record->FNext)
        if (record->GetName() && std::strcmp(record->GetName(), text) == 0)
            return record;
    return nullptr;
}
