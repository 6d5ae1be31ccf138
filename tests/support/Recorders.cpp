/*
 * Records errors and chart posts under a mutex, so engine threads can report while the test thread
 * reads copies of what was recorded. After the run, the posts are regrouped per packet.
 */
#include "tests/support/Recorders.h"

#include <chrono>

namespace lagforge::test {

void TRecordingMessages::ShowError(const std::string& text)
{
    // The callback runs before the error is recorded and outside the lock, so it may call Errors()
    // without deadlocking, and it sees only the earlier errors.
    if (OnShow)
        OnShow(text);
    {
        std::lock_guard guard(FLock);
        FErrors.push_back(text);
    }
    FChanged.notify_all();
}

std::vector<std::string> TRecordingMessages::Errors() const
{
    std::lock_guard guard(FLock);
    return FErrors;
}

bool TRecordingMessages::WaitForErrors(std::size_t n, int timeoutMs) const
{
    std::unique_lock lock(FLock);
    // The predicate covers spurious wake-ups and returns true at once when n errors are already
    // recorded.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FErrors.size() >= n; });
}

void TRecordingChart::PostEffect(std::uint32_t code, std::uint32_t wParam, std::int32_t) noexcept
{
    std::lock_guard guard(FLock);
    FPosts.push_back({code, wParam});
}

std::vector<TRecordingChart::TPost> TRecordingChart::Posts() const
{
    std::lock_guard guard(FLock);
    return FPosts;
}

std::vector<std::string> TRecordingChart::Trace() const
{
    std::vector<std::string> trace;
    for (const TPost& post : Posts()) {
        // Each entered packet opens a new entry and the effects that follow attach to it, so
        // Entered, L, Entered, D, R gives {"L", "DR"}.
        if (post.Code == ChartPacketEntered) {
            trace.emplace_back();
            continue;
        }
        if (trace.empty())
            trace.emplace_back("?");
        switch (post.Code) {
        case ChartLost: trace.back() += "L"; break;
        case ChartCorrupted: trace.back() += "C"; break;
        case ChartDuplicated: trace.back() += "D"; break;
        case ChartReordered: trace.back() += "R"; break;
        default: trace.back() += "?"; break;
        }
    }
    return trace;
}

std::vector<std::uint32_t> TRecordingChart::Delays() const
{
    std::vector<std::uint32_t> delays;
    for (const TPost& post : Posts())
        if (post.Code == ChartPacketEntered)
            delays.push_back(post.WParam);
    return delays;
}

}  // namespace lagforge::test
