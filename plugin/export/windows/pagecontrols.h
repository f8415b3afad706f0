#pragma once
// Controls the property pages share for values over several objects: a
// three-state check box whose clicks follow the page rule, a group of
// radio buttons that can show none checked, and a slider that paints the
// band between the smallest and largest value of the bound objects.

#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>

#include <cstdint>
#include <functional>
#include <vector>

// Clicks cycle unchecked, checked, indeterminate when the objects disagreed
// (snapshot 2), else toggle; the handler learns the new state and whether
// it differs from the snapshot.
class CTriStateBox : public QCheckBox
{
  public:
    explicit CTriStateBox(const QString &text, QWidget *parent = nullptr);
    void Load(int32_t state, int32_t snapshot);
    int32_t GetState() const;
    void SetClickHandler(std::function<void(int32_t, bool)> handler) { FHandler = std::move(handler); }

  protected:
    void nextCheckState() override;

  private:
    int32_t FSnapshot = 0;
    std::function<void(int32_t, bool)> FHandler;
};

// Index of the checked button, -1 when none is.
class CRadioGroup
{
  public:
    void Add(QRadioButton *button);
    void SetIndex(int32_t index);
    int32_t GetIndex() const;
    const std::vector<QRadioButton *> &GetButtons() const { return FButtons; }

  private:
    std::vector<QRadioButton *> FButtons;
};

class CBandSlider : public QSlider
{
  public:
    explicit CBandSlider(QWidget *parent = nullptr);
    // Sets the position and the band (low = high: none) without counting as
    // a move; the band repaints at once.
    void Load(int32_t value, int32_t low, int32_t high);
    void SetBand(int32_t low, int32_t high);
    int32_t GetBandLow() const { return FLow; }
    int32_t GetBandHigh() const { return FHigh; }
    // Called when the user moves the slider, with the new position.
    void SetMoveHandler(std::function<void(int32_t)> handler) { FHandler = std::move(handler); }
    // The page rule for a move: an open band closes (and disappears) and
    // every position then counts as a change. Answers the modified flag.
    bool OnMoved(int32_t position, int32_t &snapshot, int32_t &low, int32_t &high);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    bool FLoading = false;
    int32_t FLow = -1;
    int32_t FHigh = -1;
    std::function<void(int32_t)> FHandler;
};
