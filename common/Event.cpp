#include "common/Event.h"

#include "common/Errors.h"

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace lagforge {

TEvent::TEvent() noexcept : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TEvent::~TEvent()
{
    if (FFd >= 0)
        ::close(FFd);
}

void TEvent::Set() noexcept
{
    // Only the transition clear -> set touches the kernel. A setter that finds
    // the flag already set relies on the waiter resetting the flag only after
    // it consumed the count, and looking at shared state only after that.
    if (FFd < 0 || FSignaled.exchange(true, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FFd, &one, sizeof one);
}

bool TEvent::Consume() noexcept
{
    std::uint64_t count = 0;
    if (FFd < 0 || ::read(FFd, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return false;
    FSignaled.store(false, std::memory_order_seq_cst);
    return true;
}

void TEvent::Reset() noexcept
{
    Consume();
}

bool TEvent::TryWait() noexcept
{
    return Consume();
}

TWaitableTimer::TWaitableTimer() noexcept
    : FFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
}

TWaitableTimer::~TWaitableTimer()
{
    if (FFd >= 0)
        ::close(FFd);
}

namespace {
timespec MsToTimespec(std::uint32_t ms)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    return ts;
}
}  // namespace

bool TWaitableTimer::Set(std::uint32_t dueMs, std::uint32_t periodMs) noexcept
{
    if (FFd < 0) {
        errno = EBADF;
        return false;
    }
    itimerspec spec{};
    spec.it_interval = MsToTimespec(periodMs);
    // An all-zero it_value disarms the timer: "at once" is one nanosecond.
    spec.it_value = dueMs == 0 ? timespec{0, 1} : MsToTimespec(dueMs);
    return ::timerfd_settime(FFd, 0, &spec, nullptr) == 0;
}

bool TWaitableTimer::Cancel() noexcept
{
    if (FFd < 0) {
        errno = EBADF;
        return false;
    }
    itimerspec spec{};
    return ::timerfd_settime(FFd, 0, &spec, nullptr) == 0;
}

bool TWaitableTimer::Consume() noexcept
{
    std::uint64_t expirations = 0;
    if (FFd < 0 || ::read(FFd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        return false;
    FExpirations = expirations;
    return true;
}

std::shared_ptr<TEvent> CreateNamedEvent(const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, std::weak_ptr<TEvent>> events;
    std::lock_guard guard(lock);
    std::weak_ptr<TEvent>& slot = events[name];
    if (auto existing = slot.lock())
        return existing;
    auto created = std::make_shared<TEvent>();
    if (!created->Valid())
        return nullptr;
    slot = created;
    return created;
}

TWaitResult WaitForTwo(TWaitable& first, TWaitable& second, int timeoutMs)
{
    for (;;) {
        pollfd fds[2] = {{first.WaitFd(), POLLIN, 0}, {second.WaitFd(), POLLIN, 0}};
        if (fds[0].fd < 0 || fds[1].fd < 0)
            RaiseLastOSError(EBADF);
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        if (n == 0)
            return TWaitResult::Timeout;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) || (fds[1].revents & (POLLERR | POLLNVAL)))
            RaiseLastOSError(EBADF);
        if ((fds[0].revents & POLLIN) && first.Consume())
            return TWaitResult::First;
        if ((fds[1].revents & POLLIN) && second.Consume())
            return TWaitResult::Second;
        // Another waiter consumed the object between poll and read: wait again.
    }
}

bool WaitForOne(TWaitable& object, int timeoutMs)
{
    for (;;) {
        pollfd fd{object.WaitFd(), POLLIN, 0};
        if (fd.fd < 0)
            RaiseLastOSError(EBADF);
        const int n = ::poll(&fd, 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        if (n == 0)
            return false;
        if (fd.revents & (POLLERR | POLLNVAL))
            RaiseLastOSError(EBADF);
        if (object.Consume())
            return true;
    }
}

}  // namespace lagforge
