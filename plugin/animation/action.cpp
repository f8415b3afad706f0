/*
 * Builds the palette of action types, and creates, copies and times the actions themselves. The
 * numeric code ties these together: a palette row carries it, CreateActionForCode picks the class
 * from it, CreateActionMotion picks the motion from it, and SetType keeps it in the action even
 * after the type has gone. Copying goes through CloneWithTarget, which relies on the class's
 * virtual Clone for its own fields and then fills in the base fields itself. Parameters hold
 * either borrowed pointers or owned copies, and the kind recorded with each decides how it is
 * freed.
 */
#include "action.h"

#include "actionmotions.h"
#include "arcball.h"
#include "event.h"
#include "property.h"
#include "speechmotion.h"

#include <algorithm>
#include <cstring>

namespace {

// One row of the palette table. The category text is repeated on each row and compared as a
// string, so a different spelling or case would open a separate category.
struct SPaletteEntry
{
    int32_t Code;
    const char *Category;
    const char *Name;
};

// In display order; a category starts where its name first appears.
constexpr SPaletteEntry ZANIMATION_PALETTE[] = {
    {34, "Object motion", "Reset"},
    {2, "Object motion", "OLD Animation play"},
    {32, "Object motion", "OLD Animation 'jump to'"},
    {3, "Object motion", "OLD Animation stop"},
    {26, "Object motion", "OLD Translation"},
    {28, "Object motion", "OLD Stop Translation"},
    {27, "Object motion", "OLD Rotation"},
    {29, "Object motion", "OLD Stop Rotation"},
    {30, "Object motion", "Sequence actions"},
    {31, "Object motion", "Stop Sequence actions"},
    {4, "Object motion", "OLD Bind Arcball"},
    {41, "Object motion", "Rotation XYZ"},
    {42, "Object motion", "Rotation LookAt"},
    {43, "Object motion", "Translation XYZ"},
    {53, "Object motion", "Scale XYZ"},
    {60, "Object motion", "Solmarinth Speech Script"},
    {44, "Object motion", "Animation play"},
    {47, "Object motion", "Animation 'jump to'"},
    {45, "Object motion", "Arcball"},
    {46, "Object motion", "Stop..."},
    {50, "Vertex-level animation", "Vertex Animation play"},
    {51, "Vertex-level animation", "Vertex Animation 'jump tp'"},
    {5, "Camera", "Select camera"},
    {37, "Camera", "Stereoscopic features"},
    {6, "Sound", "System beep"},
    {7, "Sound", "Play sound"},
    {8, "Sound", "Stop sound"},
    {54, "World", "Load World"},
    {55, "World", "Unload World"},
    {56, "World", "Hide/Unhide World"},
    {10, "Connection", "Load url"},
    {20, "Connection", "Load ZO"},
    {40, "Connection", "Send message to host"},
    {11, "Event", "Trigger event"},
    {12, "Event", "Reset event"},
    {13, "Event", "Activate event"},
    {14, "Event", "Deactivate event"},
    {15, "Event", "Toggle event activation"},
    {38, "Event", "Swap two events activation"},
    {19, "Render", "Set background"},
    {21, "Render", "Hide object"},
    {22, "Render", "Unhide object"},
    {23, "Render", "Bilinear filter"},
    {58, "Textures", "Toggle Hotspot's Alter Ego"},
    {35, "Expressions", "Execute expression"},
    {25, "Expressions", "Conditional test"},
    {39, "Cursors/Sprites", "Set mouse pointer"},
    {48, "Particle systems", "Start particle emission"},
    {49, "Particle systems", "Stop particle emission"},
};

} // namespace

// ---------------------------------------------------------------------------
// Types and parameters

CActionType::CActionType(const char *name, int32_t code, CActionHandler handler, uint8_t offered)
    : FName(name ? CText(name) : std::nullopt), FHandler(handler), FCode(code), FOffered(offered)
{
}

void CActionCategory::AddAction(std::unique_ptr<CActionType> type)
{
    // Keeping null entries out lets FindAction, FindActionType and CreateActionPalette use the
    // stored pointers without testing them.
    if (type)
        FActions.push_back(std::move(type));
}

CActionType *CActionCategory::FindAction(const char *name) const
{
    if (!name)
        return nullptr;
    // Types without a name are skipped, because strcmp must not be given a null pointer.
    for (const auto &type : FActions)
        if (type->GetName() && std::strcmp(type->GetName(), name) == 0)
            return type.get();
    return nullptr;
}

void CActionPalette::AddCategory(std::unique_ptr<CActionCategory> category)
{
    if (category)
        FCategories.push_back(std::move(category));
}

CActionCategory *CActionPalette::FindCategory(const char *name) const
{
    if (!name)
        return nullptr;
    for (const auto &category : FCategories)
        if (category->GetName() && std::strcmp(category->GetName(), name) == 0)
            return category.get();
    return nullptr;
}

// A plain scan, category by category. On the palette built by CreateActionPalette some codes find
// nothing although CreateActionForCode has a class for them, for example 57 and 59, so callers
// must expect null.
CActionType *CActionPalette::FindActionType(int32_t code) const
{
    for (const auto &category : FCategories)
        for (const auto &type : category->GetActions())
            if (type->GetCode() == code)
                return type.get();
    return nullptr;
}

size_t CActionPalette::GetTypeCount() const
{
    size_t count = 0;
    for (const auto &category : FCategories)
        count += category->GetActions().size();
    return count;
}

std::unique_ptr<CActionPalette> CreateActionPalette()
{
    auto palette = std::make_unique<CActionPalette>();
    for (const SPaletteEntry &entry : ZANIMATION_PALETTE) {
        CActionCategory *category = palette->FindCategory(entry.Category);
        // The first row that names a category creates it at the end of the list, and back() then
        // fetches that new entry. A row that comes later but names an existing category joins it,
        // so the category order follows first appearance and not the last row.
        if (!category) {
            palette->AddCategory(std::make_unique<CActionCategory>(entry.Category));
            category = palette->GetCategories().back().get();
        }
        // The four compared characters include the space, so "OLD Rotation" is marked as not
        // offered while "Rotation XYZ" is offered. The prefix stays in the stored name, which
        // makes it part of what FindAction has to match.
        const bool old = std::strncmp(entry.Name, "OLD ", 4) == 0;
        const bool offered = !old && entry.Code != ZANIMATION_ACTION_SPEECH_SCRIPT;
        auto type = std::make_unique<CActionType>(entry.Name, entry.Code, nullptr, offered ? 1 : 0);
        type->SetCategory(entry.Category);
        category->AddAction(std::move(type));
    }
    return palette;
}

void CActionParameter::Set(const void *value, uint8_t kind, bool copy)
{
    if (!value)
        return;
    // The previous value goes first, and this also clears the owned flag. The borrowed-pointer
    // returns below depend on that: with the flag still set, a later Release would free memory the
    // parameter does not own.
    Release();
    // Has to follow Release, which sets the kind back to 0. The kind stored here later selects the
    // matching delete.
    FKind = kind;
    // An object is stored by address even when a copy is asked for. A borrowed pointer must stay
    // valid for as long as the parameter is read.
    if (kind == ZANIMATION_PARAM_OBJECT || !copy) {
        FValue = const_cast<void *>(value);
        return;
    }
    switch (kind) {
    case ZANIMATION_PARAM_TEXT: {
        const char *text = static_cast<const char *>(value);
        // The terminating zero is counted, so "abc" takes 4 bytes.
        const size_t n = std::strlen(text) + 1;
        char *own = new char[n];
        std::memcpy(own, text, n);
        FValue = own;
        break;
    }
    case ZANIMATION_PARAM_BYTE:
        FValue = new uint8_t(*static_cast<const uint8_t *>(value));
        break;
    case ZANIMATION_PARAM_WORD:
        FValue = new uint32_t(*static_cast<const uint32_t *>(value));
        break;
    default:
        // An unknown kind cannot be copied: keep the pointer, not owned.
        FValue = const_cast<void *>(value);
        return;
    }
    // Reached only by the three kinds that allocated above; the other paths return first and leave
    // the value unowned.
    FOwned = 1;
}

void CActionParameter::Release()
{
    // Each case mirrors the allocation in Set: text came from new[] and needs delete[], the single
    // values came from new. The cast back is required because deleting through a void pointer is
    // undefined.
    if (FOwned && FValue) {
        switch (FKind) {
        case ZANIMATION_PARAM_TEXT:
            delete[] static_cast<char *>(FValue);
            break;
        case ZANIMATION_PARAM_BYTE:
            delete static_cast<uint8_t *>(FValue);
            break;
        case ZANIMATION_PARAM_WORD:
            delete static_cast<uint32_t *>(FValue);
            break;
        default:
            break;
        }
    }
    // With everything cleared, a second call does nothing, so the destructor can run after an
    // explicit Release.
    FValue = nullptr;
    FOwned = 0;
    FKind = 0;
}

// ---------------------------------------------------------------------------
// The base action

double CAction::GetLength(int32_t &passes, int32_t *frames) const
{
    // The answer for actions that play nothing: one pass of no length. CMotionAction falls back on
    // it while it has no motion. The frame count is optional.
    passes = 1;
    if (frames)
        *frames = 0;
    return 0.0;
}

// A parameter is appended even when the value is null: Set then changes nothing, and the list
// gains an entry of kind 0 without a value. The position of later parameters therefore stays the
// same.
void CAction::AddParameter(const void *value, uint8_t kind, bool copy)
{
    auto *parameter = new CActionParameter;
    parameter->Set(value, kind, copy);
    FParameters.Append(parameter);
}

CAction *CAction::CloneWithTarget(const char *name) const
{
    CAction *copy = Clone();
    // Classes such as CMotionAction and CSequenceAction give no copy, so the caller must be ready
    // for null.
    if (!copy)
        return nullptr;
    copy->Id = Id;
    copy->SetRegistry(Registry);
    copy->Event = Event;
    copy->ThenLink = ThenLink;
    copy->ElseLink = ElseLink;
    copy->SequenceLink = SequenceLink;
    copy->Wait = Wait;
    copy->SequenceServed = SequenceServed;
    copy->SetType(Type);
    // Must come after SetType, which stores -1 when the type link is empty. If the type of a sound
    // action with code 7 is gone, SetType(null) sets the kept code to -1 and this line brings back
    // 7.
    copy->FKeptCode = FKeptCode;
    // The name becomes the copy's only parameter, since Clone does not carry over the original's
    // list. The delay is not taken over either and stays 0.
    copy->AddParameter(name, ZANIMATION_PARAM_TEXT, true);
    return copy;
}

void CAction::TakeSequenceEntry()
{
    SequenceServed = SequencePending;
    SequencePending = {};
}

void CAction::SetRegistry(CEventRegistry *registry)
{
    CEventRegistry *left = Registry;
    // Setting the same registry again must not reach ForgetAction, which would drop runs that are
    // still waiting.
    if (left == registry)
        return;
    // The link is switched before the old registry is told, so during ForgetAction the action
    // already names its new registry, or none.
    Registry = registry;
    if (left)
        left->ForgetAction(this);
}

int32_t CAction::GetCode() const
{
    // A linked type answers with its current code, so a later SetCode on it shows here, while the
    // kept code still holds the value from SetType.
    return Type ? Type->GetCode() : FKeptCode;
}

void CAction::SetType(CActionType *type)
{
    Type = type;
    FKeptCode = type ? type->GetCode() : -1;
}

// ---------------------------------------------------------------------------
// Copies of the classes

CAction *CAnimationPlayAction::Clone() const
{
    // As in the other Clone methods, the fields are listed by hand: a field added to the class
    // keeps its default in copies until it is added here too.
    auto *c = new CAnimationPlayAction;
    c->A = A, c->B = B, c->C = C, c->D = D, c->E = E, c->F = F, c->G = G, c->H = H;
    c->I = I, c->J = J, c->K = K, c->L = L, c->M = M, c->N = N;
    return c;
}

CAction *CSetBackgroundAction::Clone() const
{
    auto *c = new CSetBackgroundAction;
    // The action owns its image, so the copy needs one of its own; sharing the pointer would free
    // it twice. Without an image the copy's stays empty.
    if (Image)
        c->Image.reset(Image->Clone());
    std::copy(Colour, Colour + 3, c->Colour);
    c->Mode = Mode;
    return c;
}

CAction *CAnimationJumpAction::Clone() const
{
    auto *c = new CAnimationJumpAction;
    c->A = A, c->B = B, c->C = C, c->D = D, c->E = E;
    return c;
}

CAction *CHostMessageAction::Clone() const
{
    auto *c = new CHostMessageAction;
    c->Flag = Flag;
    return c;
}

CAction *CToggleAction::Clone() const
{
    return new CToggleAction(Mode);
}

CAction *CStereoAction::Clone() const
{
    auto *c = new CStereoAction;
    c->A = A, c->B = B;
    return c;
}

void CActionIdList::AddId(int32_t id)
{
    // The search keeps ids unique, which is why RemoveId can stop after erasing one match. New ids
    // go to the end, so the order of adding is kept.
    if (std::find(Ids.begin(), Ids.end(), id) == Ids.end())
        Ids.push_back(id);
}

void CActionIdList::RemoveId(int32_t id)
{
    auto at = std::find(Ids.begin(), Ids.end(), id);
    if (at != Ids.end())
        Ids.erase(at);
}

CAction *CStopSequenceAction::Clone() const
{
    auto *c = new CStopSequenceAction;
    c->Ids = Ids;
    return c;
}

CAction *CResetAction::Clone() const
{
    auto *c = new CResetAction;
    c->A = A, c->B = B, c->C = C, c->D = D;
    return c;
}

CAction *CHideObjectAction::Clone() const
{
    auto *c = new CHideObjectAction(Hide);
    c->B = B;
    return c;
}

CAction *CBindArcballAction::Clone() const
{
    auto *c = new CBindArcballAction;
    std::copy(Modes, Modes + 3, c->Modes);
    c->Speed = Speed;
    c->SecondSpeed = SecondSpeed;
    return c;
}

CAction *CTranslationAction::Clone() const
{
    auto *c = new CTranslationAction;
    c->Vector = Vector, c->Time = Time, c->Flag = Flag;
    return c;
}

CAction *CRotationAction::Clone() const
{
    auto *c = new CRotationAction;
    c->Rotation = Rotation, c->Time = Time, c->Flag = Flag;
    return c;
}

CAction *CLoadWorldAction::Clone() const
{
    auto *c = new CLoadWorldAction;
    c->FileName = FileName, c->WorldId = WorldId, c->A = A, c->B = B, c->Placement = Placement;
    return c;
}

CAction *CUnloadWorldAction::Clone() const
{
    auto *c = new CUnloadWorldAction;
    c->A = A, c->B = B;
    return c;
}

CAction *CHideWorldAction::Clone() const
{
    auto *c = new CHideWorldAction;
    c->A = A, c->B = B, c->C = C;
    return c;
}

CAction *CPlaySoundAction::Clone() const
{
    auto *c = new CPlaySoundAction;
    c->A = A, c->B = B, c->C = C, c->D = D;
    return c;
}

CAction *CParticleEmissionAction::Clone() const
{
    auto *c = new CParticleEmissionAction(Start);
    c->Value = Value;
    return c;
}

CSequenceAction::CSequenceAction(CEvent *owner) : OwningEvent(owner) {}

double CMotionAction::GetLength(int32_t &passes, int32_t *frames) const
{
    if (!Motion)
        return CAction::GetLength(passes, frames);
    // Zero passes stands for endless looping, so callers must not read it as "does not play" or
    // divide by it.
    passes = Motion->GetLoopForever() ? 0 : Motion->GetLoopCount();
    const float duration = Motion->GetDuration();
    // The duration is in milliseconds and the fraction is cut off: 2500 ms gives 75 frames, and
    // 1050 ms gives 31, not 31.5.
    if (frames)
        *frames = static_cast<int32_t>(duration * 30.0 / 1000.0);
    return duration;
}

void CMotionAction::SetLength(double value)
{
    // Without a motion there is nowhere to keep the length, and the value is dropped.
    if (Motion)
        Motion->SetDurationValue(static_cast<float>(value));
}

void CConditionalTestAction::SetFirstOperand(CProperty *property)
{
    FFirstOperand = property;
    // The id follows the operand. Clearing it to 0 along with a null property stops
    // GetFirstOperand from looking the old one up again.
    FirstId = property ? property->GetId() : 0;
}

CProperty *CConditionalTestAction::GetFirstOperand()
{
    // An id of 0 means no operand. A property that is found is linked, so the registry is searched
    // again only once that link is empty; until the action has a registry the result stays null.
    if (!FFirstOperand && FirstId && Registry)
        FFirstOperand = Registry->FindPropertyById(FirstId);
    return FFirstOperand;
}

CProperty *CConditionalTestAction::GetSecondOperand()
{
    // Works like GetFirstOperand, but SecondId is a public field set directly. A new id takes
    // effect only while no second property is linked.
    if (!FSecondOperand && SecondId && Registry)
        FSecondOperand = Registry->FindPropertyById(SecondId);
    return FSecondOperand;
}

// ---------------------------------------------------------------------------
// Factories

CAction *CreateActionForCode(int32_t code, CEvent *owner)
{
    // Codes that share a class differ in the constructor argument, such as 21 and 22 for hiding
    // and unhiding, or in the motion bound later. The result is a new object that the caller takes
    // over.
    switch (code) {
    case 0:
    case 2:
        return new CAnimationPlayAction;
    case 4:
        return new CBindArcballAction;
    case 7:
        return new CPlaySoundAction;
    case 19:
        return new CSetBackgroundAction;
    case 21:
        return new CHideObjectAction(1);
    case 22:
        return new CHideObjectAction(0);
    case 25:
        return new CConditionalTestAction;
    case 26:
        return new CTranslationAction;
    case 27:
        return new CRotationAction;
    case 30:
        return new CSequenceAction(owner);
    case 31:
        return new CStopSequenceAction;
    case 32:
        return new CAnimationJumpAction;
    case 33:
        // Differs from the base action of the default case in that its Clone returns null, so
        // CloneWithTarget yields no copy.
        return new CPlainAction;
    case 34:
        return new CResetAction;
    case 37:
        return new CStereoAction;
    case 39: {
        auto *action = new CAction;
        const uint32_t zero = 0;
        // The value must be copied, because the pointer refers to a local variable that ends with
        // this block.
        action->AddParameter(&zero, ZANIMATION_PARAM_WORD, true);
        return action;
    }
    case 40:
        return new CHostMessageAction;
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 47:
    case 50:
    case 51:
    case 52:
    case 53:
    case 59:
    case 60:
        // Created with an empty Motion. Code 52 has no case in CreateActionMotion, so that
        // function supplies none for it and GetLength then reports one pass of length 0.
        return new CMotionAction;
    case 46:
        return new CStopMotionAction;
    case 48:
        return new CParticleEmissionAction(1);
    case 49:
        return new CParticleEmissionAction(0);
    case 54:
        return new CLoadWorldAction;
    case 55:
        return new CUnloadWorldAction;
    case 56:
        return new CHideWorldAction;
    case 57:
        return new CToggleAction(1);
    case 58:
        return new CToggleAction(2);
    default:
        // An unknown code still yields a usable action, so this function does not return null.
        // Codes with no class of their own, such as 8 or 13, also end here.
        return new CAction;
    }
}

CMotion *CreateActionMotion(int32_t code)
{
    // Rotation, translation and scale share one ramp class and the two vertex codes share another;
    // the kind passed in tells them apart. The caller owns the new motion.
    switch (code) {
    case 41:
        return new CAxisRampMotion(ZANIMATION_KIND_ROTATE);
    case 42:
        return new CAimMotion;
    case 43:
        return new CAxisRampMotion(ZANIMATION_KIND_MOVE);
    case 44:
        return new CKeyframeMotion;
    case 45:
        return new CArcballMotion;
    case 47:
        return new CJumpToMotion;
    case 50:
        return new CVertexKeyMotion(ZANIMATION_KIND_VERTEX_KEYS);
    case 51:
        return new CVertexKeyMotion(ZANIMATION_KIND_VERTEX_BLEND);
    case 53:
        return new CAxisRampMotion(ZANIMATION_KIND_SCALE);
    case 59:
        return new CMaterialMotion;
    case 60:
        return new CSpeechScriptMotion;
    default:
        return nullptr;
    }
}
