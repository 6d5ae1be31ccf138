#pragma once
// The drawn controls paint into an off-screen picture of the widget's size
// and resolution and copy it to the screen once, so a paint never shows a
// half-drawn state.

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace lagforge {

// Sizes `frame` to the widget's pixels (kept between paints), lets `render`
// draw into it, then copies it onto the widget.
template <class TRender> void PaintThroughFrame(QWidget& widget, QImage& frame, TRender&& render)
{
    const qreal dpr = widget.devicePixelRatioF();
    const QSize size = widget.size() * dpr;
    if (frame.size() != size || frame.devicePixelRatio() != dpr) {
        frame = QImage(size, QImage::Format_RGB32);
        frame.setDevicePixelRatio(dpr);
    }
    // Texts measure and draw in the picture as they would on the widget.
    frame.setDotsPerMeterX(qRound(widget.logicalDpiX() / 0.0254));
    frame.setDotsPerMeterY(qRound(widget.logicalDpiY() / 0.0254));
    render(frame);
    QPainter(&widget).drawImage(0, 0, frame);
}

}  // namespace lagforge
