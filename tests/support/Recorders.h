#pragma once
// Recording stand-ins for the user interface: message boxes and the session
// view. Thread-safe: engine threads report through them.

#include "engine/ChartNotify.h"
#include "engine/MainThread.h"
#include "engine/Session.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lagforge::test {

class TRecordingMessages final : public IUserMessages {
public:
    void ShowError(const std::string& text) override;
    // Runs inside ShowError, before it returns: lets a test look at the
    // system's state while the box would be on screen.
    std::function<void(const std::string&)> OnShow;
    std::vector<std::string> Errors() const;
    // Waits until at least n errors have been shown; false on time-out.
    bool WaitForErrors(std::size_t n, int timeoutMs) const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FErrors;
};

class TRecordingView final : public ISessionView {
public:
    void StartStopEnabled(bool enabled) override { Events.push_back(enabled ? "action on" : "action off"); }
    void TimersEnabled(bool enabled) override { Events.push_back(enabled ? "timers on" : "timers off"); }
    void ClearCharts() override { Events.push_back("clear charts"); }
    void SessionRunning(bool running) override { Events.push_back(running ? "running" : "stopped"); }
    void SettingsApplied() override { ++SettingsAppliedCount; }

    std::vector<std::string> Events;
    int SettingsAppliedCount = 0;
};

// Records the effect notifications the engine posts.
class TRecordingChart final : public IEffectChartSink {
public:
    struct TPost {
        std::uint32_t Code;
        std::uint32_t WParam;
    };

    void PostEffect(std::uint32_t code, std::uint32_t wParam, std::int32_t lParam) noexcept override;
    std::vector<TPost> Posts() const;
    // One entry per packet that entered the impairment stage, holding the
    // effects posted for it: "L" lost, "C" corrupted, "D" duplicated,
    // "R" held for reordering, in posting order ("" for none).
    std::vector<std::string> Trace() const;
    // The delay posted with each packet that entered the impairment stage.
    std::vector<std::uint32_t> Delays() const;

private:
    mutable std::mutex FLock;
    std::vector<TPost> FPosts;
};

}  // namespace lagforge::test
