#pragma once
// Makes its owner widget accept files dropped from the desktop and hands
// the dropped paths, in the order the desktop gives them, to OnDrop. While
// disabled, drops are neither accepted nor handled.

#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;

class TQXFileDropHandler : public QObject
{
    Q_OBJECT
  public:
    // Installs itself on the owner; removed again when destroyed.
    explicit TQXFileDropHandler(QWidget *owner);
    ~TQXFileDropHandler() override;

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool enabled);

    // Sender and the local paths of one drop; only called for at least one.
    std::function<void(TQXFileDropHandler *sender, const QStringList &files)> OnDrop;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QWidget *FOwner;
    bool FEnabled = true;
    bool FOwnerAcceptedDrops = false;
    QStringList FFiles;
};
