// Pictures of the two drawn controls for reviewers, in the main window's
// colours, at 100 % and 200 % scaling: build/ui-pictures/*.png.

#include "ui/EffectChart.h"
#include "ui/FlowGraph.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <cmath>
#include <random>

namespace lagforge {
namespace {

QString PictureFile(const QString& name)
{
    QDir().mkpath(QStringLiteral(LAGFORGE_UI_PICTURES));
    return QStringLiteral(LAGFORGE_UI_PICTURES "/") + name + QStringLiteral(".png");
}

// Ten minutes of a download over a 2 Mbit/s link with a slow start, a
// stall and a burst of uploads; the acknowledgements flow back.
void FeedTenMinutes(THistogram& graph)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    for (int second = 0; second < 600; ++second) {
        double in = 250000 * std::min(1.0, second / 40.0) * (1 + 0.08 * noise(random));
        if (second >= 300 && second < 340)
            in *= 0.1;  // a stall
        double out = in * 0.04 + 3000 + 600 * noise(random);
        if (second >= 420 && second < 480)
            out += 300000 + 20000 * noise(random);  // an upload, more than comes in
        graph.AddSample(static_cast<std::uint64_t>(std::max(in, 0.0)), static_cast<std::uint64_t>(std::max(out, 0.0)));
    }
}

// The main window's graph: framed, black, the labels and the newest sample
// on the right, a tick per minute with its time stamp.
void StyleLikeTheWindow(THistogram& graph)
{
    graph.SetFramedGraph(true);
    graph.SetFrameColor(QColor(192, 192, 192));
    graph.SetBackColor(Qt::black);
    graph.SetColorIn(QColor(255, 10, 10));
    graph.SetColorOut(QColor(128, 255, 0));
    graph.SetColorBoth(QColor(255, 150, 40));
    graph.SetTextColor(QColor(192, 192, 192));
    graph.SetVertTickPeriod(60);
    graph.SetOuterFrame(true);
    graph.SetMaxMeanSamples(5);
    graph.SetAxisAtStart(true);
    graph.SetTimeStamp(true);
    graph.SetMeasurementUnit(muBits);
    graph.SetWallClock([] { return QDateTime(QDate(2026, 12, 13), QTime(14, 37, 12)); });
}

void Save(const QImage& image, const QString& name)
{
    ASSERT_TRUE(image.save(PictureFile(name))) << name.toStdString();
}

QImage Draw(THistogram& graph, qreal scale)
{
    QImage image(graph.size() * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    graph.Render(image);
    return image;
}

QImage Draw(TEffectChart& chart, qreal scale)
{
    QImage image(chart.size() * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    chart.Render(image);
    return image;
}

TEST(Pictures, FlowGraphInEachLineType)
{
    struct TView {
        const char* Name;
        TLineType Type;
        int LineStep;
        bool Logarithmic;
        bool Overlaid;
        int Offset;
    };
    const TView views[] = {
        {"flow-graph-bars", ltBars, 5, false, false, 0},
        {"flow-graph-polyline", ltPolyLine, 3, false, false, 0},
        {"flow-graph-columns", ltColumns, 5, false, false, 0},
        {"flow-graph-numeric", ltNumeric, 5, false, false, 0},
        {"flow-graph-bars-logarithmic-overlaid-legend", ltBars, 5, true, true, 0},
        {"flow-graph-bars-one-minute-back", ltBars, 5, false, false, 60},
    };
    for (const TView& view : views) {
        THistogram graph;
        graph.resize(600, 220);
        StyleLikeTheWindow(graph);
        FeedTenMinutes(graph);
        graph.SetLineType(view.Type);
        graph.SetLineStep(view.LineStep);
        graph.SetLogarithmic(view.Logarithmic);
        graph.SetOverlaid(view.Overlaid);
        graph.StepBack(view.Offset);
        for (qreal scale : {1.0, 2.0})
            Save(Draw(graph, scale), QString::fromLatin1(view.Name) + (scale == 1 ? "" : "-200"));
    }
}

TEST(Pictures, EffectChartWithEveryEffectInView)
{
    TEffectChart chart;
    chart.resize(600, 96);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> percent(0, 99);
    std::normal_distribution<double> jitter(0, 6);
    for (int packet = 0; packet < 700; ++packet) {
        // 40 ms of latency with jitter, a burst of delay in the middle.
        double delay = 40 + jitter(random) + (packet > 300 && packet < 360 ? 60 : 0);
        chart.PostEffect(ChartPacketEntered, static_cast<std::uint32_t>(std::max(delay, 0.0)), 0);
        if (percent(random) < 3)
            chart.PostEffect(ChartLost, 0, 0);
        if (percent(random) < 2)
            chart.PostEffect(ChartDuplicated, 0, 0);
        if (percent(random) < 4)
            chart.PostEffect(ChartReordered, 0, 0);
        if (percent(random) < 2)
            chart.PostEffect(ChartCorrupted, 0, 0);
    }
    chart.Drain();
    Save(Draw(chart, 1), "effect-chart");
    Save(Draw(chart, 2), "effect-chart-200");
}

}  // namespace
}  // namespace lagforge
