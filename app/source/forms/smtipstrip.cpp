/*
 * Builds a tip strip and the drag bar above it, and places the strip's children by hand instead of
 * through Qt layouts. A resize of the strip sizes Panel1; the event filter sees the panels'
 * resizes and calls PlaceParts, which derives the other positions from Panel1's size. Clicks and
 * size changes leave through std::function members, which are tested before each call and may stay
 * empty. Both widgets start hidden, so their owner has to show them.
 */
#include "smtipstrip.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int SMTIPS_BORDER = 2;
constexpr int SMTIPS_CAPTION_WIDTH = 27;
constexpr int SMTIPS_IMAGE_WIDTH = 32;
constexpr int SMTIPS_IMAGE_HEIGHT = 45;
constexpr int SMTIPS_MARGIN = 6;

QFont Verdana(bool bold)
{
    QFont font("Verdana");
    // The size is in pixels, not points, so the text does not grow with the screen's DPI while the
    // hand-set positions stay put.
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

// The strip's picture: a light bulb, for a tip.
QPixmap TipPicture()
{
    QPixmap picture(SMTIPS_IMAGE_WIDTH, SMTIPS_IMAGE_HEIGHT);
    // A new QPixmap has undefined contents, so it is filled before painting; white also blends
    // with Panel2's background.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(14, 14), 14);
    glow.setColorAt(0, QColor(255, 250, 200));
    glow.setColorAt(1, QColor(250, 200, 40));
    painter.setBrush(glow);
    painter.setPen(QPen(QColor(150, 110, 20), 1.2));
    painter.drawEllipse(QRectF(4, 2, 24, 24));
    painter.setBrush(QColor(150, 150, 160));
    painter.setPen(QPen(QColor(80, 80, 90), 1));
    painter.drawRect(QRectF(10, 26, 12, 10));
    painter.drawLine(QPointF(10, 30), QPointF(22, 30));
    painter.drawLine(QPointF(10, 33), QPointF(22, 33));
    painter.drawEllipse(QRectF(13, 36, 6, 4));
    return picture;
}

QLabel *MakeLink(QWidget *parent, const char *name, const QString &text)
{
    QLabel *link = new QLabel(text, parent);
    link->setObjectName(name);
    QFont font = Verdana(false);
    font.setUnderline(true);
    link->setFont(font);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    link->setPalette(palette);
    link->setCursor(Qt::PointingHandCursor);
    // No layout manages the link, so it takes its size from its text here. A later setText does
    // not resize it; whoever changes the text has to call adjustSize again.
    link->adjustSize();
    return link;
}

} // namespace

SMTipStrip::SMTipStrip(QWidget *parent) : QFrame(parent)
{
    setObjectName("TipPanel");
    setFrameStyle(QFrame::NoFrame);
    setContentsMargins(SMTIPS_BORDER, SMTIPS_BORDER, SMTIPS_BORDER, SMTIPS_BORDER);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->installEventFilter(this);

    TipCaptionPanel = new QWidget(Panel1);
    TipCaptionPanel->setObjectName("TipCaptionPanel");
    // A child widget does not paint its own Window colour unless this is on; the palette change
    // below would not show without it.
    TipCaptionPanel->setAutoFillBackground(true);
    QPalette caption = TipCaptionPanel->palette();
    caption.setColor(QPalette::Window, caption.color(QPalette::Mid));
    TipCaptionPanel->setPalette(caption);
    TipCloseBut = new QToolButton(TipCaptionPanel);
    TipCloseBut->setObjectName("TipCloseBut");
    TipCloseBut->setText(QString::fromUtf8("\u00d7"));
    TipCloseBut->setToolTip("Close");
    TipCloseBut->setAutoRaise(true);
    TipCloseBut->setGeometry(2, 2, 22, 22);
    // OnClose is tested at the click, not at the connection, so the owner can assign it any time
    // after construction.
    connect(TipCloseBut, &QToolButton::clicked, this, [this] {
        if (OnClose)
            OnClose();
    });

    Panel2 = new QFrame(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setAutoFillBackground(true);
    QPalette white = Panel2->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel2->setPalette(white);
    Panel2->installEventFilter(this);

    Image1 = new QLabel(Panel2);
    Image1->setObjectName("Image1");
    Image1->setPixmap(TipPicture());
    Image1->setGeometry(SMTIPS_MARGIN, SMTIPS_MARGIN, SMTIPS_IMAGE_WIDTH, SMTIPS_IMAGE_HEIGHT);
    HintTitle = new QLabel("Model Assistant", Panel2);
    HintTitle->setObjectName("HintTitle");
    HintTitle->setFont(Verdana(true));
    TipLabel = new QLabel(Panel2);
    TipLabel->setObjectName("TipLabel");
    TipLabel->setFont(Verdana(false));
    TipLabel->setWordWrap(true);
    TipLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TipLink = MakeLink(Panel2, "TipLink", "Proceed to Step 3");
    TipLink2 = MakeLink(Panel2, "TipLink2", "");
    // QLabel has no clicked signal, so the event filter turns a mouse release on either label into
    // OnLink or OnLink2.
    TipLink->installEventFilter(this);
    TipLink2->installEventFilter(this);
    // An explicit hide also keeps the strip hidden when its parent is shown.
    hide();
}

bool SMTipStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && (watched == Panel1 || watched == Panel2)) {
        PlaceParts();
        if (watched == Panel1 && OnPanelResize)
            OnPanelResize();
        // The panel still has to handle its own resize, so the event is passed on.
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == TipLink && OnLink)
            OnLink();
        else if (watched == TipLink2 && OnLink2)
            OnLink2();
        // A left release on a link is consumed even when no callback is set; releases on the
        // panels go on to them.
        return watched == TipLink || watched == TipLink2;
    }
    return QFrame::eventFilter(watched, event);
}

void SMTipStrip::resizeEvent(QResizeEvent *)
{
    // contentsRect leaves out the margins set in the constructor: a strip of 400x100 gives Panel1
    // 396x96 at (2, 2).
    Panel1->setGeometry(contentsRect());
}

// Resizing Panel2 in here can bring the event filter back into this method. The nested call sets
// the same geometry, which raises no further resize, so the recursion ends. Keep the results
// dependent on Panel1's size alone, or it may not.
void SMTipStrip::PlaceParts()
{
    const int frame = Panel1->frameWidth();
    const int height = std::max(Panel1->height() - 2 * frame, 0);
    TipCaptionPanel->setGeometry(frame, frame, SMTIPS_CAPTION_WIDTH, height);
    // With Panel1 396 wide and a frame of 1, Panel2 starts at 28 and is 396 - 2 - 27 = 367 wide.
    // The lower bound of 0 covers a strip dragged narrower than its caption.
    Panel2->setGeometry(frame + SMTIPS_CAPTION_WIDTH, frame,
                        std::max(Panel1->width() - 2 * frame - SMTIPS_CAPTION_WIDTH, 0), height);
    // The texts sit right of the picture; the links keep to the bottom edge.
    const int w = Panel2->width(), h = Panel2->height();
    const int textLeft = SMTIPS_MARGIN * 2 + SMTIPS_IMAGE_WIDTH;
    // Both links share a row taken from TipLink's height, whatever the size of TipLink2.
    const int linkTop = h - TipLink->height() - 4;
    HintTitle->setGeometry(textLeft, SMTIPS_MARGIN, std::max(w - textLeft - SMTIPS_MARGIN, 0),
                           HintTitle->sizeHint().height());
    // QRect::bottom() is the last row inside the rectangle, so adding 4 leaves three free rows: a
    // title 15 high at 6 ends on 20, and the text starts at 24.
    const int labelTop = HintTitle->geometry().bottom() + 4;
    TipLabel->setGeometry(textLeft, labelTop, std::max(w - textLeft - SMTIPS_MARGIN, 0),
                          std::max(linkTop - labelTop - 2, 0));
    TipLink2->move(SMTIPS_MARGIN, linkTop);
    TipLink->move(TipLink->x(), linkTop);
}

SMTipSplitter::SMTipSplitter(QWidget *parent) : QWidget(parent)
{
    setObjectName("TipSplit");
    setCursor(Qt::SplitVCursor);
    hide();
}

void SMTipSplitter::mousePressEvent(QMouseEvent *event)
{
    // A press of another button during a drag also ends it.
    FDragging = event->button() == Qt::LeftButton;
}

void SMTipSplitter::mouseMoveEvent(QMouseEvent *event)
{
    // The bar itself may move while it is dragged, so the position is handed over in the parent's
    // coordinates, which do not shift with it.
    if (FDragging && OnMoved)
        OnMoved(mapToParent(event->position().toPoint()).y());
}

void SMTipSplitter::mouseReleaseEvent(QMouseEvent *)
{
    FDragging = false;
}
