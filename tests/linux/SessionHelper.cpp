// A separate process for the tests that must kill or restrict the program:
//   linux_session_helper session ADAPTER [netlink|latency|latency-without-nice]
//       runs a session on ADAPTER (in the caller's network namespace; with
//       the netlink fallback, or delaying every packet by 1 ms, having
//       dropped CAP_SYS_NICE first or not), prints "ready" once it runs, and
//       waits to be killed;
//   linux_session_helper bridge A B                  the same for a bridge of
//       A and B, emulated on A (every effect off);
//   linux_session_helper open-unprivileged           drops every capability,
//       then opens the driver and prints "loaded" or "not loaded".

#include "common/Clock.h"
#include "engine/Adapters.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "engine/StderrMessages.h"
#include "platform/linux/LinuxDriver.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lagforge;

// Gives up one capability for good (effective and permitted sets).
bool DropCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2] = {};
    if (::syscall(SYS_capget, &header, sets) != 0)
        return false;
    const unsigned word = static_cast<unsigned>(capability) / 32;
    const std::uint32_t bit = 1u << (static_cast<unsigned>(capability) % 32);
    sets[word].effective &= ~bit;
    sets[word].permitted &= ~bit;
    return ::syscall(SYS_capset, &header, sets) == 0;
}

// bridgeTo: the second adapter of a bridge, or null for tunnel mode.
int RunSession(const char* adapterName, const char* bridgeTo, const std::string& mode)
{
    if (mode == "latency-without-nice" && !DropCapability(CAP_SYS_NICE)) {
        std::perror("capset");
        return 2;
    }
    TStderrMessages messages("error box: ");
    TMainThread main(messages, TMainThread::TMode::Inline);
    TLinuxDriver::TOptions options;
    options.ForceNetlinkAttach = mode == "netlink";
    TLinuxDriver driver(options);
    const TDriverHandle handle = OpenDriver(driver, messages);
    if (!handle)
        return 1;
    TAsyncSenders senders(main, driver, handle);
    TEmulationEngine engine(main, driver, handle, senders, TSteadyClock::Instance());
    // As the program runs them, where it may.
    engine.RealTimeThreads = senders.RaiseToRealTime();
    ISessionView view;
    TSessionController session(engine, view);
    FillAdapterList(driver, handle, driver, messages, session.Adapters);
    session.AdapterIndex = FindAdapterByName(session.Adapters, adapterName) - 1;
    if (bridgeTo) {
        session.BridgeSettings.Enabled = true;
        session.BridgeSettings.Set(adapterName, bridgeTo);
    }
    if (mode == "latency" || mode == "latency-without-nice") {
        session.Controls.cbEnableLatency = true;
        session.Controls.rgDelaySettings = LatencyFixed;
        session.Controls.udDelayFrom = 1;
        session.Controls.tbLatency = 100;
    }
    session.SettingsReady = true;
    session.StartEmulation();
    if (!session.Running())
        return 1;
    // The capture threads take the adapters over on their own time.
    std::vector<TAdapterHandle> adapters = {session.Adapters.Handles[session.AdapterIndex]};
    if (bridgeTo) {
        const int b = FindAdapterByName(session.Adapters, bridgeTo);
        if (b < 0)
            return 1;
        adapters.push_back(session.Adapters.Handles[b - 1]);
    }
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (const TAdapterHandle a : adapters)
            all = all && driver.TakenOver(a);
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int OpenUnprivileged()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) {
        std::perror("capset");
        return 2;
    }
    TStderrMessages messages("error box: ");
    TLinuxDriver driver;
    const bool loaded = OpenDriver(driver, messages) != 0;
    std::printf(loaded ? "loaded\n" : "not loaded\n");
    return loaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "session" && argc >= 3)
        return RunSession(argv[2], nullptr, argc > 3 ? argv[3] : "");
    if (command == "bridge" && argc >= 4)
        return RunSession(argv[2], argv[3], "");
    if (command == "open-unprivileged")
        return OpenUnprivileged();
    std::fprintf(stderr, "usage: %s session ADAPTER [netlink|latency|latency-without-nice] | bridge A B | open-unprivileged\n", argv[0]);
    return 2;
}
