/*
 * Lets other threads run callbacks on the main thread: Synchronize queues a pointer to a call held
 * on its own stack, sets the pending event and blocks until CheckSynchronize, on the main thread,
 * has run it.
 */
#include "engine/MainThread.h"

namespace lagforge {

TMainThread::TMainThread(IUserMessages& messages, TMode mode)
    : FMessages(messages), FMode(mode), FThreadId(std::this_thread::get_id())
{
}

void TMainThread::Synchronize(const std::function<void()>& fn)
{
    if (IsCurrent()) {
        fn();
        return;
    }
    if (FMode == TMode::Inline) {
        std::lock_guard guard(FInlineLock);
        fn();
        return;
    }
    TCall call{&fn};
    std::unique_lock lock(FLock);
    FCalls.push_back(&call);
    FPending.Set();
    // The call must stay on this stack until Done, which is set under FLock so this predicate
    // cannot miss it.
    FDone.wait(lock, [&] { return call.Done; });
}

void TMainThread::ShowError(const std::string& text)
{
    Synchronize([&] { FMessages.ShowError(text); });
}

void TMainThread::CheckSynchronize()
{
    for (;;) {
        TCall* call;
        {
            std::lock_guard lock(FLock);
            if (FCalls.empty())
                return;
            call = FCalls.front();
            FCalls.pop_front();
        }
        (*call->Fn)();
        {
            std::lock_guard lock(FLock);
            call->Done = true;
        }
        FDone.notify_all();
    }
}

}  // namespace lagforge
