/*
 * Shows a frameless window that never takes focus, with a bold title label and a message painted
 * below it. Call SetTitle and SetMessage first, because ShowNotification sizes the window from the
 * current texts. ShowNotification places the window through Placement on the primary screen,
 * resets the tick count and starts a one-second timer. tmCloseTimer closes the window after five
 * ticks, and a click closes it sooner. Margins are scaled by the screen's logical DPI relative to
 * 96.
 */
#include "ui/Tooltip.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace lagforge {

namespace {
constexpr int TitleMargin = 8;  // around the title, design pixels
constexpr int TextMargin = 10;  // around the message, design pixels
constexpr int CloseTicks = 5;   // of tmClose's one second
}  // namespace

TfmTooltip::TfmTooltip(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName("fmTooltip");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
    // This first size is replaced by ShowNotification.
    resize(246, 55);

    lbTitle = new QLabel(this);
    lbTitle->setObjectName("lbTitle");
    QFont bold = lbTitle->font();
    bold.setBold(true);
    lbTitle->setFont(bold);
    lbTitle->setForegroundRole(QPalette::ToolTipText);
    // A click on the title closes the window as well.
    lbTitle->setAttribute(Qt::WA_TransparentForMouseEvents);

    tmClose = new QTimer(this);
    tmClose->setInterval(1000);
    connect(tmClose, &QTimer::timeout, this, &TfmTooltip::tmCloseTimer);
}

int TfmTooltip::Scaled(int pixels) const
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // At 144 dpi, 8 becomes 8*144/96 + 0.5 = 12.5, which truncates to 12. With no screen, 96 is
    // used and the value is unchanged.
    return static_cast<int>(pixels * (s ? s->logicalDotsPerInch() : 96.0) / 96.0 + 0.5);
}

void TfmTooltip::SetTitle(const QString& title)
{
    lbTitle->setText(title);
    lbTitle->adjustSize();
}

void TfmTooltip::SetMessage(const QString& message)
{
    FMsg = message;
    // Never drawn (no frame), but it names the window for the desktop's
    // tools and screen readers.
    setWindowTitle(message);
    update();
}

QRect TfmTooltip::MessageRect() const
{
    const int margin = Scaled(TextMargin);
    // The 2000-pixel box without word wrap keeps each line whole. Only the width and height of the
    // result are used for sizing.
    return fontMetrics()
        .boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::TextExpandTabs, FMsg)
        .adjusted(-margin, -margin, margin, margin)
        .translated(margin, margin);
}

void TfmTooltip::ShowNotification()
{
    const int margin = Scaled(TitleMargin);
    lbTitle->adjustSize();
    lbTitle->move(margin, margin);
    const QRect text = MessageRect();
    const int width = std::max(text.width(), lbTitle->width() + 2 * margin);
    // The text height already includes both message margins. At 96 dpi, a 16-pixel title and a
    // 15-pixel message give 8+16+8+35 = 67.
    const int height = margin + lbTitle->height() + margin + text.height();
    resize(width, height);
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        move(Placement(primary->geometry(), primary->availableGeometry(), size()));
    // The countdown is reset here, so showing the window again restarts the five seconds.
    FTicks = 0;
    tmClose->start();
    show();
    raise();
}

QPoint TfmTooltip::Placement(const QRect& screen, const QRect& available, const QSize& size)
{
    const int right = available.x() + available.width() - size.width();
    const int bottom = available.y() + available.height() - size.height();
    // Take a 1920x1080 screen with available area (0,40,1920,1040) and a 246x67 window: right is
    // 1674, so the window goes to (1674,40).
    if (available.top() > screen.top())  // panel at the top
        return {right, available.top()};
    if (available.left() > screen.left())  // at the left
        return {available.left(), bottom};
    // When the available area is (0,0,1920,1040), neither test matches, and the result is
    // (1674,973).
    return {right, bottom};  // at the bottom, at the right, or none
}

void TfmTooltip::tmCloseTimer()
{
    if (++FTicks >= CloseTicks) {
        tmClose->stop();
        close();
    }
}

void TfmTooltip::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::ToolTipText));
    // This matches the layout in ShowNotification, so the message starts just under the title.
    const int top = Scaled(TitleMargin) + lbTitle->height() + Scaled(TitleMargin);
    const int margin = Scaled(TextMargin);
    painter.drawText(rect().adjusted(margin, top, -margin, -margin), Qt::AlignLeft | Qt::TextExpandTabs, FMsg);
}

void TfmTooltip::mousePressEvent(QMouseEvent* event)
{
    // The event is accepted so it does not reach the parent; clicks on the title arrive here
    // because the label passes them through.
    event->accept();
    close();
}

}  // namespace lagforge
