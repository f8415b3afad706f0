#pragma once
// Actions: what an event does when it fires. Every action belongs to one
// event, has the code of its action type, a list of parameters (mostly the
// names of the objects it acts on), a delay, and links to other actions of
// the same event that make conditional branches and sequences. The class of
// an action follows from its code (CreateActionForCode).
//
// Ownership: an action owns its parameters and, for motion actions, its
// motion; a "Set background" action owns its image. The event and the
// sequence entries are references; the type, the registry, a conditional
// test's operands and a sequence's owning event are links. An action is a link
// target: what runs it past its start (a node's object motion) holds it by
// link, as a host may remove it or its event at any time.

#include "checkedpointer.h"
#include "chunknode.h"
#include "itemlist.h"
#include "matrix4.h"
#include "motion.h"
#include "quaternion.h"
#include "typedvalue.h"
#include "vector3.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAction;
class CChunkStream;
class CEvent;
class CEventRegistry;
class CProperty;
class CSequenceEntry;

// The value an event hands to its actions: the address of a text (a clicked
// object's name, a parameter's text) or a key code.
using CTriggerValue = uintptr_t;

// Performs one action: (event, registry, target value, action object).
using CActionHandler = void (*)(CEvent *event, CEventRegistry *registry, CTriggerValue value, void *object);

// Action codes this library treats specially.
constexpr int32_t ZANIMATION_ACTION_PLAY_SOUND = 7;
constexpr int32_t ZANIMATION_ACTION_STOP_SOUND = 8;
constexpr int32_t ZANIMATION_ACTION_LOAD_URL = 10;
constexpr int32_t ZANIMATION_ACTION_EXTERNAL = 16;
constexpr int32_t ZANIMATION_ACTION_SET_BACKGROUND = 19;
constexpr int32_t ZANIMATION_ACTION_CONDITIONAL = 25;
constexpr int32_t ZANIMATION_ACTION_OLD_TRANSLATION = 26;
constexpr int32_t ZANIMATION_ACTION_OLD_ROTATION = 27;
constexpr int32_t ZANIMATION_ACTION_SEQUENCE = 30;
constexpr int32_t ZANIMATION_ACTION_OLD_JUMP = 32;
constexpr int32_t ZANIMATION_ACTION_ROTATION_XYZ = 41;
constexpr int32_t ZANIMATION_ACTION_TRANSLATION_XYZ = 43;
constexpr int32_t ZANIMATION_ACTION_ARCBALL = 45;
constexpr int32_t ZANIMATION_ACTION_SPEECH_SCRIPT = 60;
// Codes of the palette; codes above it get the plain action.
constexpr int32_t ZANIMATION_ACTION_LAST_CODE = 60;

// Kinds of an action parameter.
constexpr uint8_t ZANIMATION_PARAM_OBJECT = 0;
constexpr uint8_t ZANIMATION_PARAM_TEXT = 1;
constexpr uint8_t ZANIMATION_PARAM_BYTE = 2;
constexpr uint8_t ZANIMATION_PARAM_WORD = 3;

// An entry of the action palette. Actions hold their type by link: the
// palette goes with its world, and an event the host took out of the world
// may outlive it.
class CActionType : public CLinkTarget
{
  public:
    CActionType(const char *name, int32_t code, CActionHandler handler = nullptr, uint8_t offered = 1);
    virtual ~CActionType() { ClearLinks(); }

    void SetName(const char *text) { FName = text ? CText(text) : std::nullopt; }
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    void SetHandler(CActionHandler handler) { FHandler = handler; }
    CActionHandler GetHandler() const { return FHandler; }
    void SetCode(int32_t code) { FCode = code; }
    int32_t GetCode() const { return FCode; }
    void SetTextA(const char *text) { FTextA = text ? CText(text) : std::nullopt; }
    const char *GetTextA() const { return FTextA ? FTextA->c_str() : nullptr; }
    void SetTextB(const char *text) { FTextB = text ? CText(text) : std::nullopt; }
    const char *GetTextB() const { return FTextB ? FTextB->c_str() : nullptr; }
    void SetOffered(uint8_t flag) { FOffered = flag; }
    uint8_t GetOffered() const { return FOffered; }
    void SetCategory(const char *text) { FCategory = text ? text : ""; }
    const std::string &GetCategory() const { return FCategory; }

  private:
    CText FName;
    CActionHandler FHandler;
    int32_t FCode;
    CText FTextA;
    CText FTextB;
    uint8_t FOffered;
    std::string FCategory;
};

// A named group of action types in display order; it owns them.
class CActionCategory
{
  public:
    explicit CActionCategory(const char *name = nullptr) { SetName(name); }
    // A null text clears the name.
    void SetName(const char *text) { FName = text ? CText(text) : std::nullopt; }
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    // Appends the type; a null one is ignored.
    void AddAction(std::unique_ptr<CActionType> type);
    // The first type of that name (case-sensitive), null when none.
    CActionType *FindAction(const char *name) const;
    const std::vector<std::unique_ptr<CActionType>> &GetActions() const { return FActions; }

  private:
    CText FName;
    std::vector<std::unique_ptr<CActionType>> FActions;
};

// Every action type an event can run, by category in display order.
class CActionPalette
{
  public:
    // Appends the category; a null one is ignored.
    void AddCategory(std::unique_ptr<CActionCategory> category);
    // The first category of that name (case-sensitive), null when none.
    CActionCategory *FindCategory(const char *name) const;
    // The first type with the code over all categories, null when none.
    CActionType *FindActionType(int32_t code) const;
    const std::vector<std::unique_ptr<CActionCategory>> &GetCategories() const { return FCategories; }
    size_t GetTypeCount() const;

  private:
    std::vector<std::unique_ptr<CActionCategory>> FCategories;
};

// The palette of a world: 12 categories holding 49 types; the "OLD" types
// and the speech script are kept for old files but not offered. Handlers
// are the caller's to set.
std::unique_ptr<CActionPalette> CreateActionPalette();

class CActionParameter : public CListItem
{
  public:
    CActionParameter() = default;
    ~CActionParameter() override { Release(); }

    // A null value changes nothing. Kind 0 or copy false stores the pointer
    // itself (not owned); otherwise a copy of the text, byte or 32-bit value
    // is stored and owned.
    void Set(const void *value, uint8_t kind, bool copy);
    // Frees an owned value; then no value, not owned, kind 0.
    void Release();
    const void *GetValueIfType(uint8_t kind) const { return FKind == kind ? FValue : nullptr; }
    const void *GetValue() const { return FValue; }
    uint8_t GetKind() const { return FKind; }
    bool IsOwned() const { return FOwned != 0; }
    const char *GetText() const { return static_cast<const char *>(GetValueIfType(ZANIMATION_PARAM_TEXT)); }
    CActionParameter *GetNextParameter() const { return static_cast<CActionParameter *>(GetNext()); }

  private:
    uint8_t FKind = 0;
    void *FValue = nullptr;
    uint8_t FOwned = 0;
};

class CAction : public CLinkTarget
{
  public:
    CAction() = default;
    CAction(const CAction &) = delete;
    CAction &operator=(const CAction &) = delete;
    virtual ~CAction() { ClearLinks(); }

    // A new action of the same class with the class's own fields copied (not
    // the base fields); null for classes that give no copy.
    virtual CAction *Clone() const { return new CAction; }
    // Passes and frames of what the action plays, and its length in ms.
    virtual double GetLength(int32_t &passes, int32_t *frames) const;
    virtual void SetLength(double) {}

    // A negative delay is stored as 0.
    void SetDelay(double ms) { FDelay = ms < 0.0 ? 0.0 : ms; }
    double GetDelay() const { return FDelay; }
    void AddParameter(const void *value, uint8_t kind, bool copy);
    CItemList &GetParameters() { return FParameters; }
    const CItemList &GetParameters() const { return FParameters; }
    CActionParameter *GetFirstParameter() const
    {
        return static_cast<CActionParameter *>(FParameters.GetFirst());
    }
    // Clone, then the copy takes id, registry, event, the three links, wait,
    // the served sequence entry and the type, and one text parameter: name.
    CAction *CloneWithTarget(const char *name) const;
    // The served sequence entry becomes the pending one; pending is cleared.
    void TakeSequenceEntry();

    // The type's code; once the type is gone (its world's palette went),
    // the code it had when it was set; -1 without a type.
    int32_t GetCode() const;
    // Links the type and keeps its code.
    void SetType(CActionType *type);
    // Whether no link ties the action to a branch or a sequence.
    bool IsRoot() const { return ThenLink == -1 && ElseLink == -1 && SequenceLink == -1; }
    CAction *GetNext() const { return FNext; }

    // Joins the registry; the one the action leaves drops its delayed runs
    // and sequences.
    void SetRegistry(CEventRegistry *registry);

    // By link: an event the host took out of its registry may outlive it.
    TNodeLink<CEventRegistry> Registry;
    // The event that lists the action; none once the action is unlinked.
    // By link: a copy (CloneWithTarget) names its original's event, which
    // does not list it.
    TNodeLink<CEvent> Event;
    int32_t Id = -1;
    int32_t ThenLink = -1;
    int32_t ElseLink = -1;
    int32_t SequenceLink = -1;
    uint8_t Wait = 0;
    // The sequence entries the action runs for, told apart but never
    // followed: the registry finds the entry itself.
    TIdentity<CSequenceEntry> SequenceServed;
    TIdentity<CSequenceEntry> SequencePending;
    TNodeLink<CActionType> Type;
    uint8_t UseTrigger = 0;
    // The completion counter: how many motions or activities run for the
    // action; never below 0. Finished is set when one of them is replaced
    // or stopped.
    void CountStart() { ++Running; }
    void CountEnd()
    {
        if (Running > 0)
            --Running;
    }
    uint32_t Running = 0;
    uint8_t Finished = 0;

  private:
    friend class CEvent;
    double FDelay = 0.0;
    int32_t FKeptCode = -1;
    CItemList FParameters;
    // The event's list: the action after and before this one, and whether
    // the event that Event names lists it (a copy names an event that does
    // not).
    TCheckedPtr<CAction, "CAction::FNext"> FNext;
    TCheckedPtr<CAction, "CAction::FPrevious"> FPrevious;
    uint8_t FListed = 0;
};

// Codes 0 and 2.
class CAnimationPlayAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t A = 0, B = 1, C = 0;
    int32_t D = 1;
    uint8_t E = 0, F = 0, G = 0, H = 0;
    int32_t I = 0, J = -1;
    uint8_t K = 0;
    double L = 0.0, M = 0.0;
    uint32_t N = 0;
};

// An image a "Set background" action shows; the world's image resources
// implement it.
class CBackgroundImage
{
  public:
    virtual ~CBackgroundImage() = default;
    virtual CBackgroundImage *Clone() const = 0;
    virtual const char *GetName() const = 0;
    // A procedural image writes its own chunk payload.
    virtual bool IsProcedural() const { return false; }
    virtual bool WriteProcedural(CChunkStream &) const { return true; }
};

// Code 19.
class CSetBackgroundAction : public CAction
{
  public:
    CAction *Clone() const override;
    CText ImageName;
    std::unique_ptr<CBackgroundImage> Image;
    float Colour[3] = {0.0f, 0.0f, 1.0f};
    int32_t Mode = 1;
};

// Code 32.
class CAnimationJumpAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t A = 0, B = 1;
    int32_t C = 0;
    double D = 0.0;
    uint32_t E = 0;
};

// Code 40.
class CHostMessageAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t Flag = 0;
};

// Codes 57 and 58.
class CToggleAction : public CAction
{
  public:
    explicit CToggleAction(uint8_t mode = 1) : Mode(mode) {}
    CAction *Clone() const override;
    uint8_t Mode;
};

// Code 37; a copy keeps only the two flags.
class CStereoAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t A = 1, B = 1;
    float C = 0.16666667f, D = 1.0f;
};

// A list of action ids, each present once.
class CActionIdList
{
  public:
    void AddId(int32_t id);
    void RemoveId(int32_t id);
    std::vector<int32_t> Ids;
};

// Code 31.
class CStopSequenceAction : public CAction, public CActionIdList
{
  public:
    CAction *Clone() const override;
};

// Code 34.
class CResetAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t A = 1, B = 1, C = 1, D = 0;
};

// Codes 21 and 22.
class CHideObjectAction : public CAction
{
  public:
    explicit CHideObjectAction(uint8_t hide = 1) : Hide(hide) {}
    CAction *Clone() const override;
    uint8_t Hide;
    uint8_t B = 0;
};

// Code 4.
class CBindArcballAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t Modes[3] = {3, 6, 7};
    CVector3 Speed{100.0f, 100.0f, 100.0f};
    CVector3 SecondSpeed{100.0f, 100.0f, 100.0f};
};

// Code 26. The vector starts at zero (it is never written, but timing
// upgrades scale it).
class CTranslationAction : public CAction
{
  public:
    CAction *Clone() const override;
    CVector3 Vector{0.0f, 0.0f, 0.0f};
    uint32_t Time = 1000;
    uint8_t Flag = 0;
};

// Code 27.
class CRotationAction : public CAction
{
  public:
    CAction *Clone() const override;
    CQuaternion Rotation;
    uint32_t Time = 1000;
    uint8_t Flag = 0;
};

// Code 54; a copy leaves out the second text and the placement switch.
class CLoadWorldAction : public CAction
{
  public:
    CAction *Clone() const override;
    CText FileName;
    CText SecondText;
    uint32_t WorldId = 0xFFFFFFFFu;
    uint8_t A = 1, B = 1;
    CMatrix4 Placement;
    uint8_t UsePlacement = 0;
};

// Code 55.
class CUnloadWorldAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t A = 0, B = 1;
};

// Code 56.
class CHideWorldAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t A = 1, B = 0, C = 1;
};

// Code 7.
class CPlaySoundAction : public CAction
{
  public:
    CAction *Clone() const override;
    uint8_t A = 0;
    int32_t B = 1;
    uint32_t C = 0, D = 0;
};

// Codes 48 and 49.
class CParticleEmissionAction : public CAction
{
  public:
    explicit CParticleEmissionAction(uint8_t start = 1) : Start(start) {}
    CAction *Clone() const override;
    uint8_t Start;
    double Value = 0.0;
};

// Code 30.
class CSequenceAction : public CAction
{
  public:
    explicit CSequenceAction(CEvent *owner = nullptr);
    CAction *Clone() const override { return nullptr; }
    CItemList Unused;
    uint8_t Loop = 0;
    // The event the action was made for; it may be moved to another event,
    // and the first removed.
    TNodeLink<CEvent> OwningEvent;
};

// Codes 41 to 45, 47, 50 to 53, 59 and 60.
class CMotionAction : public CAction
{
  public:
    CAction *Clone() const override { return nullptr; }
    // Passes: the motion's loop count (0 when it loops forever); frames at
    // 30 a second; the motion's duration.
    double GetLength(int32_t &passes, int32_t *frames) const override;
    void SetLength(double value) override;
    std::unique_ptr<CMotion> Motion;
};

// Code 46.
class CStopMotionAction : public CAction, public CActionIdList
{
  public:
    CAction *Clone() const override { return nullptr; }
    uint8_t Flag = 0;
};

// Code 25: compares two properties, or a property with a constant.
class CConditionalTestAction : public CAction
{
  public:
    CAction *Clone() const override { return nullptr; }
    void SetFirstOperand(CProperty *property);
    // Looks a stored id up through the registry while no property is bound:
    // an operand deleted is looked for again by its id, as an id that never
    // resolved is.
    CProperty *GetFirstOperand();
    CProperty *GetSecondOperand();

    uint32_t FirstId = 0;
    uint32_t SecondId = 0;
    uint8_t Result = 0;
    uint32_t Word = 0;
    // The constant's four bytes.
    std::optional<uint32_t> Constant;
    uint8_t Mask = 1;
    uint8_t Flag = 0;

  private:
    TNodeLink<CProperty> FFirstOperand;
    TNodeLink<CProperty> FSecondOperand;
};

// Code 33.
class CPlainAction : public CAction
{
  public:
    CAction *Clone() const override { return nullptr; }
};

// The class of an action of the code, with the code's own defaults (code
// 39 starts with one 32-bit parameter holding 0; code 30 remembers the
// owning event). Motions are bound by CEvent::AddAction.
CAction *CreateActionForCode(int32_t code, CEvent *owner);
// The motion an action of the code starts; null for codes without one.
CMotion *CreateActionMotion(int32_t code);
