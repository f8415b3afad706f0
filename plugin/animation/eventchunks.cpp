// The chunks of a world's interactivity: the event list, one chunk per
// event (header, properties, actions), one chunk per action (header,
// parameters, class fields) and a delay chunk after each action.

#include "chunkregistry.h"
#include "event.h"
#include "property.h"
#include "worldeventlist.h"
#include "worldstream.h"

#include <bit>
#include <cstring>

namespace {

// Types 0 to 7 add their number to the top byte of the first tag, so type 3 adds 0x03000000; types
// 16 to 21 look theirs up. Anything else, such as 8 to 15, gives 0, and WriteEvents then leaves
// the event out.
uint32_t EventTag(uint32_t type)
{
    if (type <= 7)
        return ChunkTag("7300") + (type << 24);
    if (type >= 16 && type <= 21) {
        static constexpr char tags[][5] = {"7308", "7309", "7310", "7311", "7312", "7313"};
        return ChunkTag(tags[type - 16]);
    }
    return 0;
}

struct SActionTag
{
    int32_t Code;
    char Tag[5];
};

// Tags can't be worked out from codes: 8 has 7408, but 10 has 7409 and 4 has 7441. Codes 9, 17, 18
// and 36 have no row, so WriteActions drops actions that carry them. A new code needs a row before
// its action is written at all.
constexpr SActionTag ZANIMATION_ACTION_TAGS[] = {
    {0, "7400"},  {1, "7401"},  {2, "7402"},  {3, "7403"},  {4, "7441"},  {5, "7405"},  {6, "7406"},
    {7, "7407"},  {8, "7408"},  {10, "7409"}, {11, "7410"}, {12, "7411"}, {13, "7412"}, {14, "7413"},
    {15, "7414"}, {16, "7415"}, {19, "7418"}, {20, "7419"}, {21, "7420"}, {22, "7421"}, {23, "7422"},
    {24, "7423"}, {25, "7424"}, {26, "7425"}, {27, "7426"}, {28, "7427"}, {29, "7428"}, {30, "7429"},
    {31, "7430"}, {32, "7431"}, {33, "7433"}, {34, "7437"}, {35, "7435"}, {37, "7464"}, {38, "7439"},
    {39, "7440"}, {40, "7487"}, {41, "7445"}, {42, "7446"}, {43, "7447"}, {44, "7448"}, {45, "7449"},
    {46, "7455"}, {47, "7456"}, {48, "7459"}, {49, "7460"}, {50, "7461"}, {51, "7462"}, {52, "7465"},
    {53, "7470"}, {54, "7471"}, {55, "7473"}, {56, "7474"}, {57, "7482"}, {58, "7483"}, {59, "7484"},
    {60, "7485"},
};

uint32_t ActionTag(int32_t code)
{
    for (const SActionTag &entry : ZANIMATION_ACTION_TAGS)
        if (entry.Code == code)
            return ChunkTag(entry.Tag);
    return 0;
}

// Codes whose parameters are written as a list of texts.
bool WritesTargetList(int32_t code)
{
    // A code accepted here doesn't reach the switch in WriteParameters, so 23, 24, 35 and 39,
    // which have their own layout there, must stay out. Class fields may still follow: code 7
    // writes its texts and then the sound fields.
    return (code >= 2 && code <= 5) || code == 7 || code == 8 || (code >= 10 && code <= 15) ||
           (code >= 20 && code <= 22) || (code >= 26 && code <= 29) || (code >= 32 && code <= 34) ||
           code == 37 || code == 38 || (code >= 40 && code <= 60);
}

void WriteText(CChunkStream &out, const CText &text)
{
    out.WriteString(text ? text->c_str() : nullptr);
}

// The count goes first so that a reader knows how many names follow. A null list gives a count of
// 0, just like an empty one.
void WriteNames(CChunkStream &out, const std::vector<std::string> *names)
{
    out.WriteLong(names ? static_cast<int32_t>(names->size()) : 0);
    if (names)
        for (const std::string &name : *names)
            out.WriteString(name);
}

// Stores the bit pattern rather than a converted number, so no precision is lost: 1.0 goes out as
// 0x3FF0000000000000.
void WriteDouble(CChunkStream &out, double value)
{
    out.WriteLongLong(std::bit_cast<uint64_t>(value));
}

// The id comes first, then a part that depends on the type, then three fields shared by all types.
// The middle part has no length or marker of its own, so a reader must know the type to find where
// the shared fields begin.
void WriteEventHeader(CEvent &event, CChunkStream &out)
{
    out.WriteULong(event.GetId());
    CEventRegistry *registry = event.GetRegistry();
    switch (event.GetType()) {
    case ZANIMATION_EVENT_TIMER:
        out.WriteULong(event.GetInterval());
        break;
    case ZANIMATION_EVENT_LEFT_CLICK:
    case ZANIMATION_EVENT_RIGHT_CLICK:
    case ZANIMATION_EVENT_MIDDLE_CLICK:
    case ZANIMATION_EVENT_MOTION_DONE:
        out.WriteChar(static_cast<int8_t>(event.GetInOrder()));
        WriteNames(out, event.GetObjects());
        break;
    case ZANIMATION_EVENT_SOUND_DONE:
        WriteNames(out, event.GetSoundNames());
        break;
    case ZANIMATION_EVENT_PROPERTY: {
        CProperty *watched = event.GetWatchedProperty();
        // Properties are stored by resource name. Without a registry or a watched property there
        // is no name to look up, and an absent text fills the place.
        WriteText(out, registry && watched ? registry->GetResourceName(watched) : std::nullopt);
        if (CProperty *second = event.GetSecondProperty()) {
            WriteText(out, registry ? registry->GetResourceName(second) : std::nullopt);
        } else {
            // A long of 0 stands where the second name would, and the constant follows it, itself
            // 0 if unset.
            out.WriteLong(0);
            out.WriteULong(event.GetConstant().value_or(0));
        }
        out.WriteUChar(event.GetMask());
        out.WriteChar(static_cast<int8_t>(event.GetOnlyWhenChanged()));
        break;
    }
    case ZANIMATION_EVENT_KEY_PRESS:
    case ZANIMATION_EVENT_KEY_RELEASE: {
        out.WriteChar(static_cast<int8_t>(event.GetAllKeys()));
        const std::vector<uint32_t> *keys = event.GetKeys();
        out.WriteLong(keys ? static_cast<int32_t>(keys->size()) : 0);
        if (keys)
            for (uint32_t code : *keys)
                out.WriteLong(static_cast<int32_t>(code));
        break;
    }
    case ZANIMATION_EVENT_LOADED: {
        CLoadList *list = event.GetLoadList();
        out.WriteULong(list->GetTag());
        out.WriteLong(0);
        WriteNames(out, &list->GetNames());
        break;
    }
    default:
        break;
    }
    out.WriteChar(static_cast<int8_t>(event.GetActiveAtStart()));
    out.WriteChar(static_cast<int8_t>(event.GetRepeat()));
    out.WriteString(event.GetName());
}

// Colour and mode are written in every case, then at most one chunk for the image. A procedural
// image is stored by its content, even if an image name is set. Otherwise the action's own image
// name goes before the image's, and with neither image nor name there is no second chunk.
void WriteBackground(CSetBackgroundAction &action, CChunkStream &out)
{
    WriteSubChunk(out, ChunkTag("BGBS"), [&](CChunkStream &s) {
        s.WriteULong(ColorToRGB(action.Colour));
        s.WriteULong(static_cast<uint32_t>(action.Mode));
    });
    if (action.Image && action.Image->IsProcedural()) {
        WriteSubChunk(out, ChunkTag("CIPR"), [&](CChunkStream &s) { action.Image->WriteProcedural(s); });
    } else if (action.Image || action.ImageName) {
        WriteSubChunk(out, ChunkTag("BGTN"), [&](CChunkStream &s) {
            if (action.ImageName)
                s.WriteString(*action.ImageName);
            else
                s.WriteString(action.Image->GetName());
        });
    }
}

// The code picks a counted list of texts, a special form from the switch, or nothing. For codes
// 23, 24 and 39 an absent value is replaced by a default (1, 0 and 0), so the field is still there
// for a reader.
void WriteParameters(CAction &action, int32_t code, CChunkStream &out)
{
    CActionParameter *first = action.GetFirstParameter();
    if (WritesTargetList(code)) {
        // The count comes from the list object but the texts from walking the chain, so the two
        // must agree or a reader loses its place.
        out.WriteLong(action.GetParameters().GetCount());
        for (CActionParameter *p = first; p; p = p->GetNextParameter())
            out.WriteString(p->GetText());
        return;
    }
    switch (code) {
    case ZANIMATION_ACTION_EXTERNAL:
        out.WriteString(action.Type ? action.Type->GetTextA() : nullptr);
        out.WriteString(action.Type ? action.Type->GetTextB() : nullptr);
        break;
    case ZANIMATION_ACTION_SET_BACKGROUND:
        if (auto *background = dynamic_cast<CSetBackgroundAction *>(&action))
            WriteBackground(*background, out);
        break;
    case 23: {
        auto *byte =
            first ? static_cast<const uint8_t *>(first->GetValueIfType(ZANIMATION_PARAM_BYTE)) : nullptr;
        out.WriteChar(static_cast<int8_t>(byte ? *byte : 1));
        break;
    }
    case 24: {
        const void *object = first ? first->GetValueIfType(ZANIMATION_PARAM_OBJECT) : nullptr;
        out.WriteULong(object && action.Registry ? action.Registry->GetObjectId(object) : 0);
        break;
    }
    case 35: {
        out.WriteLong(action.GetParameters().GetCount());
        // Starts at 0 for a leading parameter without an object. Three parameters with ids 5, none
        // and 9 are written as the count 3, then 5, 5, 9.
        uint32_t id = 0;
        for (CActionParameter *p = first; p; p = p->GetNextParameter()) {
            // A parameter without an object repeats the id before it.
            if (const void *object = p->GetValueIfType(ZANIMATION_PARAM_OBJECT))
                id = action.Registry ? action.Registry->GetObjectId(object) : 0;
            out.WriteULong(id);
        }
        break;
    }
    case 39: {
        auto *word =
            first ? static_cast<const uint32_t *>(first->GetValueIfType(ZANIMATION_PARAM_WORD)) : nullptr;
        out.WriteULong(word ? *word : 0);
        break;
    }
    default:
        break;
    }
}

void WriteIds(CChunkStream &out, const std::vector<int32_t> &ids)
{
    out.WriteLong(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids)
        out.WriteLong(id);
}

// The code picks the layout and the cast checks that the object has the matching class; if it
// doesn't, nothing is written. The order and width of the fields are the format itself, so moving
// or retyping a line changes what a reader must expect.
void WriteClassFields(CAction &action, int32_t code, CChunkStream &out)
{
    switch (code) {
    case 0:
    case 2:
        if (auto *a = dynamic_cast<CAnimationPlayAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->C));
            out.WriteChar(static_cast<int8_t>(a->E));
            out.WriteChar(static_cast<int8_t>(a->F));
            out.WriteLong(a->D);
            out.WriteChar(static_cast<int8_t>(a->G));
            out.WriteChar(static_cast<int8_t>(a->H));
            out.WriteChar(static_cast<int8_t>(a->B));
            out.WriteULong(a->N);
            out.WriteLong(a->I);
            out.WriteLong(a->J);
            out.WriteUChar(a->A);
            out.WriteChar(static_cast<int8_t>(a->K));
            WriteDouble(out, a->L);
            WriteDouble(out, a->M);
        }
        break;
    case 4:
        if (auto *a = dynamic_cast<CBindArcballAction *>(&action)) {
            for (uint8_t mode : a->Modes)
                out.WriteUChar(mode);
            for (const CVector3 *v : {&a->Speed, &a->SecondSpeed}) {
                out.WriteFloat(v->x);
                out.WriteFloat(v->y);
                out.WriteFloat(v->z);
            }
        }
        break;
    case 7:
        if (auto *a = dynamic_cast<CPlaySoundAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->A));
            out.WriteLong(a->B);
            out.WriteULong(a->C);
            out.WriteULong(a->D);
        }
        break;
    case 21:
    case 22:
        if (auto *a = dynamic_cast<CHideObjectAction *>(&action))
            out.WriteChar(static_cast<int8_t>(a->B));
        break;
    case 25:
        if (auto *a = dynamic_cast<CConditionalTestAction *>(&action)) {
            CProperty *first = a->GetFirstOperand();
            out.WriteULong(first ? first->GetId() : 0);
            out.WriteULong(a->SecondId);
            // A second id of 0 says that a constant stands in for the second operand, and only
            // then is it written. A reader must test the id to know whether the constant or the
            // mask comes next.
            if (a->SecondId == 0)
                out.WriteULong(a->Constant.value_or(0));
            out.WriteUChar(a->Mask);
            out.WriteChar(static_cast<int8_t>(a->Flag));
        }
        break;
    case 26:
        if (auto *a = dynamic_cast<CTranslationAction *>(&action)) {
            out.WriteULong(a->Time);
            out.WriteChar(static_cast<int8_t>(a->Flag));
        }
        break;
    case 27:
        if (auto *a = dynamic_cast<CRotationAction *>(&action)) {
            out.WriteFloat(a->Rotation.x);
            out.WriteFloat(a->Rotation.y);
            out.WriteFloat(a->Rotation.z);
            out.WriteFloat(a->Rotation.w);
            out.WriteULong(a->Time);
            out.WriteChar(static_cast<int8_t>(a->Flag));
        }
        break;
    case 30:
        if (auto *a = dynamic_cast<CSequenceAction *>(&action))
            out.WriteChar(static_cast<int8_t>(a->Loop));
        break;
    case 31:
        if (auto *a = dynamic_cast<CStopSequenceAction *>(&action))
            WriteIds(out, a->Ids);
        break;
    case 32:
        if (auto *a = dynamic_cast<CAnimationJumpAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->B));
            out.WriteULong(a->E);
            out.WriteLong(a->C);
            out.WriteUChar(a->A);
            WriteDouble(out, a->D);
        }
        break;
    case 34:
        if (auto *a = dynamic_cast<CResetAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->C));
            out.WriteChar(static_cast<int8_t>(a->A));
            out.WriteChar(static_cast<int8_t>(a->B));
        }
        break;
    case 37:
        if (auto *a = dynamic_cast<CStereoAction *>(&action)) {
            out.WriteUChar(a->A);
            out.WriteChar(static_cast<int8_t>(a->B));
            out.WriteFloat(a->C);
            out.WriteFloat(a->D);
        }
        break;
    case 40:
        if (auto *a = dynamic_cast<CHostMessageAction *>(&action))
            out.WriteChar(static_cast<int8_t>(a->Flag));
        break;
    case 46:
        if (auto *a = dynamic_cast<CStopMotionAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->Flag));
            WriteIds(out, a->Ids);
        }
        break;
    case 48:
        if (auto *a = dynamic_cast<CParticleEmissionAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->Start));
            WriteDouble(out, a->Value);
        }
        break;
    case 54:
        if (auto *a = dynamic_cast<CLoadWorldAction *>(&action)) {
            WriteText(out, a->FileName);
            out.WriteULong(a->WorldId);
            out.WriteChar(static_cast<int8_t>(a->A));
            out.WriteChar(static_cast<int8_t>(a->B));
            // Works on a copy because element 15 is overwritten with the UsePlacement flag, 1.0 or
            // 0.0, and the action's own matrix must not change. The matrix is written even when
            // the flag is 0.
            CMatrix4 placement = a->Placement;
            placement.m[15] = a->UsePlacement ? 1.0f : 0.0f;
            for (float value : placement.m)
                out.WriteFloat(value);
        }
        break;
    case 55:
        if (auto *a = dynamic_cast<CUnloadWorldAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->A));
            out.WriteChar(static_cast<int8_t>(a->B));
        }
        break;
    case 56:
        if (auto *a = dynamic_cast<CHideWorldAction *>(&action)) {
            out.WriteChar(static_cast<int8_t>(a->A));
            out.WriteChar(static_cast<int8_t>(a->B));
            out.WriteChar(static_cast<int8_t>(a->C));
        }
        break;
    case 57:
    case 58:
        if (auto *a = dynamic_cast<CToggleAction *>(&action))
            out.WriteUChar(a->Mode);
        break;
    // Codes without a case of their own end here. If the action carries a motion, the motion
    // writes its chunks inside the action's chunk; a jump-to motion under code 47 gets to
    // CJumpToMotion::Write this way.
    default:
        if (auto *a = dynamic_cast<CMotionAction *>(&action); a && a->Motion)
            a->Motion->Write(out);
        break;
    }
}

// The tag, the parameters and the class fields must all follow the same code, so the caller reads
// it once and passes it down.
void WriteAction(CAction &action, int32_t code, CChunkStream &out)
{
    out.WriteChar(static_cast<int8_t>(action.UseTrigger));
    out.WriteLong(action.Id);
    out.WriteLong(action.ThenLink);
    out.WriteLong(action.ElseLink);
    out.WriteLong(action.SequenceLink);
    out.WriteChar(static_cast<int8_t>(action.Wait));
    WriteParameters(action, code, out);
    WriteClassFields(action, code, out);
}

// The delay holds no action id, so its place straight after the action's chunk is what ties the
// two together.
void WriteDelay(const CAction &action, CChunkStream &out)
{
    WriteSubChunk(out, ChunkTag("7457"), [&](CChunkStream &s) {
        WriteSubChunk(s, ChunkTag("7458"), [&](CChunkStream &d) { WriteDouble(d, action.GetDelay()); });
    });
}

// Truncates toward zero through the value's bits; exponents outside the
// range that fits give 0.
int32_t TruncateBits(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF);
    // The limits keep both shifts below 32, as 150 - 119 and 181 - 150 are 31. Below 119 the value
    // is under 1/256 and truncates to 0 anyway; from 182 up the low 32 bits would be 0 too.
    // Infinity and NaN have exponent 255 and also give 0.
    if (exponent < 119 || exponent > 181)
        return 0;
    // Restores the leading 1 that the float format leaves out. For 2.5 the exponent is 128 and the
    // significand 0xA00000, and the shift right by 22 gives 2.
    const uint32_t significand = (bits & 0x7FFFFF) | 0x800000;
    uint32_t magnitude;
    if (exponent <= 150)
        magnitude = significand >> (150 - exponent);
    else
        magnitude = static_cast<uint32_t>(static_cast<uint64_t>(significand) << (exponent - 150));
    // Negates as unsigned, where wrapping is defined: -2.5 gives 0xFFFFFFFE, that is -2.
    return static_cast<int32_t>((bits & 0x80000000u) ? 0u - magnitude : magnitude);
}

} // namespace

// Gives 0xRRGGBB. Each component is scaled, rounded by adding 0.5 and moved to its byte before
// truncation; the mask then drops the fraction and whatever lies above. For (1, 0.5, 0) the parts
// 0xFF8000, 0x8000 and 0 are masked to 0xFF0000, 0x8000 and 0, which add up to 0xFF8000. A
// component above 1 wraps inside its own byte and doesn't spill into the next.
uint32_t ColorToRGB(const float colour[3])
{
    const float r = (colour[0] * 255.0f + 0.5f) * 65536.0f;
    const float g = (colour[1] * 255.0f + 0.5f) * 256.0f;
    const float b = colour[2] * 255.0f + 0.5f;
    return (static_cast<uint32_t>(TruncateBits(r)) & 0xFF0000u) +
           (static_cast<uint32_t>(TruncateBits(g)) & 0xFF00u) +
           (static_cast<uint32_t>(TruncateBits(b)) & 0xFFu);
}

bool CEvent::WriteActions(CChunkStream &stream)
{
    for (CAction *action = FFirstAction; action; action = action->GetNext()) {
        const int32_t code = action->GetCode();
        // An action without a tag could not be skipped by a reader: it is
        // left out together with its delay.
        const uint32_t tag = ActionTag(code);
        if (!tag)
            continue;
        WriteSubChunk(stream, tag, [&](CChunkStream &out) { WriteAction(*action, code, out); });
        WriteDelay(*action, stream);
    }
    return StreamOk(stream);
}

// Writes three chunks in a fixed order, each even when it has nothing inside, so an event without
// actions still gets an empty 72AS. The callbacks ignore what the writers return, because the
// stream's state is asked once at the end.
bool CEvent::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7399"), [&](CChunkStream &out) { WriteEventHeader(*this, out); });
    WriteSubChunk(stream, ChunkTag("72PS"), [&](CChunkStream &out) { WritePropertyList(*this, out); });
    WriteSubChunk(stream, ChunkTag("72AS"), [&](CChunkStream &out) { WriteActions(out); });
    return StreamOk(stream);
}

bool CEventRegistry::WriteNamedNodes(CChunkStream &stream)
{
    return WriteNodeProperties(GetRootNode(), stream);
}

// The id counter stands before the first event. No count of events is written, so leaving out one
// without a tag puts nothing out of step; its properties and actions go with it.
bool CEventRegistry::WriteEvents(CChunkStream &stream)
{
    stream.WriteLong(FNextId);
    for (CEvent *event = FFirstEvent; event; event = event->GetNext()) {
        const uint32_t tag = EventTag(event->GetType());
        if (!tag)
            continue;
        WriteSubChunk(stream, tag, [&](CChunkStream &out) { event->Write(out); });
    }
    return StreamOk(stream);
}
