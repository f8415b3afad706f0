/*
 * Tests three controls that show one setting for several objects, which may disagree. Each is
 * loaded with a value and what is needed to tell a change, then moved by clicks or keys, and the
 * handlers record whether each step counts as a change. Disagreement appears as state 2 in the
 * box, index -1 in the radio group and a band on the slider.
 */
#include "pagecontrols.h"

#include "zwindowstest.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <vector>

TEST(TriStateBox, ClicksCycleWhenTheObjectsDisagreedElseToggle)
{
    ZTestApplication();
    struct Case
    {
        int32_t State, Snapshot;
        std::vector<int32_t> States;
        std::vector<bool> Modified;
    } cases[] = {
        {2, 2, {0, 1, 2, 0}, {true, true, false, true}},
        {1, 1, {0, 1, 0}, {true, false, true}},
        {0, 0, {1, 0}, {true, false}},
    };
    // In each row a click counts as a change exactly when the new state differs from Snapshot.
    // From 2 the clicks give 0, 1, 2, 0, and only the third is unchanged; from 0 or 1 the state 2
    // never comes up.
    for (const Case &c : cases) {
        CTriStateBox box("Visible");
        box.Load(c.State, c.Snapshot);
        std::vector<int32_t> states;
        std::vector<bool> modified;
        box.SetClickHandler([&](int32_t state, bool changed) {
            states.push_back(state);
            modified.push_back(changed);
        });
        for (size_t i = 0; i < c.States.size(); ++i) {
            box.click();
            EXPECT_EQ(box.GetState(), c.States[i]);
        }
        EXPECT_EQ(states, c.States) << "from " << c.State;
        EXPECT_EQ(modified, c.Modified) << "from " << c.State;
    }
}

TEST(RadioGroup, ShowsNoneCheckedForDisagreeingObjects)
{
    ZTestApplication();
    QWidget page;
    CRadioGroup group;
    // Declared after page and so destroyed before it; a parent that went first would try to delete
    // these stack objects.
    QRadioButton a("Lossless", &page), b("JPEG", &page), c("8-bit paletted", &page);
    group.Add(&a);
    group.Add(&b);
    group.Add(&c);
    group.SetIndex(1);
    EXPECT_EQ(group.GetIndex(), 1);
    // Button 1 is checked at this point, so the call has to clear a button and not just leave an
    // empty group alone.
    group.SetIndex(-1);
    EXPECT_EQ(group.GetIndex(), -1);
    EXPECT_FALSE(a.isChecked() || b.isChecked() || c.isChecked());
    c.click();
    EXPECT_EQ(group.GetIndex(), 2);
    a.click();
    EXPECT_EQ(group.GetIndex(), 0) << "one button at a time";
    EXPECT_FALSE(c.isChecked());
}

TEST(BandSlider, FirstMoveDropsTheBandAndCountsAsAChange)
{
    ZTestApplication();
    CBandSlider slider;
    slider.setRange(0, 100);
    slider.resize(200, 40);
    slider.show();
    ASSERT_TRUE(ZWaitUntil([&] { return slider.isVisible(); }));
    // The picture without a band uses the same value, so a difference below can only come from the
    // band.
    slider.Load(30, -1, -1);
    const QImage plain = slider.grab().toImage();
    int32_t snapshot = 30, low = 10, high = 50;
    slider.Load(30, low, high);
    EXPECT_NE(slider.grab().toImage(), plain) << "the band is painted";
    ZSaveScreenshot(&slider, "zentra-band-slider");
    std::vector<bool> modified;
    // The handler holds references, and OnMoved writes -1 into snapshot, low and high on the first
    // move away from a band. No position in 0 to 100 equals -1, so coming back to 30 still counts.
    slider.SetMoveHandler(
        [&](int32_t position) { modified.push_back(slider.OnMoved(position, snapshot, low, high)); });
    EXPECT_TRUE(modified.empty()) << "loading is no move";
    slider.setFocus();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &right);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &left);
    EXPECT_EQ(slider.value(), 30);
    EXPECT_EQ(modified, (std::vector<bool>{true, true})) << "back at the first object's value still changed";
    EXPECT_EQ(slider.GetBandLow(), -1);
    EXPECT_EQ(slider.GetBandHigh(), -1);
    EXPECT_EQ(high, -1);
    EXPECT_EQ(snapshot, -1);

    // With agreeing objects a move back to the value is no change.
    snapshot = 30;
    // The handler still refers to these same variables. With snapshot at 30, 31 is a change and
    // the step back to 30 is not.
    low = high = -1;
    slider.Load(30, low, high);
    modified.clear();
    QCoreApplication::sendEvent(&slider, &right);
    QCoreApplication::sendEvent(&slider, &left);
    EXPECT_EQ(modified, (std::vector<bool>{true, false}));
}
