#pragma once
// The small window that announces a start or stop by the hotkey: no border,
// on top of everything, the title in bold and the message below it, shown
// where the desktop shows its notifications (the corner of the primary
// screen's available area next to the panel) and closed after about five
// seconds or on a click. The main window keeps at most one and replaces it
// on the next press.

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace lagforge {

class TfmTooltip : public QWidget {
    Q_OBJECT
public:
    explicit TfmTooltip(QWidget* parent = nullptr);

    void SetTitle(const QString& title);
    void SetMessage(const QString& message);
    const QString& Message() const noexcept { return FMsg; }
    // Sizes the window to its texts, places it and shows it.
    void ShowNotification();

    // Where a window of `size` goes: in the corner of `available` that lies
    // next to the panel (the part of `screen` that `available` leaves out);
    // bottom right when no panel takes any room.
    static QPoint Placement(const QRect& screen, const QRect& available, const QSize& size);

    // One tick of tmClose: the fifth closes the window.
    void tmCloseTimer();

    QLabel* lbTitle;
    QTimer* tmClose;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The message's rectangle, grown by the text margin on each side.
    QRect MessageRect() const;
    int Scaled(int pixels) const;

    QString FMsg;
    int FTicks = 0;
};

}  // namespace lagforge
