/*
 * Supplies the window's icons from two sources: a theme icon name for each image id, checked
 * against the desktop's icon theme, and pictures that Draw paints on a 24 x 24 grid. TDrawnEngine
 * wraps Draw as a QIconEngine. It scales the grid to whatever rectangle Qt asks for and draws
 * every colour in grey in the disabled mode, so one drawn icon serves every size and state.
 * WindowIcon prefers the theme and falls back to the drawn engine, and DrawnIcon always uses the
 * drawn engine.
 */
#include "ui/Icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lagforge {

namespace {

// Maps each image id to an icon-theme name. The empty name (the logo, or any id outside the
// switch) tells WindowIcon not to ask the theme at all.
const char* ThemeName(TImageId id)
{
    switch (id) {
    case imCard:
        return "network-wired";
    case imOpen:
        return "document-open";
    case imSave:
        return "document-save";
    case imFunnel:
        return "view-filter";
    case imTools:
        return "preferences-system";
    case imStart:
        return "media-playback-start";
    case imStop:
        return "media-playback-stop";
    case imPhone:
    case imPhone2:
        return "phone";
    case imWifi:
        return "network-wireless";
    case imLogo:
        return "";
    }
    return "";
}

// Every picture is drawn on a 24 x 24 grid scaled to the rectangle.
void Draw(QPainter& p, TImageId id, bool disabled)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Every fill goes through this lambda, so a disabled icon uses one flat grey whatever the
    // picture. Only the white symbols on the start and stop discs choose their disabled shade
    // separately.
    auto colour = [disabled](int r, int g, int b) { return disabled ? QColor(150, 150, 150) : QColor(r, g, b); };
    const QColor ink = colour(60, 64, 72);
    // This outline pen serves most pictures. The start and stop cases remove it for their inner
    // symbol, the Wi-Fi case recolours and widens it, and the logo sets its own.
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (id) {
    case imCard: {
        p.setBrush(colour(76, 140, 74));
        p.drawRoundedRect(QRectF(2, 6, 20, 11), 1.5, 1.5);
        p.setBrush(colour(230, 200, 90));
        // Four contacts 4 units apart at x = 5, 9, 13 and 17, each 2.5 wide, hang below the
        // board's bottom edge at y = 17.
        for (int i = 0; i < 4; ++i)
            p.drawRect(QRectF(5 + i * 4, 17, 2.5, 3));
        p.setBrush(colour(40, 40, 40));
        p.drawRect(QRectF(5, 9, 6, 5));
        break;
    }
    case imOpen: {
        p.setBrush(colour(232, 184, 74));
        p.drawRoundedRect(QRectF(2, 5, 9, 4), 1, 1);
        // The tab is drawn before the body, so the body covers its lower half. The lighter front
        // flap is drawn last, slanting from the top edge at y = 11 down to the bottom at y = 20.
        p.drawRoundedRect(QRectF(2, 7, 20, 13), 1.5, 1.5);
        p.setBrush(colour(246, 214, 120));
        QPainterPath front;
        front.moveTo(4.5, 11);
        front.lineTo(23, 11);
        front.lineTo(20, 20);
        front.lineTo(2, 20);
        front.closeSubpath();
        p.drawPath(front);
        break;
    }
    case imSave: {
        p.setBrush(colour(62, 116, 196));
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
        p.setBrush(colour(240, 240, 240));
        p.drawRect(QRectF(7, 3, 10, 6));
        p.setBrush(colour(220, 226, 236));
        p.drawRect(QRectF(6, 13, 12, 8));
        break;
    }
    case imFunnel: {
        p.setBrush(colour(80, 150, 210));
        QPainterPath funnel;
        funnel.moveTo(3, 4);
        funnel.lineTo(21, 4);
        funnel.lineTo(14, 12);
        funnel.lineTo(14, 20);
        funnel.lineTo(10, 18);
        funnel.lineTo(10, 12);
        funnel.closeSubpath();
        p.drawPath(funnel);
        break;
    }
    case imTools: {
        p.setBrush(colour(140, 146, 156));
        QPainterPath gear;
        // With odd-even filling, the small circle inside the large one becomes a hole, so the hub
        // shows through when both are drawn as one path.
        gear.setFillRule(Qt::OddEvenFill);
        for (int i = 0; i < 8; ++i) {
            // Each tooth is drawn in a frame rotated by i*45 degrees about the centre (12,12). It
            // reaches from 11 to 6 units from the centre, so the 7.5-unit body covers its inner
            // end. save and restore put the painter back on the plain grid before the next tooth
            // and the body.
            p.save();
            p.translate(12, 12);
            p.rotate(i * 45.0);
            p.drawRoundedRect(QRectF(-2, -11, 4, 5), 1, 1);
            p.restore();
        }
        gear.addEllipse(QPointF(12, 12), 7.5, 7.5);
        gear.addEllipse(QPointF(12, 12), 3, 3);
        p.drawPath(gear);
        break;
    }
    case imStart: {
        p.setBrush(colour(46, 160, 67));
        p.drawEllipse(QRectF(2, 2, 20, 20));
        // Without an outline, the triangle keeps its exact shape on the coloured disc. When
        // disabled it is light grey instead of white, so it stays visible on the grey disc.
        p.setPen(Qt::NoPen);
        p.setBrush(disabled ? QColor(235, 235, 235) : Qt::white);
        QPainterPath play;
        play.moveTo(9.5, 7);
        play.lineTo(17, 12);
        play.lineTo(9.5, 17);
        play.closeSubpath();
        p.drawPath(play);
        break;
    }
    case imStop: {
        p.setBrush(colour(210, 58, 50));
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setPen(Qt::NoPen);
        p.setBrush(disabled ? QColor(235, 235, 235) : Qt::white);
        p.drawRoundedRect(QRectF(8, 8, 8, 8), 1, 1);
        break;
    }
    case imPhone:
    case imPhone2: {
        p.setBrush(colour(70, 74, 84));
        p.drawRoundedRect(QRectF(7, 2, 10, 20), 2, 2);
        p.setBrush(id == imPhone ? colour(120, 190, 240) : colour(240, 180, 90));
        p.drawRect(QRectF(8.5, 5, 7, 12));
        break;
    }
    case imWifi: {
        p.setBrush(Qt::NoBrush);
        pen.setColor(colour(50, 120, 200));
        pen.setWidthF(2.2);
        p.setPen(pen);
        // Angles are in sixteenths of a degree: each arc starts at 45 degrees and spans 90, giving
        // the upper quarter of a circle centred on the dot at (12,19). The radii are 14, 9.5 and
        // 5.
        for (double r : {14.0, 9.5, 5.0})
            p.drawArc(QRectF(12 - r, 19 - r, 2.0 * r, 2.0 * r), 45 * 16, 90 * 16);
        p.setBrush(colour(50, 120, 200));
        p.drawEllipse(QPointF(12, 19), 1.5, 1.5);
        break;
    }
    case imLogo: {
        // A link between two stations with a delayed, jittered wave on it.
        QLinearGradient fill(0, 0, 24, 24);
        // The gradient runs diagonally from the top-left to the bottom-right of the grid. Both
        // stops go through colour, so a disabled logo is a flat grey.
        fill.setColorAt(0, colour(255, 150, 40));
        fill.setColorAt(1, colour(210, 70, 30));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath wave;
        wave.moveTo(4, 14);
        wave.lineTo(8, 14);
        wave.lineTo(10, 7);
        wave.lineTo(13, 18);
        wave.lineTo(15, 11);
        wave.lineTo(16.5, 14);
        wave.lineTo(20, 14);
        p.drawPath(wave);
        break;
    }
    }
}

// Draws the picture at whatever size and state the icon is asked for.
class TDrawnEngine final : public QIconEngine {
public:
    explicit TDrawnEngine(TImageId id) : FId(id) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        // The origin moves to the rectangle's corner, and the scale is width/24 by height/24. A 48
        // x 48 rectangle gives a factor of 2, so grid point (12,12) lands at its centre; a
        // rectangle that is not square stretches the picture.
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        Draw(*painter, FId, mode == QIcon::Disabled);
        // The caller's painter goes back to its own transform and pen, so the icon can be painted
        // in the middle of other drawing.
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // The pixmap starts transparent, so only the drawn shapes cover what lies beneath; the
        // rounded corners and the gaps between shapes stay clear.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    // Qt copies an icon's engine through clone. The id is all the new copy needs, since every
    // picture is drawn from it.
    QIconEngine* clone() const override { return new TDrawnEngine(FId); }

private:
    TImageId FId;
};

}  // namespace

QIcon DrawnIcon(TImageId id)
{
    // QIcon takes ownership of the engine, so the engine lives as long as the icon and all its
    // copies.
    return QIcon(new TDrawnEngine(id));
}

QIcon WindowIcon(TImageId id)
{
    const char* name = ThemeName(id);
    // The theme is used only for a non-empty name that the current theme provides; in every other
    // case the drawn picture is returned.
    if (*name && QIcon::hasThemeIcon(QString::fromLatin1(name)))
        return QIcon::fromTheme(QString::fromLatin1(name));
    return DrawnIcon(id);
}

}  // namespace lagforge
