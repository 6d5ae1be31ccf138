#include "app/Headless.h"

#include "app/CommandLine.h"
#include "app/HeadlessInstance.h"
#include "app/Runtime.h"
#include "app/SamplingLoop.h"
#include "common/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace lagforge {

namespace {

// "-bridge:A,B": the internal names of the two adapters to bridge.
bool ParseBridge(std::string_view value, TBridgeSettings& bridge, IUserMessages& messages)
{
    const auto comma = value.find(',');
    const std::string_view a = value.substr(0, comma);
    const std::string_view b = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    if (a.empty() || b.empty() || b.find(',') != std::string_view::npos || a.size() >= AdapterNameSize ||
        b.size() >= AdapterNameSize) {
        messages.ShowError(Format("Invalid bridge \"%.*s\": give the two adapters as -bridge:A,B",
                                  static_cast<int>(value.size()), value.data()));
        return false;
    }
    bridge.Enabled = true;
    bridge.Set(a, b);
    return true;
}

// The JSON line of one sample.
std::string SampleToJson(const TSample& sample)
{
    std::string line = Format("{\"time\":%.3f,\"TotalBytesIn\":%u,\"TotalBytesOut\":%u", sample.Time,
                              sample.TotalBytesIn, sample.TotalBytesOut);
    for (const TCounterField& field : CounterFields)
        line += Format(",\"%s\":%llu", field.Name, static_cast<unsigned long long>(sample.Counters.*field.Member));
    line += '}';
    return line;
}

// Applies every settings group and checks it before the adapter is taken
// over: a value the engine refuses (a rate index outside the table, a port
// list that does not parse, ...) ends the run instead of leaving the later
// groups unapplied. Each distinct message is shown once.
bool ApplyEveryGroup(TSessionController& session, IUserMessages& messages)
{
    std::vector<std::string> shown;
    for (std::uint8_t group = sgRate; group <= sgBlocking; ++group) {
        try {
            ApplySettingsGroup(session.Engine, session.Controls, session.Rates, group);
        } catch (const std::exception& e) {
            if (std::find(shown.begin(), shown.end(), e.what()) == shown.end()) {
                shown.emplace_back(e.what());
                messages.ShowError(e.what());
            }
        }
    }
    return shown.empty();
}

}  // namespace

int RunHeadless(const std::vector<std::string>& args, IPacketDriver& driver, IAdapterNames& names,
                IAdapterConfigSource& configs, TInstanceServer* instance)
{
    // From here on a stop signal waits for the sampling loop; one that comes
    // while the run starts ends it before the adapter is taken over.
    BlockStopSignals();
    TStderrMessages messages;
    TMainThread mainThread(messages, TMainThread::TMode::Queued);
    ISessionView view;
    const std::unique_ptr<TRuntime> run = TRuntime::Open(driver, names, configs, mainThread, view);
    if (!run)
        return 1;
    TSessionController& session = run->Session;
    run->ApplyStoredOptions();
    session.SettingsReady = true;

    // "-bridge:A,B" anywhere bridges A and B.
    for (const std::string& arg : args)
        if (const auto bridge = OptionValue(arg, "bridge");
            bridge && !ParseBridge(*bridge, session.BridgeSettings, messages))
            return 2;

    // "-seed:N": the session's impairment decisions start from N instead of
    // the clock, so a run can be replayed.
    for (const std::string& arg : args) {
        if (const auto value = OptionValue(arg, "seed")) {
            run->Engine.FixedSeed = SeedValue(*value);
            if (!run->Engine.FixedSeed) {
                messages.ShowError(Format("Invalid seed \"%.*s\": give a whole number from 0 to 4294967295",
                                          static_cast<int>(value->size()), value->data()));
                return 2;
            }
        }
    }

    // As at the window's start: "runtime" options count until a profile
    // loads; the first profile that loads is the session's, and the
    // arguments after it are not looked at.
    int runTime = 0;
    bool loaded = false;
    bool refused = false;  // a profile was given but did not load
    for (const std::string& arg : args) {
        if (const auto value = OptionValue(arg, "runtime")) {
            runTime = RunTimeValue(*value);
        } else if (IsProfileArgument(arg)) {
            const TProfileLoadResult result = LoadProfile(session, arg, run->AdapterChoices(), run->SettingsFile);
            loaded = result.Loaded;
            if (loaded)
                break;
            refused = true;
            // The window takes an empty file for "nothing to load"; here it
            // is a profile that cannot be read.
            if (result.NoBytes)
                messages.ShowError(OpenProfileError +
                                   Format("Cannot open file \"%s\". The file is empty", arg.c_str()));
        }
    }
    if (!loaded) {
        if (!refused)
            messages.ShowError("No profile given: vashtor -headless [-bridge:A,B] [-runtime:N] PROFILE.xml");
        return 1;
    }
    if (session.AdapterIndex < 0) {
        messages.ShowError("The profile names no network adapter of this machine");
        return 1;
    }
    if (!ApplyEveryGroup(session, messages))
        return 1;
    if (TakePendingStopSignal())
        return 0;

    session.StartEmulation();
    if (!session.Running())
        return 1;

    THeadlessInstance served(session, run->AdapterChoices(), run->SettingsFile, messages);
    TLoopInput requests;
    if (instance != nullptr) {
        requests.Fd = instance->ListenFd();
        requests.OnReady = [&](int& sampleLimit) {
            instance->HandleReadyConnection(
                [&](const TInstanceRequest& request) { return served.Handle(request, sampleLimit); });
            return !served.QuitRequested();
        };
    }
    try {
        const TLoopEnd end = RunSamplingLoop(
            run->Engine, mainThread, runTime,
            [&, first = true](const TSample& sample) mutable {
                std::string line = SampleToJson(sample);
                // The first line names the seed the run used, for a replay.
                if (std::exchange(first, false))
                    line.insert(1, Format("\"seed\":%u,", run->Engine.SessionSeed));
                std::printf("%s\n", line.c_str());
                // A full disk or a reader that went away: the samples would be
                // lost, so the run ends (SIGPIPE is ignored, the write fails).
                if (std::fflush(stdout) != 0 || std::ferror(stdout))
                    throw std::runtime_error("Cannot write to standard output. " + ErrorText(errno));
            },
            requests);
        // ~TRuntime stops the session before anything else goes.
        return end == TLoopEnd::CaptureEnded ? 1 : 0;
    } catch (const std::exception& e) {
        messages.ShowError(e.what());
        return 1;
    }
}

}  // namespace lagforge
