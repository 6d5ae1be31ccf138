/*
 * Drives an emulation session from user state: a constructor seeds the rate table, UpdateSettings
 * pushes the controls into the engine, and StartEmulation and StopEmulation bracket a session,
 * reporting each step to the view. StartEmulation builds the session in a fixed order (begin,
 * apply settings, reset counters, open captures, start packet processing, then the shaper) and
 * calls EndSession to undo it on any exception. StartBridge resolves both bridge adapters by name
 * before anything runs on them.
 */
#include "engine/Session.h"

#include "engine/Adapters.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace lagforge {

void TBridgeSettings::Set(std::string_view a, std::string_view b) noexcept
{
    SetAdapterName(AdapterA, a);
    SetAdapterName(AdapterB, b);
}

int FillRatesCombo(TShapingRateTable& rates)
{
    rates.Sort();
    // A negative result means no entry matches.
    const int unlimited = rates.IndexOfNameIgnoreCase(UnlimitedRateName);
    if (unlimited >= 0)
        return unlimited;
    // With no "Unlimited" entry, the first entry after sorting is chosen; an empty table leaves
    // nothing selectable.
    return rates.Empty() ? -1 : 0;
}

TSessionController::TSessionController(TEmulationEngine& engine, ISessionView& view) : Engine(engine), FView(view)
{
    LoadDefaultRates(Rates);
    Controls.cmbRates = FillRatesCombo(Rates);
}

void TSessionController::UpdateSettings(std::uint8_t group)
{
    // Also reached from StartEmulation, so a session started before the stored settings load runs
    // with whatever the engine already holds.
    if (!SettingsReady)
        return;
    try {
        ApplySettingsGroup(Engine, Controls, Rates, group);
    } catch (const std::exception& e) {
        Engine.MainThread.Messages().ShowError(e.what());
        return;
    }
    FView.SettingsApplied();
}

void TSessionController::StartEmulation()
{
    // Bounds the selected index, since Adapters.Handles is indexed by it below and in StartBridge.
    const int count = TrustedAdapterCount(Adapters);
    if (FRunning || AdapterIndex < 0 || AdapterIndex >= count)
        return;

    // Keeps the start/stop action disabled until this call ends, on both the success and the
    // failure path.
    FView.StartStopEnabled(false);
    try {
        FView.TimersEnabled(true);
        Engine.BeginSession();
        UpdateSettings(sgAll);
        FView.ClearCharts();
        // The byte totals are zeroed for each new session.
        Engine.TotalBytesIn.exchange(0);
        Engine.TotalBytesOut.exchange(0);
        if (Controls.cbEnableCapture)
            Engine.OpenCaptureFiles(Controls.beCaptureBefore, Controls.beCaptureAfter, Controls.cmbCaptureMode,
                                    static_cast<std::uint32_t>(std::max(Controls.udSnapLen, 0)));
        if (BridgeSettings.Enabled)
            StartBridge();
        else
            Engine.StartNormalProcess(Adapters.Handles[AdapterIndex]);
        Engine.StartShaper();
        FRunning = true;
        FView.SessionRunning(true);
    } catch (const std::exception& e) {
        FView.TimersEnabled(false);
        Engine.EndSession();
        Engine.MainThread.Messages().ShowError(e.what());
    }
    FView.StartStopEnabled(true);
}

void TSessionController::StartBridge()
{
    // A bridge adapter the list left out (a host with more interfaces than
    // it holds) is asked of the driver by name.
    const auto find = [this](const std::uint8_t(&name)[AdapterNameSize], TAdapterHandle& handle,
                             std::uint8_t(&mac)[6]) {
        // FindAdapterByName returns a one-based position, so 0 means not listed and the arrays are
        // indexed with listed - 1.
        if (const int listed = FindAdapterByName(Adapters, name); listed > 0) {
            handle = Adapters.Handles[listed - 1];
            std::copy_n(Adapters.MacAddresses[listed - 1], 6, mac);
            return true;
        }
        // The zero-filled buffer with at most AdapterNameSize - 1 bytes copied always ends in a
        // terminator; an empty name fails without asking the driver.
        char text[AdapterNameSize] = {};
        std::copy_n(name, AdapterNameSize - 1, text);
        return text[0] != '\0' && Engine.Driver.GetAdapterByName(Engine.DriverHandle, text, &handle, mac) != 0;
    };
    TAdapterHandle handleA = 0;
    TAdapterHandle handleB = 0;
    std::uint8_t macA[6] = {};
    std::uint8_t macB[6] = {};
    if (!find(BridgeSettings.AdapterA, handleA, macA) || !find(BridgeSettings.AdapterB, handleB, macB))
        throw std::runtime_error(BridgeInvalidText);
    const TAdapterHandle selected = Adapters.Handles[AdapterIndex];
    // The selected adapter is compared by handle, so it matches whether it was found in the list
    // or through the driver.
    if (selected != handleA && selected != handleB)
        throw std::runtime_error(AdapterNotInBridgeText);
    Engine.StartBridgeProcess(handleA, handleB, macA, macB, selected);
}

void TSessionController::StopEmulation()
{
    if (!FRunning)
        return;
    FView.StartStopEnabled(false);
    FView.TimersEnabled(false);
    // Pending main-thread work runs before EndSession frees the threads that may have queued it.
    FView.ProcessMessages();
    Engine.EndSession();
    FRunning = false;
    FView.SessionRunning(false);
    FView.StartStopEnabled(true);
}

}  // namespace lagforge
