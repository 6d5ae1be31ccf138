#pragma once
// Kernel-waitable synchronisation objects: an auto-reset event (eventfd) and a
// periodic millisecond timer (timerfd), and a wait on two of them at once.
// A thread's work object and its stop event are always waited on together.

#include "common/Fd.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace lagforge {

// Something a thread can wait on. Consume() is called once the wait has
// chosen the object; it resets it (auto-reset semantics). It returns false
// when another waiter got there first and nothing was consumed.
class TWaitable {
public:
    virtual ~TWaitable() = default;
    virtual int WaitFd() const noexcept = 0;
    virtual bool Consume() noexcept = 0;
    // A second descriptor whose readiness also counts as the object being
    // set, or -1 (see TEvent::LinkSource).
    virtual int SourceFd() const noexcept { return -1; }
};

// Auto-reset event, initially clear. A successful wait resets it; setting an
// event that is already set does nothing. Set() is cheap when the event is
// already pending (no system call), so producers may call it per item.
class TEvent final : public TWaitable {
public:
    TEvent() noexcept;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    // False when the kernel object could not be created; Set and waits on an
    // invalid event do nothing and fail respectively.
    bool Valid() const noexcept { return FFd.Valid(); }

    void Set() noexcept;

    // Makes the event count as set while `fd` is readable, so that the
    // kernel itself ends a wait on it (a packet driver links the descriptor
    // that becomes readable while packets wait). Level-triggered: the wait
    // ends as long as the reason lasts; the waiter removes the reason. -1
    // unlinks. The descriptor must stay open while linked. A waiter already
    // blocked sees a change only when its wait ends.
    void LinkSource(int fd) noexcept { FSource.store(fd, std::memory_order_release); }

    int WaitFd() const noexcept override { return FFd.Get(); }
    bool Consume() noexcept override;
    int SourceFd() const noexcept override { return FSource.load(std::memory_order_acquire); }

private:
    TFd FFd;
    std::atomic<bool> FSignaled{false};
    std::atomic<int> FSource{-1};
};

// Periodic timer on the monotonic clock. Fires first after dueMs (0: at once),
// then every periodMs (0: once). Each wait that chooses it consumes every
// expiry that has accumulated.
class TWaitableTimer final : public TWaitable {
public:
    TWaitableTimer() noexcept;
    TWaitableTimer(const TWaitableTimer&) = delete;
    TWaitableTimer& operator=(const TWaitableTimer&) = delete;

    bool Valid() const noexcept { return FFd.Valid(); }
    // False on failure, with errno set.
    bool Set(std::uint32_t dueMs, std::uint32_t periodMs) noexcept;
    // Fires once, dueNs from now (0: at once).
    bool SetOnceNs(std::uint64_t dueNs) noexcept;
    bool Cancel() noexcept;

    int WaitFd() const noexcept override { return FFd.Get(); }
    bool Consume() noexcept override;
    // Periods that had elapsed at the last successful Consume (at least 1):
    // more than one when the waiting thread fell behind.
    std::uint64_t Expirations() const noexcept { return FExpirations; }

private:
    bool SetNs(std::uint64_t dueNs, std::uint64_t periodNs) noexcept;

    TFd FFd;
    std::uint64_t FExpirations = 0;
};

// Process-wide named auto-reset events: the first caller for a name creates
// the event, later callers get the same one while anybody holds it. Null when
// the kernel object cannot be created.
std::shared_ptr<TEvent> CreateNamedEvent(const std::string& name);

// Result of a wait on two objects.
enum class TWaitResult { First, Second, Timeout };

// Waits until either object is set (or its linked source is readable), then
// consumes the one that ended the wait (the first one when both are set).
// timeoutMs < 0 waits without time-out.
// A failed wait throws EOSError with the system's error text.
TWaitResult WaitForTwo(TWaitable& first, TWaitable& second, int timeoutMs = -1);

// Waits for a single object; true when it was set within the time-out.
bool WaitForOne(TWaitable& object, int timeoutMs);

}  // namespace lagforge
