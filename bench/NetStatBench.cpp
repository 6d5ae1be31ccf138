// One refresh of the connections list, as the window's timer runs it twice
// a second: 1000 established connections owned by 500 processes, in a
// network namespace of the benchmark's own (needs root). The first refresh
// looks every owner up in /proc; the measured ones meet known sockets only.

#include "platform/linux/NetStat.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lagforge::bench {
namespace {

constexpr int Processes = 500;
constexpr std::uint16_t Port = 7100;

// 500 child processes each connected to a listener of this process: 1000
// established sockets, none of them loopback. Everything goes with it.
class TConnectionFarm {
public:
    TConnectionFarm()
    {
        FHome = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (FHome < 0 || ::unshare(CLONE_NEWNET) != 0)
            return;
        if (std::system(
                "ip link set lo up && ip link add lfbench0 type veth peer name lfbench1 && "
                "ip addr add 198.18.200.1/24 dev lfbench0 && ip link set lfbench0 up && ip link set lfbench1 up") != 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        ::inet_pton(AF_INET, "198.18.200.1", &address.sin_addr);
        FAddress = address;
        const int listener = FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, Processes) != 0)
            return;
        for (int i = 0; i < Processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                    ::_exit(1);
                ::pause();
                ::_exit(0);
            }
            if (pid < 0)
                return;
            FChildren.push_back(pid);
            const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0)
                return;
            FAccepted.push_back(accepted);
        }
        FReady = true;
    }
    ~TConnectionFarm()
    {
        for (const pid_t pid : FChildren)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : FChildren)
            ::waitpid(pid, nullptr, 0);
        for (const int fd : FAccepted)
            ::close(fd);
        if (FListener >= 0)
            ::close(FListener);
        if (FHome >= 0) {
            ::setns(FHome, CLONE_NEWNET);
            ::close(FHome);
        }
    }
    TConnectionFarm(const TConnectionFarm&) = delete;
    TConnectionFarm& operator=(const TConnectionFarm&) = delete;

    bool Ready() const noexcept { return FReady; }

    // One more connection, both ends this process's.
    void AddConnection()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&FAddress), sizeof FAddress);
        FAccepted.push_back(fd);
        FAccepted.push_back(::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int FHome = -1;
    int FListener = -1;
    sockaddr_in FAddress{};
    bool FReady = false;
    std::vector<pid_t> FChildren;
    std::vector<int> FAccepted;
};

// The farm every measurement runs over, or null with the reason given to
// the benchmark (it builds a network namespace, so it needs root).
std::unique_ptr<TConnectionFarm> FarmOrSkip(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root: it builds its own network namespace");
        return nullptr;
    }
    auto farm = std::make_unique<TConnectionFarm>();
    if (!farm->Ready()) {
        state.SkipWithError("cannot build the 1000 connections");
        return nullptr;
    }
    return farm;
}

void BM_NetStatRefresh(benchmark::State& state)
{
    const std::unique_ptr<TConnectionFarm> farm = FarmOrSkip(state);
    if (!farm)
        return;
    TNetStat stat;
    stat.Refresh();  // the first one looks every owner up
    for (auto _ : state) {
        stat.Refresh();
        benchmark::DoNotOptimize(stat.Count());
    }
    state.counters["connections"] = static_cast<double>(stat.Count());
    state.counters["proc_scans"] = static_cast<double>(stat.ProcScans());
}
BENCHMARK(BM_NetStatRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// A refresh that meets a new connection of a process that already owns
// some: only the known owners are read.
void BM_NetStatRefreshNewConnection(benchmark::State& state)
{
    const std::unique_ptr<TConnectionFarm> farm = FarmOrSkip(state);
    if (!farm)
        return;
    TNetStat stat;
    stat.Refresh();
    for (auto _ : state) {
        state.PauseTiming();
        farm->AddConnection();
        state.ResumeTiming();
        stat.Refresh();
    }
    state.counters["connections"] = static_cast<double>(stat.Count());
}
BENCHMARK(BM_NetStatRefreshNewConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The first refresh alone: every owner looked up in /proc.
void BM_NetStatFirstRefresh(benchmark::State& state)
{
    const std::unique_ptr<TConnectionFarm> farm = FarmOrSkip(state);
    if (!farm)
        return;
    for (auto _ : state) {
        TNetStat stat;
        stat.Refresh();
        benchmark::DoNotOptimize(stat.Count());
    }
}
BENCHMARK(BM_NetStatFirstRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace lagforge::bench
