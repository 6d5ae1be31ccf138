#pragma once
// The main thread as engine threads see it: a place to run a call and wait
// for it (Synchronize), and the user's message boxes. Engine threads never
// touch the user interface themselves; they report through here.

#include "common/Event.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lagforge {

// The system's message boxes (caption "Lagforge"). Called on the main thread
// only; each call returns when the user has dismissed the box.
class IUserMessages {
public:
    virtual ~IUserMessages() = default;
    virtual void ShowError(const std::string& text) = 0;
};

class TMainThread {
public:
    enum class TMode {
        Queued,  // calls wait for the main thread to run them (the window's loop)
        Inline,  // calls run at once on the calling thread, one at a time (headless, tests)
    };

    // The constructing thread becomes the main thread.
    explicit TMainThread(IUserMessages& messages, TMode mode = TMode::Queued);

    IUserMessages& Messages() noexcept { return FMessages; }
    bool IsCurrent() const noexcept { return std::this_thread::get_id() == FThreadId; }

    // Runs fn on the main thread and returns when it has run. On the main
    // thread itself it runs at once.
    void Synchronize(const std::function<void()>& fn);

    // Shows an error box on the main thread and waits until it is closed.
    void ShowError(const std::string& text);

    // On the main thread: runs every queued call. The event loop calls this
    // when PendingEvent() is set; so does a main-thread wait for an engine
    // thread, so a thread that reports while being stopped cannot deadlock.
    void CheckSynchronize();
    TEvent& PendingEvent() noexcept { return FPending; }

private:
    struct TCall {
        const std::function<void()>* Fn;
        bool Done = false;
    };

    IUserMessages& FMessages;
    TMode FMode;
    std::thread::id FThreadId;
    TEvent FPending;
    std::mutex FLock;
    std::condition_variable FDone;
    std::deque<TCall*> FCalls;
    std::mutex FInlineLock;
};

}  // namespace lagforge
