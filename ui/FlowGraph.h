#pragma once
// The flow graph: up to twelve hours of per-second samples of incoming and
// outgoing traffic, drawn as bars, a polyline, columns or only the averages,
// with a value scale that adapts to the visible data, a time axis, grid lines
// and a legend of the recent averages.
//
// Samples are stored in the measurement unit (bytes, or bits = bytes × 8);
// index 0 is the newest. All drawing goes to an off-screen image that is
// copied to the screen in one operation.

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace lagforge {

enum TMeasurementUnit { muBytes, muBits };
enum TLineType { ltBars, ltPolyLine, ltNumeric, ltColumns };
enum TRateFormat { rfAuto, rfKilo, rfMega, rfGiga };

// The linear value scale: Lines grid lines Step stored units apart; the top
// of the scale is Step × Lines. Lines is 0 when there is nothing to scale.
struct TLinearScale {
    std::uint64_t Step = 0;
    int Lines = 0;
};
// The scale for the largest visible value over a plot `plotHeight` pixels
// high whose labels are `textHeight` pixels high (one line per 1.5 texts).
TLinearScale LinearScale(double maximum, int plotHeight, int textHeight);
// The value a scale line stands for in its label. With the binary divisor
// (bytes) the data are drawn shrunk by 1000/1024 per thousand, so that round
// decimal steps carry round binary labels: 4000 is labelled as 4096.
double ScaleLabelValue(double value, TMeasurementUnit unit);

class THistogram : public QWidget {
    Q_OBJECT

public:
    // Samples kept per series: twelve hours and one second.
    static constexpr int HistorySize = 43201;
    // How far the view may lie in the past, in samples.
    static constexpr int MaxHistoryOffset = 39600;

    // Wall clock of the time stamps below the plot; replaceable for tests.
    using TWallClock = std::function<QDateTime()>;

    explicit THistogram(QWidget* parent = nullptr);
    ~THistogram() override;

    // Adds one pair of byte counts as the newest sample and redraws.
    void AddSample(std::uint64_t bytesIn, std::uint64_t bytesOut);
    // Forgets every sample and redraws.
    void Clear();
    // Moves the view n samples into the past or back towards the present
    // (bars, polyline and columns only), within 0..MaxHistoryOffset.
    void StepBack(int n);
    void StepForward(int n);
    // The plot picture as drawn now, without the legend strip, at one image
    // pixel per widget pixel.
    QImage GetBitmap();

    // Stored values (measurement unit); index 0 is the newest.
    std::uint64_t SampleIn(int index) const { return FIn[static_cast<std::size_t>(index)]; }
    std::uint64_t SampleOut(int index) const { return FOut[static_cast<std::size_t>(index)]; }
    // Samples added since the last clear; keeps counting past HistorySize.
    std::uint64_t Count() const noexcept { return FCount; }

    // The text of a stored value in the label and legend format.
    QString ValueText(double value) const;
    // The legend's averages of the newest samples, in stored units.
    double AverageIn() const;
    double AverageOut() const;
    // The offset notice's text for the current offset; empty at the present.
    QString OffsetText() const;
    // Where the data are drawn for the current size: a value of 0 lies on
    // the bottom row, the newest sample in the column at the newest side.
    QRect PlotArea() const;
    // L: width of the value labels' column.
    int LabelWidth() const noexcept { return FLabelWidth; }

    // Properties; every setter redraws.
    TMeasurementUnit MeasurementUnit() const noexcept { return FMeasurementUnit; }
    void SetMeasurementUnit(TMeasurementUnit unit);  // also clears the samples
    TLineType LineType() const noexcept { return FLineType; }
    void SetLineType(TLineType type);
    int LineStep() const noexcept { return FLineStep; }
    void SetLineStep(int pixels);  // throws std::out_of_range for 0 or less
    int LineWidth() const noexcept { return FLineWidth; }
    void SetLineWidth(int pixels);
    int MaxMeanSamples() const noexcept { return FMaxMeanSamples; }
    void SetMaxMeanSamples(int samples);
    std::uint64_t MaxValue() const noexcept { return FMaxValue; }
    void SetMaxValue(std::uint64_t value);  // stored units; 0 = automatic
    int HistoryOffset() const noexcept { return FHistoryOffset; }
    void SetHistoryOffset(int samples);  // kept within 0..MaxHistoryOffset
    bool LeftToRight() const noexcept { return FLeftToRight; }
    void SetLeftToRight(bool on);
    bool AxisAtStart() const noexcept { return FAxisAtStart; }
    void SetAxisAtStart(bool on);
    bool EnableGrid() const noexcept { return FEnableGrid; }
    void SetEnableGrid(bool on);
    int VertTickPeriod() const noexcept { return FVertTickPeriod; }
    void SetVertTickPeriod(int samples);  // throws std::out_of_range below 0
    bool TimeStamp() const noexcept { return FTimeStamp; }
    void SetTimeStamp(bool on);
    bool EnableDrawOffset() const noexcept { return FEnableDrawOffset; }
    void SetEnableDrawOffset(bool on);
    bool EnableAverages() const noexcept { return FEnableAverages; }
    void SetEnableAverages(bool on);
    bool TwoRowAverages() const noexcept { return FTwoRowAverages; }
    void SetTwoRowAverages(bool on);
    bool Overlaid() const noexcept { return FOverlaid; }
    void SetOverlaid(bool on);
    bool Smooth() const noexcept { return FSmooth; }
    void SetSmooth(bool on);
    bool Logarithmic() const noexcept { return FLogarithmic; }
    void SetLogarithmic(bool on);
    TRateFormat RateFormat() const noexcept { return FRateFormat; }
    void SetRateFormat(TRateFormat format);
    int NumberOfDecimals() const noexcept { return FNumberOfDecimals; }
    void SetNumberOfDecimals(int decimals);  // 0 = automatic
    QString KScale() const { return FKScale; }
    void SetKScale(const QString& suffix);
    QString MScale() const { return FMScale; }
    void SetMScale(const QString& suffix);
    QString GScale() const { return FGScale; }
    void SetGScale(const QString& suffix);
    QString BScale() const { return FBScale; }
    void SetBScale(const QString& suffix);
    QString SecLabel() const { return FSecLabel; }
    void SetSecLabel(const QString& text);
    QString MinLabel() const { return FMinLabel; }
    void SetMinLabel(const QString& text);
    QString HourLabel() const { return FHourLabel; }
    void SetHourLabel(const QString& text);
    QString LabelIn() const { return FLabelIn; }
    void SetLabelIn(const QString& text);
    QString LabelOut() const { return FLabelOut; }
    void SetLabelOut(const QString& text);
    QColor ColorIn() const { return FColorIn; }
    void SetColorIn(const QColor& color);
    QColor ColorOut() const { return FColorOut; }
    void SetColorOut(const QColor& color);
    QColor ColorBoth() const { return FColorBoth; }
    void SetColorBoth(const QColor& color);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& color);
    QColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(const QColor& color);
    QColor TickColor() const { return FTickColor; }
    void SetTickColor(const QColor& color);
    QColor TextColor() const { return FTextColor; }
    void SetTextColor(const QColor& color);
    QColor GradColor() const { return FGradColor; }
    void SetGradColor(const QColor& color);
    bool EnableGradient() const noexcept { return FEnableGradient; }
    void SetEnableGradient(bool on);
    QImage BackImage() const { return FBackImage; }
    void SetBackImage(const QImage& image);  // a null image removes it
    bool FramedGraph() const noexcept { return FFramedGraph; }
    void SetFramedGraph(bool on);
    bool OuterFrame() const noexcept { return FOuterFrame; }
    void SetOuterFrame(bool on);
    bool MonochromeLabels() const noexcept { return FMonochromeLabels; }
    void SetMonochromeLabels(bool on);
    bool UseAlpha() const noexcept { return FUseAlpha; }
    void SetUseAlpha(bool on);
    // The legend's font; the plot's labels use the widget's own font.
    QFont LegendFont() const { return FLegendFont; }
    void SetLegendFont(const QFont& font);

    void SetWallClock(TWallClock clock);

    // Draws the whole control into `image` (its device pixel ratio decides
    // the pixel density); used by paintEvent, GetBitmap and the benchmark.
    void Render(QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct TLayout;

    int LegendHeight() const;
    TLayout Geometry(int width, int height, int textHeight) const;
    void UpdateLabelWidth();
    void Changed();
    double Divisor() const noexcept { return FMeasurementUnit == muBytes ? 1024.0 : 1000.0; }
    int SampleStep() const noexcept { return FLineType == ltPolyLine ? FLineStep : 1; }
    double DrawnValue(const std::vector<std::uint64_t>& series, int index) const;
    double ColumnAverage(const std::vector<std::uint64_t>& series, int index) const;
    double MeanFrom(const std::vector<std::uint64_t>& series, int index) const;
    double Average(const std::vector<std::uint64_t>& series) const;
    void PaintPlot(QPainter& painter, int width, int height);
    void PaintData(QPainter& painter, const TLayout& layout);
    void PaintGrid(QPainter& painter, const TLayout& layout);
    void PaintTimeStamps(QPainter& painter, const TLayout& layout, int spacing);
    void PaintLegend(QPainter& painter, int top, int width, int height);
    void PaintOverlaidLegend(QPainter& painter, const TLayout& layout);

    std::vector<std::uint64_t> FIn;
    std::vector<std::uint64_t> FOut;
    std::uint64_t FCount = 0;
    QDateTime FNewestTime;  // when the newest sample came in; invalid before the first

    TMeasurementUnit FMeasurementUnit = muBytes;
    TLineType FLineType = ltBars;
    int FLineStep = 5;
    int FLineWidth = 1;
    int FMaxMeanSamples = 5;
    std::uint64_t FMaxValue = 0;
    int FHistoryOffset = 0;
    bool FLeftToRight = false;
    bool FAxisAtStart = false;
    bool FEnableGrid = true;
    int FVertTickPeriod = 0;
    bool FTimeStamp = false;
    bool FEnableDrawOffset = true;
    bool FEnableAverages = true;
    bool FTwoRowAverages = false;
    bool FOverlaid = false;
    bool FSmooth = false;
    bool FLogarithmic = false;
    TRateFormat FRateFormat = rfAuto;
    int FNumberOfDecimals = 0;
    QString FKScale = "K";
    QString FMScale = "M";
    QString FGScale = "G";
    QString FBScale;
    QString FSecLabel = "s";
    QString FMinLabel = "min";
    QString FHourLabel = "h";
    QString FLabelIn = "In";
    QString FLabelOut = "Out";
    QColor FColorIn{255, 0, 0};
    QColor FColorOut{0, 128, 0};
    QColor FColorBoth{128, 128, 0};
    QColor FBackColor{255, 255, 255};
    QColor FFrameColor{192, 192, 192};
    QColor FTickColor{128, 128, 128};
    QColor FTextColor{0, 0, 0};
    QColor FGradColor{192, 192, 192};
    bool FEnableGradient = false;
    QImage FBackImage;
    bool FFramedGraph = true;
    bool FOuterFrame = false;
    bool FMonochromeLabels = false;
    bool FUseAlpha = false;
    QFont FLegendFont;

    int FLabelWidth = 35;  // L: the value labels' column, widget pixels
    TWallClock FWallClock;
    QImage FFrame;                    // the off-screen picture, reused between paints
    std::vector<QRect> FBars;         // scratch of one series' bars, reused
    std::vector<QPoint> FPoints;      // scratch of the polyline, reused
    std::vector<int> FTops[3];        // scratch: each series' bar tops per column
    std::vector<int> FDeviceTops[3];  // the same per device pixel column
};

}  // namespace lagforge
