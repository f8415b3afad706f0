#pragma once
// The main window's status bar: sections laid out left to right, the first
// taking the width the others leave. Each section paints a sunken frame and
// a line of text through an image of its own and can repaint itself at once,
// so that long work on the main thread shows its progress while it runs.

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class SMStatusBar;

class SMStatusBarSection
{
  public:
    explicit SMStatusBarSection(SMStatusBar *statusBar) : FStatusBar(statusBar) {}
    virtual ~SMStatusBarSection() = default;
    SMStatusBarSection(const SMStatusBarSection &) = delete;
    SMStatusBarSection &operator=(const SMStatusBarSection &) = delete;

    virtual std::string GetText() const { return FText; }
    virtual void Draw(QPainter &painter, int x, int y, int width, int height);
    // Marks the section for the next repaint.
    virtual void Invalidate();
    // Draws the section now.
    void Repaint();
    QRect GetRect() const;

    SMStatusBar *FStatusBar;
    int FLeft = 0;
    int FWidth = -1;
    std::string FText;
    QImage FBitmap;
};

class SMProgressStatusBarSection : public SMStatusBarSection
{
  public:
    using SMStatusBarSection::SMStatusBarSection;
    // The text, with " (n%)" while progress is shown.
    std::string GetText() const override;
    void Draw(QPainter &painter, int x, int y, int width, int height) override;
    // Blocks of 14 pixels with gaps of 2 up to the percentage of the width.
    void DrawProgress(QPainter &painter, int x1, int y1, int x2, int y2);

    // -1: no progress shown.
    int FPercent = -1;
};

class SMStatusBar : public QWidget
{
    Q_OBJECT
  public:
    explicit SMStatusBar(QWidget *parent = nullptr);
    ~SMStatusBar() override;

    // Takes the section over; null is ignored.
    void AddSection(SMStatusBarSection *section);
    int GetSectionCount() const { return static_cast<int>(FSections.size()); }
    SMStatusBarSection *GetSection(int index) const { return FSections[static_cast<size_t>(index)]; }
    void LayoutSections(int width);

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    friend class SMStatusBarSection;
    std::vector<SMStatusBarSection *> FSections;
    // The section whose image a pending repaint should show; null for all.
    std::vector<SMStatusBarSection *> FPending;
};
