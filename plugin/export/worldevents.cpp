/*
 * Builds the start event of an exported world as nested chunks: "72ES" holds one event "7300",
 * which holds its description "7399" and its action list "72AS". The list has the head's action
 * and, when the node was given a speech node, a second one for the speech. Each action is a common
 * head followed by what its motion object writes.
 */
#include "worldevents.h"

#include "arcball.h"
#include "speechmotion.h"
#include "speechnode.h"
#include "worldstream.h"

#include <string>

namespace {
// The fields every action record starts with, then its target's name.
void WriteActionHead(CChunkStream &out, uint32_t code, const std::string &target)
{
    // The order and widths of these fields are the record's layout; only the code and the target
    // differ between the two actions.
    out.WriteUChar(0);
    out.WriteULong(code);
    out.WriteLong(-1);
    out.WriteLong(-1);
    out.WriteLong(-1);
    out.WriteUChar(0);
    out.WriteULong(1);
    out.WriteString(target);
}
} // namespace

CWorldEventsNode::CWorldEventsNode(CSpeechNode *speech) : FSpeech(speech)
{
    AddTag(ZEXPORT_TAG_WORLD_EVENTS);
    SetPersistent(true);
    SetWritePriority(ZEXPORT_WORLD_EVENTS_PRIORITY);
}

// The motion objects live only for this call, so repeated writes share nothing but the speech
// node.
bool CWorldEventsNode::Write(CChunkStream &stream)
{
    CArcballMotion headMotion;
    CSpeechScriptMotion speechMotion;
    if (FSpeech) {
        speechMotion.SetSpeechNode(FSpeech);
        speechMotion.SetSoundName(ZEXPORT_SPEECH_SOUND_NAME);
    }
    WriteSubChunk(stream, ChunkTag("72ES"), [&](CChunkStream &list) {
        list.WriteULong(0);
        WriteSubChunk(list, ChunkTag("7300"), [&](CChunkStream &event) {
            WriteSubChunk(event, ChunkTag("7399"), [](CChunkStream &out) {
                out.WriteULong(0);
                out.WriteUChar(1);
                out.WriteUChar(1);
                out.WriteString("World Start");
            });
            WriteSubChunk(event, ChunkTag("72AS"), [&](CChunkStream &actions) {
                WriteSubChunk(actions, ChunkTag("7449"), [&](CChunkStream &out) {
                    WriteActionHead(out, 0, ZEXPORT_HEAD_ROOT);
                    headMotion.Write(out);
                });
                // Leaves only the action list's lambda: the event stays complete, with the head's
                // action alone.
                if (!FSpeech)
                    return;
                // The player finds the speech's target among the named
                // nodes: the head bone the speech node names.
                const char *bone = FSpeech->GetBoneName();
                // A speech node without a bone name still gets its action, with an empty target.
                WriteSubChunk(actions, ChunkTag("7485"), [&](CChunkStream &out) {
                    WriteActionHead(out, 1, bone ? bone : "");
                    speechMotion.Write(out);
                });
            });
        });
    });
    return true;
}
