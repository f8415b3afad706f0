#pragma once
// The spectacles wizard: shows or hides the active document's glasses and
// sets their style, the colours of frame and lenses, the lenses'
// transparency and a fine adjustment of position, size and angles. Every
// change goes to the model at once and shows in the preview behind the
// dialog; closing the dialog in any way keeps what was set.

#include <QColor>
#include <QDialog>
#include <QFrame>

#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class SMDocumentWindow;
class SMMaterial;
class TQXEdit;
class TQXTrackBar;

// A filled rectangle in one colour that answers a mouse release.
class TGlassesColourShape : public QFrame
{
  public:
    explicit TGlassesColourShape(QWidget *owner);
    QColor GetColour() const { return FColour; }
    void SetColour(const QColor &colour);
    std::function<void()> OnMouseUp;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    QColor FColour = Qt::black;
};

class TGlassesWizardForm : public QDialog
{
  public:
    // The document defaults to the active document window.
    explicit TGlassesWizardForm(QWidget *owner, SMDocumentWindow *document = nullptr);

    // Fills the dialog from the document, shows it modally; true on OK.
    bool Execute();

    void GlassesEnableCBClick();
    void LeftEditChange();
    void FrameColourEditMouseUp();
    void LensColourEditMouseUp();
    void LensTransparencyEditScroll();

    // Asks the user for a colour, starting from the one given; false when
    // cancelled. Tests answer it in place of the colour dialog.
    std::function<bool(QColor &colour)> ChooseColour;

    QCheckBox *GlassesEnableCB;
    QTabWidget *PageControl1;
    QWidget *GeneralPage;
    QWidget *AdvancedPage;
    QComboBox *StyleCombo;
    TGlassesColourShape *FrameColourEdit;
    TGlassesColourShape *LensColourEdit;
    TQXTrackBar *LensTransparencyEdit;
    TQXEdit *LeftEdit;
    TQXEdit *TopEdit;
    TQXEdit *FrontEdit;
    TQXEdit *WidthEdit;
    TQXEdit *HeightEdit;
    TQXEdit *DepthEdit;
    TQXEdit *YawEdit;
    TQXEdit *PitchEdit;
    QPushButton *Button1;

  private:
    void PickColour(TGlassesColourShape *shape, SMMaterial *material);
    SMDocumentWindow *FDocument;
    // Set while Execute fills the controls, which must not count as edits.
    bool FFilling = false;
};
