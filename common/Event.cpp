#include "common/Event.h"

#include "common/Errors.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

namespace lagforge {

TEvent::TEvent() noexcept : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TEvent::Set() noexcept
{
    // Only the transition clear -> set touches the kernel. A setter that finds
    // the flag already set relies on the waiter resetting the flag only after
    // it consumed the count, and looking at shared state only after that.
    if (!FFd.Valid() || FSignaled.exchange(true, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FFd.Get(), &one, sizeof one);
}

bool TEvent::Consume() noexcept
{
    std::uint64_t count = 0;
    if (!FFd.Valid() || ::read(FFd.Get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return false;
    FSignaled.store(false, std::memory_order_seq_cst);
    return true;
}

TWaitableTimer::TWaitableTimer() noexcept : FFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

namespace {
constexpr std::uint64_t NsPerMs = 1'000'000;

timespec NsToTimespec(std::uint64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
    return ts;
}
}  // namespace

bool TWaitableTimer::SetNs(std::uint64_t dueNs, std::uint64_t periodNs) noexcept
{
    if (!FFd.Valid()) {
        errno = EBADF;
        return false;
    }
    itimerspec spec{};
    spec.it_interval = NsToTimespec(periodNs);
    // An all-zero it_value disarms the timer: "at once" is one nanosecond.
    spec.it_value = NsToTimespec(dueNs == 0 ? 1 : dueNs);
    return ::timerfd_settime(FFd.Get(), 0, &spec, nullptr) == 0;
}

bool TWaitableTimer::Set(std::uint32_t dueMs, std::uint32_t periodMs) noexcept
{
    return SetNs(dueMs * NsPerMs, periodMs * NsPerMs);
}

bool TWaitableTimer::SetOnceNs(std::uint64_t dueNs) noexcept
{
    return SetNs(dueNs, 0);
}

bool TWaitableTimer::Cancel() noexcept
{
    if (!FFd.Valid()) {
        errno = EBADF;
        return false;
    }
    itimerspec spec{};
    return ::timerfd_settime(FFd.Get(), 0, &spec, nullptr) == 0;
}

bool TWaitableTimer::Consume() noexcept
{
    std::uint64_t expirations = 0;
    if (!FFd.Valid() || ::read(FFd.Get(), &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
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

namespace {

// Waits for any of the objects (at most two) or their linked sources; the
// index of the object that ended the wait (the lowest when several did), or
// -1 on time-out. An object chosen for its source alone has nothing to
// consume.
int WaitForAny(TWaitable* const* objects, int count, int timeoutMs)
{
    for (;;) {
        // Per object its own descriptor, then its source (-1: none, which poll skips).
        pollfd fds[4];
        for (int i = 0; i < count; ++i) {
            fds[2 * i] = {objects[i]->WaitFd(), POLLIN, 0};
            fds[2 * i + 1] = {objects[i]->SourceFd(), POLLIN, 0};
            if (fds[2 * i].fd < 0)
                RaiseLastOSError(EBADF);
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(2 * count), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        if (ready == 0)
            return -1;
        for (int i = 0; i < count; ++i)
            if ((fds[2 * i].revents & (POLLERR | POLLNVAL)) || (fds[2 * i + 1].revents & POLLNVAL))
                RaiseLastOSError(EBADF);
        for (int i = 0; i < count; ++i) {
            if ((fds[2 * i].revents & POLLIN) && objects[i]->Consume())
                return i;
            // An error or hang-up of the source is for its reader to find.
            if (fds[2 * i + 1].revents & (POLLIN | POLLERR | POLLHUP))
                return i;
        }
        // Another waiter consumed the object between poll and read: wait again.
    }
}

}  // namespace

TWaitResult WaitForTwo(TWaitable& first, TWaitable& second, int timeoutMs)
{
    TWaitable* const objects[2] = {&first, &second};
    switch (WaitForAny(objects, 2, timeoutMs)) {
    case 0:
        return TWaitResult::First;
    case 1:
        return TWaitResult::Second;
    default:
        return TWaitResult::Timeout;
    }
}

bool WaitForOne(TWaitable& object, int timeoutMs)
{
    TWaitable* const objects[1] = {&object};
    return WaitForAny(objects, 1, timeoutMs) == 0;
}

}  // namespace lagforge
