// The window's two drawn controls on Qt's offscreen platform: one sampling
// tick of the flow graph (a new sample moves the full twelve-hour history,
// then the graph repaints) per line type at 1920 × 1080, and one repaint of
// the effect chart 1920 pixels wide with its whole history in use. Each
// paint is the widget's own paintEvent (QWidget::render): the off-screen
// picture, then its one copy, here to an image standing for the screen.

#include "ui/EffectChart.h"
#include "ui/FlowGraph.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <random>

namespace lagforge {
namespace {

// One QApplication for the whole run, on the offscreen platform unless the
// environment names another; never destroyed.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "lagforge_bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() != nullptr)
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

void GraphTick(benchmark::State& state)
{
    EnsureApplication();
    THistogram graph;
    graph.resize(1920, 1080);
    graph.SetBackColor(Qt::black);
    graph.SetFrameColor(QColor(192, 192, 192));
    graph.SetColorIn(QColor(255, 10, 10));
    graph.SetColorOut(QColor(128, 255, 0));
    graph.SetColorBoth(QColor(255, 150, 40));
    graph.SetTextColor(QColor(192, 192, 192));
    graph.SetVertTickPeriod(60);
    graph.SetOuterFrame(true);
    graph.SetAxisAtStart(true);
    graph.SetTimeStamp(true);
    graph.SetMeasurementUnit(muBits);
    graph.SetLineType(static_cast<TLineType>(state.range(0)));
    graph.SetLineStep(graph.LineType() == ltPolyLine ? 3 : 5);
    // Traffic: a steady download of about 2 Mbit/s with 8 % noise and its
    // acknowledgements; or, as the polyline's worst case, white noise over
    // two thirds of the scale, where every segment spans hundreds of rows.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 1);
    std::uniform_int_distribution<std::uint64_t> uniform(100000, 300000);
    const bool whiteNoise = state.range(2) != 0;
    auto sample = [&] {
        const std::uint64_t in = whiteNoise
                                     ? uniform(random)
                                     : static_cast<std::uint64_t>(std::max(250000 * (1 + 0.08 * noise(random)), 0.0));
        graph.AddSample(in, in / 25 + 3000);
    };
    for (int i = 0; i < THistogram::HistorySize; ++i)
        sample();
    QImage screen(graph.size(), QImage::Format_RGB32);
    graph.render(&screen);
    const bool widgetPath = state.range(1) != 0;
    for (auto _ : state) {
        sample();
        if (widgetPath)
            graph.render(&screen);
        else
            graph.Render(screen);
    }
}
BENCHMARK(GraphTick)
    ->ArgsProduct({{ltBars, ltPolyLine, ltColumns, ltNumeric}, {0, 1}, {0}})
    ->Args({ltPolyLine, 0, 1})
    ->Args({ltBars, 0, 1})
    ->ArgNames({"lineType", "widget", "whiteNoise"})
    ->Unit(benchmark::kMillisecond);

void EffectChartPaint(benchmark::State& state)
{
    EnsureApplication();
    TEffectChart chart;
    chart.resize(1920, 96);
    std::mt19937 random(5);
    std::uniform_int_distribution<std::uint32_t> delay(20, 120);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int packet = 0; packet < TEffectChart::HistorySize; ++packet) {
        chart.PostEffect(ChartPacketEntered, delay(random), 0);
        for (std::uint32_t code : {ChartLost, ChartDuplicated, ChartReordered, ChartCorrupted})
            if (percent(random) < 5)
                chart.PostEffect(code, 0, 0);
    }
    chart.Drain();
    QImage screen(chart.size(), QImage::Format_RGB32);
    chart.render(&screen);
    for (auto _ : state)
        chart.render(&screen);
}
BENCHMARK(EffectChartPaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lagforge
