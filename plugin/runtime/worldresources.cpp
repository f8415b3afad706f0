// Resource names, item lookups, temporary and attached files of the world.
#include "worldresources.h"

#include "world.h"

#include "action.h"
#include "materialnode.h"
#include "property.h"
#include "resourcechunk.h"
#include "smopenfile.h"
#include "smpaths.h"
#include "texturenodes.h"
#include "worldstream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Compares addresses, not names, so another item of the same name does not match.
bool ListHolds(const CNamedItemList &list, const CNamedItem *item)
{
    for (CNamedItem *i = list.GetFirst(); i; i = i->GetNext())
        if (i == item)
            return true;
    return false;
}

// Searches depth first, a node before its children, and returns the node whose own list holds the
// item.
const CNamedNode *FindNodeHoldingItem(const CNamedNode *node, const CNamedItem *item)
{
    if (!node)
        return nullptr;
    if (ListHolds(*node, item))
        return node;
    for (const CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (const CNamedNode *found = FindNodeHoldingItem(child, item))
            return found;
    return nullptr;
}

struct CIdSearch
{
    uint32_t Id;
    CNamedItem *Found;
};

int FindIdInNode(CNamedNode *node, void *search, void *)
{
    auto *s = static_cast<CIdSearch *>(search);
    // The qualified call runs the item list's own search, whatever the node class declares under
    // that name. A later match overwrites an earlier one, so of several nodes holding the id the
    // last one visited counts.
    if (CNamedItem *item = node->CNamedItemList::FindById(s->Id))
        s->Found = item;
    return 0;
}

int TakeNodeItems(CNamedNode *node, void *, void *)
{
    node->Take();
    return 0;
}

// The kind brings its own colon: "NODE:", "Box" and "Size" give "NODE:Box.Size". A null owner
// leaves its place empty, as in "NODE:.Size". FindPropertyByPath takes such names apart again.
std::string Compose(const char *kind, const char *owner, const std::string &item)
{
    return std::string(kind) + (owner ? owner : "") + "." + item;
}

// The size of a file measured at its end; 0 when it cannot be opened.
uint64_t FileSizeOf(const std::string &path)
{
    std::FILE *file = SMOpenFile(path.c_str(), "rb");
    if (!file)
        return 0;
    uint64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long at = std::ftell(file);
        // ftell returns -1 on failure, which becomes 0 here, so 0 can mean an empty file as well
        // as one that could not be measured.
        size = at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    std::fclose(file);
    return size;
}

constexpr size_t ZRUNTIME_ATTACHED_PIECE = 8192;

} // namespace

CWorldResources::CWorldResources(CWorld &world) : FWorld(&world), FResourceFiles(&world) {}

// Looks through the node tree, then the sounds, then the resource files, and names the first
// holder found. Items held by events are not looked for and give no name, as does a null item.
CText CWorldResources::GetResourceNameOf(const CNamedItem *item) const
{
    if (!item)
        return std::nullopt;
    if (const CNamedNode *node = FindNodeHoldingItem(FWorld->GetRootNode(), item))
        return Compose("NODE:", node->GetName(), item->GetName());
    if (FWorld->GetSoundManager())
        for (CSoundResource *sound = FWorld->GetSoundManager()->GetFirstSound(); sound;
             sound = sound->GetNext())
            if (ListHolds(*sound, item))
                return Compose("SOUND:", sound->GetName(), item->GetName());
    for (CResourceFile *file = FResourceFiles.GetFirst(); file; file = file->GetNext())
        if (ListHolds(*file, item))
            return Compose("RESOURCE:", file->GetFileName(), item->GetName());
    return std::nullopt;
}

// The reverse of GetResourceNameOf. The owner lies between the first colon and the last dot, so it
// may contain dots itself: "RESOURCE:skin.dat.Color" gives the owner "skin.dat" and the item
// "Color". An item name with a dot in it cannot be reached this way.
CProperty *CWorldResources::FindPropertyByPath(const char *path)
{
    if (!path)
        return nullptr;
    const std::string text = path;
    const size_t colon = text.find(':');
    const size_t dot = text.rfind('.');
    // The last dot must follow the colon; "a.b:c" is refused, since its owner would have a
    // negative length.
    if (colon == std::string::npos || dot == std::string::npos || dot < colon)
        return nullptr;
    const std::string kind = text.substr(0, colon + 1);
    const std::string owner = text.substr(colon + 1, dot - colon - 1);
    const std::string item = text.substr(dot + 1);
    // Stays null for an unknown kind or a missing owner, and the result is then null.
    const CNamedItemList *list = nullptr;
    if (kind == "NODE:")
        list = FWorld->GetRootNode() ? FWorld->GetRootNode()->FindByName(owner.c_str()) : nullptr;
    else if (kind == "SOUND:")
        list = FWorld->GetSoundManager() ? FWorld->GetSoundManager()->FindSound(owner.c_str()) : nullptr;
    else if (kind == "RESOURCE:")
        list = FResourceFiles.FindByName(owner.c_str());
    // An item that exists but is not a property also gives null.
    return list ? dynamic_cast<CProperty *>(list->FindByName(item)) : nullptr;
}

// Searches nodes, events, sounds and resource files in that order, so an id present in several of
// them resolves to the earliest group. Unlike GetResourceNameOf, it covers events too.
CNamedItem *CWorldResources::FindItemById(uint32_t id) const
{
    if (FWorld->GetRootNode()) {
        CIdSearch search{id, nullptr};
        FWorld->GetRootNode()->ForEach(FindIdInNode, &search, nullptr);
        if (search.Found)
            return search.Found;
    }
    for (CEvent *event = FWorld->GetFirstEvent(); event; event = event->GetNext())
        if (CNamedItem *item = event->FindById(id))
            return item;
    if (FWorld->GetSoundManager())
        for (CSoundResource *sound = FWorld->GetSoundManager()->GetFirstSound(); sound;
             sound = sound->GetNext())
            if (CNamedItem *item = sound->FindById(id))
                return item;
    for (CResourceFile *file = FResourceFiles.GetFirst(); file; file = file->GetNext())
        if (CNamedItem *item = file->FindById(id))
            return item;
    return nullptr;
}

// Reaches the same four kinds of holder that FindItemById searches; a new kind of holder has to be
// added to both.
void CWorldResources::ResetItemValues()
{
    if (FWorld->GetRootNode())
        FWorld->GetRootNode()->ForEach(TakeNodeItems, nullptr, nullptr);
    if (FWorld->GetSoundManager())
        for (CSoundResource *sound = FWorld->GetSoundManager()->GetFirstSound(); sound;
             sound = sound->GetNext())
            sound->Take();
    for (CResourceFile *file = FResourceFiles.GetFirst(); file; file = file->GetNext())
        file->Take();
    for (CEvent *event = FWorld->GetFirstEvent(); event; event = event->GetNext())
        event->Take();
}

// Clears references to the sound from the events first, then detaches it from the sound manager. A
// sound without a name skips the event pass, as references are matched by name, but is still
// detached.
void CWorldResources::RemoveSound(CSoundResource *sound)
{
    if (!sound)
        return;
    // The text is the sound's own and is used throughout the event pass, so the sound must outlive
    // that loop.
    const char *name = sound->GetName();
    for (CEvent *event = FWorld->GetFirstEvent(); event && name; event = event->GetNext()) {
        if (event->GetType() == ZANIMATION_EVENT_SOUND_DONE)
            event->RemoveSoundName(name);
        bool removed = false;
        for (CAction *action = event->GetFirstAction(); action && !removed; action = action->GetNext()) {
            const int32_t code = action->GetCode();
            // Only the play and stop actions are looked at; the same text in a parameter of
            // another action is left alone.
            if (code != ZANIMATION_ACTION_PLAY_SOUND && code != ZANIMATION_ACTION_STOP_SOUND)
                continue;
            for (CActionParameter *p = action->GetFirstParameter(); p; p = p->GetNextParameter())
                if (p->GetText() && std::strcmp(p->GetText(), name) == 0) {
                    action->GetParameters().Remove(p);
                    removed = true;
                    // Leaves the loop at once, because p is no longer in the list and its
                    // successor must not be read.
                    break;
                }
        }
    }
    if (FWorld->GetSoundManager())
        FWorld->GetSoundManager()->DetachSound(sound);
    // The sound is not deleted here; its pointer is kept in this list.
    FRemovedSounds.push_back(sound);
}

// Paths are not checked for duplicates: one added twice has two entries, and RemoveTempFile takes
// out only the first.
void CWorldResources::AddTempFile(const char *path)
{
    if (path)
        FTempFiles.push_back({path});
}

// Forgets the path without touching the file, which then survives DeleteTempFiles unless another
// entry names it.
void CWorldResources::RemoveTempFile(const char *path)
{
    if (!path)
        return;
    auto at = std::find_if(FTempFiles.begin(), FTempFiles.end(),
                           [&](const CTempFileEntry &e) { return e.Path == path; });
    if (at != FTempFiles.end())
        FTempFiles.erase(at);
}

void CWorldResources::DeleteTempFiles()
{
    // The result is ignored, so a file that is already gone does not stop the rest. The entries
    // stay in the list.
    for (const CTempFileEntry &entry : FTempFiles)
        std::remove(entry.Path.c_str());
}

// Returns the path of a new, empty file that is already listed for DeleteTempFiles, or an empty
// string when there is no cache folder or the file cannot be made.
std::string CWorldResources::CreateTempFile()
{
    const std::string folder = SMUserFolder(SMUserFolderKind::Cache);
    if (folder.empty())
        return {};
    // Joined without a separator, so the folder or the name has to bring one.
    std::string name = folder + SM_TEMPORARY_SPLINE_NAME;
    // mkstemp creates the file and writes the unique part over the XXXXXX that must end the name,
    // which is why it gets the string's own buffer.
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        return {};
    // Callers receive only the name, so the descriptor would otherwise stay open.
    close(descriptor);
    AddTempFile(name.c_str());
    return name;
}

CEvent *CWorldResources::FindEventWithName(const char *name) const
{
    if (!name)
        return nullptr;
    // The event that owns the very text first, so that a caller holding an
    // event's name gets that event even when another shares the name.
    for (CEvent *event = FWorld->GetFirstEvent(); event; event = event->GetNext())
        if (event->GetName() == name)
            return event;
    // The second pass compares the characters, skips events without a name and takes the first
    // match in list order.
    for (CEvent *event = FWorld->GetFirstEvent(); event; event = event->GetNext())
        if (event->GetName() && std::strcmp(event->GetName(), name) == 0)
            return event;
    return nullptr;
}

// The result points at the stored entry itself, so writing through it changes the list, and it
// must not be used once that entry is removed. A null name finds nothing.
CAttachedFile *CWorldResources::FindAttachedFile(const char *name)
{
    for (CAttachedFile &file : FAttachedFiles)
        if (name && file.Name == name)
            return &file;
    return nullptr;
}

CAttachedFile *CWorldResources::FindAttachedFileByPath(const char *path)
{
    for (CAttachedFile &file : FAttachedFiles)
        if (path && file.Path == path)
            return &file;
    return nullptr;
}

// The first entry that matches either way wins: with "a/x.png" and "b/x.png" attached, "x.png"
// finds the former and "b/x.png" the latter.
CAttachedFile *CWorldResources::FindAttachedFileByPathOrFileName(const char *text)
{
    for (CAttachedFile &file : FAttachedFiles)
        if (text && (file.Path == text || std::strcmp(FileNamePartOf(file.Path.c_str()), text) == 0))
            return &file;
    return nullptr;
}

// Follows the layout of WriteAttachedFiles: 8 bytes for the count and the length of the main name,
// then for each file two 4-byte lengths, its name and its contents. A main name of 5 characters
// and one file with a 7-character name and 100 bytes give 13 + 115 = 128.
uint64_t CWorldResources::GetAttachedFilesSize() const
{
    uint64_t size = 8 + (FMainAttached ? FMainAttached->size() : 0);
    for (const CAttachedFile &file : FAttachedFiles)
        if (!file.Excluded)
            size += 4 + file.Name.size() + 4 + FileSizeOf(file.Path);
    return size;
}

bool CWorldResources::WriteAttachedFiles(CChunkStream &stream) const
{
    // The count comes before the records, so it must leave out exactly the files that the loop
    // below skips.
    const auto count = std::count_if(FAttachedFiles.begin(), FAttachedFiles.end(),
                                     [](const CAttachedFile &f) { return !f.Excluded; });
    stream.WriteULong(static_cast<uint32_t>(count));
    stream.WriteString(FMainAttached ? FMainAttached->c_str() : nullptr);
    std::vector<uint8_t> piece(ZRUNTIME_ATTACHED_PIECE);
    for (const CAttachedFile &file : FAttachedFiles) {
        if (file.Excluded)
            continue;
        stream.WriteString(file.Name.c_str());
        std::FILE *in = SMOpenFile(file.Path.c_str(), "rb");
        const uint64_t size = in ? FileSizeOf(file.Path) : 0;
        // What a 32-bit size cannot hold, or a file that shrank, is written
        // as an empty file rather than as a record its size does not match.
        std::vector<uint8_t> bytes;
        // A file that cannot be opened still gets a record, with size 0, because the count already
        // includes it.
        bool whole = in && size <= 0xFFFFFFFFull;
        for (uint64_t at = 0; whole && at < size;) {
            // The last piece takes what is left: 20000 bytes are read as 8192, 8192 and 3616. A
            // file that grew meanwhile is read only up to the measured size.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(ZRUNTIME_ATTACHED_PIECE, size - at));
            whole = std::fread(piece.data(), 1, n, in) == n;
            bytes.insert(bytes.end(), piece.data(), piece.data() + n);
            at += n;
        }
        if (in)
            std::fclose(in);
        if (!whole)
            bytes.clear();
        // The size is taken from the bytes actually gathered, which is why the whole file is read
        // before anything but its name is written.
        stream.WriteULong(static_cast<uint32_t>(bytes.size()));
        // Written in pieces because WriteBytes takes a signed 32-bit length, which a file near the
        // 4 GB limit would exceed.
        for (size_t at = 0; at < bytes.size(); at += ZRUNTIME_ATTACHED_PIECE)
            stream.WriteBytes(bytes.data() + at,
                              static_cast<int32_t>(std::min(ZRUNTIME_ATTACHED_PIECE, bytes.size() - at)));
    }
    return true;
}

CTextureNode *CWorldResources::FindResourceNode(const char *name) const
{
    if (!name || !FWorld->GetContainer())
        return nullptr;
    // Siblings in the texture list that are not texture nodes are passed over.
    for (CChunkNode *node = FWorld->GetContainer()->GetFirstTexture(); node; node = node->GetNextSibling())
        if (auto *texture = dynamic_cast<CTextureNode *>(node); texture && texture->GetName() == name)
            return texture;
    return nullptr;
}

// Without such a texture, width and height are left untouched, so a caller must check the result
// before using them.
const uint8_t *CWorldResources::GetTexturePixels(const char *name, int32_t &width, int32_t &height) const
{
    CTextureNode *texture = FindResourceNode(name);
    if (!texture)
        return nullptr;
    width = static_cast<int32_t>(texture->GetWidth());
    height = static_cast<int32_t>(texture->GetHeight());
    return texture->GetPixels();
}

CMaterialNode *CWorldResources::FindMaterial(const char *name) const
{
    if (!name || !FWorld->GetContainer())
        return nullptr;
    for (CChunkNode *node = FWorld->GetContainer()->GetFirstMaterial(); node; node = node->GetNextSibling())
        if (auto *material = dynamic_cast<CMaterialNode *>(node); material && material->GetName() == name)
            return material;
    return nullptr;
}

namespace {
// Writes one record per node: its name, the byte length of its property list, then the list.
int WriteNamedNodeRecord(CNamedNode *node, void *stream, void *)
{
    auto &out = *static_cast<CChunkStream *>(stream);
    WriteSubChunk(out, ChunkTag("OPSB"), [&](CChunkStream &record) {
        record.WriteString(node->GetName());
        // The length precedes the list and is known only once the list is written, so the list
        // goes to a buffer first.
        CBlockBuffer buffer;
        {
            CChunkStream writer(&buffer, true);
            // Gives the inner writer the version of the outer record, so that the properties are
            // not written for a different one.
            writer.SetVersion(record.GetVersion());
            WritePropertyList(*node, writer);
        }
        buffer.Flatten();
        record.WriteULong(static_cast<uint32_t>(buffer.GetSize()));
        buffer.CopyToStream(record);
    });
    return 0;
}
} // namespace

// Without a root node nothing is written, and that still counts as success.
bool CWorldResources::WriteNamedNodes(CChunkStream &stream)
{
    if (FWorld->GetRootNode())
        FWorld->GetRootNode()->ForEach(WriteNamedNodeRecord, &stream, nullptr);
    return true;
}

bool CWorldResources::WriteResourceFiles(CChunkStream &stream) const
{
    bool ok = true;
    // The call stands before "&& ok", so the remaining files are still written after one fails,
    // while the failure is kept for the result.
    for (CResourceFile *file = FResourceFiles.GetFirst(); file; file = file->GetNext())
        ok = WriteResourceFileChunk(stream, file->HasPath() ? file->GetPath().c_str() : nullptr, *file) && ok;
    return ok;
}
