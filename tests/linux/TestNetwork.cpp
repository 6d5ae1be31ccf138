#include "tests/linux/TestNetwork.h"

#include <fcntl.h>
#include <linux/bpf.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

namespace lagforge::test {

TCommandResult Run(const std::string& command)
{
    TCommandResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string MustRun(const std::string& command)
{
    TCommandResult result = Run(command);
    if (result.Status != 0)
        throw std::runtime_error("command failed (" + std::to_string(result.Status) + "): " + command + "\n" +
                                 result.Output);
    return result.Output;
}

namespace {

std::string Base36(unsigned value)
{
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 36]);
        value /= 36;
    } while (value);
    return text;
}

}  // namespace

std::string UniqueName(const std::string& role)
{
    static std::atomic<unsigned> counter{0};
    std::string name = "lf" + Base36(static_cast<unsigned>(::getpid()) % (36 * 36 * 36 * 36)) +
                       Base36(counter.fetch_add(1) % (36 * 36)) + role;
    if (name.size() > 15)
        throw std::logic_error("name too long: " + name);
    return name;
}

std::string MissingPrivileges()
{
    if (::geteuid() != 0)
        return "the Linux backend tests need root (they create network namespaces and take adapters over)";
    static const std::string probe = [] {
        const std::string name = UniqueName("probe");
        TCommandResult result = Run("ip netns add " + name);
        Run("ip netns del " + name);
        return result.Status == 0 ? std::string() : "network namespaces cannot be created: " + result.Output;
    }();
    return probe;
}

TNamespace::TNamespace(const std::string& role) : FName(UniqueName(role))
{
    MustRun("ip netns add " + FName);
    MustRun("ip -n " + FName + " link set lo up");
}

TNamespace::~TNamespace()
{
    Run("ip netns del " + FName);
}

TNamespaceEntry::TNamespaceEntry(const TNamespace& ns)
{
    FPrevious = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + ns.Name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (FPrevious < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        const int code = errno;
        if (target >= 0)
            ::close(target);
        throw std::runtime_error("cannot enter namespace " + ns.Name() + ": " + std::strerror(code));
    }
    ::close(target);
}

TNamespaceEntry::~TNamespaceEntry()
{
    if (FPrevious >= 0) {
        ::setns(FPrevious, CLONE_NEWNET);
        ::close(FPrevious);
    }
}

namespace {

std::string MacOf(const TNamespace& ns, const std::string& name)
{
    const std::string output = MustRun("ip -n " + ns.Name() + " -o link show " + name);
    const auto at = output.find("link/ether ");
    return at == std::string::npos ? std::string() : output.substr(at + 11, 17);
}

}  // namespace

TEnd AddressEnd(const TNamespace& ns, const std::string& name, int subnet, int host)
{
    TEnd end{&ns, name, "198.18." + std::to_string(subnet) + "." + std::to_string(host),
             "2001:db8:" + std::to_string(subnet) + "::" + std::to_string(host), MacOf(ns, name)};
    MustRun("ip -n " + ns.Name() + " addr add " + end.Ipv4 + "/24 dev " + name);
    MustRun("ip -n " + ns.Name() + " addr add " + end.Ipv6 + "/64 dev " + name + " nodad");
    return end;
}

TVethPair MakeVethPair(const TNamespace& first, const TNamespace& second, int subnet, int mtu)
{
    const std::string a = UniqueName("a");
    const std::string b = UniqueName("b");
    MustRun("ip link add " + a + " netns " + first.Name() + " mtu " + std::to_string(mtu) + " type veth peer " + b +
            " netns " + second.Name() + " mtu " + std::to_string(mtu));
    MustRun("ip -n " + first.Name() + " link set " + a + " up");
    MustRun("ip -n " + second.Name() + " link set " + b + " up");
    TVethPair pair;
    if (subnet >= 0) {
        pair.First = AddressEnd(first, a, subnet, 1);
        pair.Second = AddressEnd(second, b, subnet, 2);
    } else {
        pair.First = {&first, a, {}, {}, MacOf(first, a)};
        pair.Second = {&second, b, {}, {}, MacOf(second, b)};
    }
    return pair;
}

int LinkIndex(const TNamespace& ns, const std::string& name)
{
    const std::string output = MustRun("ip -n " + ns.Name() + " -o link show " + name);
    return std::stoi(output);
}

int TcxProgramCount(int ifindex, bool egress)
{
    bpf_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.query.target_fd = static_cast<std::uint32_t>(ifindex);
    attr.query.attach_type = egress ? 47 : 46;
    if (::syscall(__NR_bpf, BPF_PROG_QUERY, &attr, sizeof attr) != 0)
        return -1;
    return static_cast<int>(attr.query.prog_cnt);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double PingAverageMs(const TNamespace& ns, const std::string& address, int count, double interval)
{
    char options[64];
    std::snprintf(options, sizeof options, "-q -n -c %d -i %.3f -W 2 ", count, interval);
    const TCommandResult result = ns.Exec(std::string("ping ") + options + address);
    std::smatch match;
    static const std::regex received(R"((\d+) received)");
    static const std::regex rtt(R"(= [0-9.]+/([0-9.]+)/)");
    if (!std::regex_search(result.Output, match, received) || std::stoi(match[1]) != count)
        return -1;
    if (!std::regex_search(result.Output, match, rtt))
        return -1;
    return std::stod(match[1]);
}

}  // namespace lagforge::test
