#pragma once
// TQXEdit: entry of one floating-point number. A borderless edit part with an
// up-down spinner on its right inside a self-painted border. The value is
// always read from the edit part's text; numbers are read and written with
// '.' as the decimal point whatever the user's locale.

#include "qxcontrols.h"
#include "qxupdown.h"

#include <QLineEdit>
#include <QWidget>

#include <string>

// The edit part: Return accepts the typed text instead of reaching
// OnKeyDown. MaxLength limits what the user types, not what code sets.
class TQXCustomEdit : public QLineEdit
{
  public:
    explicit TQXCustomEdit(QWidget *owner = nullptr);

    int GetMaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);

    TQXNotifyEvent OnAcceptData;
    TQXKeyEvent OnKeyDown;

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    int FMaxLength = 255;
    int FShownLength = 0;
};

class TQXEdit : public QWidget
{
  public:
    explicit TQXEdit(QWidget *owner = nullptr);

    double GetValue() const;
    // Clamps to the limits in force and shows the value with DecimalPlaces
    // digits; never fires OnChange.
    void SetValue(double value);
    std::string GetText() const;
    void SetText(const std::string &text);
    std::string GetSelText() const;
    // Replaces the selection, then selects the whole text.
    void SetSelText(const std::string &text);

    int GetDecimalPlaces() const { return FDecimalPlaces; }
    void SetDecimalPlaces(int value);
    double GetIncrement() const { return FIncrement; }
    void SetIncrement(double value);
    double GetMin() const { return FMin; }
    void SetMin(double value);
    double GetMax() const { return FMax; }
    void SetMax(double value);
    bool GetUseMin() const { return FUseMin; }
    void SetUseMin(bool value);
    bool GetUseMax() const { return FUseMax; }
    void SetUseMax(bool value);
    bool GetSpinner() const { return FSpinner; }
    void SetSpinner(bool value);
    bool GetBorder() const { return FBorder; }
    void SetBorder(bool value);
    bool GetFlat() const { return FFlat; }
    void SetFlat(bool value);
    double GetMouseScale() const { return FMouseScale; }
    void SetMouseScale(double value) { FMouseScale = value; }
    bool GetTracking() const { return FTracking; }
    void SetTracking(bool value) { FTracking = value; }
    bool GetEraseBackground() const { return FEraseBackground; }
    void SetEraseBackground(bool value) { FEraseBackground = value; }
    bool GetEnabled() const { return isEnabled(); }
    void SetEnabled(bool value);
    void SetWidth(int value);
    void SetHeight(int value);
    TQXKeyEvent GetOnKeyDown() const { return FEdit->OnKeyDown; }
    void SetOnKeyDown(TQXKeyEvent handler) { FEdit->OnKeyDown = std::move(handler); }

    // Focus goes to the edit part.
    void SetFocus();
    void SelectAll();
    void PositionControls();

    TQXNotifyEvent OnChange;

    // Handlers wired to the children.
    void OnUpClick(QWidget *sender);
    void OnDownClick(QWidget *sender);
    void OnDelta(QWidget *sender, int delta);
    void OnEndDelta(QWidget *sender);
    void OnAcceptData(QWidget *sender);

    TQXCustomEdit *GetEditPart() const { return FEdit; }
    TQXUpDown *GetUpDown() const { return FUpDown; }
    bool GetMouseInside() const { return FMouseInside; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void Step(double amount);
    void PaintBorder(QPainter &painter);
    void PaintFlatBorder(QPainter &painter);

    TQXCustomEdit *FEdit;
    TQXUpDown *FUpDown;
    int FDecimalPlaces = 2;
    double FIncrement = 1.0;
    double FMin = 0.0;
    double FMax = 100.0;
    bool FUseMin = false;
    bool FUseMax = false;
    bool FSpinner = true;
    bool FBorder = true;
    bool FFlat = false;
    bool FEraseBackground = true;
    bool FTracking = false;
    double FMouseScale = 1.0;
    bool FMouseInside = false;
};

// The number at the start of a text after strtod's rules in the C locale
// (leading blanks skipped, trailing characters ignored, 0 when none).
double QXParseNumber(const std::string &text);
// The value with the given digits after the point, like "%.*f" in the C
// locale, at any length.
std::string QXFormatNumber(double value, int decimals);
