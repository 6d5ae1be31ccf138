#pragma once
// How a process's threads are scheduled, read from /proc.

#include <sched.h>

#include <filesystem>
#include <string>

namespace lagforge::test {

// Threads of the process (0: this one) in the real-time round-robin class.
inline int RealTimeThreadCount(int pid = 0)
{
    const std::string tasks = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks))
        count += ::sched_getscheduler(std::stoi(task.path().filename().string())) == SCHED_RR;
    return count;
}

}  // namespace lagforge::test
