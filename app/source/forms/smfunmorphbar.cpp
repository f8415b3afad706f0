/*
 * Builds the panes at the left of a document window and decides how much room they leave for the
 * rest. A click on a side-bar button travels as a tag to SMDocSidePanes, which looks up the frame
 * name in the fun-morph table and passes it to the window's callback. Visibility is kept in two
 * flags: the setters change a flag and its pane, and Place later turns the flags into geometry. A
 * change of visibility therefore needs a new layout afterwards, which the close buttons ask for
 * through OnLayout.
 */
#include "smfunmorphbar.h"

#include "smbodygenerator.h"
#include "smfunmorphs.h"
#include "smmorphpanel.h"
#include "smshell.h"

#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int SMFUNMORPHBAR_CAPTION_HEIGHT = 26;
constexpr int SMFUNMORPHBAR_BORDER = 2;
// The classic grey-text colour: Qt's disabled-text colours differ between
// styles and are often too light under white text.
const QColor SMFUNMORPHBAR_GREY(128, 128, 128);

// Without Verdana on the system the application's default family stays. The size is set in pixels,
// so the text keeps its fit in the fixed caption height whatever the screen's dots per inch.
QFont VerdanaPixels(int pixels)
{
    QFont font;
    if (QFontDatabase::families().contains("Verdana"))
        font.setFamily("Verdana");
    font.setPixelSize(pixels);
    return font;
}

} // namespace

// The tag first picks the shape of the head, then a feature that tells the item apart. Tag 9
// returns early with a head that has no face, and a tag without a case of its own gets a plain
// straight mouth.
QPixmap SMFunMorphBar::ItemPicture(int tag)
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor skin(236, 196, 160), dark(60, 40, 30);
    QRectF head(8, 5, 16, 22);
    if (tag == 4)
        head = QRectF(5, 8, 22, 18);
    else if (tag == 5)
        head = QRectF(9, 3, 14, 27);
    else if (tag == 7)
        head = QRectF(5, 2, 22, 26);
    p.setPen(QPen(dark, 1));
    // The ears go down before the head, which then covers their inner edges: they span 1 to 11 and
    // 21 to 31 across, the head 8 to 24.
    if (tag == 0) {
        p.setBrush(skin);
        p.drawEllipse(QRectF(1, 9, 10, 13));
        p.drawEllipse(QRectF(21, 9, 10, 13));
    }
    p.setBrush(tag == 7 ? QColor(150, 210, 120) : skin);
    if (tag == 9) {
        // Reset: the plain head under a turning arrow.
        p.drawEllipse(head);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(30, 90, 200), 2.5));
        // QPainter counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // This arc starts at 30 degrees and sweeps 280 to end at 310, leaving a gap of 80 degrees
        // on the right; the arrowhead sits over its start.
        p.drawArc(QRectF(3, 3, 26, 26), 30 * 16, 280 * 16);
        p.setBrush(QColor(30, 90, 200));
        p.drawPolygon(QPolygonF({QPointF(27, 3), QPointF(29, 12), QPointF(21, 9)}));
        return picture;
    }
    p.drawEllipse(head);
    const qreal cx = head.center().x();
    // Eyes and mouth are placed by the head's height, so they move with the shapes chosen above.
    // The standard head, 22 high from 5, has its eyes at 13.8 and its mouth at 21.5.
    const qreal eyeY = head.top() + head.height() * 0.4;
    p.setBrush(tag == 7 ? Qt::black : dark);
    const qreal eye = tag == 7 ? 4 : 2;
    p.drawEllipse(QPointF(cx - 4, eyeY), eye, eye * (tag == 7 ? 0.7 : 1));
    p.drawEllipse(QPointF(cx + 4, eyeY), eye, eye * (tag == 7 ? 0.7 : 1));
    p.setBrush(Qt::NoBrush);
    const qreal mouthY = head.top() + head.height() * 0.75;
    switch (tag) {
    case 1:
        p.setPen(QPen(QColor(180, 30, 30), 2));
        // From 200 degrees over 140 more is the lower part of the ellipse, which makes the curve a
        // smile.
        p.drawArc(QRectF(cx - 7, mouthY - 6, 14, 8), 200 * 16, 140 * 16);
        break;
    case 2:
        p.setBrush(skin.darker(115));
        p.drawPolygon(
            QPolygonF({QPointF(cx, eyeY), QPointF(cx + 9, mouthY - 1), QPointF(cx - 1, mouthY - 1)}));
        break;
    case 3:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 120));
        p.drawRect(QRectF(cx - 2, 0, 4, 8));
        break;
    case 5:
        p.setBrush(dark);
        p.drawEllipse(QRectF(cx - 3, mouthY - 3, 6, 8));
        break;
    case 6:
        p.setPen(QPen(dark, 3));
        p.drawLine(QPointF(head.left() + 1, eyeY - 4), QPointF(head.right() - 1, eyeY - 4));
        break;
    case 8: {
        p.setBrush(QColor(230, 170, 40));
        p.drawPolygon(
            QPolygonF({QPointF(cx - 3, eyeY + 3), QPointF(cx + 12, eyeY + 6), QPointF(cx - 1, mouthY)}));
        break;
    }
    default:
        p.drawLine(QPointF(cx - 4, mouthY), QPointF(cx + 4, mouthY));
        break;
    }
    return picture;
}

SMFunMorphBar::SMFunMorphBar(QWidget *owner) : QScrollArea(owner)
{
    setObjectName("dxSideBar2");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column follows the width of the scroll area, and with the horizontal bar off a low
    // window can scroll it only up and down.
    setWidgetResizable(true);
    auto *column = new QWidget;
    column->setObjectName("FunMorphItems");
    column->setAutoFillBackground(true);
    QPalette palette = column->palette();
    palette.setColor(QPalette::Window, SMFUNMORPHBAR_GREY);
    palette.setColor(QPalette::Button, SMFUNMORPHBAR_GREY);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    column->setPalette(palette);
    setPalette(palette);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, SMFUNMORPHBAR_ITEM_GAP, 0, SMFUNMORPHBAR_ITEM_GAP);
    layout->setSpacing(SMFUNMORPHBAR_ITEM_GAP);
    // The tag is the index into both the item table and FItems, so the table must not outgrow the
    // ten slots of that array.
    for (int tag = 0; tag < SMFUNMORPH_ITEM_COUNT; tag++) {
        auto *item = new QToolButton(column);
        item->setObjectName(QString("FunMorphItem%1").arg(tag));
        item->setText(SMFUNMORPH_ITEMS[tag].Caption);
        item->setIcon(QIcon(ItemPicture(tag)));
        item->setIconSize(QSize(32, 32));
        item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        item->setAutoRaise(true);
        item->setCheckable(false);
        // Without a focus policy a click leaves the keyboard focus where it was.
        item->setFocusPolicy(Qt::NoFocus);
        item->setFont(VerdanaPixels(12));
        item->setPalette(palette);
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The tag is captured by value because the loop variable changes. OnItemClick is tested at
        // the click, so the owner may set it after the bar is built, as SMDocSidePanes does.
        connect(item, &QToolButton::clicked, this, [this, tag] {
            if (OnItemClick)
                OnItemClick(tag);
        });
        layout->addWidget(item);
        FItems[tag] = item;
    }
    layout->addStretch(1);
    // The scroll area takes ownership of the column, and through it of the buttons.
    setWidget(column);
}

// The fun-morph pane starts as the Explorer option says, while the explorer pane starts hidden
// whatever the option is. The panes, the split and this object are children of the form and go
// with it.
SMDocSidePanes::SMDocSidePanes(QWidget *form, SMBodyGenerator *generator)
    : QObject(form), FFunMorphsShown(SMGetAppOptions().Explorer)
{
    QWidget *barHost = nullptr, *explorerHost = nullptr;
    FFunMorphsPanel = MakePane(form, "FunMorphsPanel", "Fun Morphs", "SpeedButton1", &barHost);
    FSideBar = new SMFunMorphBar(barHost);
    barHost->layout()->addWidget(FSideBar);
    FSideBar->OnItemClick = [this](int tag) {
        // The range test guards the table lookup. The frame name is passed on as it stands, null
        // included, since null asks for all frames to go back to 0.
        if (tag >= 0 && tag < SMFUNMORPH_ITEM_COUNT && OnFunMorph)
            OnFunMorph(SMFUNMORPH_ITEMS[tag].Frame);
    };
    FExplorerPanel = MakePane(form, "ExplorerPanel", "Morphing Studio", "ExplorerCloseBut", &explorerHost);
    explorerHost->setObjectName("HostPanel");
    FMorphPanel = new SMMorphPanel(explorerHost, generator);
    FMorphPanel->OnContextPopup = [this](QPoint at) {
        if (OnMorphPopup)
            OnMorphPopup(at);
    };
    FMorphPanel->OnWeightChanged = [this] {
        if (OnWeightChanged)
            OnWeightChanged();
    };
    FExplorerSplit = new QWidget(form);
    FExplorerSplit->setObjectName("ExplorerSplit");
    FExplorerPanel->hide();
    FFunMorphsPanel->setVisible(FFunMorphsShown);
    // The explorer pane is hidden at this point, so the split depends on the fun-morph pane alone;
    // Place works it out again from both flags.
    FExplorerSplit->setVisible(FFunMorphsShown);
    // Both close buttons invert the same option, as the command does.
    connect(FFunMorphsPanel->findChild<QToolButton *>("SpeedButton1"), &QToolButton::clicked, this, [this] {
        SMGetAppOptions().Explorer = !SMGetAppOptions().Explorer;
        // This hides the pane but moves nothing, so OnLayout has to follow for the neighbours to
        // take up the room.
        SetFunMorphsVisible(SMGetAppOptions().Explorer);
        if (OnLayout)
            OnLayout();
    });
    connect(FExplorerPanel->findChild<QToolButton *>("ExplorerCloseBut"), &QToolButton::clicked, this,
            [this] {
                SMGetAppOptions().Explorer = !SMGetAppOptions().Explorer;
                SetExplorerVisible(SMGetAppOptions().Explorer);
                if (OnLayout)
                    OnLayout();
            });
}

// Returns the outer frame and hands the empty content widget back through body. That widget
// already has a layout without margins, which the constructor uses to add the side bar. closeName
// must match the name the constructor searches for when it connects the button.
QFrame *SMDocSidePanes::MakePane(QWidget *form, const char *name, const char *title, const char *closeName,
                                 QWidget **body)
{
    auto *pane = new QFrame(form);
    pane->setObjectName(name);
    auto *inner = new QFrame(pane);
    inner->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *caption = new QWidget(inner);
    caption->setAutoFillBackground(true);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Mid));
    caption->setPalette(palette);
    auto *label = new QLabel(title, caption);
    label->setFont(VerdanaPixels(12));
    auto *close = new QToolButton(caption);
    close->setObjectName(closeName);
    close->setText(QString::fromUtf8("\u00d7"));
    close->setToolTip("Close");
    close->setAutoRaise(true);
    *body = new QWidget(inner);
    QWidget *content = *body;
    // Caption bar on top, the content below it, all following the pane.
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(SMFUNMORPHBAR_BORDER, SMFUNMORPHBAR_BORDER, SMFUNMORPHBAR_BORDER,
                               SMFUNMORPHBAR_BORDER);
    layout->addWidget(inner);
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(2, 2, 2, 2);
    innerLayout->setSpacing(0);
    caption->setFixedHeight(SMFUNMORPHBAR_CAPTION_HEIGHT);
    auto *captionLayout = new QHBoxLayout(caption);
    captionLayout->setContentsMargins(6, 0, 2, 0);
    captionLayout->addWidget(label, 1);
    captionLayout->addWidget(close);
    innerLayout->addWidget(caption);
    innerLayout->addWidget(content, 1);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    return pane;
}

// With an area 1000 wide from 0 and the fun-morph pane alone, the pane takes 129 and the split 4,
// so the rest starts at 133 and is 867 wide. With both panes it starts at 413. With neither, the
// area comes back whole.
QRect SMDocSidePanes::Place(const QRect &area)
{
    QRect rest = area;
    int width = 0;
    if (FFunMorphsShown) {
        FFunMorphsPanel->setGeometry(rest.left(), rest.top(), SMFUNMORPHBAR_PANE_WIDTH, rest.height());
        width += SMFUNMORPHBAR_PANE_WIDTH;
    }
    if (FExplorerShown) {
        FExplorerPanel->setGeometry(rest.left() + width, rest.top(), SMFUNMORPHBAR_EXPLORER_WIDTH,
                                    rest.height());
        width += SMFUNMORPHBAR_EXPLORER_WIDTH;
    }
    const bool split = FFunMorphsShown || FExplorerShown;
    FExplorerSplit->setVisible(split);
    if (!split)
        return rest;
    FExplorerSplit->setGeometry(rest.left() + width, rest.top(), SMFUNMORPHBAR_SPLIT_WIDTH, rest.height());
    width += SMFUNMORPHBAR_SPLIT_WIDTH;
    // Moving the left edge keeps the right one. In an area too narrow for the panes the limit
    // leaves a rest one pixel wide instead of a negative width: 100 wide from 0 gives left and
    // right both 99.
    rest.setLeft(std::min(rest.left() + width, rest.right()));
    return rest;
}

void SMDocSidePanes::SetFunMorphsVisible(bool visible)
{
    FFunMorphsShown = visible;
    FFunMorphsPanel->setVisible(visible);
}

void SMDocSidePanes::SetExplorerVisible(bool visible)
{
    FExplorerShown = visible;
    FExplorerPanel->setVisible(visible);
}
