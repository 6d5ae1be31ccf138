/*
 * Maps the settings record to and from the store's "Global" and "Bridge" keys and sanitises what
 * it reads: options through ClampOptions, and the placement through design defaults and
 * ClampToDesktop. The path overloads wrap the key ones in a TSettingsStore (load, then read or
 * write, then save), and ApplyOptions hands the engine its part.
 */
#include "config/RegistrySettings.h"

#include "engine/Engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lagforge {

namespace {

constexpr char GlobalKey[] = "Global";
constexpr char BridgeKey[] = "Bridge";

// At most AdapterNameSize bytes are copied. A shorter stored value fills only the front of target,
// and a missing or non-binary value leaves target untouched.
void ReadAdapterName(const TSettingsKey& root, const char* name, std::uint8_t (&target)[AdapterNameSize])
{
    const auto bytes = root.ReadBinary(BridgeKey, name);
    if (bytes)
        std::memcpy(target, bytes->data(), std::min(bytes->size(), AdapterNameSize));
}

// The whole fixed-size array is written, bytes after the name included, so a saved name reads back
// to the same array.
std::vector<std::uint8_t> AdapterNameBytes(const std::uint8_t (&name)[AdapterNameSize])
{
    return {name, name + AdapterNameSize};
}

}  // namespace

// Integer halves: a 1920x1080 screen and an 800x600 design give Left 960-400=560 and Top
// 540-300=240.
TBounds DefaultWindowBounds(const TDesktopGeometry& g) noexcept
{
    return {g.ScreenWidth / 2 - g.DesignWidth / 2, g.ScreenHeight / 2 - g.DesignHeight / 2, g.DesignWidth,
            g.DesignHeight};
}

// Example: desktop {0,0,1920,1080} and window {-50,10,2000,500} give {0,10,1920,500}; an overhang
// on the right or at the bottom is not moved back.
TBounds ClampToDesktop(TBounds b, const TBounds& desktop) noexcept
{
    if (b.Left < desktop.Left)
        b.Left = desktop.Left;
    if (b.Top < desktop.Top)
        b.Top = desktop.Top;
    if (b.Width > desktop.Width)
        b.Width = desktop.Width;
    if (b.Height > desktop.Height)
        b.Height = desktop.Height;
    return b;
}

void ClampOptions(TOptions& o) noexcept
{
    // A default-constructed TOptions supplies the fallbacks, so a member initialiser in the header
    // decides what an invalid value becomes.
    const TOptions defaults;
    if (o.Hotkey < 0 || o.Hotkey > 0xFFFF)
        o.Hotkey = defaults.Hotkey;
    // Example: a stored 5 becomes 10 and 20000 becomes 10000.
    o.MaxQueueSize = std::clamp(o.MaxQueueSize, MinMaxQueueSize, MaxMaxQueueSize);
    if (o.GraphUnit != GraphUnitBits && o.GraphUnit != GraphUnitBytes)
        o.GraphUnit = defaults.GraphUnit;
    if (o.GraphType < GraphTypeHistogram || o.GraphType > GraphTypeColumns)
        o.GraphType = defaults.GraphType;
    // The graph advances by this many pixels per sample: 0 would never move.
    if (o.PolylineStep < 1)
        o.PolylineStep = defaults.PolylineStep;
    o.AutoScaleValue = std::max(o.AutoScaleValue, 0);
    // A stored 50 becomes 100; below that, R div 100 in the labels would be 0.
    for (std::int32_t* r : {&o.Resolutions.Loss, &o.Resolutions.Duplication, &o.Resolutions.Reordering})
        *r = std::max(*r, MinPercentageResolution);
}

TRegistrySettings LoadRegistrySettings(const TSettingsKey& root, const TDesktopGeometry& geometry)
{
    TRegistrySettings s;
    TOptions& o = s.Options;
    // Each read passes the member's current value as its fallback, so a missing value keeps the
    // TOptions default. A string holding a number is also accepted.
    o.Hotkey = root.ReadInteger(GlobalKey, "Hotkey", o.Hotkey);
    o.MaxQueueSize = root.ReadInteger(GlobalKey, "MaxQueueSize", o.MaxQueueSize);
    o.GraphUnit = root.ReadInteger(GlobalKey, "GraphUnit", o.GraphUnit);
    o.GraphType = root.ReadInteger(GlobalKey, "GraphType", o.GraphType);
    o.PolylineStep = root.ReadInteger(GlobalKey, "PolylineStep", o.PolylineStep);
    o.GraphAutoScale = root.ReadBool(GlobalKey, "GraphAutoScale", o.GraphAutoScale);
    o.AutoScaleValue = root.ReadInteger(GlobalKey, "AutoScaleValue", o.AutoScaleValue);
    o.DisplayConnections = root.ReadBool(GlobalKey, "DisplayConnections", o.DisplayConnections);
    o.DisplayEffectView = root.ReadBool(GlobalKey, "DisplayEffectView", o.DisplayEffectView);
    o.Resolutions.Loss = root.ReadInteger(GlobalKey, "LossPercentageResolution", o.Resolutions.Loss);
    o.Resolutions.Duplication =
        root.ReadInteger(GlobalKey, "DuplicationPercentageResolution", o.Resolutions.Duplication);
    o.Resolutions.Reordering = root.ReadInteger(GlobalKey, "ReorderingPercentageResolution", o.Resolutions.Reordering);
    // The clamp comes after all reads, since ReadInteger returns any 32-bit value.
    ClampOptions(o);

    const TBounds design = DefaultWindowBounds(geometry);
    TBounds& b = s.Placement.Bounds;
    // b starts as the design placement, so a maximised window, which skips the stored bounds,
    // restores to it.
    b = design;
    s.Placement.Maximized = root.ReadBool(GlobalKey, "Maximized", false);
    if (!s.Placement.Maximized) {
        b.Left = root.ReadInteger(GlobalKey, "Left", design.Left);
        b.Top = root.ReadInteger(GlobalKey, "Top", design.Top);
        b.Width = root.ReadInteger(GlobalKey, "Width", design.Width);
        b.Height = root.ReadInteger(GlobalKey, "Height", design.Height);
        // An empty or inverted window could not be seen or grabbed.
        if (b.Width < 1)
            b.Width = design.Width;
        if (b.Height < 1)
            b.Height = design.Height;
    }
    // This also runs for a maximised window.
    b = ClampToDesktop(b, geometry.Desktop);

    ReadAdapterName(root, "AdapterA", s.Bridge.AdapterA);
    ReadAdapterName(root, "AdapterB", s.Bridge.AdapterB);
    s.Bridge.Enabled = root.ReadBool(BridgeKey, "Enabled", false);
    return s;
}

void SaveRegistrySettings(TSettingsKey& root, const TRegistrySettings& s)
{
    const TOptions& o = s.Options;
    root.WriteInteger(GlobalKey, "Hotkey", o.Hotkey);
    root.WriteInteger(GlobalKey, "MaxQueueSize", o.MaxQueueSize);
    root.WriteInteger(GlobalKey, "GraphUnit", o.GraphUnit);
    root.WriteInteger(GlobalKey, "GraphType", o.GraphType);
    root.WriteInteger(GlobalKey, "PolylineStep", o.PolylineStep);
    // WriteBool stores "1" or "0" as a string; ReadBool reads it back through ReadInteger's string
    // parsing.
    root.WriteBool(GlobalKey, "GraphAutoScale", o.GraphAutoScale);
    root.WriteInteger(GlobalKey, "AutoScaleValue", o.AutoScaleValue);
    root.WriteBool(GlobalKey, "DisplayConnections", o.DisplayConnections);
    root.WriteBool(GlobalKey, "DisplayEffectView", o.DisplayEffectView);

    // A maximised window keeps the stored normal placement for the next
    // restore.
    root.WriteBool(GlobalKey, "Maximized", s.Placement.Maximized);
    if (!s.Placement.Maximized) {
        root.WriteInteger(GlobalKey, "Left", s.Placement.Bounds.Left);
        root.WriteInteger(GlobalKey, "Top", s.Placement.Bounds.Top);
        root.WriteInteger(GlobalKey, "Width", s.Placement.Bounds.Width);
        root.WriteInteger(GlobalKey, "Height", s.Placement.Bounds.Height);
    }

    root.WriteBinary(BridgeKey, "AdapterA", AdapterNameBytes(s.Bridge.AdapterA));
    root.WriteBinary(BridgeKey, "AdapterB", AdapterNameBytes(s.Bridge.AdapterB));
    root.WriteBool(BridgeKey, "Enabled", s.Bridge.Enabled);
}

TRegistrySettings LoadRegistrySettings(const std::filesystem::path& file, const TDesktopGeometry& geometry)
{
    TSettingsStore store(file);
    // Load empties the root before reading, so after any failure every value falls back. An
    // unparsable file is renamed aside and also yields an empty root.
    try {
        store.Load();
    } catch (const std::exception&) {
        // Unreadable settings are no reason not to start: use the defaults.
    }
    return LoadRegistrySettings(store.Root(), geometry);
}

void SaveRegistrySettings(const std::filesystem::path& file, const TRegistrySettings& settings)
{
    TSettingsStore store(file);
    // Loading first keeps the values this code does not write (the stored configuration,
    // resolutions set by hand). A read error other than a missing file throws here, and then
    // nothing is saved.
    store.Load();
    SaveRegistrySettings(store.Root(), settings);
    store.Save();
}

void ApplyOptions(TEmulationEngine& engine, const TOptions& options)
{
    // The caller's options are clamped only in this copy.
    TOptions o = options;
    ClampOptions(o);
    // After clamping the size lies in 10..10000, so the unsigned cast keeps it. This field is set
    // before the lock is taken; only the resolutions are written under SettingsLock.
    engine.MaxQueueSize = static_cast<std::uint32_t>(o.MaxQueueSize);
    std::lock_guard lock(engine.SettingsLock);
    engine.Settings.LossPercentageResolution = o.Resolutions.Loss;
    engine.Settings.DuplicationPercentageResolution = o.Resolutions.Duplication;
    engine.Settings.ReorderingPercentageResolution = o.Resolutions.Reordering;
}

}  // namespace lagforge
