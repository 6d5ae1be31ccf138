/*
 * Keeps two histories of per-sample totals, incoming and outgoing, with the newest sample at index
 * 0, and paints them as a polyline, bars or columns under a linear or logarithmic scale, with a
 * grid, value labels, vertical ticks with time stamps, and an average legend. AddSample shifts
 * both series by one and stamps the newest time; Clear zeroes them. Each property setter stores
 * its value and ends in Changed, which only schedules a repaint. A paint goes paintEvent, then
 * Render, then PaintPlot (background, Geometry, scale, PaintData, PaintGrid, frame, offset box,
 * overlaid legend), then PaintLegend. FCount, the count of samples since the last clear, is shared
 * by the averages and the column grouping.
 */
#include "ui/FlowGraph.h"
#include "ui/OffscreenFrame.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace lagforge {

namespace {

// Index of the oldest kept sample. Every loop over the history stops here, because the constructor
// sizes both series to HistorySize.
constexpr int LastIndex = THistogram::HistorySize - 1;

// Width of the time stamp text at the widest digits.
const QString TimeStampSample = QStringLiteral("00:00");

// Scales a value measured in decimal steps (1000) onto the binary divisor's
// steps (1024) or back: with the divisor 1024 the data are shrunk by
// 1000/1024 per thousand, so that a scale computed in round decimal steps is
// labelled with round binary values (4000 reads 4.0 K).
double DecimalCorrection(double v, double factor)
{
    // Values below 1 come back unchanged; log10 of 0 or of a fraction would give no usable digit
    // count.
    if (v < 1)
        return v;
    // d is computed once, from the value as passed in, and the loop scales once for each full
    // thousand above the first. With factor 1.024: 4000 has d = 3 and one pass gives 4096; 2000000
    // has d = 6 and two passes give 2048000, then 2097152; 999 has d = 2 and is left as it is.
    for (int d = static_cast<int>(std::log10(v)); d > 2; d -= 3)
        v = std::round(v * factor);
    return v;
}

// One-pixel frame inside the rectangle, drawn as four fills so that it is
// crisp at any device pixel ratio.
void FrameRect(QPainter& painter, const QRect& r, const QColor& color)
{
    // A rectangle with no area draws nothing, so no line lands outside it.
    if (r.width() <= 0 || r.height() <= 0)
        return;
    // right() and bottom() are left + width - 1 and top + height - 1, so all four lines lie inside
    // r.
    painter.fillRect(r.left(), r.top(), r.width(), 1, color);
    painter.fillRect(r.left(), r.bottom(), r.width(), 1, color);
    painter.fillRect(r.left(), r.top(), 1, r.height(), color);
    painter.fillRect(r.right(), r.top(), 1, r.height(), color);
}

// The picture a painter draws on, when its pixels can be stored directly:
// for the thousands of one-pixel bars and the dashed grid of a wide graph,
// QPainter's rectangle and dash paths cost several times more than plain
// stores. Null where that is not possible (another device or format, a
// transformed painter); the painter then does the work.
QImage* DirectImage(QPainter& painter)
{
    // Direct stores need a plain image with no scaling, rotation or translation; otherwise logical
    // coordinates would not map to pixel indices by ToDevice alone.
    QPaintDevice* device = painter.device();
    if (device == nullptr || device->devType() != QInternal::Image || painter.transform().type() != QTransform::TxNone)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    // Only 32-bit formats, where one pixel is exactly one QRgb. The callers pass only opaque
    // colours, whose QRgb value is the same in all three formats.
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    return image;
}

// Logical to device pixels, with lround rounding halves away from zero. At a ratio of 1.5, 2 gives
// 3 and 5 gives 8.
int ToDevice(int logical, qreal scale)
{
    return static_cast<int>(std::lround(logical * scale));
}

// A horizontal or vertical dashed line, 2 pixels on and 3 off, one logical
// pixel thick, from (x1, y1) to (x2, y2) inclusive.
void DashedLineDirect(QImage& image, int x1, int y1, int x2, int y2, QRgb color)
{
    const qreal scale = image.devicePixelRatio();
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    const QRect bounds(0, 0, image.width(), image.height());
    // The end points are extended to the far edge of their logical pixel, so each logical pixel
    // covers all of its device pixels. At scale 2, x1 = x2 = 3 covers device columns 6 to 7.
    // Intersecting with the image bounds means nothing is written outside the picture.
    const QRect area = QRect(QPoint(ToDevice(x1, scale), ToDevice(y1, scale)),
                             QPoint(ToDevice(x2 + 1, scale) - 1, ToDevice(y2 + 1, scale) - 1))
                           .intersected(bounds);
    // Equal y values make the line horizontal, so a single point is handled as a horizontal line.
    const bool horizontal = y1 == y2;
    // The dash phase starts at the line's own start, so each line begins with an "on" run.
    const int origin = horizontal ? ToDevice(x1, scale) : ToDevice(y1, scale);
    // At least one device pixel on, and the period is at least one longer, so a gap always
    // remains. At scale 1 this is 2 on and 5 in all; at 1.5 it is 3 on and 8 in all.
    const int on = std::max(ToDevice(2, scale), 1);
    const int period = std::max(ToDevice(5, scale), on + 1);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRgb* row = bits + y * stride;
        // A vertical line skips whole rows in its gaps; a horizontal line tests each column
        // instead.
        if (!horizontal && (y - origin) % period >= on)
            continue;
        for (int x = area.left(); x <= area.right(); ++x)
            if (!horizontal || (x - origin) % period < on)
                row[x] = color;
    }
}

}  // namespace

// Geometry and scale of one paint. The data area spans columns
// Left..Right-1 and rows Top..Bottom-1; a value of 0 lies on row Bottom-1.
struct THistogram::TLayout {
    // Logical size of the picture being painted, which is the plot part only, without the legend
    // strip.
    int Width = 0;
    int Height = 0;      // the plot picture
    int TextHeight = 0;  // h
    bool LabelsLeft = false;
    bool LabelsRight = false;
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int FrameTop = 0;  // the frame's top row (above the label margin)
    int PlotHeight() const noexcept { return Bottom - Top; }

    // Largest value on the scale: the fixed maximum, or the largest visible sample.
    double Max = 0;  // M, stored units
    // Stored units per pixel row on the linear scale. With a grid it is set so that the top grid
    // line falls on row Top.
    double UnitsPerPixel = 1;
    // The linear grid step and the line count come from LinearScale; both stay 0 when the grid is
    // off.
    std::uint64_t Step = 0;  // linear grid step, stored units
    int Lines = 0;           // linear grid lines
    // Decades spanned by the logarithmic scale, at least 1.
    int LogDecades = 1;      // k
    int LogLines = 0;        // n
    // With the grid, LogHeight is a whole number of LogPitch steps, capped at the plot height, so
    // the top line carries the value 10^k.
    int LogPitch = 0;        // pixels between two logarithmic grid lines
    int LogHeight = 0;       // H'
};

// Both series start as HistorySize zeros. The wall clock reads the current time unless
// SetWallClock replaces it.
THistogram::THistogram(QWidget* parent)
    : QWidget(parent), FIn(HistorySize, 0), FOut(HistorySize, 0), FLegendFont(QStringLiteral("Tahoma"), 8),
      FWallClock([] { return QDateTime::currentDateTime(); })
{
    // Render fills every pixel itself, so Qt is told not to erase the background before each
    // paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // FLabelWidth must be valid before the first Geometry.
    UpdateLabelWidth();
}

THistogram::~THistogram() = default;

// In bits mode each byte count is multiplied by 8 as it is stored, so the stored history is always
// in the current unit.
void THistogram::AddSample(std::uint64_t bytesIn, std::uint64_t bytesOut)
{
    const std::uint64_t factor = FMeasurementUnit == muBits ? 8 : 1;
    // The ranges overlap and move towards the end, so copy_backward is required. The oldest sample
    // falls off.
    std::copy_backward(FIn.begin(), FIn.end() - 1, FIn.end());
    std::copy_backward(FOut.begin(), FOut.end() - 1, FOut.end());
    FIn[0] = bytesIn * factor;
    FOut[0] = bytesOut * factor;
    // FCount grows without bound. Averages take at most HistorySize of it, and column grouping
    // uses it modulo FMaxMeanSamples.
    ++FCount;
    FNewestTime = FWallClock();
    update();
}

void THistogram::Clear()
{
    std::fill(FIn.begin(), FIn.end(), 0);
    std::fill(FOut.begin(), FOut.end(), 0);
    FCount = 0;
    // An invalid time makes PaintTimeStamps fall back to the wall clock.
    FNewestTime = QDateTime();
    update();
}

void THistogram::StepBack(int n)
{
    // Older samples lie at higher indices, so stepping back raises the offset. The numeric display
    // shows no history and ignores the request.
    if (FLineType != ltNumeric)
        SetHistoryOffset(FHistoryOffset + n);
}

void THistogram::StepForward(int n)
{
    if (FLineType != ltNumeric)
        SetHistoryOffset(FHistoryOffset - n);
}

QImage THistogram::GetBitmap()
{
    // The bitmap holds the plot without the legend strip. A negative height is clamped to 0, which
    // yields a null image that is returned undrawn.
    const int plotHeight = height() - LegendHeight();
    QImage image(width(), std::max(plotHeight, 0), QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // The logical DPI is converted to dots per metre (0.0254 m to the inch): 96 DPI gives 3780.
    image.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
    QPainter painter(&image);
    PaintPlot(painter, width(), plotHeight);
    return image;
}

// ---- properties ----------------------------------------------------------

void THistogram::Changed()
{
    update();
}

void THistogram::SetMeasurementUnit(TMeasurementUnit unit)
{
    // Repeating the same unit returns early, so the history is not wiped. A real change clears it,
    // because stored values carry the factor 8 or 1 from the time they were added.
    if (unit == FMeasurementUnit)
        return;
    FMeasurementUnit = unit;
    UpdateLabelWidth();
    Clear();
}

void THistogram::SetLineType(TLineType type)
{
    FLineType = type;
    Changed();
}

void THistogram::SetLineStep(int pixels)
{
    // Non-positive steps are rejected and the old value stays.
    if (pixels <= 0)
        throw std::out_of_range("The line step must be greater than 0");
    FLineStep = pixels;
    Changed();
}

void THistogram::SetLineWidth(int pixels)
{
    // Widths below 1 become 1.
    FLineWidth = std::max(pixels, 1);
    Changed();
}

void THistogram::SetMaxMeanSamples(int samples)
{
    // At least 1, because Average, MeanFrom and ColumnAverage divide by it and ColumnAverage takes
    // it as a modulus.
    FMaxMeanSamples = std::max(samples, 1);
    Changed();
}

void THistogram::SetMaxValue(std::uint64_t value)
{
    FMaxValue = value;
    Changed();
}

void THistogram::SetHistoryOffset(int samples)
{
    // Kept between 0 and MaxHistoryOffset whatever the caller passes.
    FHistoryOffset = std::clamp(samples, 0, MaxHistoryOffset);
    Changed();
}

void THistogram::SetLeftToRight(bool on)
{
    FLeftToRight = on;
    Changed();
}

void THistogram::SetAxisAtStart(bool on)
{
    FAxisAtStart = on;
    Changed();
}

void THistogram::SetEnableGrid(bool on)
{
    FEnableGrid = on;
    Changed();
}

void THistogram::SetVertTickPeriod(int samples)
{
    // 0 is allowed and turns the vertical ticks, and with them the time stamps, off in PaintGrid.
    if (samples < 0)
        throw std::out_of_range("The tick period must not be negative");
    FVertTickPeriod = samples;
    Changed();
}

void THistogram::SetTimeStamp(bool on)
{
    FTimeStamp = on;
    Changed();
}

void THistogram::SetEnableDrawOffset(bool on)
{
    FEnableDrawOffset = on;
    Changed();
}

void THistogram::SetEnableAverages(bool on)
{
    FEnableAverages = on;
    Changed();
}

void THistogram::SetTwoRowAverages(bool on)
{
    FTwoRowAverages = on;
    Changed();
}

void THistogram::SetOverlaid(bool on)
{
    FOverlaid = on;
    Changed();
}

void THistogram::SetSmooth(bool on)
{
    FSmooth = on;
    Changed();
}

void THistogram::SetLogarithmic(bool on)
{
    FLogarithmic = on;
    Changed();
}

void THistogram::SetRateFormat(TRateFormat format)
{
    FRateFormat = format;
    UpdateLabelWidth();
    Changed();
}

void THistogram::SetNumberOfDecimals(int decimals)
{
    // 0 selects the automatic count in ValueText (one decimal below 10, none above).
    FNumberOfDecimals = std::clamp(decimals, 0, 9);
    UpdateLabelWidth();
    Changed();
}

// Defines Set<Name> for a text property. RelabelL is true for the four unit suffixes, because they
// appear in the value labels whose widest text sets FLabelWidth.
#define LAGFORGE_TEXT_SETTER(Name, Field, RelabelL)                                                                    \
    void THistogram::Set##Name(const QString& text)                                                                    \
    {                                                                                                                  \
        Field = text;                                                                                                  \
        if (RelabelL)                                                                                                  \
            UpdateLabelWidth();                                                                                        \
        Changed();                                                                                                     \
    }
LAGFORGE_TEXT_SETTER(KScale, FKScale, true)
LAGFORGE_TEXT_SETTER(MScale, FMScale, true)
LAGFORGE_TEXT_SETTER(GScale, FGScale, true)
LAGFORGE_TEXT_SETTER(BScale, FBScale, true)
LAGFORGE_TEXT_SETTER(SecLabel, FSecLabel, false)
LAGFORGE_TEXT_SETTER(MinLabel, FMinLabel, false)
LAGFORGE_TEXT_SETTER(HourLabel, FHourLabel, false)
LAGFORGE_TEXT_SETTER(LabelIn, FLabelIn, false)
LAGFORGE_TEXT_SETTER(LabelOut, FLabelOut, false)
#undef LAGFORGE_TEXT_SETTER

#define LAGFORGE_COLOR_SETTER(Name, Field)                                                                             \
    void THistogram::Set##Name(const QColor& color)                                                                    \
    {                                                                                                                  \
        Field = color;                                                                                                 \
        Changed();                                                                                                     \
    }
LAGFORGE_COLOR_SETTER(ColorIn, FColorIn)
LAGFORGE_COLOR_SETTER(ColorOut, FColorOut)
LAGFORGE_COLOR_SETTER(ColorBoth, FColorBoth)
LAGFORGE_COLOR_SETTER(BackColor, FBackColor)
LAGFORGE_COLOR_SETTER(FrameColor, FFrameColor)
LAGFORGE_COLOR_SETTER(TickColor, FTickColor)
LAGFORGE_COLOR_SETTER(TextColor, FTextColor)
LAGFORGE_COLOR_SETTER(GradColor, FGradColor)
#undef LAGFORGE_COLOR_SETTER

void THistogram::SetEnableGradient(bool on)
{
    FEnableGradient = on;
    Changed();
}

void THistogram::SetBackImage(const QImage& image)
{
    FBackImage = image;
    Changed();
}

void THistogram::SetFramedGraph(bool on)
{
    FFramedGraph = on;
    Changed();
}

void THistogram::SetOuterFrame(bool on)
{
    FOuterFrame = on;
    Changed();
}

void THistogram::SetMonochromeLabels(bool on)
{
    FMonochromeLabels = on;
    Changed();
}

void THistogram::SetUseAlpha(bool on)
{
    FUseAlpha = on;
    Changed();
}

void THistogram::SetLegendFont(const QFont& font)
{
    FLegendFont = font;
    Changed();
}

void THistogram::SetWallClock(TWallClock clock)
{
    // Does not repaint; the new clock is read at the next AddSample or time stamp paint.
    FWallClock = std::move(clock);
}

void THistogram::changeEvent(QEvent* event)
{
    // FLabelWidth is measured with the widget font, so a font change must remeasure it.
    if (event->type() == QEvent::FontChange)
        UpdateLabelWidth();
    QWidget::changeEvent(event);
}

// L: 10 pixels plus the widest label of three digits in each unit step, and
// never below 35 pixels, so that no label of the scale is clipped whatever
// the font, unit or suffixes.
void THistogram::UpdateLabelWidth()
{
    const QFontMetrics metrics(font());
    int widest = 0;
    // The widest of a bytes, a kilo and a mega label at three digits. For example, a widest text
    // of 28 pixels gives max(35, 38) = 38.
    for (double v : {999.0, 999999.0, 999999999.0})
        widest = std::max(widest, metrics.horizontalAdvance(ValueText(v)));
    FLabelWidth = std::max(35, 10 + widest);
    update();
}

// ---- values --------------------------------------------------------------

QString THistogram::ValueText(double value) const
{
    // Negative values read as 0 and fractions are rounded first, so a byte count prints without
    // decimals.
    const double v = std::max(0.0, std::round(value));
    const double d = Divisor();
    auto scaled = [this](double x, const QString& suffix) {
        // A fixed count when one is set; otherwise one decimal below 10 and none above. With d =
        // 1000, 1500 reads "1.5 K" and 25000 reads "25 K".
        const int decimals = FNumberOfDecimals > 0 ? FNumberOfDecimals : (x < 10 ? 1 : 0);
        return QStringLiteral("%1 %2").arg(x, 0, 'f', decimals).arg(suffix);
    };
    switch (FRateFormat) {
    case rfKilo:
        return scaled(v / d, FKScale);
    case rfMega:
        return scaled(v / (d * d), FMScale);
    case rfGiga:
        return scaled(v / (d * d * d), FGScale);
    case rfAuto:
        break;
    }
    // The automatic thresholds are decimal (999, 999999, 999999999) whatever Divisor returns. The
    // bytes suffix is left out when it is empty.
    if (v <= 999) {
        QString text = QString::number(static_cast<qint64>(v));
        if (!FBScale.isEmpty())
            text += QLatin1Char(' ') + FBScale;
        return text;
    }
    if (v <= 999999)
        return scaled(v / d, FKScale);
    if (v <= 999999999)
        return scaled(v / (d * d), FMScale);
    return scaled(v / (d * d * d), FGScale);
}

double THistogram::Average(const std::vector<std::uint64_t>& series) const
{
    // Sums at most min(FCount, N, HistorySize) of the newest samples but divides by N. With N = 10
    // and three samples of 100 after a clear, the result is 30.
    const auto n = static_cast<std::uint64_t>(FMaxMeanSamples);
    const auto taken = static_cast<int>(std::min({FCount, n, static_cast<std::uint64_t>(HistorySize)}));
    double sum = 0;
    for (int i = 0; i < taken; ++i)
        sum += static_cast<double>(series[static_cast<std::size_t>(i)]);
    return sum / static_cast<double>(n);
}

double THistogram::AverageIn() const
{
    return Average(FIn);
}

double THistogram::AverageOut() const
{
    return Average(FOut);
}

QString THistogram::OffsetText() const
{
    const int offset = FHistoryOffset;
    // No offset, no text; the box in PaintPlot is shown only for an offset above 0.
    if (offset <= 0)
        return {};
    // One sample counts as one second. An offset of 3725 reads "-1 h 2 m 5 s" with the labels in
    // place of h, m and s.
    const int hours = offset / 3600;
    const int minutes = offset / 60 % 60;
    const int seconds = offset % 60;
    if (hours > 0)
        return QStringLiteral("-%1 %2 %3 %4 %5 %6")
            .arg(hours)
            .arg(FHourLabel)
            .arg(minutes)
            .arg(FMinLabel)
            .arg(seconds)
            .arg(FSecLabel);
    if (offset >= 60)
        return QStringLiteral("-%1 %2 %3 %4").arg(minutes).arg(FMinLabel).arg(seconds).arg(FSecLabel);
    return QStringLiteral("-%1 %2").arg(seconds).arg(FSecLabel);
}

// The average of MaxMeanSamples samples from `index` towards the old end.
double THistogram::MeanFrom(const std::vector<std::uint64_t>& series, int index) const
{
    // Near the old end fewer than N samples are summed, but the sum is still divided by N.
    const int last = std::min(index + FMaxMeanSamples - 1, LastIndex);
    double sum = 0;
    for (int i = index; i <= last; ++i)
        sum += static_cast<double>(series[static_cast<std::size_t>(i)]);
    return sum / FMaxMeanSamples;
}

// Columns group MaxMeanSamples samples counted from the first sample after a
// clear, so that a group keeps its samples as new ones arrive: the newest
// index of the group of `index` is r + N * floor((index - r) / N) with
// r = count mod N. The newest group may still be filling (its newest index
// lies in the future); it is averaged over the samples it has.
double THistogram::ColumnAverage(const std::vector<std::uint64_t>& series, int index) const
{
    const int n = FMaxMeanSamples;
    // r is the phase of the grouping; it moves by one with each new sample, so a group keeps the
    // same samples as they age.
    const int r = static_cast<int>(FCount % static_cast<std::uint64_t>(n));
    // The floor is taken on a double, because integer division truncates towards zero. With N = 4
    // and FCount = 10, r = 2: index 5 gives newest = 2 and the group 2..5; index 1 gives
    // floor(-0.25) = -1, so newest = -2 and the group is cut to 0..1.
    const int newest = r + n * static_cast<int>(std::floor(static_cast<double>(index - r) / n));
    const int first = std::max(newest, 0);
    const int last = std::min(newest + n - 1, LastIndex);
    double sum = 0;
    for (int i = first; i <= last; ++i)
        sum += static_cast<double>(series[static_cast<std::size_t>(i)]);
    // Divided by the count actually summed, so a filling group or one cut at the old end is not
    // lowered.
    return sum / (last - first + 1);
}

double THistogram::DrawnValue(const std::vector<std::uint64_t>& series, int index) const
{
    // Columns take their group's average; smoothing takes the running mean towards older samples;
    // otherwise the raw sample is used.
    if (FLineType == ltColumns)
        return ColumnAverage(series, index);
    if (FSmooth)
        return MeanFrom(series, index);
    return static_cast<double>(series[static_cast<std::size_t>(index)]);
}

// ---- painting ------------------------------------------------------------

int THistogram::LegendHeight() const
{
    // The numeric style shows only the averages, so the legend takes the whole height and the plot
    // gets none.
    if (FLineType == ltNumeric)
        return height();
    // With averages off there is no legend, and when overlaid it is drawn inside the plot instead.
    if (!FEnableAverages || FOverlaid)
        return 0;
    const int row = QFontMetrics(FLegendFont).height();
    return (FTwoRowAverages ? 2 * row : row) + 5;
}

void THistogram::Render(QImage& image)
{
    if (image.isNull())
        return;
    // The image is in device pixels, and logical sizes are found by dividing by its ratio.
    const qreal dpr = image.devicePixelRatio();
    const int width = qRound(image.width() / dpr);
    const int height = qRound(image.height() / dpr);
    // An image with an alpha channel is first made opaque black when alpha is in use.
    if (FUseAlpha && image.hasAlphaChannel())
        image.fill(QColor(0, 0, 0, 255));
    QPainter painter(&image);
    // The legend is capped at the height, so plotHeight never goes negative.
    const int legend = std::min(LegendHeight(), height);
    const int plotHeight = height - legend;
    if (plotHeight > 0)
        PaintPlot(painter, width, plotHeight);
    if (legend > 0)
        PaintLegend(painter, plotHeight, width, legend);
    // Drawn last, over both the plot and the legend.
    if (FOuterFrame)
        FrameRect(painter, QRect(0, 0, width, height), FFrameColor);
}

void THistogram::paintEvent(QPaintEvent*)
{
    // Render draws into the image that PaintThroughFrame supplies from FFrame.
    PaintThroughFrame(*this, FFrame, [this](QImage& frame) { Render(frame); });
}

// The frame (drawn or not) runs along columns FrameLeft and FrameRight and
// rows FrameTop and FrameBottom: the whole picture but the label column and
// the time stamp strip. The data area lies inside a drawn frame, or covers
// the frame's own lines when there is none; its top leaves half a text
// height for the top label when the grid is on.
THistogram::TLayout THistogram::Geometry(int width, int height, int textHeight) const
{
    TLayout layout;
    layout.Width = width;
    layout.Height = height;
    layout.TextHeight = textHeight;
    const int h = textHeight;
    const int labelWidth = FLabelWidth;
    // Labels go left for left-to-right with the axis at the start, or right-to-left with it at the
    // end; any other grid case puts them right.
    layout.LabelsLeft = FEnableGrid && FLeftToRight == FAxisAtStart;
    layout.LabelsRight = FEnableGrid && !layout.LabelsLeft;
    // The left frame line is the last column of the label strip. For width 400, label width 40 and
    // labels on the right, frameRight = 359 and a framed Right = 359.
    const int frameLeft = layout.LabelsLeft ? labelWidth - 1 : 0;
    const int frameRight = layout.LabelsRight ? width - labelWidth - 1 : width - 1;
    // The time stamp strip below takes 1.2 text heights, rounded.
    const int frameBottom = (FTimeStamp ? height - static_cast<int>(std::lround(1.2 * h)) : height) - 1;
    layout.FrameTop = 0;
    const int inset = FFramedGraph ? 1 : 0;
    layout.Left = frameLeft + inset;
    layout.Right = frameRight + 1 - inset;
    layout.Bottom = frameBottom + 1 - inset;
    // With the grid, half a text height stays free, so the top label is not clipped. With h = 14
    // and a frame, Top = 0 + 1 + 7 = 8.
    layout.Top = layout.FrameTop + inset + (FEnableGrid ? h / 2 : 1);
    return layout;
}

QRect THistogram::PlotArea() const
{
    // The result is inclusive on both corners. The text height comes from the widget font without
    // a paint device.
    const TLayout layout = Geometry(width(), height() - LegendHeight(), QFontMetrics(font()).height());
    return QRect(QPoint(layout.Left, layout.Top), QPoint(layout.Right - 1, layout.Bottom - 1));
}

TLinearScale LinearScale(double maximum, int plotHeight, int textHeight)
{
    TLinearScale scale;
    // Grid lines are kept 1.5 text heights apart.
    const int pitch = static_cast<int>(std::lround(1.5 * textHeight));
    // With no data, no room or no text height, the scale is returned as default-constructed.
    if (maximum <= 0 || plotHeight <= 0 || pitch <= 0)
        return scale;
    const int fitting = std::max(plotHeight / pitch, 1);
    const double perLine = maximum / fitting;
    // magnitude is one power of ten below the one holding perLine. For maximum 7300, plotHeight
    // 120 and h 14: pitch 21, fitting 5, perLine 1460, magnitude 1000, step ceil(1.46) * 1000 =
    // 2000.
    const double magnitude = std::pow(10.0, std::ceil(std::log10(perLine) - 1));
    // Below one unit per line the rounding would give a step of 0.
    scale.Step = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::llround(std::ceil(perLine / magnitude) * magnitude)));
    const auto top = static_cast<std::uint64_t>(std::ceil(maximum));
    // Lines is the count of steps needed to reach the maximum, rounded up: 7300 / 2000 leaves a
    // remainder, so 4 lines, with the top line at 8000.
    scale.Lines = static_cast<int>(top / scale.Step + (top % scale.Step != 0 ? 1 : 0));
    return scale;
}

double ScaleLabelValue(double value, TMeasurementUnit unit)
{
    // Byte labels are raised by 1024/1000 per thousand, so the step 4000 labels as 4096. PaintData
    // lowers the data by the inverse, and the bars stay under the labels.
    return unit == muBytes ? DecimalCorrection(value, 1024.0 / 1000.0) : value;
}

void THistogram::PaintPlot(QPainter& painter, int width, int height)
{
    const QRect picture(0, 0, width, height);
    // The back colour is filled first, so transparent parts of the stretched image show it.
    if (!FBackImage.isNull()) {
        painter.fillRect(picture, FBackColor);
        painter.drawImage(picture, FBackImage);
    } else if (FEnableGradient) {
        // A vertical gradient, GradColor at the top and BackColor at the bottom.
        QLinearGradient gradient(0, 0, 0, height);
        gradient.setColorAt(0, FGradColor);
        gradient.setColorAt(1, FBackColor);
        painter.fillRect(picture, gradient);
    } else {
        painter.fillRect(picture, FBackColor);
    }

    // Measured against the painter's device, so the text height matches the device being drawn on.
    TLayout layout = Geometry(width, height, QFontMetrics(font(), painter.device()).height());
    const int labelWidth = FLabelWidth;
    const int h = layout.TextHeight;
    const int plotHeight = layout.PlotHeight();

    // The scale: the largest value among the visible samples, or the fixed
    // maximum.
    const int step = SampleStep();
    const int gridLabelWidth = FEnableGrid ? labelWidth : 0;
    // The samples that can appear across the width, plus two steps of slack, starting at the
    // history offset. For width 400, step 2 and label width 40: (400 + 4 - 40) / 2 = 182 samples
    // past the offset, at most LastIndex.
    const int lastVisible = std::min((width + 2 * step - gridLabelWidth) / step + FHistoryOffset, LastIndex);
    double maximum = 0;
    // A nonzero fixed maximum replaces the scan, so the scale does not follow the data.
    if (FMaxValue != 0) {
        maximum = static_cast<double>(FMaxValue);
    } else {
        for (int i = FHistoryOffset; i <= lastVisible; ++i) {
            const auto index = static_cast<std::size_t>(i);
            maximum = std::max(maximum, FSmooth ? std::max(MeanFrom(FIn, i), MeanFrom(FOut, i))
                                                : static_cast<double>(std::max(FIn[index], FOut[index])));
        }
    }
    layout.Max = maximum;
    const int pitch = static_cast<int>(std::lround(1.5 * h));
    // 0 means no grid line fits, which leaves the logarithmic scale gridless.
    const int fitting = plotHeight > 0 && pitch > 0 ? std::max(plotHeight / pitch, 1) : 0;
    if (FLogarithmic) {
        // The decades needed to reach the maximum: 35000 gives ceil(4.54) = 5, so the top line is
        // 100000.
        layout.LogDecades = maximum > 1 ? static_cast<int>(std::ceil(std::log10(maximum))) : 1;
        if (FEnableGrid && fitting > 0) {
            layout.LogLines = fitting;
            layout.LogPitch = pitch;
            layout.LogHeight = std::min(fitting * pitch, plotHeight);
        } else {
            layout.LogHeight = plotHeight;
        }
    } else if (FEnableGrid && maximum > 0 && plotHeight > 0) {
        const TLinearScale scale = LinearScale(maximum, plotHeight, h);
        layout.Step = scale.Step;
        layout.Lines = scale.Lines;
        // For the example in LinearScale, 2000 * 4 / 120 is about 66.7 units per row, so 8000
        // lands on row Top.
        layout.UnitsPerPixel = static_cast<double>(layout.Step) * layout.Lines / plotHeight;
    } else if (maximum > 0 && plotHeight > 0) {
        layout.UnitsPerPixel = maximum / plotHeight;
    }

    // Nothing is drawn for the numeric style or an area with no width or height; the grid is still
    // drawn.
    if (FLineType != ltNumeric && plotHeight > 0 && layout.Right > layout.Left)
        PaintData(painter, layout);
    PaintGrid(painter, layout);

    // The frame surrounds the data area one pixel out on the left and bottom and on its Right
    // column.
    if (FFramedGraph)
        FrameRect(painter, QRect(QPoint(layout.Left - 1, layout.FrameTop), QPoint(layout.Right, layout.Bottom)),
                  FFrameColor);

    if (FEnableDrawOffset && FHistoryOffset > 0 && FLineType != ltNumeric) {
        // On a framed patch of the background, so that it reads over the data.
        const QString text = OffsetText();
        const QFontMetrics metrics(font(), painter.device());
        const QRect plot(layout.Left, layout.Top, layout.Right - layout.Left, plotHeight);
        QRect box(0, 0, metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
        // Centred on the data area, over whatever the data drew there.
        box.moveCenter(plot.center());
        painter.fillRect(box, FBackColor);
        FrameRect(painter, box, FFrameColor);
        painter.setPen(FTextColor);
        painter.setFont(font());
        painter.drawText(box, Qt::AlignCenter, text);
    }
    if (FOverlaid && FEnableAverages && FLineType != ltNumeric)
        PaintOverlaidLegend(painter, layout);
}

void THistogram::PaintData(QPainter& painter, const TLayout& layout)
{
    const int plotHeight = layout.PlotHeight();
    const int step = SampleStep();
    // Index FHistoryOffset is drawn at firstX, and each older sample lies one step further: to the
    // right for left-to-right, to the left otherwise.
    const int direction = FLeftToRight ? step : -step;
    const int firstX = FLeftToRight ? layout.Left : layout.Right - 1;
    // The linear bytes scale lowers the data by 1000/1024 per thousand to match the raised labels;
    // the logarithmic scale uses raw values.
    const bool correct = FMeasurementUnit == muBytes && !FLogarithmic;
    // Pixels per decade: LogHeight 100 over 5 decades gives 20, so a value of 100 rises 40 pixels.
    const double logScale = static_cast<double>(layout.LogHeight) / layout.LogDecades;

    // Row of the top of a value's bar; Bottom - 1 for 0.
    auto rowOf = [&](double v) {
        int pixels;
        if (FLogarithmic) {
            // Values from 0 to 1 rise linearly up to 0.2 of a decade, so small nonzero values stay
            // above the bottom row. 0 and below stay on it.
            const double decades = v <= 0 ? 0 : v < 1 ? 0.2 * v : v == 1 ? 0.2 : std::log10(v);
            pixels = static_cast<int>(std::lround(decades * logScale));
        } else {
            if (correct)
                v = DecimalCorrection(v, 1000.0 / 1024.0);
            // The cap at twice the plot height keeps the int conversion in range. In bytes, 4000
            // becomes 3906 and at 66.7 units per row rises 58 rows.
            pixels = static_cast<int>(std::min(std::trunc(v / layout.UnitsPerPixel), 2.0 * plotHeight));
        }
        // Values above the scale stop at row Top - 1, which is why the clip starts one row above
        // Top.
        return layout.Bottom - std::min(pixels, plotHeight) - 1;
    };

    const QRect clip(QPoint(layout.Left, layout.Top - 1), QPoint(layout.Right - 1, layout.Bottom - 1));
    const int columns = layout.Right - layout.Left;
    // Bars add a third series, min(in, out), drawn last in the "both" colour where the two
    // overlap.
    const int series = FLineType == ltBars ? 3 : 2;
    const QColor colors[3] = {FColorIn, FColorOut, FColorBoth};
    const int groupSize = FMaxMeanSamples;
    // The same phase as ColumnAverage's r, so gaps fall on each group's newest index.
    const int groupPhase = static_cast<int>(FCount % static_cast<std::uint64_t>(groupSize));

    if (FLineType == ltPolyLine) {
        // The painter state is restored afterwards, so the clip, hints and translation do not leak
        // into the grid.
        painter.save();
        painter.setClipRect(clip);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        // Pixel centres: a one-pixel line on row y covers that row.
        painter.translate(0.5, 0.5);
        for (int s = 0; s < series; ++s) {
            const std::vector<std::uint64_t>& values = s == 0 ? FIn : FOut;
            FPoints.clear();
            int x = firstX;
            // Stops at the oldest sample or when x leaves the data area, whichever comes first.
            for (int index = FHistoryOffset; index <= LastIndex && x >= layout.Left && x < layout.Right;
                 ++index, x += direction)
                FPoints.emplace_back(x, rowOf(DrawnValue(values, index)));
            QPen pen(colors[s], FLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            // One device pixel wide, the cosmetic stroker draws the same
            // smooth line faster than the general one.
            pen.setCosmetic(FLineWidth * painter.device()->devicePixelRatioF() <= 1);
            painter.setPen(pen);
            painter.drawPolyline(FPoints.data(), static_cast<int>(FPoints.size()));
        }
        painter.restore();
        return;
    }

    // Bars and columns: per series, the top row of each column's bar, or
    // INT_MAX where there is none (past the data, the gap between columns).
    // Every bar reaches down to the bottom row; "in", "out" and "both" are
    // drawn in that order, each covering the ones before.
    for (int s = 0; s < series; ++s)
        FTops[s].assign(static_cast<std::size_t>(std::max(columns, 0)), INT_MAX);
    int x = firstX;
    for (int index = FHistoryOffset; index <= LastIndex && x >= layout.Left && x < layout.Right;
         ++index, x += direction) {
        // Columns leave out the newest sample of each group: the gap.
        if (FLineType == ltColumns && (index - groupPhase) % groupSize == 0)
            continue;
        const double in = DrawnValue(FIn, index);
        const double out = DrawnValue(FOut, index);
        const auto column = static_cast<std::size_t>(x - layout.Left);
        FTops[0][column] = rowOf(in);
        FTops[1][column] = rowOf(out);
        if (series == 3)
            FTops[2][column] = rowOf(std::min(in, out));
    }

    QImage* image = DirectImage(painter);
    const bool opaque = colors[0].alpha() == 255 && colors[1].alpha() == 255 && colors[2].alpha() == 255;
    // The painter handles images it cannot write directly, translucent colours (which need
    // blending) and widths other than 1.
    if (image == nullptr || !opaque || FLineWidth != 1) {
        painter.save();
        painter.setClipRect(clip);
        painter.setPen(Qt::NoPen);
        for (int s = 0; s < series; ++s) {
            FBars.clear();
            for (int c = 0; c < columns; ++c) {
                const int top = FTops[s][static_cast<std::size_t>(c)];
                if (top != INT_MAX)
                    FBars.emplace_back(layout.Left + c - (FLineWidth - 1) / 2, top, FLineWidth, layout.Bottom - top);
            }
            painter.setBrush(colors[s]);
            painter.drawRects(FBars.data(), static_cast<int>(FBars.size()));
        }
        painter.restore();
        return;
    }

    // Stored row by row: each device pixel of the plot is decided once, by
    // the last series whose bar covers it, and written in memory order.
    const qreal scale = image->devicePixelRatio();
    // The data area in device columns, cut to the image.
    const int deviceLeft = std::max(ToDevice(layout.Left, scale), 0);
    const int deviceRight = std::min(ToDevice(layout.Right, scale), image->width());
    const int deviceBottom = std::min(ToDevice(layout.Bottom, scale), image->height());
    const int width = deviceRight - deviceLeft;
    if (width <= 0)
        return;
    int highest = INT_MAX;
    // All three arrays are filled even for two series, because the loops below always read top2;
    // INT_MAX there never colours a pixel.
    for (int s = 0; s < 3; ++s) {
        FDeviceTops[s].assign(static_cast<std::size_t>(width), INT_MAX);
        if (s >= series)
            continue;
        for (int d = 0; d < width; ++d) {
            // The device column is mapped back to its logical column by truncation: at scale 2,
            // device 121 gives 60.5, so column 60 once Left is subtracted.
            const int column = static_cast<int>((deviceLeft + d) / scale) - layout.Left;
            if (column < 0 || column >= columns)
                continue;
            const int top = FTops[s][static_cast<std::size_t>(column)];
            if (top != INT_MAX) {
                // A top is never above the clip's top row, converted to device rows.
                const int deviceTop = ToDevice(std::max(top, clip.top()), scale);
                FDeviceTops[s][static_cast<std::size_t>(d)] = deviceTop;
                // Rows above the highest bar top stay untouched, so the row loop starts there.
                highest = std::min(highest, deviceTop);
            }
        }
    }
    auto* bits = reinterpret_cast<QRgb*>(image->bits());
    const qsizetype stride = image->bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    const QRgb rgb[3] = {colors[0].rgba(), colors[1].rgba(), colors[2].rgba()};
    const int* top0 = FDeviceTops[0].data();
    const int* top1 = FDeviceTops[1].data();
    const int* top2 = FDeviceTops[2].data();
    // Four pixels at a time (the compiler's portable vector type): a pixel
    // takes the colour of each series whose top lies at or above its row.
    using TVector = std::int32_t __attribute__((vector_size(16)));
    constexpr int Lanes = 4;
    auto splat = [](std::int32_t v) { return TVector{v, v, v, v}; };
    const TVector color0 = splat(static_cast<std::int32_t>(rgb[0]));
    const TVector color1 = splat(static_cast<std::int32_t>(rgb[1]));
    const TVector color2 = splat(static_cast<std::int32_t>(rgb[2]));
    for (int y = std::max(highest, 0); y < deviceBottom; ++y) {
        QRgb* row = bits + y * stride + deviceLeft;
        const TVector rowVector = splat(y);
        int d = 0;
        for (; d + Lanes <= width; d += Lanes) {
            TVector pixel, t0, t1, t2;
            // memcpy loads and stores through the vector type without needing rows or arrays to be
            // 16-byte aligned.
            std::memcpy(&pixel, row + d, sizeof pixel);
            std::memcpy(&t0, top0 + d, sizeof t0);
            std::memcpy(&t1, top1 + d, sizeof t1);
            std::memcpy(&t2, top2 + d, sizeof t2);
            // A vector compare gives all ones in lanes where it holds and 0 elsewhere, so the mask
            // picks the series colour or keeps the pixel. Later series overwrite earlier ones, as
            // in the painter path.
            TVector mask = rowVector >= t0;
            pixel = (mask & color0) | (~mask & pixel);
            mask = rowVector >= t1;
            pixel = (mask & color1) | (~mask & pixel);
            mask = rowVector >= t2;
            pixel = (mask & color2) | (~mask & pixel);
            std::memcpy(row + d, &pixel, sizeof pixel);
        }
        // The last width % 4 columns go one at a time with the same rule.
        for (; d < width; ++d) {
            QRgb pixel = row[d];
            pixel = y >= top0[d] ? rgb[0] : pixel;
            pixel = y >= top1[d] ? rgb[1] : pixel;
            pixel = y >= top2[d] ? rgb[2] : pixel;
            row[d] = pixel;
        }
    }
}

void THistogram::PaintGrid(QPainter& painter, const TLayout& layout)
{
    if (!FEnableGrid)
        return;
    const int h = layout.TextHeight;
    const int plotHeight = layout.PlotHeight();
    QPen pen(FTickColor, 1, Qt::CustomDashLine, Qt::FlatCap);
    pen.setDashPattern({2, 3});
    painter.setFont(font());
    painter.setBrush(Qt::NoBrush);
    // Direct stores only for an opaque tick colour; a translucent one must be blended by the
    // painter.
    QImage* image = FTickColor.alpha() == 255 ? DirectImage(painter) : nullptr;
    auto line = [&](int x1, int y1, int x2, int y2) {
        if (image != nullptr) {
            DashedLineDirect(*image, x1, y1, x2, y2, FTickColor.rgba());
            return;
        }
        // Lines through pixel centres: a one-pixel pen on row y covers that row.
        painter.setPen(pen);
        painter.drawLine(QPointF(x1 + 0.5, y1 + 0.5), QPointF(x2 + 0.5, y2 + 0.5));
    };
    auto label = [&](int y, const QString& text) {
        painter.setPen(FTextColor);
        if (layout.LabelsLeft)
            painter.drawText(QRect(5, y - h / 2, FLabelWidth - 10, h), Qt::AlignRight | Qt::AlignVCenter, text);
        else
            painter.drawText(QRect(layout.Right + 5, y - h / 2, FLabelWidth - 5, h), Qt::AlignLeft | Qt::AlignVCenter,
                             text);
    };

    if (plotHeight > 0 && FLogarithmic) {
        for (int j = 1; j <= layout.LogLines; ++j) {
            const int y = layout.Bottom - j * layout.LogPitch;
            line(layout.Left, y, layout.Right - 1, y);
            // Line j carries 10^(j*k/n) rounded, and the top line exactly 10^k. With k = 5 and n =
            // 4, the first label is 10^1.25, rounded to 18.
            const double value =
                j == layout.LogLines
                    ? std::pow(10.0, layout.LogDecades)
                    : std::round(std::pow(10.0, static_cast<double>(j) * layout.LogDecades / layout.LogLines));
            label(y, ValueText(value));
        }
    } else if (plotHeight > 0) {
        for (int i = 1; i <= layout.Lines; ++i) {
            // Lines are spread evenly from Top downwards. With plotHeight 120 and 4 lines, they
            // fall at Top + 90, 60, 30 and 0, labelled one to four steps.
            const int y =
                layout.Top +
                static_cast<int>(std::lround(static_cast<double>(layout.Lines - i) * plotHeight / layout.Lines));
            line(layout.Left, y, layout.Right - 1, y);
            label(y, ValueText(ScaleLabelValue(static_cast<double>(layout.Step) * i, FMeasurementUnit)));
        }
    }

    if (FVertTickPeriod > 0) {
        // One tick every FVertTickPeriod samples. The first lies one spacing from the newest edge,
        // not on the edge itself.
        const int spacing = SampleStep() * FVertTickPeriod;
        const int direction = FLeftToRight ? 1 : -1;
        const int firstX = FLeftToRight ? layout.Left : layout.Right - 1;
        for (int x = firstX + direction * spacing; x >= layout.Left && x < layout.Right; x += direction * spacing)
            line(x, layout.FrameTop, x, layout.Bottom - 1);
        // Time stamps belong to the tick intervals and are drawn only with ticks.
        if (FTimeStamp)
            PaintTimeStamps(painter, layout, spacing);
    }
}

void THistogram::PaintTimeStamps(QPainter& painter, const TLayout& layout, int spacing)
{
    // The largest whole point size at which "hh:nn" fits the spacing, less
    // two points, and never larger than the plot's font.
    QFont stampFont = font();
    const double base = stampFont.pointSizeF() > 0 ? stampFont.pointSizeF() : 9;
    int fitting = 0;
    // Tries sizes from two points above the font downwards and keeps the first at which "00:00"
    // fits the spacing. The stamp is two points smaller still, at most the font size: base 9 with
    // 10 fitting gives 8.
    for (int points = static_cast<int>(base) + 2; points >= 4; --points) {
        stampFont.setPointSizeF(points);
        if (QFontMetricsF(stampFont, painter.device()).horizontalAdvance(TimeStampSample) <= spacing) {
            fitting = points;
            break;
        }
    }
    const double size = std::min(base, static_cast<double>(fitting - 2));
    // When nothing fits, fitting stays 0, size becomes -2, and no stamps are drawn.
    if (size < 4)
        return;
    stampFont.setPointSizeF(size);
    painter.setFont(stampFont);
    painter.setPen(FTextColor);

    // The time of the newest sample, or now when nothing has arrived since a clear.
    const QDateTime newest = FNewestTime.isValid() ? FNewestTime : FWallClock();
    const int stripTop = FFramedGraph ? layout.Bottom + 1 : layout.Bottom;
    const QRect strip(0, stripTop, layout.Width, layout.Height - stripTop);
    const int direction = FLeftToRight ? 1 : -1;
    const int firstX = FLeftToRight ? layout.Left : layout.Right - 1;
    int newer = FLeftToRight ? layout.Left : layout.Right;
    int k = 1;
    // Each sample counts as one second. Interval k, counted from the newest edge, is stamped with
    // newest minus the offset minus (k - 1) periods.
    for (int x = firstX + direction * spacing; x >= layout.Left && x < layout.Right; x += direction * spacing, ++k) {
        // The interval between this line and the next newer one is stamped
        // with the time of its newer end.
        const QDateTime time =
            newest.addSecs(-static_cast<qint64>(FHistoryOffset) - static_cast<qint64>(k - 1) * FVertTickPeriod);
        // Centred between this tick and the newer one; the first interval's newer end is the plot
        // edge.
        const int centre = (x + newer) / 2;
        painter.drawText(QRect(centre - spacing / 2, strip.top(), spacing, strip.height()), Qt::AlignCenter,
                         time.toString(QStringLiteral("hh:mm")));
        newer = x;
    }
}

void THistogram::PaintLegend(QPainter& painter, int top, int width, int height)
{
    const QRect strip(0, top, width, height);
    painter.fillRect(strip, FBackColor);
    const QString texts[2] = {FLabelIn + QStringLiteral(": ") + ValueText(AverageIn()),
                              FLabelOut + QStringLiteral(": ") + ValueText(AverageOut())};
    const QColor colors[2] = {FMonochromeLabels ? FTextColor : FColorIn, FMonochromeLabels ? FTextColor : FColorOut};

    QFont legendFont = FLegendFont;
    const int oneRowStrip = QFontMetrics(legendFont, painter.device()).height() + 5;
    bool twoRows = FTwoRowAverages;
    if (FLineType == ltNumeric) {
        // The averages fill the control: two rows once it is more than twice
        // as high as a one-row strip, in a font as large as the room allows
        // up to 64 pixels: larger glyphs are no longer cached by the text
        // engine and cost milliseconds per paint.
        twoRows = height > 2 * oneRowStrip;
        const int rows = twoRows ? 2 : 1;
        const int columnWidth = twoRows ? width - 20 : width / 2 - 20;
        // Starts at half a row's share of the height, clamped between the legend font's ascent and
        // 64 pixels. It then shrinks by a tenth each pass (at least 1) until both texts fit the
        // column and the rows fit the height, or the size reaches 6 pixels.
        int pixels = std::clamp(height / rows / 2, QFontMetrics(legendFont, painter.device()).ascent(), 64);
        for (;; pixels -= std::max(1, pixels / 10)) {
            legendFont.setPixelSize(pixels);
            const QFontMetrics metrics(legendFont, painter.device());
            const int widest = std::max(metrics.horizontalAdvance(texts[0]), metrics.horizontalAdvance(texts[1]));
            if (pixels <= 6 || (widest <= columnWidth && metrics.height() * rows <= height))
                break;
        }
    }
    painter.setFont(legendFont);
    const int row = QFontMetrics(legendFont, painter.device()).height();
    for (int i = 0; i < 2; ++i) {
        painter.setPen(colors[i]);
        // Numeric two-row text is centred as a block; otherwise two rows are left-aligned from the
        // top, and one row puts "in" and "out" in the two halves.
        if (FLineType == ltNumeric && twoRows)
            painter.drawText(QRect(0, top + (height - 2 * row) / 2 + i * row, width, row), Qt::AlignCenter, texts[i]);
        else if (twoRows)
            painter.drawText(QRect(5, top + 2 + i * row, width - 10, row), Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
        else
            painter.drawText(QRect(i * (width / 2), top, width / 2, height), Qt::AlignCenter, texts[i]);
    }
}

void THistogram::PaintOverlaidLegend(QPainter& painter, const TLayout& layout)
{
    QFont legendFont = FLegendFont;
    // One point smaller than the legend font, never below 4.
    legendFont.setPointSizeF(std::max(legendFont.pointSizeF() - 1, 4.0));
    const QFontMetrics metrics(legendFont, painter.device());
    const QString texts[2] = {FLabelIn + QStringLiteral(": ") + ValueText(AverageIn()),
                              FLabelOut + QStringLiteral(": ") + ValueText(AverageOut())};
    const QColor colors[2] = {FMonochromeLabels ? FTextColor : FColorIn, FMonochromeLabels ? FTextColor : FColorOut};
    const int row = metrics.height();
    // 6 pixels of padding on each side of the wider text; the height holds two rows plus 6.
    const int boxWidth = std::max(metrics.horizontalAdvance(texts[0]), metrics.horizontalAdvance(texts[1])) + 12;
    const int boxHeight = 2 * row + 6;
    // The corner of the oldest samples, where the newest data never are.
    const int x = FLeftToRight ? layout.Right - 4 - boxWidth : layout.Left + 4;
    const QRect box(x, layout.Top + 4, boxWidth, boxHeight);
    painter.fillRect(box, FBackColor);
    FrameRect(painter, box, FFrameColor);
    painter.setFont(legendFont);
    for (int i = 0; i < 2; ++i) {
        painter.setPen(colors[i]);
        painter.drawText(QRect(box.left() + 6, box.top() + 3 + i * row, boxWidth - 12, row),
                         Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
    }
}

}  // namespace lagforge
