#pragma once
// The default event of an exported world: when the world starts, the head
// is set in motion and, with speech, the speech animation and its sound play.
// Written as the world-events node "SMTN", built afresh at every write.
#include "checkedpointer.h"
#include "chunknode.h"

#include <cstdint>

class CSpeechNode;

constexpr uint32_t ZEXPORT_TAG_WORLD_EVENTS = ChunkTag("SMTN");
constexpr int32_t ZEXPORT_WORLD_EVENTS_PRIORITY = 170;
// The name under which the export's sound node writes the speech sound.
constexpr const char *ZEXPORT_SPEECH_SOUND_NAME = "Solmarinth Sound";
// The dummy the head hangs under; the head-motion action drives it.
constexpr const char *ZEXPORT_HEAD_ROOT = "HeadRoot";

class CWorldEventsNode : public CChunkNode
{
  public:
    // With a speech node, the event also plays the speech.
    explicit CWorldEventsNode(CSpeechNode *speech = nullptr);
    bool Read(CChunkStream &) override { return true; }
    // "72ES" with the one world-start event.
    bool Write(CChunkStream &stream) override;

  private:
    TCheckedPtr<CSpeechNode, "CWorldEventsNode::FSpeech"> FSpeech;
};
