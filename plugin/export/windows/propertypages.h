#pragma once
// The property pages' windows over their models: each page lays out its
// controls in dialog units, loads them from the model's values (all of
// them when forced, else only those the user has not changed) and saves
// them back before an apply. Control handlers keep the model's modified
// flags and tell the settings panel, which then asks the shown pages
// whether anything changed. A page window marks its model as having one
// while it lives.

#include "zwindowsui.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class CBandSlider;
class CIntEdit;
class CRadioGroup;
class CTriStateBox;
class CZentraProperties;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CPageWindow : public QWidget
{
  public:
    CPageWindow(CZentraProperties &model, const QString &caption, QWidget *parent = nullptr);
    ~CPageWindow() override;

    CZentraProperties &GetModel() const { return FModel; }
    const QString &GetCaption() const { return FCaption; }
    virtual void Load(bool force) { (void)force; }
    virtual void Save() {}
    void SetChangeHandler(std::function<void()> handler) { FChanged = std::move(handler); }

    // The size every page has, in pixels for the font.
    static QSize PageSize(const QFont &font);

  protected:
    void Changed();
    QGroupBox *Group(const char *text, int left, int top, int width, int height);
    QLabel *Label(const char *text, int left, int top, int width, int height,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
    QLineEdit *ReadOnly(const char *name, int left, int top, int width, int height);
    QLineEdit *Edit(const char *name, int left, int top, int width, int height);
    QRadioButton *Radio(CRadioGroup &group, const char *name, const char *text, int left, int top, int width,
                        int height);
    CTriStateBox *Check(const char *name, const char *text, int left, int top, int width, int height);
    CBandSlider *Slider(const char *name, int left, int top, int width, int height, int lowest, int highest,
                        int page, int tick);
    CIntEdit *IntEdit(const char *name, int left, int top, int width, int height, int lower, int upper);

    CDialogUnits FUnits;

  private:
    CZentraProperties &FModel;
    QString FCaption;
    std::function<void()> FChanged;
};

// The window for a registered page, by the page's tag.
std::unique_ptr<CPageWindow> MakePageWindow(CZentraProperties &model);
// The page's icon, drawn here: the tree and the sheet's tabs show it.
QIcon PageIcon(uint32_t tag);
