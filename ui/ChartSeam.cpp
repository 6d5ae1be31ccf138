#include "ui/ChartSeam.h"

#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <deque>

namespace lagforge {

namespace {

// Stand-in graph: the newest samples at the right edge, incoming and
// outgoing as two lines over a black plot.
class TSimpleGraph final : public QWidget, public IFlowGraph {
public:
    TSimpleGraph(QWidget* parent, QMenu* popup) : QWidget(parent), FPopup(popup)
    {
        setObjectName("Graph");
        setMinimumHeight(60);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            if (FPopup)
                FPopup->popup(mapToGlobal(at));
        });
    }

    QWidget* Widget() override { return this; }
    void AddSample(std::uint32_t bytesIn, std::uint32_t bytesOut) override
    {
        FSamples.push_front({static_cast<double>(bytesIn), static_cast<double>(bytesOut)});
        if (FSamples.size() > MaxSamples)
            FSamples.pop_back();
        update();
    }
    void Clear() override
    {
        FSamples.clear();
        FOffset = 0;
        update();
    }
    int HistoryOffset() const override { return FOffset; }
    void StepBack(int samples) override
    {
        FOffset = std::min(FOffset + samples, MaxOffset);
        update();
    }
    void StepForward(int samples) override
    {
        FOffset = std::max(FOffset - samples, 0);
        update();
    }
    void SetOptions(const TGraphOptions& options) override
    {
        FOptions = options;
        update();
    }
    bool SavePicture(const QString& fileName) override { return grab().save(fileName, "BMP"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect plot = rect().adjusted(0, 0, -1, -1);
        p.fillRect(rect(), Qt::black);
        p.setPen(QColor(192, 192, 192));
        p.drawRect(plot);
        const int step = FOptions.Type == 1 ? std::max(FOptions.LineStep, 1) : 1;
        const double scaleUnit = FOptions.Bytes ? 1.0 : 8.0;
        double top = FOptions.MaxValue;
        if (top == 0) {
            for (std::size_t i = FOffset; i < FSamples.size() && static_cast<int>(i - FOffset) * step < width(); ++i)
                top = std::max({top, FSamples[i].In * scaleUnit, FSamples[i].Out * scaleUnit});
        }
        // Grid: a dashed line per minute back from the newest sample.
        p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
        for (int x = plot.right() - 60 * step; x > plot.left(); x -= 60 * step)
            p.drawLine(x, plot.top() + 1, x, plot.bottom() - 1);
        if (top <= 0 || FSamples.size() <= static_cast<std::size_t>(FOffset))
            return;
        p.setRenderHint(QPainter::Antialiasing);
        const double h = plot.height() - 2;
        for (int series = 0; series < 2; ++series) {
            QPainterPath path;
            bool first = true;
            for (std::size_t i = FOffset; i < FSamples.size(); ++i) {
                const double x = plot.right() - 1 - static_cast<double>(i - FOffset) * step;
                if (x < plot.left())
                    break;
                const double v = (series == 0 ? FSamples[i].In : FSamples[i].Out) * scaleUnit;
                const double y = plot.bottom() - 1 - std::min(v / top, 1.0) * h;
                if (first)
                    path.moveTo(x, y);
                else
                    path.lineTo(x, y);
                first = false;
            }
            p.setPen(QPen(series == 0 ? QColor(255, 10, 10) : QColor(128, 255, 0), 1.5));
            p.drawPath(path);
        }
    }

private:
    struct TSample {
        double In;
        double Out;
    };
    static constexpr std::size_t MaxSamples = 43200;
    static constexpr int MaxOffset = 39600;
    QMenu* FPopup;
    std::deque<TSample> FSamples;
    int FOffset = 0;
    TGraphOptions FOptions;
};

// Stand-in effect chart: an empty dark strip.
class TEmptyChart final : public QWidget, public IEffectChartView {
public:
    explicit TEmptyChart(QWidget* parent) : QWidget(parent) { setObjectName("EffectChart"); }
    QWidget* Widget() override { return this; }
    void Clear() override { update(); }
    void Redraw() override { update(); }
    IEffectChartSink* Sink() override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(20, 20, 20));
        p.setPen(QColor(192, 192, 192));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

bool WriteTimedDataText(const QString& fileName, const TTimedDataList& samples)
{
    const QLocale locale;
    const QString separator = locale.decimalPoint() == QLatin1String(",") ? ";" : ",";
    QString text;
    for (const TTimedData& sample : samples)
        text += locale.toString(sample.Time, QLocale::ShortFormat) + separator +
                QString::number(static_cast<std::int32_t>(sample.BytesIn)) + separator +
                QString::number(static_cast<std::int32_t>(sample.BytesOut)) + "\r\n";
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toLocal8Bit();
    return file.write(bytes) == bytes.size();
}

IFlowGraph* CreateFlowGraph(QWidget* parent, QMenu* popup)
{
    return new TSimpleGraph(parent, popup);
}

IEffectChartView* CreateEffectChart(QWidget* parent)
{
    return new TEmptyChart(parent);
}

}  // namespace lagforge
