#pragma once
// The process-wide registry of chunk classes: four-character tags mapped to
// create functions, and the shared tree of class tag chains behind every
// node's is-kind-of tests.

#include <cstdint>

class CChunkNode;

// A four-character tag as a 32-bit word whose bytes, in memory and in the
// file, are the characters in reading order. Built byte by byte so the order
// does not depend on how the compiler packs multi-character literals.
constexpr uint32_t ChunkTag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

constexpr uint32_t ZMODEL_TAG_END = ChunkTag("END ");
constexpr uint32_t ZMODEL_TAG_CONT = ChunkTag("CONT");

// One level of a class tag chain; entries are shared by all nodes of a class.
struct CChunkTypeEntry
{
    CChunkTypeEntry *Base = nullptr;
    uint32_t Tag = 0;
    CChunkTypeEntry *Next = nullptr;

    // The tag depth levels towards "CONT" (0 when the chain is shorter).
    uint32_t GetTagAt(int32_t depth) const;
    // Whether any level of the chain carries the tag.
    bool HasTag(uint32_t tag) const;
};

using CChunkCreateFunction = CChunkNode *(*)();

class CChunkRegistry
{
  public:
    CChunkRegistry();
    ~CChunkRegistry();
    CChunkRegistry(const CChunkRegistry &) = delete;
    CChunkRegistry &operator=(const CChunkRegistry &) = delete;

    // Adds a registration; a later one for the same tag takes precedence.
    static bool Register(uint32_t tag, CChunkCreateFunction create);
    // A new node for the tag, or none when no class is registered for it.
    static CChunkNode *Create(uint32_t tag);
    // The entry with exactly this base and tag, created on first use; safe
    // to call from any thread.
    static CChunkTypeEntry *GetTypeEntry(CChunkTypeEntry *base, uint32_t tag);

  private:
    struct Registration
    {
        uint32_t Tag;
        CChunkCreateFunction Create;
        Registration *Next;
    };

    static void Initialise();
    static void Free();

    static bool FInitialised;
    static Registration *FRegistrations;
    static CChunkTypeEntry *FFirstEntry;
    static CChunkTypeEntry *FLastEntry;
};
