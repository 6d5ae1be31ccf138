#pragma once
// The status bar: one panel per effect, orange while the effect is in force,
// and a last plain panel.

#include <QWidget>
#include <array>
#include <functional>

namespace lagforge {

class TEmulationEngine;

inline constexpr int StatusPanelCount = 10;
inline constexpr int DrawnPanelCount = 9;
// Panel 8: the capture check box, not an engine setting.
inline constexpr int CapturePanel = 8;

using TStatusConditions = std::array<bool, DrawnPanelCount>;

// Which panels are orange: 0 the filter selects traffic, 1 a speed limit is
// set, 2..7 the effect (and port blocking) is on in the engine, 8 capture is
// checked. The speed limits are read under ShaperLock, the rest under
// SettingsLock, each held only for its copy.
TStatusConditions ReadStatusConditions(TEmulationEngine& engine, bool captureChecked);

class TStatusPanels final : public QWidget {
public:
    // conditions is asked on every repaint.
    TStatusPanels(QWidget* parent, std::function<TStatusConditions()> conditions);

    static const char* PanelText(int panel) noexcept;
    // What the last repaint showed.
    const TStatusConditions& Shown() const noexcept { return FShown; }
    // The panel's rectangle in this widget.
    QRect PanelRect(int panel) const;

    QSize sizeHint() const override;
    // The drawn panels whole; the last, plain one may shrink.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int PanelWidth(int panel) const;

    std::function<TStatusConditions()> FConditions;
    TStatusConditions FShown{};
};

}  // namespace lagforge
