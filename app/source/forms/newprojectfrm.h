#pragma once
// The new-project dialog ("New Model Wizard"): the user picks a front
// photograph (required) and a side photograph (optional), says whether the
// side one faces left, and chooses the perimeter set. The pictures, the
// folder of pictures and the perimeter set are the caller's, written
// through the references given at construction; see SMNewProjectChoice for
// who frees what.

#include "smnewproject.h"
#include "smstring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <cstdint>
#include <functional>

class QPainter;

// A plain area that its owner paints; a left click and the context menu
// go to the owner too.
class TNewProjectPaintBox : public QWidget
{
  public:
    explicit TNewProjectPaintBox(QWidget *parent);

    std::function<void(QPainter &)> OnPaint;
    std::function<void()> OnClick;
    QMenu *PopupMenu = nullptr;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

class TNewProjectForm : public QDialog
{
  public:
    TNewProjectForm(QWidget *owner, SMString &folder, SMBitmap *&front, SMBitmap *&side,
                    int32_t &perimeterSet);

    // Runs the dialog modally; 1 on OK, 0 otherwise.
    int ShowModal();

    void FrontBoxPaint(QPainter &painter);
    void SideBoxPaint(QPainter &painter);
    void FrontBoxClick();
    void SideBoxClick();
    // "Select None" of the side box and of the front box.
    void None1Click();
    void None2Click();
    void OKButClick();
    void HelpButClick();

    QLabel *Image1;
    QLabel *TitleLabel;
    QLabel *IntroLabel;
    QLabel *FrontLabel;
    QLabel *SideLabel;
    TNewProjectPaintBox *FrontBox;
    TNewProjectPaintBox *SideBox;
    QMenu *FrontPopup;
    QMenu *SidePopup;
    QCheckBox *IsLeft;
    QCheckBox *AdvancedCB;
    QLabel *PerimLabel;
    QComboBox *PerimList;
    QPushButton *OKBut;
    QPushButton *CancelBut;
    QPushButton *HelpBut;

  private:
    void PaintBox(QPainter &painter, int box);
    void ChoosePicture(int box);
    void RemovePicture(int box);
    void UpdateIsLeft();

    SMString &FFolder;
    SMNewProjectChoice FChoice;
    QImage FBoxPictures[2];
    const SMBitmap *FBoxPictureSources[2] = {nullptr, nullptr};
};
