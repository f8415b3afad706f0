#pragma once
// The property pages' small controls: an edit for a decimal number with
// limits and a fixed layout, an edit for an integer with limits, and a push
// button whose face shows a colour. The edits filter typed characters and
// pastes alike, so that only characters that keep the text a number within
// the limits get in. Numbers use '.' whatever the locale.

#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <limits>

class QKeyEvent;

// What the edits' key filter shares: a character with its repeat count.
class CFilteredEdit : public QLineEdit
{
  public:
    explicit CFilteredEdit(QWidget *parent = nullptr);

    // The key filter for one character (as Windows character codes: 8
    // Backspace, 9 Tab, 22 Ctrl+V); answers true when the character may go
    // in, never while the edit is read-only.
    bool OnChar(char32_t c, int repeat);
    // Pastes the clipboard's text one character at a time through the
    // filter; a read-only edit takes none.
    void PasteFiltered();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The digit rule; the text has its selection cleared already.
    virtual bool AcceptDigit(char32_t c) = 0;
    // The point and comma rules; the integer edit takes neither.
    virtual bool OnPoint() { return false; }
    virtual bool OnComma() { return false; }
    void PostChar(char32_t c);
    void ClearSelection();
};

class CFloatEdit : public CFilteredEdit
{
  public:
    explicit CFloatEdit(QWidget *parent = nullptr) : CFilteredEdit(parent) {}

    void SetFormat(float lower, float upper, int32_t width, int32_t decimals);
    // Loading sets the text from the value, clamped to the limits; saving
    // sets the value from the text, clamped alike.
    void Exchange(bool saving, float *value);

    // The text a value shows with the edit's layout.
    QString Format(float value) const;

  protected:
    bool AcceptDigit(char32_t c) override;
    bool OnPoint() override;
    bool OnComma() override;

  private:
    float Clamp(double value) const;

    float FLower = std::numeric_limits<float>::lowest();
    float FUpper = std::numeric_limits<float>::max();
    int32_t FWidth = 6;
    int32_t FDecimals = 6;
};

class CIntEdit : public CFilteredEdit
{
  public:
    explicit CIntEdit(QWidget *parent = nullptr) : CFilteredEdit(parent) {}

    void SetRange(int32_t lower, int32_t upper);
    void Exchange(bool saving, int32_t *value);

  protected:
    bool AcceptDigit(char32_t c) override;

  private:
    int32_t Clamp(int64_t value) const;

    int32_t FLower = std::numeric_limits<int32_t>::min();
    int32_t FUpper = std::numeric_limits<int32_t>::max();
};

// A colour as the property sets store it: red in the lowest byte, then
// green, then blue.
class CColorButton : public QPushButton
{
  public:
    explicit CColorButton(QWidget *parent = nullptr) : QPushButton(parent) {}

    // Loading stores the colour and repaints at once; saving answers it.
    void Exchange(bool saving, uint32_t *colour);
    uint32_t GetColour() const { return FColour; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    uint32_t FColour = 0;
};

// Numbers as the edits read them: leading blanks, an optional sign, then as
// many digits (and for decimals one point) as form a number; 0 without one.
double ZParseDecimal(const QString &text);
int64_t ZParseInteger(const QString &text);
