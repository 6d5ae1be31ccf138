/*
 * Tests the THistogram traffic graph and its export helpers by driving the control through setters
 * and AddSample, then checking formatted text, stored samples, scale maths, rendered pixels and
 * written files. Most cases share a fixture whose pure colours let a pixel's colour show which
 * part drew it, and whose fixed wall clock keeps renders repeatable. Rendering tests first set
 * every option that changes the layout, then read PlotArea, because the plot rectangle depends on
 * those options. Export tests cover the BMP picture, CSV text with locale separators, and
 * replacing a file so that a failed write leaves the old one.
 */
#include "ui/FlowGraph.h"

#include "ui/FlowGraphExport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <vector>

namespace lagforge {
namespace {

// Each colour is distinct from the others and from the frame grey, so comparing a pixel against
// one of them identifies what painted it.
const QColor In(255, 0, 0);
const QColor Out(0, 0, 255);
const QColor Both(255, 255, 0);
const QColor Back(0, 0, 0);
const QColor Tick(128, 128, 128);

// A graph of known colours whose plot fills the whole control.
class FlowGraph : public ::testing::Test {
protected:
    // Averages are disabled so no legend takes rows from the plot, and the wall clock always
    // returns the same moment so time stamps do not vary between runs.
    FlowGraph()
    {
        Graph.resize(400, 200);
        Graph.SetEnableAverages(false);
        Graph.SetColorIn(In);
        Graph.SetColorOut(Out);
        Graph.SetColorBoth(Both);
        Graph.SetBackColor(Back);
        Graph.SetTickColor(Tick);
        Graph.SetFrameColor(QColor(192, 192, 192));
        Graph.SetWallClock([] { return QDateTime(QDate(2026, 12, 13), QTime(14, 30)); });
    }

    // Renders into an image of exactly the control's size, so image coordinates and PlotArea
    // coordinates are the same.
    QImage Render()
    {
        QImage image(Graph.size(), QImage::Format_RGB32);
        Graph.Render(image);
        return image;
    }

    THistogram Graph;
};

// One row of the value-text table; Value is already in stored units, so bit cases pass eight times
// the byte rate.
struct TTextCase {
    TMeasurementUnit Unit;
    TRateFormat Format;
    int Decimals;
    double Value;  // stored units
    const char* Text;
};

TEST_F(FlowGraph, ValueTextFollowsTheUnitStepAndDecimals)
{
    // In the expected texts, auto values below ten of their unit keep one decimal and larger ones
    // none: 2.5e9 bits gives 2.5 G, but 15 MiB gives 15 M. Forced formats with zero decimals still
    // show one, as in 0.5 K and 0.0 G.
    const TTextCase cases[] = {
        {muBytes, rfAuto, 0, 0, "0"},
        {muBytes, rfAuto, 0, 999, "999"},
        {muBits, rfAuto, 0, 8000, "8.0 K"},   // 1000 bytes/s in bits
        {muBytes, rfAuto, 0, 1000, "1.0 K"},  // 1000 / 1024
        {muBytes, rfAuto, 0, 4096, "4.0 K"},
        {muBytes, rfAuto, 0, 15 * 1024 * 1024, "15 M"},
        {muBits, rfAuto, 0, 999999999, "1000 M"},
        {muBits, rfAuto, 0, 2.5e9, "2.5 G"},
        {muBits, rfKilo, 0, 500, "0.5 K"},
        {muBits, rfMega, 2, 1234567, "1.23 M"},
        {muBytes, rfGiga, 0, 0, "0.0 G"},
    };
    for (const TTextCase& c : cases) {
        Graph.SetMeasurementUnit(c.Unit);
        Graph.SetRateFormat(c.Format);
        Graph.SetNumberOfDecimals(c.Decimals);
        EXPECT_EQ(Graph.ValueText(c.Value).toStdString(), c.Text) << c.Value;
    }
    // Restores auto format and zero decimals so the B suffix case sees values below 1000 printed
    // unscaled.
    Graph.SetRateFormat(rfAuto);
    Graph.SetNumberOfDecimals(0);
    Graph.SetBScale("B");
    EXPECT_EQ(Graph.ValueText(512).toStdString(), "512 B");
}

TEST_F(FlowGraph, SamplesAreStoredInTheUnitAndAUnitChangeClearsThem)
{
    // In bits each AddSample value is multiplied by eight before it is stored: 1000 becomes 8000
    // and 3 becomes 24.
    Graph.SetMeasurementUnit(muBits);
    Graph.AddSample(1000, 3);
    EXPECT_EQ(Graph.SampleIn(0), 8000u);
    EXPECT_EQ(Graph.SampleOut(0), 24u);
    EXPECT_EQ(Graph.ValueText(static_cast<double>(Graph.SampleIn(0))).toStdString(), "8.0 K");

    // Index 0 is the newest sample, so the earlier sample moves to index 1 with its 8000 kept.
    Graph.AddSample(5, 6);
    EXPECT_EQ(Graph.SampleIn(1), 8000u);
    EXPECT_EQ(Graph.Count(), 2u);

    // Changing the unit empties the history; reads past Count return 0 rather than the old values.
    Graph.SetMeasurementUnit(muBytes);
    EXPECT_EQ(Graph.Count(), 0u);
    EXPECT_EQ(Graph.SampleIn(0), 0u);
    EXPECT_EQ(Graph.SampleIn(1), 0u);
    Graph.AddSample(1000, 0);
    EXPECT_EQ(Graph.ValueText(static_cast<double>(Graph.SampleIn(0))).toStdString(), "1.0 K");
}

// With a text height of 10, the expected line counts match one line per 15 pixels: 150 px gives 10
// lines, 100 px gives 6 and 75 px gives 5. The step is then the maximum over those lines, rounded
// up within its decade.
TEST(FlowGraphScale, StepIsRoundedUpInTheValuesDecadeAndCoversTheMaximum)
{
    struct TCase {
        double Maximum;
        int PlotHeight, TextHeight;
        std::uint64_t Step;
        int Lines;
    };
    const TCase cases[] = {
        {1000, 150, 10, 100, 10},                      // ten lines of 15 pixels fit
        {3700, 100, 10, 700, 6},                       // 616.7 per line rounds up to 700; 3700 needs a sixth line
        {20000, 75, 10, 4000, 5}, {0, 150, 10, 0, 0},  // nothing to scale: no lines
        {1, 200, 10, 1, 1},                            // below one unit per line: a step of 1, not 0
        {500, 10, 10, 500, 1},                         // not one line fits: still one
    };
    for (const TCase& c : cases) {
        const TLinearScale scale = LinearScale(c.Maximum, c.PlotHeight, c.TextHeight);
        EXPECT_EQ(scale.Step, c.Step) << c.Maximum;
        EXPECT_EQ(scale.Lines, c.Lines) << c.Maximum;
        // The invariant for every case: the lines together reach at least the maximum, so the top
        // value is never above the highest line.
        EXPECT_GE(static_cast<double>(scale.Step) * scale.Lines, c.Maximum);
    }
}

// For bytes a decimal step of a thousand or more becomes its binary counterpart: 4000 is 4 × 1024
// = 4096 and 4000000 is 4 × 1024² = 4194304. So the label reads a round 4.0 K, while 400 stays as
// it is.
TEST_F(FlowGraph, ScaleLinesWithTheBinaryDivisorCarryRoundBinaryLabels)
{
    EXPECT_EQ(ScaleLabelValue(4000, muBytes), 4096);
    EXPECT_EQ(Graph.ValueText(ScaleLabelValue(4000, muBytes)).toStdString(), "4.0 K");
    EXPECT_EQ(ScaleLabelValue(4000000, muBytes), 4194304);
    EXPECT_EQ(ScaleLabelValue(400, muBytes), 400);
    // In bits the same step of 4000 already reads 4.0 K.
    Graph.SetMeasurementUnit(muBits);
    EXPECT_EQ(Graph.ValueText(ScaleLabelValue(4000, muBits)).toStdString(), "4.0 K");
}

TEST_F(FlowGraph, OffsetNoticeSplitsHoursMinutesAndSeconds)
{
    // Zero gives an empty notice. Once a larger unit appears, the smaller ones are printed even
    // when zero, as in 60 → "-1 min 0 s".
    const std::pair<int, const char*> cases[] = {
        {0, ""}, {59, "-59 s"}, {60, "-1 min 0 s"}, {3661, "-1 h 1 min 1 s"}, {39600, "-11 h 0 min 0 s"}};
    for (const auto& [offset, text] : cases) {
        Graph.SetHistoryOffset(offset);
        EXPECT_EQ(Graph.OffsetText().toStdString(), text);
    }
}

TEST_F(FlowGraph, SettersRefuseOutOfRangeValuesAndSteppingStaysInRange)
{
    // A rejected step throws and keeps the previous value, so LineStep still reads 5 afterwards.
    EXPECT_THROW(Graph.SetLineStep(0), std::out_of_range);
    EXPECT_THROW(Graph.SetLineStep(-3), std::out_of_range);
    EXPECT_EQ(Graph.LineStep(), 5);
    EXPECT_THROW(Graph.SetVertTickPeriod(-1), std::out_of_range);
    // Zero is accepted for the tick period, where only negatives are refused.
    Graph.SetVertTickPeriod(0);
    EXPECT_EQ(Graph.VertTickPeriod(), 0);

    Graph.StepBack(60);
    EXPECT_EQ(Graph.HistoryOffset(), 60);
    // Stepping back stops at 39600 seconds, and stepping forward stops at 0.
    Graph.StepBack(40000);
    EXPECT_EQ(Graph.HistoryOffset(), 39600);
    Graph.StepForward(100000);
    EXPECT_EQ(Graph.HistoryOffset(), 0);
    // In numeric mode there is no history to browse, so StepBack leaves the offset at 0.
    Graph.SetLineType(ltNumeric);
    Graph.StepBack(60);
    EXPECT_EQ(Graph.HistoryOffset(), 0);
}

TEST_F(FlowGraph, LegendAveragesStartLowUntilEnoughSamplesExist)
{
    // The averages always divide by five samples, even before five exist: after two samples of
    // 1000 the in-average is 2000 / 5 = 400, and from the fifth sample it stays at 1000.
    for (int k = 1; k <= 7; ++k) {
        Graph.AddSample(1000, 500);
        EXPECT_DOUBLE_EQ(Graph.AverageIn(), 1000.0 * std::min(k, 5) / 5) << k;
        EXPECT_DOUBLE_EQ(Graph.AverageOut(), 500.0 * std::min(k, 5) / 5) << k;
    }
}

TEST_F(FlowGraph, AllZeroSamplesGiveNoScaleLinesAndDataOnTheBottomRow)
{
    // A period of 0 removes time ticks, and a zero maximum gives no scale lines, so no Tick pixel
    // may appear anywhere.
    Graph.SetVertTickPeriod(0);
    for (int i = 0; i < 50; ++i)
        Graph.AddSample(0, 0);
    const QImage image = Render();
    const QRect plot = Graph.PlotArea();
    ASSERT_GT(plot.width(), 300);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_NE(image.pixelColor(x, y), Tick) << x << "," << y;
    // Equal in and out of zero still draw their common part on the bottom row, and the row above
    // stays background.
    for (int x = plot.left(); x <= plot.right(); ++x) {
        EXPECT_EQ(image.pixelColor(x, plot.bottom()), Both) << x;
        EXPECT_EQ(image.pixelColor(x, plot.bottom() - 1), Back) << x;
    }
}

// Ticks stand every Period samples, counted from the newest sample. In pixels that is Period times
// the width of one sample, which is LineStep for poly-lines and 1 pixel otherwise.
TEST_F(FlowGraph, TimeTicksStandEveryPeriodFromTheNewestSample)
{
    struct TCase {
        TLineType Type;
        int LineStep;
        int Period;
        bool LeftToRight;
    };
    const TCase cases[] = {
        {ltBars, 5, 60, false},
        {ltPolyLine, 3, 30, false},  // three pixels per sample
        {ltColumns, 5, 100, true},
    };
    for (const TCase& c : cases) {
        Graph.SetLineType(c.Type);
        Graph.SetLineStep(c.LineStep);
        Graph.SetVertTickPeriod(c.Period);
        Graph.SetLeftToRight(c.LeftToRight);
        // Clear is needed because each case reuses the fixture graph; all-zero data keeps scale
        // lines out of the scan.
        Graph.Clear();  // all zero: no scale lines, only the time ticks
        const QImage image = Render();
        const QRect plot = Graph.PlotArea();
        const int spacing = (c.Type == ltPolyLine ? c.LineStep : 1) * c.Period;
        std::vector<int> expected;
        // k starts at 1, so no tick is expected on the newest edge itself; positions step inward
        // until they leave the plot.
        for (int k = 1;; ++k) {
            const int x = c.LeftToRight ? plot.left() + k * spacing : plot.right() - k * spacing;
            if (x < plot.left() || x > plot.right())
                break;
            expected.push_back(x);
        }
        std::vector<int> seen;
        // Records each column at most once, at its first Tick pixel; the bottom row is skipped so
        // the data row cannot match.
        for (int x = 0; x < image.width(); ++x)
            for (int y = plot.top(); y < plot.bottom(); ++y)
                if (image.pixelColor(x, y) == Tick) {
                    seen.push_back(x);
                    break;
                }
        EXPECT_FALSE(expected.empty());
        // The scan runs left to right, so right-to-left expectations are reversed to the same
        // order.
        if (!c.LeftToRight)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << c.Period;
    }
}

TEST_F(FlowGraph, ABarReachesTheRowOfItsValue)
{
    struct TCase {
        TMeasurementUnit Unit;
        bool Logarithmic;
        std::uint64_t BytesIn;
        double Pixels;  // height above the bottom row; -1 = the whole plot plus one
    };
    Graph.SetEnableGrid(false);
    // The plot area is read once, after the grid is disabled, and reused for every case.
    const QRect plot = Graph.PlotArea();
    const int h = plot.height();
    const TCase cases[] = {
        {muBits, false, 100, 800.0 / 20},  // 800 stored units
        {muBytes, false, 500, 500.0 / 20},
        {muBytes, false, 2048, 2000.0 / 20},       // drawn as 2000: the decimal correction
        {muBytes, false, 1000000, -1},             // above the maximum: clipped to the plot
        {muBytes, true, 10, std::round(h / 3.0)},  // 1 of 3 decades
        {muBytes, true, 1, std::round(0.2 * h / 3.0)},
        {muBytes, true, 1000, static_cast<double>(h)},
    };
    for (const TCase& c : cases) {
        Graph.SetMeasurementUnit(c.Unit);
        Graph.SetLogarithmic(c.Logarithmic);
        // The linear maximum of 20 × h makes one pixel 20 stored units, so 800 units rise 40 rows.
        // The logarithmic maximum of 1000 spans three decades over the plot height.
        Graph.SetMaxValue(c.Logarithmic ? 1000 : 20 * static_cast<std::uint64_t>(h));
        Graph.AddSample(c.BytesIn, 0);
        const QImage image = Render();
        const int x = plot.right();
        // The top of the bar is its value's height above the bottom row, or one row above the plot
        // for a clipped bar.
        const int y = c.Pixels < 0 ? plot.top() - 1 : plot.bottom() - static_cast<int>(c.Pixels);
        EXPECT_EQ(image.pixelColor(x, y), In) << c.BytesIn;
        // The row above is not In, so the bar ends exactly on its value's row.
        EXPECT_NE(image.pixelColor(x, y - 1), In) << c.BytesIn;
        EXPECT_EQ(image.pixelColor(x, plot.bottom()), Both) << c.BytesIn;  // out is 0: their common part
    }
}

TEST_F(FlowGraph, BarsShowTheCommonPartOfInAndOutInTheirOwnColour)
{
    Graph.SetEnableGrid(false);
    Graph.SetMeasurementUnit(muBits);
    const QRect plot = Graph.PlotArea();
    // One pixel per stored unit makes 80 units reach row b − 80.
    Graph.SetMaxValue(static_cast<std::uint64_t>(plot.height()));  // one stored unit per pixel
    Graph.AddSample(10, 15);                                       // 80 in, 120 out
    Graph.AddSample(15, 10);                                       // 120 in, 80 out
    const QImage image = Render();
    const int b = plot.bottom();
    // The newest sample is at the right edge, with 120 in over 80 out, so In shows above the
    // shared part; the sample before it has Out higher.
    for (int x : {plot.right(), plot.right() - 1}) {
        const QColor higher = x == plot.right() ? In : Out;
        EXPECT_EQ(image.pixelColor(x, b), Both);
        EXPECT_EQ(image.pixelColor(x, b - 80), Both);
        EXPECT_EQ(image.pixelColor(x, b - 81), higher);
        EXPECT_EQ(image.pixelColor(x, b - 120), higher);
        EXPECT_EQ(image.pixelColor(x, b - 121), Back);
    }
}

TEST_F(FlowGraph, NewestSampleStandsAtTheLeftWhenDrawnLeftToRight)
{
    Graph.SetLeftToRight(true);
    Graph.SetMaxValue(100);
    Graph.AddSample(100, 0);
    const QRect plot = Graph.PlotArea();
    EXPECT_GE(plot.left(), 0);
    // When drawn left to right the scale labels sit on the right, and the plot ends LabelWidth
    // plus two pixels before the control's edge.
    EXPECT_EQ(plot.right(), Graph.width() - Graph.LabelWidth() - 2);  // labels on the oldest side
    const QImage image = Render();
    // The one sample fills its column to the maximum, and the column next to it has no data.
    EXPECT_EQ(image.pixelColor(plot.left(), plot.bottom() - 5), In);
    EXPECT_EQ(image.pixelColor(plot.left() + 1, plot.bottom() - 5), Back);
}

TEST_F(FlowGraph, ColumnsAverageFixedGroupsSeparatedByAGap)
{
    Graph.SetLineType(ltColumns);
    Graph.SetEnableGrid(false);
    Graph.SetMeasurementUnit(muBits);
    const QRect plot = Graph.PlotArea();
    // With one stored unit per pixel, sample k of k bytes in bits is 8k rows tall.
    Graph.SetMaxValue(static_cast<std::uint64_t>(plot.height()));
    // Samples 1..12 (oldest first); groups of five from the first: 1-5,
    // 6-10, and 11-12 still filling. Sample k has k bytes (8k stored).
    for (std::uint64_t k = 1; k <= 12; ++k)
        Graph.AddSample(k, 0);
    // Scans up from the bottom row until background. A gap column is background already on the
    // bottom row, so it measures −1.
    auto columnHeight = [&](const QImage& image, int index) {
        const int x = plot.right() - index;
        int y = plot.bottom();
        while (y >= plot.top() && image.pixelColor(x, y) != Back)
            --y;
        return plot.bottom() - y - 1;  // rows above the bottom row; -1 for the gap
    };
    QImage image = Render();
    // Index 0 = sample 12: the filling group averages 11 and 12.
    EXPECT_EQ(columnHeight(image, 0), 8 * 23 / 2);
    EXPECT_EQ(columnHeight(image, 1), 8 * 23 / 2);
    EXPECT_EQ(columnHeight(image, 2), -1);  // sample 10, newest of 6-10: the gap
    for (int index = 3; index <= 6; ++index)
        EXPECT_EQ(columnHeight(image, index), 8 * 8) << index;  // mean of 6..10
    EXPECT_EQ(columnHeight(image, 7), -1);
    // Index 8 is sample 4, in group 1–5, whose mean is 3, giving 24 rows.
    EXPECT_EQ(columnHeight(image, 8), 8 * 3);

    // A new sample moves every column one pixel on; the groups keep their
    // samples and the gap stays with sample 10.
    Graph.AddSample(13, 0);
    image = Render();
    EXPECT_EQ(columnHeight(image, 0), 8 * 12);
    EXPECT_EQ(columnHeight(image, 3), -1);
    for (int index = 4; index <= 7; ++index)
        EXPECT_EQ(columnHeight(image, index), 8 * 8) << index;
}

TEST_F(FlowGraph, ANewSampleWhileInThePastKeepsTheOffsetAndTheViewMovesAlong)
{
    Graph.SetEnableGrid(false);
    // The offset notice is turned off so that no text covers the compared pixels.
    Graph.SetEnableDrawOffset(false);
    Graph.SetMaxValue(1000);
    for (std::uint64_t k = 0; k < 600; ++k)
        Graph.AddSample(k * 7 % 1000, k * 13 % 1000);
    Graph.StepBack(60);
    const QImage before = Render();
    // Adding while browsing the past keeps the offset, so the view moves with the newest sample.
    Graph.AddSample(999, 999);
    EXPECT_EQ(Graph.HistoryOffset(), 60);
    const QImage after = Render();
    const QRect plot = Graph.PlotArea();
    // Each pixel of the new render equals its right neighbour in the old one: the whole picture
    // moved one sample to the left.
    for (int x = plot.left() + 1; x <= plot.right(); ++x)
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            ASSERT_EQ(after.pixelColor(x - 1, y), before.pixelColor(x, y)) << x << "," << y;
}

// Controls squeezed below the size of their labels draw what fits.
TEST(FlowGraphSizes, TinyControlsDrawWithoutFault)
{
    // These sizes include a single pixel and sizes smaller than the labels, and every line type is
    // tried at each of them.
    for (const QSize size : {QSize(1, 1), QSize(20, 15), QSize(60, 40), QSize(40, 300)})
        for (const TLineType type : {ltBars, ltPolyLine, ltNumeric, ltColumns}) {
            THistogram graph;
            graph.resize(size);
            graph.SetLineType(type);
            graph.SetTimeStamp(true);
            graph.SetVertTickPeriod(5);
            graph.SetOverlaid(type == ltColumns);
            for (std::uint64_t k = 0; k < 30; ++k)
                graph.AddSample(k * 1000, 30000 - k * 1000);
            QImage image(size, QImage::Format_RGB32);
            graph.Render(image);
            const QImage bitmap = graph.GetBitmap();
            // The exported bitmap never grows taller than the control it came from.
            EXPECT_LE(bitmap.height(), size.height());
        }
}

TEST_F(FlowGraph, BackgroundIsThePictureElseTheGradientElseTheColour)
{
    Graph.SetEnableGrid(false);
    const QColor top(0, 0, 255);
    Graph.SetGradColor(top);
    Graph.SetEnableGradient(true);
    // The gradient runs from the grad colour at the top to the back colour at the bottom. Blue is
    // near 255 just inside the frame, near 0 at the bottom and about half way in the middle.
    QImage image = Render();
    EXPECT_GT(image.pixelColor(200, 1).blue(), 245);  // inside the frame
    EXPECT_LT(image.pixelColor(200, 198).blue(), 10);
    EXPECT_GT(image.pixelColor(200, 100).blue(), 100);
    EXPECT_LT(image.pixelColor(200, 100).blue(), 155);

    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    // A 2×2 picture stretched over the whole plot covers both a corner and the centre with its
    // colour.
    Graph.SetBackImage(picture);  // stretched over the whole plot, before the gradient
    image = Render();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(10, 200, 30));
    EXPECT_EQ(image.pixelColor(200, 150), QColor(10, 200, 30));

    // Clearing the picture and the gradient leaves the plain back colour.
    Graph.SetBackImage(QImage());
    Graph.SetEnableGradient(false);
    image = Render();
    EXPECT_EQ(image.pixelColor(200, 100), Back);
}

TEST_F(FlowGraph, BitmapIsThePlotWithoutTheLegendAndSavesAs32BitBmp)
{
    Graph.SetEnableAverages(true);
    for (std::uint64_t k = 0; k < 100; ++k)
        Graph.AddSample(k * 100, 5000);
    // The bitmap is full width but shorter than the control, because the enabled averages legend
    // is not part of it.
    const QImage bitmap = Graph.GetBitmap();
    EXPECT_EQ(bitmap.width(), 400);
    EXPECT_LT(bitmap.height(), 200);
    EXPECT_GT(bitmap.height(), 150);

    QTemporaryDir dir;
    const QString file = dir.filePath("graph.bmp");
    SaveGraphPicture(Graph, file);
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray header = raw.read(30);
    EXPECT_EQ(header.left(2), "BM");
    // In the BMP header, bytes 0–1 hold the "BM" signature and offset 28 holds the bits per pixel.
    EXPECT_EQ(static_cast<int>(header[28]), 32);  // bits per pixel
    const QImage loaded(file);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), bitmap.size());
    EXPECT_EQ(loaded.depth(), 32);
    // The saved file reads back pixel for pixel equal to GetBitmap.
    EXPECT_EQ(loaded.convertToFormat(QImage::Format_RGB32), bitmap);

    // Only the averages: there is no plot picture, and nothing is written.
    Graph.SetLineType(ltNumeric);
    EXPECT_THROW(SaveGraphPicture(Graph, dir.filePath("numeric.bmp")), std::runtime_error);
    EXPECT_FALSE(QFile::exists(dir.filePath("numeric.bmp")));
}

TEST(FlowGraphExport, SamplesAreWrittenOldestFirstWithTheLocalesSeparator)
{
    const QDate day(2026, 12, 13);
    // The in and out values are written as unsigned numbers, so the largest 32-bit value appears
    // as it is.
    const TTimedDataList samples = {
        {QDateTime(day, QTime(9, 5, 7)), 1500, 40},
        {QDateTime(day, QTime(9, 5, 8)), 0, 4294967295u},  // bytes, never a negative number
    };
    struct TCase {
        const char* Locale;
        const char* Text;
    };
    // The German locale gives a short date with a two-digit year and semicolons; British English
    // gives a four-digit year and commas. Every line ends in CR LF.
    const TCase cases[] = {
        {"de_DE", "13.12.26 09:05:07;1500;40\r\n13.12.26 09:05:08;0;4294967295\r\n"},
        {"en_GB", "13/12/2026 09:05:07,1500,40\r\n13/12/2026 09:05:08,0,4294967295\r\n"},
    };
    for (const TCase& c : cases) {
        const QLocale locale(QString::fromLatin1(c.Locale));
        EXPECT_EQ(SamplesAsText(samples, locale).toStdString(), c.Text) << c.Locale;
    }
    // The separator follows the locale: semicolon for French, comma for US English.
    EXPECT_EQ(ListSeparator(QLocale(QLocale::French, QLocale::France)), ";");
    EXPECT_EQ(ListSeparator(QLocale(QLocale::English, QLocale::UnitedStates)), ",");

    QTemporaryDir dir;
    const QString file = dir.filePath("samples.csv");
    SaveSamplesAsText(samples, file, QLocale("de_DE"));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines and the empty rest after the last CR LF
    EXPECT_EQ(lines[1], "13.12.26 09:05:08;0;4294967295\r");
    // An empty list gives empty text, without even a line ending.
    EXPECT_TRUE(SamplesAsText({}, QLocale("de_DE")).isEmpty());
}

// Writes beyond a small file size limit fail (EFBIG), whatever the user's
// privileges: a failed save must leave the previous file as it was.
TEST(FlowGraphExport, AFailedWriteLeavesThePreviousFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("samples.csv");
    // Seeds the target with known content, so the test can check that it survives the failed save.
    WriteFileReplacing(file, "previous\r\n");

    // 2000 rows are far more than the 4096-byte size limit set below, so the write must fail part
    // way.
    TTimedDataList many(2000, TTimedData{QDateTime(QDate(2026, 12, 13), QTime(9, 0)), 1, 2});
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes writes past the limit fail with EFBIG instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        SaveSamplesAsText(many, file, QLocale("de_DE"));
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    // The limit and handler are restored straight after the call, before any assertion that could
    // return early.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The error text names the failed action and the file.
    EXPECT_NE(message.find("Cannot save"), std::string::npos) << message;
    EXPECT_NE(message.find("samples.csv"), std::string::npos) << message;
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "previous\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"samples.csv"});  // no temporary left

    // A path in a directory that does not exist makes WriteFileReplacing throw.
    EXPECT_THROW(WriteFileReplacing(dir.filePath("missing/graph.bmp"), "x"), std::runtime_error);
}

}  // namespace
}  // namespace lagforge
