/*
 * Adapts the histogram and effect chart widgets to the IFlowGraph and IEffectChartView interfaces
 * and provides factories that create them. Each adapter derives from both its widget and its
 * interface, and the interface methods forward to the widget. Widget() returns the object itself,
 * so a caller holding only the interface can still place it in a layout.
 */
#include "ui/ChartSeam.h"

#include "ui/EffectChart.h"
#include "ui/FlowGraph.h"
#include "ui/FlowGraphExport.h"

#include <QMenu>

namespace lagforge {

namespace {

// The flow graph as the main window sets it up: black plot, silver frame
// and texts, the newest sample, the value labels and the latest time at the
// right edge, a time tick every minute.
class TFlowGraphView final : public THistogram, public IFlowGraph {
public:
    TFlowGraphView(QWidget* parent, QMenu* popup) : THistogram(parent), FPopup(popup)
    {
        setObjectName("Graph");
        SetFramedGraph(true);
        SetFrameColor(QColor(192, 192, 192));
        SetBackColor(Qt::black);
        SetColorIn(QColor(255, 10, 10));
        SetColorOut(QColor(128, 255, 0));
        SetColorBoth(QColor(255, 150, 40));
        SetTextColor(QColor(192, 192, 192));
        SetVertTickPeriod(60);
        SetOuterFrame(true);
        SetMaxMeanSamples(5);
        SetAxisAtStart(true);
        SetTimeStamp(true);
        SetLeftToRight(false);
        setContextMenuPolicy(Qt::CustomContextMenu);
        // The popup menu is optional: with a null menu, a right click shows nothing.
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            if (FPopup)
                FPopup->popup(mapToGlobal(at));
        });
    }

    QWidget* Widget() override { return this; }
    void AddSample(std::uint32_t bytesIn, std::uint32_t bytesOut) override { THistogram::AddSample(bytesIn, bytesOut); }
    void Clear() override { THistogram::Clear(); }
    int HistoryOffset() const override { return THistogram::HistoryOffset(); }
    void StepBack(int samples) override { THistogram::StepBack(samples); }
    void StepForward(int samples) override { THistogram::StepForward(samples); }
    void SetOptions(const TGraphOptions& options) override
    {
        const TMeasurementUnit unit = options.Bytes ? muBytes : muBits;
        // A change of unit clears the samples; the same unit keeps them.
        if (unit != MeasurementUnit())
            SetMeasurementUnit(unit);
        // Type 1 draws a polyline, 2 draws columns, and any other value draws bars. A LineStep of
        // 0 or less keeps the current step.
        SetLineType(options.Type == 1 ? ltPolyLine : options.Type == 2 ? ltColumns : ltBars);
        if (options.LineStep > 0)
            SetLineStep(options.LineStep);
        SetMaxValue(options.MaxValue);
    }
    void SavePicture(const QString& fileName) override { SaveGraphPicture(*this, fileName); }

private:
    QMenu* FPopup;
};

class TEffectChartView final : public TEffectChart, public IEffectChartView {
public:
    explicit TEffectChartView(QWidget* parent) : TEffectChart(parent) { setObjectName("EffectChart"); }
    QWidget* Widget() override { return this; }
    void Clear() override { TEffectChart::Clear(); }
    void Redraw() override
    {
        // Drain() runs before update(), so the repaint that update() schedules comes after it.
        Drain();
        update();
    }
    // The chart itself is the sink, so data fed to the sink lands in this same widget.
    IEffectChartSink* Sink() override { return this; }
};

}  // namespace

void WriteTimedDataText(const QString& fileName, const TTimedDataList& samples)
{
    // The argument order is swapped relative to SaveSamplesAsText, which takes the samples first.
    SaveSamplesAsText(samples, fileName);
}

IFlowGraph* CreateFlowGraph(QWidget* parent, QMenu* popup)
{
    return new TFlowGraphView(parent, popup);
}

IEffectChartView* CreateEffectChart(QWidget* parent)
{
    return new TEffectChartView(parent);
}

}  // namespace lagforge
