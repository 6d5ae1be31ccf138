#pragma once
// A lock for critical sections of a few hundred nanoseconds that busy threads
// take at packet rate (a sender's queue: one append or one run's bookkeeping).
// A blocking mutex there turns every collision into a futex sleep and a
// wake-up system call on the other side; spinning briefly costs less, and
// yielding after that keeps a preempted holder from being starved by the
// spinner on a machine with few cores. Only for threads of one scheduling
// policy: a real-time spinner's yield would never let a normal holder run.
// Satisfies Lockable (std::lock_guard).

#include <atomic>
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
                else
                    std::this_thread::yield();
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
