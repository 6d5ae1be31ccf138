#pragma once
// A lock for critical sections of a few hundred nanoseconds that busy threads
// take at packet rate (a sender's queue: one append or one run's bookkeeping).
// A blocking mutex there turns every collision into a futex sleep and a
// wake-up system call on the other side; spinning briefly costs less, and
// yielding after that keeps a preempted holder from being starved by the
// spinner on a machine with few cores. A holder that still does not let go
// is waited for asleep, a few microseconds at a time: a real-time spinner's
// yield never lets an ordinary holder on the same core run, a sleep does.
// Satisfies Lockable (std::lock_guard).

#include <atomic>
#include <chrono>
#include <thread>

namespace lagforge {

class TSpinLock {
public:
    void lock() noexcept
    {
        unsigned spins = 0;
        while (FLocked.exchange(true, std::memory_order_acquire)) {
            while (FLocked.load(std::memory_order_relaxed)) {
                if (++spins < SpinsBeforeYield)
                    CpuRelax();
                else if (spins < SpinsBeforeSleep)
                    std::this_thread::yield();
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    }
    bool try_lock() noexcept
    {
        return !FLocked.load(std::memory_order_relaxed) && !FLocked.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { FLocked.store(false, std::memory_order_release); }

private:
    static constexpr unsigned SpinsBeforeYield = 128;
    static constexpr unsigned SpinsBeforeSleep = SpinsBeforeYield + 16;

    static void CpuRelax() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield" ::: "memory");
#endif
    }

    std::atomic<bool> FLocked{false};
};

}  // namespace lagforge
