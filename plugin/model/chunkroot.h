#pragma once
// The top of a node tree: ids, message subscriptions, per-tag instance
// counters and progress for every node below it, and the world file.

#include "chunknode.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CChunkStream;

class CChunkRoot : public CChunkNode
{
  public:
    CChunkRoot();
    ~CChunkRoot() override;

    int32_t NextId();

    // A node subscribes once to a message and tag: a second request changes
    // nothing, so a node that subscribes again on joining hears it once.
    // Only a node of this tree subscribes here (false otherwise): a node
    // elsewhere would be called after it went. Removing answers false for a
    // node of another tree too: what waits here for a node that left goes
    // with the node.
    bool AddSubscription(uint32_t msg, uint32_t tag, CChunkNode *node);
    bool RemoveSubscriptions(CChunkNode *node);
    bool Dispatch(CChunkNode *sender, uint32_t msg, uintptr_t a, uintptr_t b);

    int32_t NextInstanceNumber(uint32_t tag);
    bool ClearInstanceCounters();

    // Names node by id, or clears the entry when node is null. A node has
    // one entry: one it had under another id is cleared. False for a node
    // of another tree or of none (its own root forgets it when it goes).
    bool SetIdEntry(int32_t id, CChunkNode *node);
    CChunkNode *GetById(int32_t id) const;
    // Clears the entry of this index that names node, if any: a deleted
    // node (a node deletes itself from the index) or one that leaves the
    // tree. A node of another tree keeps its entry there.
    void ForgetId(CChunkNode *node);
    // Links node below the node the id names, as AddChild (AddAttachment)
    // does; false when the id names none or that insert refuses the node.
    bool LinkById(CChunkNode *node, int32_t parentId, bool isAttachment);

    // Counts every change of the tree's child lists and of its nodes' names
    // and tells OnTreeChange what it was, so that a look-up table over the
    // tree follows it, and knows it is out of date when a count is missed.
    void NoteTreeChange(CTreeChange::CKind kind, CChunkNode *node, CChunkNode *other = nullptr);
    uint64_t GetTreeChanges() const { return FTreeChanges.load(std::memory_order_relaxed); }

    int32_t CountNodes() const;
    // While a file is written, the ids given so far; 0 otherwise. Safe to
    // call from another thread.
    int32_t GetWrittenCount() const;
    double GetProgress() const;
    void SetProgress(int32_t total, int32_t done)
    {
        FProgressTotal = total;
        FProgressDone = done;
    }
    void SetLoading(bool flag) { FLoading = flag ? 1 : 0; }
    bool GetLoading() const { return FLoading != 0; }

    // Asks a running SaveToFile to stop at its next write; safe to call from
    // another thread, does nothing when no file is being written.
    void Abort();

    // Writes the tree as a world file: tag, version, the node records of the
    // top-level trees in descending write priority, the end tag. False when
    // the file cannot be created or written, or the write was aborted; a
    // file at path then stays as it was.
    bool SaveToFile(const std::string &path, uint32_t version, uint32_t tag);

    // Reads a world file written by SaveToFile into this (empty) root,
    // creating each record's node through the registry. False for a file of
    // another tag or a damaged or truncated one; the root is empty then.
    bool LoadFromFile(const std::string &path, uint32_t tag);
    // Reads the records of such a file into this root beside what it holds
    // (a run-time world's hooks and layers); each node joins the tree as it
    // is read, so the root's subscribers hear it. False as above; the nodes
    // read before a damage stay.
    bool ReadFromFile(const std::string &path, uint32_t tag);
    // Reads node records from stream up to the end tag; false on damage.
    bool ReadRecords(CChunkStream &stream);

  protected:
    // Called on the changing thread after each counted change; the base does
    // nothing.
    virtual void OnTreeChange(const CTreeChange &change);

  private:
    // A node that left the tree keeps its subscriptions here, waiting under
    // its entry of FSubscribers while its records are out of the lists a
    // message looks at (ParkSubscriptions, which answers whether it had
    // any), until it joins a root, which takes them (TakeWaiting; back in
    // this root they return where they were), or is deleted (DropWaiting).
    // This root, deleted first, hands them to a root made to keep them,
    // which holds nothing else and goes with the last of them.
    bool ParkSubscriptions(CChunkNode *node);
    std::vector<std::pair<uint32_t, uint32_t>> TakeWaiting(CChunkNode *node);
    void DropWaiting(CChunkNode *node);
    // Calls the records that match a message from sender, heard being the
    // first tag of its chain that has records.
    void CallListeners(CChunkNode *sender, const CChunkTypeEntry *heard, uint32_t msg, uintptr_t a,
                       uintptr_t b);
    // Puts a record in the live lists, or takes it out, and counts it.
    void ListRecord(uint64_t key, uint64_t serial, CChunkNode *node);
    void UnlistRecord(uint64_t key, uint64_t serial);

    struct InstanceCounter
    {
        int32_t Count;
        uint32_t Tag;
    };

    bool ReadRecord(CChunkStream &stream);
    bool ReadRecordBody(CChunkStream &record, uint32_t tag, int32_t id);

    std::atomic<int32_t> FIdCounter;
    std::atomic<uint64_t> FTreeChanges{0};
    std::vector<TCheckedPtr<CChunkNode, "CChunkRoot::FIdIndex">> FIdIndex;
    // The subscription list, its records numbered in the order they came:
    // by message and tag, each record by its number, so that a message looks
    // only at the records that can match it; and each node's records, so
    // that removing them does not walk the list.
    std::unordered_map<uint64_t, std::map<uint64_t, TCheckedPtr<CChunkNode, "CChunkRoot::FSubscriptions">>>
        FSubscriptions;
    // A node that left the tree (its FLeftRoot names this root) keeps its
    // entry here, its records out of FSubscriptions.
    std::unordered_map<TCheckedPtr<CChunkNode, "CChunkRoot::FSubscribers">,
                       std::vector<std::pair<uint64_t, uint64_t>>>
        FSubscribers;
    size_t FSubscriptionCount = 0;
    // The live records by a hash of their tag, so that a message whose
    // sender's tags have none costs no search.
    std::array<uint32_t, 64> FTagRecords{};
    uint64_t FSubscriptionSerial;
    std::vector<InstanceCounter> FInstanceCounters;
    int32_t FProgressTotal;
    int32_t FProgressDone;
    uint8_t FLoading;
    // Set in a root that only keeps the subscriptions of nodes whose root
    // was deleted before them.
    uint8_t FKeeper = 0;
    std::atomic<bool> FWriting;
    std::atomic<bool> FAbortRequested;

    friend class CChunkNode;
};
