#pragma once
// The world's resources: its resource files, the files attached to it, the
// temporary files it deletes with itself and the sounds taken out of it;
// and the look-ups by name and id over everything the world holds (named
// nodes, events, sounds, resource files, the container's textures and
// materials).
//
// Ownership: the resources own the resource files and the list of
// temporary and attached files; the nodes, events and sounds they find are
// the world's; sounds taken out are listed here.

#include "checkedpointer.h"
#include "resourcefile.h"
#include "soundresource.h"
#include "typedvalue.h"

#include <cstdint>
#include <string>
#include <vector>

class CChunkStream;
class CEvent;
class CMaterialNode;
class CNamedItem;
class CProperty;
class CSoundResource;
class CTextureNode;
class CWorld;

// A temporary file of the world, deleted from disk with the world.
struct CTempFileEntry
{
    std::string Path;
};

// A file attached to the world, copied into a stream by WriteAttachedFiles.
struct CAttachedFile
{
    std::string Name;
    std::string Path;
    uint8_t Excluded = 0;
};

class CWorldResources
{
  public:
    CWorldResources(const CWorldResources &) = delete;
    CWorldResources &operator=(const CWorldResources &) = delete;

    // "NODE:", "SOUND:" or "RESOURCE:", the owner's name, ".", the item's
    // name; none for an item the world does not hold.
    CText GetResourceNameOf(const CNamedItem *item) const;
    // The property a resource name stands for; null when none.
    CProperty *FindPropertyByPath(const char *path);
    CNamedItem *FindItemById(uint32_t id) const;
    // Every item of nodes, sounds, resource files and events takes its
    // start value.
    void ResetItemValues();
    // Takes the sound out of the world and out of the events' sound
    // actions, and lists it as taken out.
    void RemoveSound(CSoundResource *sound);
    // The event that owns this very text, else the first event of that
    // name (case-sensitive); null for a null name or none found.
    CEvent *FindEventWithName(const char *name) const;

    void AddTempFile(const char *path);
    void RemoveTempFile(const char *path);
    void DeleteTempFiles();
    const std::vector<CTempFileEntry> &GetTempFiles() const { return FTempFiles; }
    // A new empty file with the prefix "mxp" in the user's cache folder,
    // listed as a temporary file; empty when none could be made.
    std::string CreateTempFile();

    std::vector<CAttachedFile> &GetAttachedFiles() { return FAttachedFiles; }
    void SetMainAttachedFile(const char *name) { FMainAttached = name ? CText(name) : std::nullopt; }
    CAttachedFile *FindAttachedFile(const char *name);
    CAttachedFile *FindAttachedFileByPath(const char *path);
    CAttachedFile *FindAttachedFileByPathOrFileName(const char *text);
    uint64_t GetAttachedFilesSize() const;
    bool WriteAttachedFiles(CChunkStream &stream) const;

    CResourceFileList &GetResourceFiles() { return FResourceFiles; }
    // One "7601" per resource file of the world, in list order.
    bool WriteResourceFiles(CChunkStream &stream) const;
    // One "OPSB" per named node.
    bool WriteNamedNodes(CChunkStream &stream);

    // The container's textures and materials by name; null when none. A
    // texture found gives its size too; none leaves width and height alone.
    const uint8_t *GetTexturePixels(const char *name, int32_t &width, int32_t &height) const;
    CTextureNode *FindResourceNode(const char *name) const;
    CMaterialNode *FindMaterial(const char *name) const;

  private:
    // Only its world makes one: it acts on that world for as long as it
    // lives, and goes with it.
    explicit CWorldResources(CWorld &world);
    friend class CWorld;
    TCheckedPtr<CWorld, "CWorldResources::FWorld"> FWorld;
    CResourceFileList FResourceFiles;
    std::vector<CTempFileEntry> FTempFiles;
    std::vector<CAttachedFile> FAttachedFiles;
    CText FMainAttached;
    std::vector<TNodeLink<CSoundResource>> FRemovedSounds;
};
