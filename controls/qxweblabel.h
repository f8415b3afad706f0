#pragma once
// Links that open a web address in the desktop's browser when clicked: a
// text (TQXWebLabel), a picture (TQXWebImage) and a picture cycling through
// the frames of an image list (TQXImageAnimation). Each shows its address
// as its tooltip.

#include "qxcontrols.h"

#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

// Opens the address in the desktop's browser; empty does nothing.
void OpenURL(const std::string &url);
// Replaces the browser for tests; an empty function restores it.
void QXSetURLOpener(std::function<bool(const std::string &url)> opener);

// The address a link carries until its owner sets another: the program's
// own help page beside the program.
std::string QXDefaultURL();

// Equal-sized pictures, the frames of an animation.
class TQXImageList : public QObject
{
  public:
    TQXImageList(int width, int height, QObject *owner = nullptr);

    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    int GetCount() const { return int(FImages.size()); }
    void Add(const QPixmap &image) { FImages.push_back(image); }
    const QPixmap &GetImage(int index) const { return FImages[size_t(index)]; }

  private:
    int FWidth;
    int FHeight;
    std::vector<QPixmap> FImages;
};

class TQXWebLabel : public QLabel
{
  public:
    explicit TQXWebLabel(QWidget *owner = nullptr);

    std::string GetURL() const { return FURL; }
    void SetURL(const std::string &url);
    // Opens the address and marks the link visited (purple).
    void DoClick(QWidget *sender);

    TQXNotifyEvent OnClick;

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    std::string FURL;
};

class TQXWebImage : public QLabel
{
  public:
    explicit TQXWebImage(QWidget *owner = nullptr);

    std::string GetURL() const { return FURL; }
    void SetURL(const std::string &url);
    // Shows the picture, sized to it.
    void SetPicture(const QPixmap &picture);
    void DoClick(QWidget *sender);

    TQXNotifyEvent OnClick;

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    std::string FURL;
};

class TQXImageAnimation : public QWidget
{
  public:
    explicit TQXImageAnimation(QWidget *owner = nullptr);

    std::string GetURL() const { return FURL; }
    void SetURL(const std::string &url);
    TQXImageList *GetImages() const { return FImages; }
    // Sizes the control to the list's pictures; the list is not owned, and
    // freeing it leaves the control painting its colour.
    void SetImages(TQXImageList *images);
    int GetImageIndex() const { return FImageIndex; }
    // Clamped to the frames there are (0 without any).
    void SetImageIndex(int index);
    int GetInterval() const { return FTimer.interval(); }
    // 0 stops the animation.
    void SetInterval(int interval);
    bool GetAnimating() const { return FTimer.isActive(); }
    void DoClick(QWidget *sender);
    // One frame step of the timer.
    void TimerHandler();

    TQXNotifyEvent OnClick;

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    std::string FURL;
    QPointer<TQXImageList> FImages;
    QMetaObject::Connection FImagesGone;
    int FImageIndex = 0;
    QTimer FTimer;
};
