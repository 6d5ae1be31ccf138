/*
 * Builds a throwaway network of two namespaces with the ip tool. The emulator bridges their
 * host-side links and emulates a slow, lossy link on one side, and one statistics line is printed
 * per sample while ping and iperf3 run across it. RunDemoNetwork checks for root and the tools,
 * blocks the stop signals, builds the topology, opens the runtime, then configures and starts the
 * session. After that it launches the child programs and runs the sampling loop. Teardown runs in
 * reverse order of declaration: the children are killed first, then the runtime goes, and finally
 * TDemoTopology removes the namespaces and links.
 */
#include "app/DemoNetwork.h"

#include "app/CommandLine.h"
#include "app/Process.h"
#include "app/Runtime.h"
#include "app/SamplingLoop.h"
#include "common/Errors.h"
#include "platform/linux/InterfaceConfig.h"
#include "platform/linux/LinuxDriver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace lagforge {

namespace {

constexpr const char* NamespaceA = "lagforge-demo-a";
constexpr const char* NamespaceB = "lagforge-demo-b";
constexpr const char* LinkA = "lfdemo-a";  // the machine's end of A's link
constexpr const char* LinkB = "lfdemo-b";  // the machine's end of B's link: the emulated adapter
constexpr const char* AddressA = "10.77.0.1";
constexpr const char* AddressB = "10.77.0.2";

// True only when ip exits with status 0. A spawn failure gives -1 and so false.
bool Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}

// The two namespaces and their links; removed again on destruction, and
// before they are built in case a killed demo left them behind.
class TDemoTopology {
public:
    TDemoTopology() { Remove(); }
    ~TDemoTopology() { Remove(); }
    TDemoTopology(const TDemoTopology&) = delete;
    TDemoTopology& operator=(const TDemoTopology&) = delete;

    // Throws with what failed.
    void Build()
    {
        // Each host gets a namespace, a veth pair whose machine end is Link, and addresses on the
        // inner end, which is named veth0 inside each namespace.
        struct {
            const char* Ns;
            const char* Link;
            const char* V4;
            const char* V6;
        } hosts[] = {{NamespaceA, LinkA, "10.77.0.1/24", "fd77::1/64"},
                     {NamespaceB, LinkB, "10.77.0.2/24", "fd77::2/64"}};
        for (const auto& h : hosts) {
            // The first failing step throws. Whatever was already built is deleted by the
            // destructor's Remove. "nodad" skips duplicate address detection, so the IPv6 address
            // is usable at once.
            if (!Ip({"netns", "add", h.Ns}) ||
                !Ip({"link", "add", h.Link, "type", "veth", "peer", "name", "veth0", "netns", h.Ns}) ||
                !Ip({"-n", h.Ns, "addr", "add", h.V4, "dev", "veth0"}) ||
                !Ip({"-n", h.Ns, "addr", "add", h.V6, "dev", "veth0", "nodad"}) ||
                !Ip({"-n", h.Ns, "link", "set", "veth0", "up"}) || !Ip({"-n", h.Ns, "link", "set", "lo", "up"}))
                throw std::runtime_error(Format("Unable to build the demo network (namespace %s)", h.Ns));
            // The machine's end only carries the bridged traffic: no
            // addresses, no IPv6 chatter of its own.
            DisableIPv6(h.Link);
            if (!Ip({"link", "set", h.Link, "up"}))
                throw std::runtime_error(Format("Unable to build the demo network (link %s)", h.Link));
        }
    }

private:
    // Failures are ignored, since on a clean machine there is nothing to delete.
    static void Remove()
    {
        // Deleting a namespace deletes its end of each link, and so the link.
        Ip({"netns", "del", NamespaceA});
        Ip({"netns", "del", NamespaceB});
        Ip({"link", "del", LinkA});
        Ip({"link", "del", LinkB});
    }
};

// Prefixes the program with "ip netns exec ns" so that it runs inside that namespace.
std::vector<std::string> InNamespace(const char* ns, const std::vector<std::string>& program)
{
    std::vector<std::string> argv{"ip", "netns", "exec", ns};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// The round trip of the newest reply in ping's output ("time=41.2 ms").
std::optional<double> LastRoundTrip(const std::string& output)
{
    // rfind picks the newest reply, and strtod reads the number after the five characters of
    // "time=". For example, "time=41.2 ms" gives 41.2, and a non-numeric text gives 0.
    const auto at = output.rfind("time=");
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtod(output.c_str() + at + 5, nullptr);
}

// The link the demo emulates: 2 Mbit/s, 40 ms each way, 1 % loss.
void ConfigureDemoLink(TSessionController& session)
{
    TEffectControls& c = session.Controls;
    c.cmbRates = session.Rates.IndexOfName("2 Mbps (DSL, cable modem)");
    c.rgDirection = DirectionBoth;
    c.cbEnableLatency = true;
    c.rgDelaySettings = LatencyFixed;
    c.udDelayFrom = 40;
    c.tbLatency = 100;
    c.cbEnableLoss = true;
    c.rgLossType = EffectPercentage;
    c.tbPacketLoss = 10;  // 1 % at the default resolution of 1000
}

}  // namespace

int RunDemoNetwork(const std::vector<std::string>& args)
{
    // This is the lenient reader, so a malformed runtime value means no limit.
    const int runTime = RunTimeOption(args);

    if (::geteuid() != 0) {
        std::fprintf(stderr, "The demo network needs root, since it creates network namespaces: sudo vashtor -demo\n");
        return 1;
    }
    // Each tool is probed by running it with a version flag. A non-zero exit or a failed spawn
    // counts as missing.
    if (RunProgram({"ip", "-V"}) != 0 || RunProgram({"iperf3", "--version"}) != 0 || RunProgram({"ping", "-V"}) != 0) {
        std::fprintf(stderr, "The demo network needs ip, ping and iperf3 (tools/install-deps installs them)\n");
        return 1;
    }

    // The signals are blocked before anything is built, so a Ctrl+C during setup cannot end the
    // process with the namespaces left in place.
    BlockStopSignals();
    // Declared before the runtime so that it is destroyed after it: the links are deleted only
    // once the runtime is gone.
    TDemoTopology topology;
    try {
        topology.Build();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    TStderrMessages messages;
    TMainThread mainThread(messages, TMainThread::TMode::Queued);
    ISessionView view;
    TLinuxDriver driver;
    TLinuxAdapterConfig configs;
    const std::unique_ptr<TRuntime> run = TRuntime::Open(driver, driver, configs, mainThread, view);
    if (!run)
        return 1;
    TSessionController& session = run->Session;
    session.AdapterIndex = FindAdapterByName(session.Adapters, LinkB) - 1;
    session.BridgeSettings.Enabled = true;
    // LinkB is both the emulated adapter and one side of the bridge, and LinkA is the other side.
    session.BridgeSettings.Set(LinkA, LinkB);
    ConfigureDemoLink(session);
    session.SettingsReady = true;
    session.UpdateSettings(sgAll);
    session.StartEmulation();
    // A session that did not start ends the demo with 1. The destructors still remove the
    // topology.
    if (!session.Running())
        return 1;

    TChildProgram server(InNamespace(NamespaceB, {"iperf3", "-s"}), false);
    // Only ping's output is read. The iperf3 programs write to /dev/null.
    TChildProgram ping(InNamespace(NamespaceA, {"ping", "-n", "-i", "0.2", AddressB}), true);
    // Give the server a moment to listen before the stream starts.
    ::usleep(300'000);
    // "-t 86400" lasts a day, so the stream runs until the demo kills it. "-b 1500K" stays below
    // the emulated 2 Mbit/s.
    TChildProgram stream(InNamespace(NamespaceA, {"iperf3", "-c", AddressB, "-t", "86400", "-b", "1500K"}), false);

    std::printf("Lagforge demo: %s (%s) <-> emulator bridge, link %s emulated <-> %s (%s)\n", NamespaceA, AddressA,
                LinkB, NamespaceB, AddressB);
    std::printf("Emulated link: 2 Mbit/s each way, 40 ms latency each way, 1 %% loss. A ping and a 1.5 Mbit/s TCP "
                "stream run from A to B. Ctrl+C ends the demo.\n\n");
    std::printf("%6s %12s %12s %9s %9s %9s %9s\n", "time", "in kbit/s", "out kbit/s", "ping ms", "dropped", "delayed",
                "sent");
    std::string pingOutput;
    // Runs once per sample. The round trip is taken from everything ping has written so far.
    const TLoopEnd end = RunSamplingLoop(run->Engine, mainThread, runTime, [&](const TSample& s) {
        pingOutput += ping.ReadAvailable();
        const auto rtt = LastRoundTrip(pingOutput);
        // Past 4096 bytes only the last 512 are kept, which bounds memory while keeping the newest
        // reply.
        if (pingOutput.size() > 4096)
            pingOutput.erase(0, pingOutput.size() - 512);
        const TCounterSnapshot& c = s.Counters;
        // Bytes become kbit/s by times 8 over 1000, so 250000 bytes print as 2000.0.
        std::printf("%6.0f %12.1f %12.1f %9s %9llu %9llu %9llu\n", s.Time, s.TotalBytesIn * 8 / 1000.0,
                    s.TotalBytesOut * 8 / 1000.0, rtt ? Format("%.1f", *rtt).c_str() : "-",
                    static_cast<unsigned long long>(c.DroppedIn + c.DroppedOut),
                    static_cast<unsigned long long>(c.DelayedIn + c.DelayedOut),
                    static_cast<unsigned long long>(c.SentPacketsIn + c.SentPacketsOut));
        std::fflush(stdout);
    });
    std::printf("\nStopping: the adapters are given back and the demo network removed.\n");
    // A capture that ended by itself counts as failure. An interrupt or the run time running out
    // counts as success.
    return end == TLoopEnd::CaptureEnded ? 1 : 0;
}

}  // namespace lagforge
