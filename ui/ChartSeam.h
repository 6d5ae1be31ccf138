#pragma once
// What the main window needs of the flow graph and the effect chart, and
// how it sets them up. The window holds them only through these interfaces.

#include "engine/ChartNotify.h"
#include "ui/TimedData.h"

#include <QString>
#include <cstdint>

class QMenu;
class QWidget;

namespace lagforge {

struct TGraphOptions {
    bool Bytes = false;          // unit Byte/s, else Bit/s
    int Type = 0;                // 0 bars, 1 polyline, 2 columns
    int LineStep = 3;            // pixels per sample of the polyline
    std::uint32_t MaxValue = 0;  // fixed top of the scale; 0 automatic
};

class IFlowGraph {
public:
    virtual ~IFlowGraph() = default;
    virtual QWidget* Widget() = 0;
    // One sample: bytes received and sent during the last second.
    virtual void AddSample(std::uint32_t bytesIn, std::uint32_t bytesOut) = 0;
    virtual void Clear() = 0;
    // Samples the view lies in the past.
    virtual int HistoryOffset() const = 0;
    virtual void StepBack(int samples) = 0;
    virtual void StepForward(int samples) = 0;
    virtual void SetOptions(const TGraphOptions& options) = 0;
    // Writes the graph's picture; throws with the user's message.
    virtual void SavePicture(const QString& fileName) = 0;
};

class IEffectChartView {
public:
    virtual ~IEffectChartView() = default;
    virtual QWidget* Widget() = 0;
    virtual void Clear() = 0;
    virtual void Redraw() = 0;
    // Where the engine posts its effect notifications; null for none.
    virtual IEffectChartSink* Sink() = 0;
};

// The session's samples as text (the graph's other export); throws with the
// user's message.
void WriteTimedDataText(const QString& fileName, const TTimedDataList& samples);

// The graph inside `parent` (which owns it) with `popup` as its context
// menu; the chart likewise.
IFlowGraph* CreateFlowGraph(QWidget* parent, QMenu* popup);
IEffectChartView* CreateEffectChart(QWidget* parent);

}  // namespace lagforge
