#pragma once
// The session as the user drives it: the effect controls, the rate table and
// the adapter choice, applied to the engine by UpdateSettings, and the start
// and stop of an emulation session. The window and the headless run share
// this object; the window only moves values between its widgets and it.

#include "common/ShapingRate.h"
#include "engine/Settings.h"
#include "engine/WinPkf.h"

#include <cstdint>
#include <string_view>

namespace lagforge {

class TEmulationEngine;

// What a session start or stop, or an applied setting, changes on screen.
// Every hook runs on the main thread; the defaults do nothing.
class ISessionView {
public:
    virtual ~ISessionView() = default;
    // The start/stop action is usable (false while a start or stop runs).
    virtual void StartStopEnabled(bool /*enabled*/) {}
    // The sampling and connections timers run.
    virtual void TimersEnabled(bool /*enabled*/) {}
    // Flow graph and effect chart are cleared for a new session.
    virtual void ClearCharts() {}
    // A session started or stopped (adapter box, action caption and image).
    virtual void SessionRunning(bool /*running*/) {}
    // Settings were applied: the status bar summary changed.
    virtual void SettingsApplied() {}
    // Lets the event loop run pending work once (before a stop frees threads).
    virtual void ProcessMessages() {}
};

// The remembered bridge: whether it is on, and the internal names of its two
// adapters, byte for byte as the adapter list holds them (found again by
// name, so a change of the adapters' order does not matter).
struct TBridgeSettings {
    bool Enabled = false;
    std::uint8_t AdapterA[AdapterNameSize] = {};
    std::uint8_t AdapterB[AdapterNameSize] = {};

    // Replaces both names (each cut to AdapterNameSize - 1 bytes, the rest
    // zero); Enabled stays as it is.
    void Set(std::string_view a, std::string_view b) noexcept;

    bool operator==(const TBridgeSettings&) const = default;
};

class TSessionController {
public:
    // The rate table starts with the defaults, "Unlimited" selected.
    TSessionController(TEmulationEngine& engine, ISessionView& view);

    TEmulationEngine& Engine;

    TEffectControls Controls;
    TShapingRateTable Rates;
    // The adapters the driver reported, and the index of the selected one
    // (-1: none).
    TAdapterList Adapters{};
    int AdapterIndex = -1;
    // With the bridge on, a session bridges its two adapters and emulates
    // the link on the selected one, which must be one of them.
    TBridgeSettings BridgeSettings;
    // Set once the stored settings have been loaded; until then
    // UpdateSettings does nothing.
    bool SettingsReady = false;

    // Applies a settings group (0 = all) of Controls; a failure is shown in
    // the error box and leaves the groups applied before it in force.
    void UpdateSettings(std::uint8_t group);

    // Starts a session on the selected adapter. Does nothing when no adapter
    // is selected or a session runs. A failure undoes everything it built
    // and is shown in the error box.
    void StartEmulation();
    // Stops the running session; does nothing when none runs.
    void StopEmulation();
    bool Running() const noexcept { return FRunning; }

private:
    // Finds the bridge adapters by name and creates the bridge; throws the
    // bridge's messages.
    void StartBridge();

    ISessionView& FView;
    bool FRunning = false;
};

// The two messages of a bridged session's start.
inline constexpr char BridgeInvalidText[] = "Cannot start simulation because the bridge is invalid";
inline constexpr char AdapterNotInBridgeText[] =
    "Cannot start simulation because you have chosen an adapter that does not belong to the bridge. Please either "
    "turn bridging off or choose either adapter in the bridge for simulation.";

// Sorts the table and returns the index to select: "Unlimited" (any letter
// case), else the first entry; -1 for an empty table.
int FillRatesCombo(TShapingRateTable& rates);

}  // namespace lagforge
