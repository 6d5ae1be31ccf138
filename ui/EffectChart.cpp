#include "ui/EffectChart.h"
#include "ui/OffscreenFrame.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace lagforge {

namespace {

// Drain period of the ring, ms: short enough that the ring never fills at
// the engine's maximum posting rate, long enough to cost nothing.
constexpr int DrainIntervalMs = 100;

struct TStrip {
    const char* Label;
    QColor Color;
    std::uint32_t Flag;  // 0 for the latency strip
};

// A label is written in its strip's colour, lifted to a lightness that
// stays readable on the panel's dark grey: the loss strip's dark red as
// text all but vanished there. The strips themselves keep their colour.
QColor LabelColor(const QColor& strip)
{
    constexpr int MinLightness = 160;  // of 255, HSL
    if (qGray(strip.rgb()) >= 100 || strip.lightness() >= MinLightness)
        return strip;
    return QColor::fromHsl(strip.hslHue(), strip.hslSaturation(), MinLightness);
}

const std::array<TStrip, 5>& Strips()
{
    static const std::array<TStrip, 5> strips{{
        {"Latency", QColor(204, 204, 204), 0},
        {"Loss", QColor(204, 0, 0), TEffectChart::FlagLoss},
        {"Duplication", QColor(51, 204, 0), TEffectChart::FlagDuplication},
        {"Reordering", QColor(0, 204, 204), TEffectChart::FlagReordering},
        {"Corruption", QColor(255, 102, 0), TEffectChart::FlagCorruption},
    }};
    return strips;
}

// The cell flag of each code, indexed by code - ChartPacketEntered; 0 marks
// the entry of a new packet.
constexpr std::uint32_t CodeFlags[] = {0, TEffectChart::FlagLoss, TEffectChart::FlagCorruption,
                                       TEffectChart::FlagDuplication, TEffectChart::FlagReordering};

}  // namespace

TEffectChart::TEffectChart(QWidget* parent) : QWidget(parent), FRing(new TSlot[RingSize]), FDrainTimer(new QTimer(this))
{
    for (std::uint32_t i = 0; i < RingSize; ++i)
        FRing[i].Sequence.store(i, std::memory_order_relaxed);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FDrainTimer->setInterval(DrainIntervalMs);
    connect(FDrainTimer, &QTimer::timeout, this, &TEffectChart::Drain);
    FDrainTimer->start();
}

TEffectChart::~TEffectChart() = default;

bool TEffectChart::TryPush(std::uint32_t value) noexcept
{
    std::uint64_t pos = FEnqueue.load(std::memory_order_relaxed);
    for (;;) {
        TSlot& slot = FRing[pos & (RingSize - 1)];
        const std::uint64_t seq = slot.Sequence.load(std::memory_order_acquire);
        if (seq == pos) {
            if (FEnqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.Value = value;
                slot.Sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (seq < pos) {
            return false;  // the slot still holds a value from one lap ago: full
        } else {
            pos = FEnqueue.load(std::memory_order_relaxed);
        }
    }
}

void TEffectChart::PostEffect(std::uint32_t code, std::uint32_t wParam, std::int32_t) noexcept
{
    const std::uint32_t index = code - ChartPacketEntered;
    if (index >= std::size(CodeFlags))
        return;
    const bool entered = index == 0;
    if (!entered && FSkipFlags.load(std::memory_order_relaxed)) {
        FDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool pushed = TryPush(index << 16 | (wParam & 0xFFFFu));
    if (!pushed)
        FDropped.fetch_add(1, std::memory_order_relaxed);
    if (entered)
        FSkipFlags.store(!pushed, std::memory_order_relaxed);
}

void TEffectChart::Apply(std::uint32_t value) noexcept
{
    const std::uint32_t flag = CodeFlags[value >> 16];
    if (flag == 0) {
        FNewest = (FNewest + 1) & (HistorySize - 1);
        FCells[static_cast<std::size_t>(FNewest)] = (value & 0xFFFFu) << 16;
    } else {
        FCells[static_cast<std::size_t>(FNewest)] |= flag;
    }
}

void TEffectChart::Drain()
{
    for (;;) {
        TSlot& slot = FRing[FDequeue & (RingSize - 1)];
        if (slot.Sequence.load(std::memory_order_acquire) != FDequeue + 1)
            return;
        const std::uint32_t value = slot.Value;
        slot.Sequence.store(FDequeue + RingSize, std::memory_order_release);
        ++FDequeue;
        Apply(value);
    }
}

void TEffectChart::Clear()
{
    Drain();
    FCells.fill(0);
    FNewest = 0;
    update();
}

std::uint32_t TEffectChart::Cell(int index) const
{
    return FCells[static_cast<std::size_t>((FNewest - index) & (HistorySize - 1))];
}

void TEffectChart::Render(QImage& image)
{
    if (image.isNull())
        return;
    const qreal dpr = image.devicePixelRatio();
    const int width = qRound(image.width() / dpr);
    const int height = qRound(image.height() / dpr);
    QPainter painter(&image);

    // A one-pixel grey frame around a dark grey fill.
    painter.fillRect(0, 0, width, height, QColor(128, 128, 128));
    painter.fillRect(1, 1, width - 2, height - 2, QColor(51, 51, 51));

    const auto& strips = Strips();
    const QFontMetrics metrics(font(), &image);
    int labelWidth = 0;
    for (const TStrip& strip : strips)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(QString::fromLatin1(strip.Label)));

    const int areaTop = 10;
    const int areaHeight = height - 20;
    const int stripPitch = areaHeight / 5;
    const int left = labelWidth + 20;
    const int right = width - 10;  // exclusive
    const int stripWidth = right - left;
    painter.setFont(font());

    // Cells 0..visible-1 are in view, cell j at x = right - 1 - j.
    const int visible = std::clamp(stripWidth, 0, HistorySize);
    std::uint32_t maxDelay = 0;
    for (int j = 0; j < visible; ++j)
        maxDelay = std::max(maxDelay, CellDelay(Cell(j)));

    for (std::size_t i = 0; i < strips.size(); ++i) {
        const TStrip& strip = strips[i];
        const int stripTop = areaTop + stripPitch * static_cast<int>(i);
        painter.setPen(LabelColor(strip.Color));
        // Labels are centred on their strip's share: the text is often
        // about as tall as the share itself.
        painter.drawText(QRect(10, stripTop, labelWidth + 10, stripPitch), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromLatin1(strip.Label));
        // The strip proper, 2 pixels in from its top and bottom: rows
        // top..bottom-1.
        const int top = stripTop + 2;
        const int bottom = stripTop + stripPitch - 2;
        const int stripHeight = bottom - top;
        if (stripWidth <= 0 || stripHeight <= 0)
            continue;
        painter.fillRect(left, top, stripWidth, stripHeight, Qt::black);

        FBars.clear();
        for (int j = 0; j < visible; ++j) {
            const std::uint32_t cell = Cell(j);
            const int x = right - 1 - j;
            if (strip.Flag == 0) {
                const std::uint32_t delay = CellDelay(cell);
                if (maxDelay == 0 || delay == 0)
                    continue;
                // The tallest delay in view reaches the strip's top row.
                const int y =
                    static_cast<int>(std::lround(bottom - static_cast<double>(stripHeight) * delay / maxDelay));
                const int barTop = std::min(y, bottom - 1);
                FBars.emplace_back(x, barTop, 1, bottom - barTop);
            } else if (cell & strip.Flag) {
                FBars.emplace_back(x, top, 1, stripHeight);
            }
        }
        // One-pixel-wide rectangles cover exactly their pixels at any device
        // pixel ratio, and fill in one batch.
        painter.setPen(Qt::NoPen);
        painter.setBrush(strip.Color);
        painter.drawRects(FBars.data(), static_cast<int>(FBars.size()));
    }
}

void TEffectChart::paintEvent(QPaintEvent*)
{
    Drain();
    PaintThroughFrame(*this, FFrame, [this](QImage& frame) { Render(frame); });
}

}  // namespace lagforge
