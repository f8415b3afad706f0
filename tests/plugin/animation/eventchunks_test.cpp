/*
 * Tests the binary form in which an event registry, its events and their actions are saved.
 * CBuilder assembles the expected bytes by hand, BytesWritten captures what the real writers emit,
 * and the two are compared byte for byte. A saved registry is a 32-bit next id followed by one
 * chunk per event, and inside that chunk come a header, a property chunk and an action chunk. An
 * action is written as its own chunk followed by a sibling delay chunk. Motion payloads are taken
 * from the motion's own writer, so those cases check where the motion lands and not what it
 * contains.
 */
#include "arcball.h"
#include "chunkwalker.h"
#include "event.h"
#include "property.h"
#include "speechmotion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

using CBytes = std::vector<uint8_t>;

// Hand-built expectations: little-endian fields and sub-chunks.
struct CBuilder
{
    // The append methods return the builder so that fields can be chained in file order. Ending a
    // chain in .Bytes reads the vector of a temporary builder, so the result has to be copied or
    // consumed within the same full expression, as the callers here do.
    CBuilder &U8(uint8_t v)
    {
        Bytes.push_back(v);
        return *this;
    }
    CBuilder &U32(uint32_t v)
    {
        // Shifting by 8 * i emits the low byte first whatever the host's byte order: 0x0000FF
        // becomes FF 00 00 00.
        for (int i = 0; i < 4; ++i)
            Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    CBuilder &F64(double v)
    {
        // The double's bit pattern is copied, not its numeric value converted. 12.5 is
        // 0x4029000000000000, so it goes out as six zero bytes, then 29, then 40.
        const uint64_t raw = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            Bytes.push_back(static_cast<uint8_t>(raw >> (8 * i)));
        return *this;
    }
    CBuilder &Str(const std::string &s)
    {
        // The length prefix counts bytes and no terminator follows, so an empty string is just
        // four zero bytes. That makes Str("") and U32(0) interchangeable in the expectations
        // below.
        U32(static_cast<uint32_t>(s.size()));
        Bytes.insert(Bytes.end(), s.begin(), s.end());
        return *this;
    }
    CBuilder &Raw(const CBytes &b)
    {
        Bytes.insert(Bytes.end(), b.begin(), b.end());
        return *this;
    }
    CBuilder &Chunk(const char *tag, const CBytes &payload)
    {
        // Exactly four characters are taken from the tag, without its terminator, so a shorter
        // literal would be read past its end. The size that follows covers the payload only, not
        // these eight bytes of tag and size.
        Bytes.insert(Bytes.end(), tag, tag + 4);
        U32(static_cast<uint32_t>(payload.size()));
        return Raw(payload);
    }
    CBytes Bytes;
};

// The delay sits in a chunk nested in another: 8 payload bytes, 16 with the inner tag and size, 24
// with the outer ones. It follows an action's chunk as a sibling and is not part of that chunk's
// size.
CBytes DelayChunk(double delay)
{
    return CBuilder().Chunk("7457", CBuilder().Chunk("7458", CBuilder().F64(delay).Bytes).Bytes).Bytes;
}

// Builds the 18 bytes that open each expected action payload: one byte, the id, three 32-bit
// fields with all bits set, and one more byte. Target texts and class-specific fields come after
// it.
CBytes ActionHeader(int32_t id)
{
    return CBuilder().U8(0).U32(static_cast<uint32_t>(id)).U32(~0u).U32(~0u).U32(~0u).U8(0).Bytes;
}

// The export's default interactivity built in a registry: a "World start"
// event with an arcball action on "HeadRoot" and, with speech, a speech
// script action on the speech node's bone.
CBytes DefaultInteractivity(CSpeechNode *speech)
{
    CEventRegistry registry;
    CActionType arcball("Arcball", 45), script("Solmarinth Speech Script", 60);
    CEvent *event = registry.CreateEvent(1, ZANIMATION_EVENT_WORLD_START);
    // The id is fixed so that the expected header can hold a known value. The actions get theirs
    // from the registry, 0 for the arcball and 1 for the speech script.
    event->SetId(0);
    event->SetName("World Start");
    event->AddAction(&arcball)->AddParameter("HeadRoot", ZANIMATION_PARAM_TEXT, true);
    if (speech) {
        // The order of the AddAction calls is the order of the chunks in the output, so the speech
        // action has to come after the arcball.
        CAction *action = event->AddAction(&script);
        // The bone name is read here and written as the target text, so the caller must have named
        // the bone before calling.
        action->AddParameter(speech->GetBoneName(), ZANIMATION_PARAM_TEXT, true);
        // Both casts are unchecked. They rely on type code 60 creating a motion action whose
        // motion is a speech script motion; another code in the script type would make them
        // invalid.
        auto *motion = static_cast<CSpeechScriptMotion *>(static_cast<CMotionAction *>(action)->Motion.get());
        motion->SetSpeechNode(speech);
        motion->SetLoopForever(0);
        motion->SetSoundName("Solmarinth Sound");
    }
    return BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(registry.WriteEvents(s)); });
}

} // namespace

TEST(EventChunks, DefaultInteractivityMatchesTheHandBuiltBytes)
{
    // The arcball motion is written on its own with default settings, and its bytes are then
    // spliced into the expected action after the target text.
    const CBytes arcballBytes = BytesWritten([](CChunkStream &s) { CArcballMotion().Write(s); });
    CSpeechNode speech(1);
    speech.SetScriptName("SMSpeechScript");
    speech.SetBoneName("Bip01 Head");
    // This stand-alone motion has the same speech node and sound name as the one in
    // DefaultInteractivity but never sets the loop flag. The comparison therefore also needs
    // SetLoopForever(0) to write the same bytes as an untouched motion.
    CSpeechScriptMotion reference;
    reference.SetSpeechNode(&speech);
    reference.SetSoundName("Solmarinth Sound");
    const CBytes speechBytes = BytesWritten([&](CChunkStream &s) { reference.Write(s); });

    for (bool withSpeech : {false, true}) {
        SCOPED_TRACE(withSpeech);
        CBuilder actions;
        actions.Chunk("7449", CBuilder().Raw(ActionHeader(0)).U32(1).Str("HeadRoot").Raw(arcballBytes).Bytes)
            .Raw(DelayChunk(0));
        if (withSpeech)
            actions
                .Chunk("7485",
                       CBuilder().Raw(ActionHeader(1)).U32(1).Str("Bip01 Head").Raw(speechBytes).Bytes)
                .Raw(DelayChunk(0));
        // The 21 bytes are 4 for the id, 2 flag bytes, 4 for the name's length and 11 for "World
        // Start".
        const CBytes header = CBuilder().U32(0).U8(1).U8(1).Str("World Start").Bytes;
        EXPECT_EQ(header.size(), 21u);
        // The leading number is the registry's next id, not an event count. There is one event in
        // both passes, but the actions use up id 0, or ids 0 and 1, which leaves 1 or 2. The 72PS
        // chunk is expected even though it is empty.
        const CBytes expected =
            CBuilder()
                .U32(withSpeech ? 2 : 1)
                .Chunk("7300",
                       CBuilder().Chunk("7399", header).Chunk("72PS", {}).Chunk("72AS", actions.Bytes).Bytes)
                .Bytes;
        EXPECT_EQ(DefaultInteractivity(withSpeech ? &speech : nullptr), expected);
    }
}

TEST(EventChunks, EmptyRegistryWritesItsNextId)
{
    CEventRegistry registry;
    // Taking one id without creating anything moves the counter from 0 to 1. The output is then
    // just that number, which shows that it doesn't depend on the events present.
    registry.NextId();
    EXPECT_EQ(BytesWritten([&](CChunkStream &s) { registry.WriteEvents(s); }), CBuilder().U32(1).Bytes);
}

TEST(EventChunks, EventHeadersByType)
{
    // A registry with a small scene of its own, so that a watched property can be written as a
    // path. Node "Lamp" holds property "Glow", which gives the text "NODE:Lamp.Glow" expected for
    // type 18.
    class CWorld : public CEventRegistry
    {
      public:
        CWorld() : root(this)
        {
            node = new CNamedNode;
            node->SetName("Lamp");
            node->AttachTo(&root);
            watched = new CProperty(ZWORLD_VALUE_FLOAT);
            watched->SetName("Glow");
            CNamedItem *item = watched;
            node->Add(item);
        }
        // The base method is const but returns a pointer to a mutable node, so the const has to be
        // cast away from the member root.
        CNamedNode *GetRootNode() const override { return const_cast<CRootNode *>(&root); }
        CRootNode root;
        CNamedNode *node;
        CProperty *watched;
    } world;

    struct SCase
    {
        // Type selects the kind of event to create, and Middle holds the bytes expected between
        // the event's id and its two flag bytes. Tag only labels a failure, because CEvent::Write
        // emits the sub-chunks without the enclosing type chunk.
        uint32_t Type;
        const char *Tag;
        std::function<void(CEvent &)> Setup;
        CBytes Middle;
    };
    // Types 0 to 3 add nothing to the header. Types 5, 6, 7 and 16 share one layout: an order
    // byte, a name count, then the names. Type 6 sets the order byte through SetInOrder, while the
    // others leave it 0.
    const SCase cases[] = {
        {0, "7300", nullptr, {}},
        {1, "7301", nullptr, {}},
        {2, "7302", nullptr, {}},
        {3, "7303", nullptr, {}},
        {5, "7305", nullptr, CBuilder().U8(0).U32(0).Bytes},
        {7, "7307", [](CEvent &e) { e.AddObjectName("Lamp"); }, CBuilder().U8(0).U32(1).Str("Lamp").Bytes},
        {4, "7304", [](CEvent &e) { e.SetInterval(250); }, CBuilder().U32(250).Bytes},
        {6, "7306",
         [](CEvent &e) {
             e.AddObjectName("Lamp");
             e.SetInOrder(1);
         },
         CBuilder().U8(1).U32(1).Str("Lamp").Bytes},
        {16, "7308", [](CEvent &e) { e.AddObjectName("Lamp"); }, CBuilder().U8(0).U32(1).Str("Lamp").Bytes},
        {17, "7309", [](CEvent &e) { e.AddSoundName("Bell"); }, CBuilder().U32(1).Str("Bell").Bytes},
        {18, "7310",
         [&](CEvent &e) {
             // Without a second property, the path is followed by an empty second path (the
             // U32(0)), then by the constant's raw float bits, the mask and the only-when-changed
             // byte, which defaults to 1.
             e.SetWatchedProperty(world.watched);
             e.SetConstant(std::bit_cast<uint32_t>(2.5f));
             e.SetMask(4);
         },
         CBuilder().Str("NODE:Lamp.Glow").U32(0).U32(std::bit_cast<uint32_t>(2.5f)).U8(4).U8(1).Bytes},
        {18, "7310",
         [&](CEvent &e) {
             // With a second property, its path fills the place of the empty text and the constant
             // is left out altogether. A reader has to look at the second path's length to know
             // whether a constant follows.
             e.SetWatchedProperty(world.watched);
             e.SetSecondProperty(world.watched);
             e.SetOnlyWhenChanged(0);
         },
         CBuilder().Str("NODE:Lamp.Glow").Str("NODE:Lamp.Glow").U8(1).U8(0).Bytes},
        {19, "7311",
         [](CEvent &e) {
             e.AddKey(65);
             e.AddKey(262);
         },
         CBuilder().U8(0).U32(2).U32(65).U32(262).Bytes},
        {20, "7312", [](CEvent &e) { e.SetAllKeys(1); }, CBuilder().U8(1).U32(0).Bytes},
        {21, "7313", [](CEvent &e) { e.GetLoadList()->AddName("sky"); },
         CBuilder().Raw({'T', 'X', 'T', 'B'}).U32(0).U32(1).Str("sky").Bytes},
    };
    for (const SCase &c : cases) {
        SCOPED_TRACE(c.Tag);
        CEventRegistry &registry = world;
        CEvent *event = registry.CreateEvent(0, c.Type);
        event->SetId(77);
        event->SetActiveAtStart(0);
        event->SetName("E");
        // Cases that pass nullptr hold an empty std::function, and calling one would throw, so it
        // is tested first.
        if (c.Setup)
            c.Setup(*event);
        const CBytes bytes = BytesWritten([&](CChunkStream &s) { event->Write(s); });
        const CBytes header = CBuilder().U32(77).Raw(c.Middle).U8(0).U8(0).Str("E").Bytes;
        EXPECT_EQ(bytes, CBuilder().Chunk("7399", header).Chunk("72PS", {}).Chunk("72AS", {}).Bytes);
        // The registry is shared by all the cases, so each event is removed before the next one is
        // created.
        registry.RemoveEvent(event);
    }
}

TEST(EventChunks, EventsWithoutTagAreSkipped)
{
    CEventRegistry registry;
    registry.CreateEvent(ZANIMATION_EVENT_MANUAL);
    registry.CreateEvent(9);
    const auto chunks = [&] {
        // The bytes are kept in a named vector so that begin() + 4 and end() belong to the same
        // buffer. The four bytes skipped are the registry's next id, which is not a chunk and
        // would throw WalkChunks out of step.
        const CBytes bytes = BytesWritten([&](CChunkStream &s) { registry.WriteEvents(s); });
        return WalkChunks(CBytes(bytes.begin() + 4, bytes.end()));
    }();
    // Type 9 has no tag, so its event leaves nothing behind, not even an empty chunk, and only the
    // manual event is found.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "7303");
}

TEST(EventChunks, ActionParametersAndFieldsByCode)
{
    struct SCase
    {
        int32_t Code;
        const char *Tag;
        std::function<void(CAction &)> Setup;
        CBytes Body;
    };
    // A zero target count, the whole body for actions that were given no targets and add no
    // fields.
    const CBytes noTargets = CBuilder().U32(0).Bytes;
    // Body holds what follows the 18-byte action header. For classes with targets it starts with
    // the target count, so a leading U32(0) is usually an empty list; codes such as 0, 19 and 23
    // have no list and start with their own fields.
    const SCase cases[] = {
        {1, "7401", nullptr, {}},
        {3, "7403", [](CAction &a) { a.AddParameter("Head", 1, true); }, CBuilder().U32(1).Str("Head").Bytes},
        {8, "7408",
         [](CAction &a) {
             // An object target is counted but written as an empty text, hence a count of 1 and a
             // length of 0. The object is static so that its address is still valid when the
             // action is written, after this lambda has returned.
             static int object;
             a.AddParameter(&object, 0, false);
         },
         CBuilder().U32(1).U32(0).Bytes},
        {0, "7400", nullptr,
         CBuilder()
             .U8(0)
             .U8(0)
             .U8(0)
             .U32(1)
             .U8(0)
             .U8(0)
             .U8(1)
             .U32(0)
             .U32(0)
             .U32(~0u)
             .U8(0)
             .U8(0)
             .F64(0)
             .F64(0)
             .Bytes},
        {4, "7441", nullptr,
         [] {
             CBuilder b;
             b.Raw(CBytes{0}).Bytes.clear();
             b.U32(0).U8(3).U8(6).U8(7);
             for (int i = 0; i < 6; ++i)
                 b.U32(std::bit_cast<uint32_t>(100.0f));
             return b.Bytes;
         }()},
        {7, "7407", nullptr, CBuilder().U32(0).U8(0).U32(1).U32(0).U32(0).Bytes},
        {16, "7415", nullptr, CBuilder().Str("").Str("").Bytes},
        {19, "7418", nullptr, CBuilder().Chunk("BGBS", CBuilder().U32(0x0000FF).U32(1).Bytes).Bytes},
        {19, "7418", [](CAction &a) { static_cast<CSetBackgroundAction &>(a).ImageName = "sky"; },
         CBuilder()
             .Chunk("BGBS", CBuilder().U32(0x0000FF).U32(1).Bytes)
             .Chunk("BGTN", CBuilder().Str("sky").Bytes)
             .Bytes},
        {21, "7420", nullptr, CBuilder().U32(0).U8(0).Bytes},
        {23, "7422", nullptr, CBuilder().U8(1).Bytes},
        {23, "7422",
         [](CAction &a) {
             // This local is gone by the time the action is written, so the case relies on
             // AddParameter taking the value during the call. The 0 replaces the default 1
             // expected in the case above.
             const uint8_t zero = 0;
             a.AddParameter(&zero, 2, true);
         },
         CBuilder().U8(0).Bytes},
        {24, "7423", nullptr, CBuilder().U32(0).Bytes},
        {25, "7424",
         [](CAction &a) {
             auto &t = static_cast<CConditionalTestAction &>(a);
             t.Constant = 9;
             t.Mask = 6;
         },
         CBuilder().U32(0).U32(0).U32(9).U8(6).U8(0).Bytes},
        {26, "7425", nullptr, CBuilder().U32(0).U32(1000).U8(0).Bytes},
        {27, "7426", nullptr,
         CBuilder().U32(0).U32(0).U32(0).U32(0).U32(std::bit_cast<uint32_t>(1.0f)).U32(1000).U8(0).Bytes},
        {30, "7429", [](CAction &a) { static_cast<CSequenceAction &>(a).Loop = 1; }, CBuilder().U8(1).Bytes},
        {31, "7430", [](CAction &a) { static_cast<CStopSequenceAction &>(a).AddId(4); },
         CBuilder().U32(1).U32(4).Bytes},
        {32, "7431", nullptr, CBuilder().U32(0).U8(1).U32(0).U32(0).U8(0).F64(0).Bytes},
        {34, "7437", nullptr, CBuilder().U32(0).U8(1).U8(1).U8(1).Bytes},
        {35, "7435", [](CAction &a) { a.AddParameter("text", 1, true); }, CBuilder().U32(1).U32(0).Bytes},
        {37, "7464", nullptr,
         CBuilder()
             .U32(0)
             .U8(1)
             .U8(1)
             .U32(std::bit_cast<uint32_t>(0.16666667f))
             .U32(std::bit_cast<uint32_t>(1.0f))
             .Bytes},
        {39, "7440", nullptr, CBuilder().U32(0).Bytes},
        {40, "7487", nullptr, CBuilder().U32(0).U8(0).Bytes},
        {46, "7455", [](CAction &a) { static_cast<CStopMotionAction &>(a).AddId(2); },
         CBuilder().U32(0).U8(0).U32(1).U32(2).Bytes},
        {48, "7459", nullptr, CBuilder().U32(0).U8(1).F64(0).Bytes},
        {49, "7460", nullptr, noTargets},
        {52, "7465", nullptr, noTargets},
        {54, "7471", [](CAction &a) { static_cast<CLoadWorldAction &>(a).FileName = "w"; },
         [] {
             // The 16 floats have 1 at indexes 0, 5 and 10 and 0 elsewhere. Index 15 also divides
             // by 5 but is excluded, so the last diagonal element is 0.
             CBuilder b;
             b.U32(0).Str("w").U32(~0u).U8(1).U8(1);
             for (int i = 0; i < 16; ++i)
                 b.U32(std::bit_cast<uint32_t>(i % 5 == 0 && i != 15 ? 1.0f : 0.0f));
             return b.Bytes;
         }()},
        {55, "7473", nullptr, CBuilder().U32(0).U8(0).U8(1).Bytes},
        {56, "7474", nullptr, CBuilder().U32(0).U8(1).U8(0).U8(1).Bytes},
        {57, "7482", nullptr, CBuilder().U32(0).U8(1).Bytes},
        {58, "7483", nullptr, CBuilder().U32(0).U8(2).Bytes},
    };
    for (const SCase &c : cases) {
        SCOPED_TRACE(c.Code);
        CEventRegistry registry;
        CActionType type("t", c.Code);
        CEvent *event = registry.CreateEvent();
        CAction *action = event->AddAction(&type);
        // The id and delay are set to values other than their defaults, so that the header and the
        // delay chunk are seen to carry them.
        action->Id = 5;
        action->SetDelay(12.5);
        if (c.Setup)
            c.Setup(*action);
        const CBytes bytes = BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(event->WriteActions(s)); });
        const CBytes header = CBuilder().U8(0).U32(5).U32(~0u).U32(~0u).U32(~0u).U8(0).Bytes;
        EXPECT_EQ(
            bytes,
            CBuilder().Chunk(c.Tag, CBuilder().Raw(header).Raw(c.Body).Bytes).Raw(DelayChunk(12.5)).Bytes);
    }
}

TEST(EventChunks, MotionActionsWriteTheirMotionAndTaglessActionsAreSkipped)
{
    CEventRegistry registry;
    CActionType arcball("Arcball", 45), hidden("hidden", 17), above("above", 61);
    CEvent *event = registry.CreateEvent();
    event->AddAction(&hidden);
    event->AddAction(&arcball);
    event->AddAction(&above);
    // Codes 17 and 61 have no tag. Two chunks in total, the arcball and its delay, show that a
    // skipped action leaves out its delay chunk as well.
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { event->WriteActions(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "7449");
    EXPECT_EQ(chunks[1].Tag, "7457");
    const CBytes motion = BytesWritten([](CChunkStream &s) { CArcballMotion().Write(s); });
    const CBytes &payload = chunks[0].Payload;
    // The 18-byte header and a 4-byte zero target count come before the motion, which therefore
    // starts at offset 22. The size is asserted first so that std::equal can't read past the
    // payload.
    ASSERT_EQ(payload.size(), 18u + 4u + motion.size());
    EXPECT_TRUE(std::equal(motion.begin(), motion.end(), payload.begin() + 22));
}

TEST(EventChunks, ColorToRgb)
{
    struct SCase
    {
        float R, G, B;
        uint32_t Want;
    };
    // Red is the high byte and blue the low one. Components are scaled by 255 and halves round up:
    // 0.5 gives 127.5, then 128, which is 0x80. Values above 1 wrap instead of being clamped: 1.5
    // gives 382.5, then 383 or 0x17F, of which 0x7F is kept.
    const SCase cases[] = {{0, 0, 1, 0x0000FF},
                           {1, 1, 1, 0xFFFFFF},
                           {1.5f, 0, 0, 0x7F0000},
                           {0.5f, 0.5f, 0.5f, 0x808080},
                           {0, 0, 0, 0}};
    for (const SCase &c : cases) {
        const float colour[3] = {c.R, c.G, c.B};
        EXPECT_EQ(ColorToRGB(colour), c.Want) << c.R << " " << c.G << " " << c.B;
    }
}

TEST(EventChunks, WritersReportTheStreamsError)
{
    CEventRegistry registry;
    registry.CreateEvent()->SetName("World Start");
    CBlockBuffer buffer;
    CChunkStream stream(&buffer, true);
    // The stream is aborted before anything is written, so the false results can only come from
    // the stream's state; the registry and its event are valid. Both levels are checked because
    // each returns its own result.
    stream.Abort();
    EXPECT_FALSE(registry.WriteEvents(stream));
    EXPECT_FALSE(registry.GetFirstEvent()->Write(stream));
}

TEST(EventChunks, EveryOtherCodeWritesItsTargetsOrNothing)
{
    // Codes whose class adds no written fields: a list of target texts, or
    // nothing after the header; motion codes add their motion's chunks.
    const std::vector<std::pair<int32_t, const char *>> targets = {
        {2, "7402"},  {3, "7403"},  {5, "7405"},  {8, "7408"},  {10, "7409"}, {11, "7410"}, {12, "7411"},
        {13, "7412"}, {14, "7413"}, {15, "7414"}, {20, "7419"}, {28, "7427"}, {29, "7428"}, {33, "7433"},
        {38, "7439"}, {41, "7445"}, {42, "7446"}, {43, "7447"}, {44, "7448"}, {45, "7449"}, {47, "7456"},
        {50, "7461"}, {51, "7462"}, {53, "7470"}, {59, "7484"}, {60, "7485"}};
    // These codes are given the same "Head" parameter as the others but are expected to write
    // neither a count nor a text.
    const std::vector<std::pair<int32_t, const char *>> bare = {{1, "7401"}, {6, "7406"}};
    for (bool withTargets : {true, false}) {
        for (const auto &[code, tag] : withTargets ? targets : bare) {
            SCOPED_TRACE(code);
            CEventRegistry registry;
            CActionType type("t", code);
            CEvent *event = registry.CreateEvent();
            CAction *action = event->AddAction(&type);
            action->AddParameter("Head", ZANIMATION_PARAM_TEXT, true);
            CBuilder body;
            body.Raw(ActionHeader(0));
            if (withTargets)
                body.U32(1).Str("Head");
            CBytes fields;
            // Code 2 writes the same field block as code 0 in the table above, but after a target
            // list.
            if (code == 2)
                fields = CBuilder()
                             .U8(0)
                             .U8(0)
                             .U8(0)
                             .U32(1)
                             .U8(0)
                             .U8(0)
                             .U8(1)
                             .U32(0)
                             .U32(0)
                             .U32(~0u)
                             .U8(0)
                             .U8(0)
                             .F64(0)
                             .F64(0)
                             .Bytes;
            else if (auto *holder = dynamic_cast<CMotionAction *>(action))
                fields = BytesWritten([&](CChunkStream &s) { holder->Motion->Write(s); });
            // The order is fixed: header, targets, then fields or motion. For codes with neither
            // fields nor a motion, this appends nothing.
            body.Raw(fields);
            const CBytes bytes = BytesWritten([&](CChunkStream &s) { event->WriteActions(s); });
            EXPECT_EQ(bytes, CBuilder().Chunk(tag, body.Bytes).Raw(DelayChunk(0)).Bytes);
        }
    }
}
