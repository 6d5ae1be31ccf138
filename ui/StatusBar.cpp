/*
 * Draws a row of fixed panels and lights each in orange when its condition holds. The conditions
 * come from a callback that every repaint calls, and the result is kept in FShown.
 * ReadStatusConditions builds that array from engine state, copying under the engine's two locks
 * in turn. Panel geometry is found by adding widths from the left with a 2-pixel gap between
 * panels. The last panel stretches to fill the rest of the widget and is never coloured or
 * labelled.
 */
#include "ui/StatusBar.h"

#include "engine/Engine.h"

#include <QPainter>
#include <QStyleOption>
#include <mutex>

namespace lagforge {

namespace {

struct TPanel {
    const char* Text;
    // With a label 70 pixels wide, 70 + 14 = 84 beats the 72 given for "Speed Limit", so that
    // panel is drawn 84 pixels wide.
    int Width;  // at least, in pixels; wider when the font needs it
};

constexpr TPanel Panels[StatusPanelCount] = {
    {"Filter", 56},     {"Speed Limit", 72}, {"Latency", 56},       {"Packet Loss", 64}, {"Duplication", 64},
    {"Reordering", 64}, {"Corruption", 64},  {"Port Blocking", 80}, {"Capture", 56},     {"", 160},
};

const QColor ActiveColour(255, 165, 0);

}  // namespace

TStatusConditions ReadStatusConditions(TEmulationEngine& engine, bool captureChecked)
{
    TStatusConditions c{};
    {
        std::lock_guard lock(engine.ShaperLock);
        // The speed panel lights if either direction has a nonzero rate, so a limit on only one
        // side still counts.
        c[1] = engine.Counters.RateIn != 0 || engine.Counters.RateOut != 0;
    }
    {
        std::lock_guard lock(engine.SettingsLock);
        c[0] = engine.Filter.Scope != fsEverything;
        c[2] = engine.Settings.LatencyEnabled;
        c[3] = engine.Settings.LossEnabled;
        c[4] = engine.Settings.DuplicationEnabled;
        c[5] = engine.Settings.ReorderingEnabled;
        c[6] = engine.Settings.CorruptionEnabled;
        c[7] = engine.PortBlocking.Enabled;
    }
    // The capture check box comes from the caller rather than the engine, so it is set outside
    // both locks.
    c[CapturePanel] = captureChecked;
    return c;
}

TStatusPanels::TStatusPanels(QWidget* parent, std::function<TStatusConditions()> conditions)
    : QWidget(parent), FConditions(std::move(conditions))
{
    setObjectName("StatusBar");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

const char* TStatusPanels::PanelText(int panel) noexcept
{
    return panel >= 0 && panel < StatusPanelCount ? Panels[panel].Text : "";
}

int TStatusPanels::PanelWidth(int panel) const
{
    const int text = fontMetrics().horizontalAdvance(QString::fromLatin1(Panels[panel].Text)) + 14;
    return std::max(Panels[panel].Width, text);
}

QRect TStatusPanels::PanelRect(int panel) const
{
    int x = 0;
    for (int i = 0; i < panel; ++i)
        x += PanelWidth(i) + 2;
    // With no widening by the font, panel 2 starts at 56+2+72+2 = 132. The last panel takes
    // whatever width is left but never drops below its own width.
    const int w = panel == StatusPanelCount - 1 ? std::max(width() - x, PanelWidth(panel)) : PanelWidth(panel);
    return QRect(x, 1, w, height() - 2);
}

QSize TStatusPanels::sizeHint() const
{
    int w = 0;
    for (int i = 0; i < StatusPanelCount; ++i)
        w += PanelWidth(i) + 2;
    return QSize(w, fontMetrics().height() + 8);
}

QSize TStatusPanels::minimumSizeHint() const
{
    // Only the drawn panels are added in full; the last panel counts for just 24 pixels here.
    int w = 24;
    for (int i = 0; i < DrawnPanelCount; ++i)
        w += PanelWidth(i) + 2;
    return QSize(w, fontMetrics().height() + 8);
}

void TStatusPanels::paintEvent(QPaintEvent*)
{
    // Without a callback, FShown keeps the values of the last repaint, which start as all false.
    if (FConditions)
        FShown = FConditions();
    QPainter p(this);
    for (int i = 0; i < StatusPanelCount; ++i) {
        const QRect r = PanelRect(i);
        // FShown holds only DrawnPanelCount entries, so the plain last panel is excluded before
        // indexing.
        const bool active = i < DrawnPanelCount && FShown[i];
        p.fillRect(r, active ? ActiveColour : palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::Mid));
        // Shrinking by one pixel keeps the outline inside r, because drawRect draws one pixel past
        // the width and height.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        if (i < DrawnPanelCount) {
            // Black on orange reads in either palette.
            p.setPen(active ? QColor(Qt::black) : palette().color(QPalette::WindowText));
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QString::fromLatin1(Panels[i].Text));
        }
    }
}

}  // namespace lagforge
