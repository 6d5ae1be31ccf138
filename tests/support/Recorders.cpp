#include "tests/support/Recorders.h"

#include <chrono>

namespace lagforge::test {

void TRecordingMessages::ShowError(const std::string& text)
{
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
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FErrors.size() >= n; });
}

}  // namespace lagforge::test
