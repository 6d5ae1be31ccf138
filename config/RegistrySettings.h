#pragma once
// The options, the main window's placement and the remembered bridge, read
// once when the window is created and written once when it closes. They live
// in the settings store ("Global" and "Bridge"); the last configuration
// beside them is a profile (config/Profile.h).
//
// Loading and saving work on a plain record: the window applies it to its
// widgets, actions and the engine, and fills it back before a save.

#include "config/SettingsStore.h"
#include "engine/Session.h"

#include <cstdint>
#include <filesystem>

namespace lagforge {

class TEmulationEngine;

inline constexpr std::int32_t MinMaxQueueSize = 10;  // range the Options dialog offers
inline constexpr std::int32_t MaxMaxQueueSize = 10000;
inline constexpr std::int32_t MinPercentageResolution = 100;  // the labels divide by R div 100
inline constexpr std::int32_t DefaultPolylineStep = 3;

// Flow graph unit and drawing.
inline constexpr std::int32_t GraphUnitBits = 0;
inline constexpr std::int32_t GraphUnitBytes = 1;
inline constexpr std::int32_t GraphTypeHistogram = 0;
inline constexpr std::int32_t GraphTypePolyline = 1;
inline constexpr std::int32_t GraphTypeColumns = 2;

// Slider positions per 100 percent of the loss, duplication and reordering
// sliders; each at least MinPercentageResolution.
struct TPercentageResolutions {
    std::int32_t Loss = DefaultPercentageResolution;
    std::int32_t Duplication = DefaultPercentageResolution;
    std::int32_t Reordering = DefaultPercentageResolution;

    bool operator==(const TPercentageResolutions&) const = default;
};

// The window's option fields and the checked states of its two view actions.
struct TOptions {
    std::int32_t Hotkey = 0;                      // 16-bit shortcut code (key plus modifier bits); 0 none
    std::int32_t MaxQueueSize = MaxMaxQueueSize;  // packets per shaper queue, MinMaxQueueSize..MaxMaxQueueSize
    std::int32_t GraphUnit = GraphUnitBits;
    std::int32_t GraphType = GraphTypeHistogram;
    std::int32_t PolylineStep = DefaultPolylineStep;  // pixels per sample, at least 1
    bool GraphAutoScale = true;
    std::int32_t AutoScaleValue = 0;  // fixed top of the graph scale, >= 0
    bool DisplayConnections = false;
    bool DisplayEffectView = true;
    // Read from the store, never written: only set there by hand.
    TPercentageResolutions Resolutions;

    bool operator==(const TOptions&) const = default;
};

// Outer bounds of a window or a screen area, in pixels.
struct TBounds {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    bool operator==(const TBounds&) const = default;
};

// The main window's placement. Bounds is the normal (restored) placement;
// while Maximized it is what restoring the window gives.
struct TWindowPlacement {
    bool Maximized = false;
    TBounds Bounds;

    bool operator==(const TWindowPlacement&) const = default;
};

// What the placement is computed against.
struct TDesktopGeometry {
    TBounds Desktop;               // bounding rectangle of all monitors
    std::int32_t ScreenWidth = 0;  // primary screen
    std::int32_t ScreenHeight = 0;
    std::int32_t DesignWidth = 0;  // the main window's design size
    std::int32_t DesignHeight = 0;
};

struct TRegistrySettings {
    TOptions Options;
    TWindowPlacement Placement;
    TBridgeSettings Bridge;

    bool operator==(const TRegistrySettings&) const = default;
};

// The design placement: centred on the primary screen at the design size.
TBounds DefaultWindowBounds(const TDesktopGeometry& geometry) noexcept;

// Keeps a window on the desktop: an edge left of or above the desktop moves
// to the desktop's edge, and a window wider or taller than the desktop is cut
// to its size. A window further right or lower is left where it is.
TBounds ClampToDesktop(TBounds bounds, const TBounds& desktop) noexcept;

// Holds stored options within their meanings: an unknown graph unit or type,
// a polyline step below 1 or a shortcut beyond 16 bits gives the default; the
// queue size is clamped to the range the Options dialog offers, the fixed
// scale to 0 or more and each resolution to MinPercentageResolution or more.
void ClampOptions(TOptions& options) noexcept;

// Reads the options, the placement and the bridge from the store's "Global"
// and "Bridge" subkeys. Missing or unreadable values give their defaults;
// the options are clamped (ClampOptions). A maximised window is not given
// the stored bounds: restoring it gives the design placement. A stored width
// or height below 1 gives the design size. The bounds are then kept on the
// desktop.
TRegistrySettings LoadRegistrySettings(const TSettingsKey& root, const TDesktopGeometry& geometry);
// Writes them: the options (resolutions excepted) in their fixed order, then
// "Maximized" and, for a window that is not maximised, its bounds (a
// maximised one leaves the stored normal bounds as they are), then both
// 256-byte adapter names and "Enabled".
void SaveRegistrySettings(TSettingsKey& root, const TRegistrySettings& settings);

// The same on the settings file. Loading never fails: a file that cannot be
// read gives the defaults. Saving keeps the file's other values (the stored
// configuration, resolutions set by hand) and throws EOSError on failure.
TRegistrySettings LoadRegistrySettings(const std::filesystem::path& file, const TDesktopGeometry& geometry);
void SaveRegistrySettings(const std::filesystem::path& file, const TRegistrySettings& settings);

// Hands the options the engine uses to it: the queue limit, and the slider
// resolutions (under SettingsLock).
void ApplyOptions(TEmulationEngine& engine, const TOptions& options);

}  // namespace lagforge
