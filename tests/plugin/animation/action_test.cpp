/*
 * Checks how an integer code becomes an action, and how that action is set up, copied and listed.
 * A CActionType carries the code, CEvent::AddAction builds the class the code selects, and most
 * motion codes also give the action a CMotion. Clone copies fields of the class, while
 * CloneWithTarget also carries over the id and links and puts a new target in the parameter list.
 * The last tests read the palette, which groups the action types by category. Fields that a copy
 * drops are checked along with those it keeps, so a change to either set fails here.
 */
#include "actionmotions.h"
#include "arcball.h"
#include "event.h"
#include "speechmotion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

namespace {

// An action of the code added to a fresh event of a fresh registry.
struct CActionFixture
{
    // The name "t" plays no part in the choice of class; AddAction goes by the code.
    explicit CActionFixture(int32_t code) : type("t", code)
    {
        event = registry.CreateEvent();
        action = event->AddAction(&type);
    }
    // Members are destroyed in reverse order, so the type goes before the registry. An action may
    // outlive its type: its Type pointer is then null.
    CEventRegistry registry;
    CActionType type;
    CEvent *event = nullptr;
    CAction *action = nullptr;
};

} // namespace

TEST(Action, ClassAndCloneByCode)
{
    struct SCase
    {
        int32_t Code;
        // A reference, because type_info cannot be copied; the objects typeid refers to last until
        // the program ends.
        const std::type_info &Class;
        bool Copies;
    };
    // Several codes can share a class, as 57 and 58 do, and codes 1, 39 and 61 give a plain
    // CAction. A false in the last column means that Clone returns null for that class.
    const SCase cases[] = {
        {0, typeid(CAnimationPlayAction), true},
        {1, typeid(CAction), true},
        {2, typeid(CAnimationPlayAction), true},
        {4, typeid(CBindArcballAction), true},
        {7, typeid(CPlaySoundAction), true},
        {19, typeid(CSetBackgroundAction), true},
        {21, typeid(CHideObjectAction), true},
        {22, typeid(CHideObjectAction), true},
        {25, typeid(CConditionalTestAction), false},
        {26, typeid(CTranslationAction), true},
        {27, typeid(CRotationAction), true},
        {30, typeid(CSequenceAction), false},
        {31, typeid(CStopSequenceAction), true},
        {32, typeid(CAnimationJumpAction), true},
        {33, typeid(CPlainAction), false},
        {34, typeid(CResetAction), true},
        {37, typeid(CStereoAction), true},
        {39, typeid(CAction), true},
        {40, typeid(CHostMessageAction), true},
        {41, typeid(CMotionAction), false},
        {46, typeid(CStopMotionAction), false},
        {48, typeid(CParticleEmissionAction), true},
        {49, typeid(CParticleEmissionAction), true},
        {52, typeid(CMotionAction), false},
        {54, typeid(CLoadWorldAction), true},
        {55, typeid(CUnloadWorldAction), true},
        {56, typeid(CHideWorldAction), true},
        {57, typeid(CToggleAction), true},
        {58, typeid(CToggleAction), true},
        {60, typeid(CMotionAction), false},
        {61, typeid(CAction), true},
    };
    for (const SCase &c : cases) {
        SCOPED_TRACE(c.Code);
        CActionFixture f(c.Code);
        // Dereferencing the pointer makes typeid report the class that was really built, not the
        // declared CAction.
        EXPECT_EQ(typeid(*f.action), c.Class);
        // The caller owns what Clone returns, so it is held in a unique_ptr at once.
        std::unique_ptr<CAction> copy(f.action->Clone());
        EXPECT_EQ(copy != nullptr, c.Copies);
        if (copy) {
            EXPECT_EQ(typeid(*copy), c.Class);
        }
    }
}

TEST(Action, CodeDefaults)
{
    // The temporary fixture lives until the comparison is done, so its action can still be read
    // here. Checks that need the action for longer, as below, name the fixture.
    EXPECT_EQ(static_cast<CHideObjectAction *>(CActionFixture(21).action)->Hide, 1);
    EXPECT_EQ(static_cast<CHideObjectAction *>(CActionFixture(22).action)->Hide, 0);
    EXPECT_EQ(static_cast<CParticleEmissionAction *>(CActionFixture(48).action)->Start, 1);
    EXPECT_EQ(static_cast<CParticleEmissionAction *>(CActionFixture(49).action)->Start, 0);
    EXPECT_EQ(static_cast<CToggleAction *>(CActionFixture(57).action)->Mode, 1);
    EXPECT_EQ(static_cast<CToggleAction *>(CActionFixture(58).action)->Mode, 2);
    CActionFixture pointer(39);
    // Code 39 starts with one parameter already in its list, of type 3 and pointing to a 32-bit
    // zero. The count is asserted first because the next line dereferences that parameter.
    ASSERT_EQ(pointer.action->GetParameters().GetCount(), 1);
    EXPECT_EQ(*static_cast<const uint32_t *>(pointer.action->GetFirstParameter()->GetValueIfType(3)), 0u);
    CActionFixture sequence(30);
    EXPECT_EQ(static_cast<CSequenceAction *>(sequence.action)->OwningEvent, sequence.event);
    CActionFixture move(26);
    const CVector3 &v = static_cast<CTranslationAction *>(move.action)->Vector;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    CStereoAction stereo;
    EXPECT_EQ(stereo.C, 0.16666667f);
    CLoadWorldAction load;
    EXPECT_EQ(load.WorldId, 0xFFFFFFFFu);
    EXPECT_EQ(load.Placement.m[0], 1.0f);
}

TEST(Action, MotionsByCode)
{
    struct SCase
    {
        int32_t Code;
        uint8_t Kind;
        const std::type_info &Class;
    };
    // The class alone does not tell these motions apart: codes 41, 43 and 53 all build a
    // CAxisRampMotion, and 50 and 51 a CVertexKeyMotion. The kind is what separates them.
    const SCase cases[] = {
        {41, ZANIMATION_KIND_ROTATE, typeid(CAxisRampMotion)},
        {42, ZANIMATION_KIND_AIM, typeid(CAimMotion)},
        {43, ZANIMATION_KIND_MOVE, typeid(CAxisRampMotion)},
        {44, ZANIMATION_KIND_KEYFRAME, typeid(CKeyframeMotion)},
        {45, ZANIMATION_KIND_ARCBALL, typeid(CArcballMotion)},
        {47, ZANIMATION_KIND_JUMP_TO, typeid(CJumpToMotion)},
        {50, ZANIMATION_KIND_VERTEX_KEYS, typeid(CVertexKeyMotion)},
        {51, ZANIMATION_KIND_VERTEX_BLEND, typeid(CVertexKeyMotion)},
        {53, ZANIMATION_KIND_SCALE, typeid(CAxisRampMotion)},
        {59, ZANIMATION_KIND_MATERIAL, typeid(CMaterialMotion)},
        {60, ZANIMATION_KIND_SPEECH_SCRIPT, typeid(CSpeechScriptMotion)},
    };
    for (const SCase &c : cases) {
        SCOPED_TRACE(c.Code);
        CActionFixture f(c.Code);
        // The cast is unchecked, so the table may only hold codes for which AddAction builds a
        // CMotionAction.
        CMotion *motion = static_cast<CMotionAction *>(f.action)->Motion.get();
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(typeid(*motion), c.Class);
        EXPECT_EQ(motion->GetKind(), c.Kind);
        EXPECT_EQ(motion->OwnerActionId, f.action->Id);
        // A motion can be cloned even where its action cannot: code 41 gives no action clone but
        // does give a motion clone.
        std::unique_ptr<CMotion> copy(motion->Clone());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetKind(), c.Kind);
    }
    // Code 52 builds a motion action that holds no motion, so users of Motion must expect null.
    EXPECT_EQ(static_cast<CMotionAction *>(CActionFixture(52).action)->Motion, nullptr);
}

TEST(Action, DelayParametersAndLength)
{
    CAction action;
    // A negative delay is stored as 0, not rejected: the earlier value is not kept.
    action.SetDelay(-5);
    EXPECT_EQ(action.GetDelay(), 0.0);
    action.SetDelay(500);
    EXPECT_EQ(action.GetDelay(), 500.0);

    // A writable array, so that changing its first letter after Set shows whether the parameter
    // made its own copy.
    char text[] = "Head";
    CActionParameter p;
    p.Set(text, ZANIMATION_PARAM_TEXT, true);
    EXPECT_TRUE(p.IsOwned());
    EXPECT_NE(p.GetValue(), text);
    text[0] = 'X';
    EXPECT_STREQ(p.GetText(), "Head");
    p.Set("Eyes", ZANIMATION_PARAM_TEXT, true);
    EXPECT_STREQ(p.GetText(), "Eyes");
    // A null value leaves the earlier text in place, even when a copy is asked for.
    p.Set(nullptr, ZANIMATION_PARAM_TEXT, true);
    EXPECT_STREQ(p.GetText(), "Eyes");
    // Without ownership the parameter keeps the caller's pointer, so the text must outlive its use
    // there.
    p.Set(text, ZANIMATION_PARAM_TEXT, false);
    EXPECT_FALSE(p.IsOwned());
    EXPECT_EQ(p.GetValue(), text);
    int object = 0;
    // Ownership is asked for but not taken for an object: the parameter only borrows the pointer.
    p.Set(&object, ZANIMATION_PARAM_OBJECT, true);
    EXPECT_FALSE(p.IsOwned());
    EXPECT_EQ(p.GetValueIfType(ZANIMATION_PARAM_TEXT), nullptr);
    EXPECT_EQ(p.GetValueIfType(ZANIMATION_PARAM_OBJECT), &object);

    // Starting at -1 shows that GetLength writes both results, even for an action of length 0.
    int32_t passes = -1, frames = -1;
    EXPECT_EQ(action.GetLength(passes, &frames), 0.0);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(frames, 0);
    CActionFixture arcball(45);
    CMotion *motion = static_cast<CMotionAction *>(arcball.action)->Motion.get();
    arcball.action->SetLength(1000.0);
    // Endless looping has to be off for the loop count to be reported; with it on, passes comes
    // back as 0 whatever the count.
    motion->SetLoopForever(0);
    motion->SetLoopCount(3);
    // The length is that of a single pass: with 3 loops it is still 1000, not 3000, and the frame
    // count of 30 also belongs to one pass.
    EXPECT_EQ(arcball.action->GetLength(passes, &frames), 1000.0);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(frames, 30);
    motion->SetLoopForever(1);
    // The frame count is optional, so null may be passed for it.
    arcball.action->GetLength(passes, nullptr);
    EXPECT_EQ(passes, 0);
}

TEST(Action, CloneWithTargetTakesTheBaseFieldsButNotTheParameters)
{
    CActionFixture f(21);
    CAction &a = *f.action;
    // Values that differ from one another, so that a copy which mixed up two links would be
    // noticed.
    a.ThenLink = 4, a.ElseLink = 5, a.SequenceLink = 6, a.Wait = 1, a.UseTrigger = 1;
    a.SetDelay(250);
    a.AddParameter("Old", ZANIMATION_PARAM_TEXT, true);
    static_cast<CHideObjectAction &>(a).B = 1;
    std::unique_ptr<CAction> copy(a.CloneWithTarget("Head"));
    ASSERT_NE(copy, nullptr);
    // The copy keeps the id of the original, so an id alone does not tell the two apart. It also
    // points to the same event and registry, although the caller owns it.
    EXPECT_EQ(copy->Id, a.Id);
    EXPECT_EQ(copy->Event, f.event);
    EXPECT_EQ(copy->Registry, &f.registry);
    EXPECT_EQ(copy->ThenLink, 4);
    EXPECT_EQ(copy->ElseLink, 5);
    EXPECT_EQ(copy->SequenceLink, 6);
    EXPECT_EQ(copy->Wait, 1);
    EXPECT_EQ(copy->Type, &f.type);
    // The trigger flag and the delay start again at 0 in the copy; they were 1 and 250 in the
    // original.
    EXPECT_EQ(copy->UseTrigger, 0);
    EXPECT_EQ(copy->GetDelay(), 0.0);
    EXPECT_EQ(static_cast<CHideObjectAction &>(*copy).B, 1);
    // "Old" is left behind and the target name becomes the only parameter.
    ASSERT_EQ(copy->GetParameters().GetCount(), 1);
    EXPECT_STREQ(copy->GetFirstParameter()->GetText(), "Head");
    // A class that Clone cannot copy gives null here too, so callers must check the result.
    EXPECT_EQ(CActionFixture(30).action->CloneWithTarget("x"), nullptr);
}

TEST(Action, ACloneOfAnActionWhoseTypeWentKeepsItsCode)
{
    CEventRegistry registry;
    CEvent *event = registry.CreateEvent();
    auto type = std::make_unique<CActionType>("t", 21);
    CAction *action = event->AddAction(type.get());
    // Destroying the type clears the pointer in the action, while the action still answers with
    // its code. The copy below therefore has to get the code from the action, as there is no type
    // left to ask.
    type.reset();
    ASSERT_EQ(action->Type, nullptr);
    ASSERT_EQ(action->GetCode(), 21);
    std::unique_ptr<CAction> copy(action->CloneWithTarget("Head"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Type, nullptr);
    EXPECT_EQ(copy->GetCode(), 21);
}

TEST(Action, CloneCopiesTheClassFields)
{
    CStereoAction stereo;
    // C and D are given values that the copy must not take: it shows C at its default and D at 1.
    // Only A and B carry over.
    stereo.A = 0, stereo.B = 0, stereo.C = 5, stereo.D = 6;
    std::unique_ptr<CStereoAction> s(static_cast<CStereoAction *>(stereo.Clone()));
    EXPECT_EQ(s->A, 0);
    EXPECT_EQ(s->B, 0);
    EXPECT_EQ(s->C, 0.16666667f);
    EXPECT_EQ(s->D, 1.0f);

    CLoadWorldAction load;
    load.FileName = "w.zo", load.SecondText = "two", load.WorldId = 9, load.A = 0, load.UsePlacement = 1;
    load.Placement.m[3] = 7;
    std::unique_ptr<CLoadWorldAction> l(static_cast<CLoadWorldAction *>(load.Clone()));
    EXPECT_EQ(l->FileName, "w.zo");
    // The second text and the placement flag are dropped, yet the matrix itself is copied. The
    // clone thus has a Placement with 7 in it and UsePlacement at 0.
    EXPECT_FALSE(l->SecondText.has_value());
    EXPECT_EQ(l->WorldId, 9u);
    EXPECT_EQ(l->A, 0);
    EXPECT_EQ(l->UsePlacement, 0);
    EXPECT_EQ(l->Placement.m[3], 7.0f);

    CStopSequenceAction stop;
    stop.AddId(3);
    stop.AddId(3);
    stop.AddId(5);
    // One removal is enough for an id that was added twice: after 3, 3, 5 and the removal of 3,
    // only 5 is left.
    stop.RemoveId(3);
    std::unique_ptr<CStopSequenceAction> st(static_cast<CStopSequenceAction *>(stop.Clone()));
    EXPECT_EQ(st->Ids, std::vector<int32_t>{5});

    CSetBackgroundAction background;
    background.ImageName = "sky", background.Colour[0] = 0.5f, background.Mode = 3;
    std::unique_ptr<CSetBackgroundAction> b(static_cast<CSetBackgroundAction *>(background.Clone()));
    // The image name is dropped, while the colour and mode set beside it are kept.
    EXPECT_FALSE(b->ImageName.has_value());
    EXPECT_EQ(b->Colour[0], 0.5f);
    EXPECT_EQ(b->Mode, 3);

    CAnimationPlayAction play;
    play.J = 7, play.M = 2.5, play.N = 9;
    std::unique_ptr<CAnimationPlayAction> p(static_cast<CAnimationPlayAction *>(play.Clone()));
    EXPECT_EQ(p->J, 7);
    EXPECT_EQ(p->M, 2.5);
    EXPECT_EQ(p->N, 9u);
}

TEST(Action, PaletteHoldsTwelveCategoriesOfFortyNineTypes)
{
    auto palette = CreateActionPalette();
    // The order matters, since the entries are compared with the palette by index. The counts add
    // up to the 49 types checked below.
    const struct
    {
        const char *name;
        size_t count;
    } categories[] = {{"Object motion", 20},  {"Vertex-level animation", 2},
                      {"Camera", 2},          {"Sound", 3},
                      {"World", 3},           {"Connection", 3},
                      {"Event", 6},           {"Render", 4},
                      {"Textures", 1},        {"Expressions", 2},
                      {"Cursors/Sprites", 1}, {"Particle systems", 2}};
    // Asserted rather than expected, because the loop indexes the palette by the length of this
    // table.
    ASSERT_EQ(palette->GetCategories().size(), std::size(categories));
    for (size_t i = 0; i < std::size(categories); ++i) {
        EXPECT_STREQ(palette->GetCategories()[i]->GetName(), categories[i].name);
        EXPECT_EQ(palette->GetCategories()[i]->GetActions().size(), categories[i].count)
            << categories[i].name;
    }
    EXPECT_EQ(palette->GetTypeCount(), 49u);

    // Sets drop duplicates, so a size of 49 for both means that no two types share a name or a
    // code.
    std::set<std::string> names;
    std::set<int32_t> codes;
    int notOffered = 0;
    for (const auto &category : palette->GetCategories())
        for (const auto &type : category->GetActions()) {
            names.insert(type->GetName());
            codes.insert(type->GetCode());
            const bool old = std::strncmp(type->GetName(), "OLD ", 4) == 0;
            // A type is offered unless its name starts with "OLD " or its code is 60. Withheld
            // types stay in the palette and can be found by code.
            EXPECT_EQ(type->GetOffered(), !old && type->GetCode() != 60) << type->GetName();
            notOffered += type->GetOffered() ? 0 : 1;
        }
    EXPECT_EQ(names.size(), 49u);
    EXPECT_EQ(notOffered, 9);
    // Some of these codes still build actions, such as 0, 33, 52 and 59 in the tests above, but no
    // palette type carries them.
    for (int32_t code : {0, 1, 9, 16, 17, 18, 24, 33, 36, 52, 57, 59}) {
        EXPECT_EQ(codes.count(code), 0u) << code;
        EXPECT_EQ(palette->FindActionType(code), nullptr) << code;
    }
    EXPECT_EQ(codes.size(), 49u);

    // Display order inside a category.
    EXPECT_STREQ(palette->GetCategories()[0]->GetActions().front()->GetName(), "Reset");
    EXPECT_STREQ(palette->GetCategories()[0]->GetActions().back()->GetName(), "Stop...");
}

TEST(Action, PaletteLooksUpByCodeAndByExactName)
{
    auto palette = CreateActionPalette();
    ASSERT_NE(palette->FindActionType(46), nullptr);
    EXPECT_STREQ(palette->FindActionType(46)->GetName(), "Stop...");
    EXPECT_EQ(palette->FindActionType(1), nullptr);
    EXPECT_NE(palette->FindCategory("Event"), nullptr);
    // Names are matched with regard to case, and a null name finds nothing.
    EXPECT_EQ(palette->FindCategory("event"), nullptr);
    EXPECT_EQ(palette->FindCategory(nullptr), nullptr);
    CActionCategory *sound = palette->FindCategory("Sound");
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(sound->FindAction("Play sound"), nullptr);
    EXPECT_EQ(sound->FindAction("Play sound")->GetCode(), 7);
    EXPECT_EQ(sound->FindAction("play sound"), nullptr);
    EXPECT_EQ(sound->FindAction("Hide object"), nullptr);

    // A type's code, texts and offer flag can be changed; the palette finds
    // it by its new code.
    CActionType *stop = palette->FindActionType(46);
    stop->SetCode(146);
    // The old code stops matching at once, so the lookup must go by the code the type has now, not
    // by one noted when the palette was built.
    EXPECT_EQ(palette->FindActionType(46), nullptr);
    EXPECT_EQ(palette->FindActionType(146), stop);
    stop->SetTextA("first");
    stop->SetTextB("second");
    EXPECT_STREQ(stop->GetTextA(), "first");
    EXPECT_STREQ(stop->GetTextB(), "second");
    // Null clears the text here, unlike CActionParameter::Set, which keeps the earlier value.
    stop->SetTextA(nullptr);
    EXPECT_EQ(stop->GetTextA(), nullptr);
    // The flag is flipped from whatever it was, so this check does not depend on the palette's
    // choice for the type.
    const uint8_t offered = stop->GetOffered();
    stop->SetOffered(offered ? 0 : 1);
    EXPECT_EQ(stop->GetOffered(), offered ? 0 : 1);
}
