#pragma once
// Profiles: every setting of a session in one XML document with the root
// "simulator-profile" — the rate table, the effect controls, the adapter
// choice, and the address groups and traffic filter. The same bytes are a
// profile file and the stored configuration (the binary value
// "Configuration" of the settings store), which the program writes when it
// closes and reads back at the next start.
//
// A profile holds the state of the controls, not the engine's settings:
// loading fills TEffectControls, and the caller applies group 0 as after any
// change of the controls.

#include "common/ShapingRate.h"
#include "engine/Settings.h"
#include "filter/Filter.h"
#include "filter/Groups.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lagforge {

class TSessionController;

inline constexpr char ProfileRootName[] = "simulator-profile";
inline constexpr char ConfigurationValueName[] = "Configuration";
inline constexpr char OpenProfileError[] = "Unable to open the profile: ";
inline constexpr char SaveProfileError[] = "Unable to save the profile: ";
inline constexpr char IncorrectProfileError[] = "Incorrect profile supplied";

// The sections of a document that were found (for LoadProfile: applied,
// unless the load failed; a failed load applies none). Absent sections leave
// their controls as they were. FilterAndGroups: the groups were rebuilt and
// the filter read (the reader got that far).
struct TProfileSections {
    bool General = false;
    bool Latency = false;
    bool Loss = false;
    bool Duplication = false;
    bool Reordering = false;
    bool Corruption = false;
    bool Capture = false;
    bool Blocking = false;
    bool FilterAndGroups = false;

    bool operator==(const TProfileSections&) const = default;
};

// The adapter box as a profile sees it: the adapters' display texts, in the
// order of the adapter list, and the index chosen when a profile names none.
struct TAdapterChoices {
    std::vector<std::string> Labels;
    int DefaultIndex = 0;
    // An adapter a profile names by its internal name that no label matches
    // (the list holds at most MaxAdapters): puts it into the session's
    // adapter list and into Labels and returns its index, or -1 when the
    // driver has no such adapter. Empty: such a name selects nothing.
    std::function<int(const std::string& name)> AddByName;
};

// Everything a profile stores.
struct TProfile {
    TEffectControls Controls;
    TShapingRateTable Rates;  // sorted; Controls.cmbRates indexes it
    int AdapterIndex = -1;    // -1: no adapter selected
    // With AdapterIndex -1: the adapter text that matched no choice, kept so
    // that it can still be asked for by name and is written back as it was.
    std::string AdapterName;
    TTrafficFilter Filter;
    TGroupList Groups;

    bool operator==(const TProfile&) const = default;
};

// The document: UTF-8 with the declaration version "1.0" encoding "utf-8",
// indented two blanks per level. The rate entry named exactly "Unlimited"
// is not written.
std::string WriteProfile(const TProfile& profile);

// Reads a document onto profile: "general" (the rate table, which ends with
// "Unlimited" and is then sorted, the direction, the rate index and the
// adapter, given as an index or as a display text compared without regard to
// letter case), then "latency", "loss", "duplication", "reordering",
// "corruption", "capture" and "blocking" in that order, whatever their order
// in the document, then the groups and the filter. A missing section keeps
// its values; a missing or empty value takes its default. Combo box indexes
// outside their lists select nothing (-1).
//
// Throws at the first failure with the cause as its message (a parse error,
// IncorrectProfileError, a value that does not convert, a corruption type
// other than 0, 1 or 2, a rate text error). Values set before the failure
// keep their new contents, except the rate table: a failure inside the rate
// list restores the previous table, so it always matches the rate index.
// present tells which sections were met.
void ReadProfile(std::string_view bytes, TProfile& profile, const TAdapterChoices& adapters, TProfileSections& present);

// --- the program's profile actions, on the session ---

// Writes the session's controls, rate table, adapter choice, groups and
// filter (taken under SettingsLock) as a profile: to the file (created or
// truncated), or, for an empty name, to the value "Configuration" of the
// settings file. A failure is shown as SaveProfileError + the cause.
void SaveProfile(TSessionController& session, const std::string& fileName, const std::filesystem::path& settingsFile);

struct TProfileLoadResult {
    // A profile was read and applied completely.
    bool Loaded = false;
    // The dependent controls of the tabs should now follow their check
    // boxes: after a complete load, and when there was nothing to load.
    bool RefreshTabs = false;
    // There were no bytes to read: an empty file, or no stored
    // configuration. Not an error for the window; the headless run refuses
    // an empty profile file.
    bool NoBytes = false;
    TProfileSections Sections;
};

// Reads a profile file, or, for an empty name, the stored configuration,
// into the session: its Controls (then held within their ranges, with the
// engine's slider resolutions), Rates and AdapterIndex (an adapter no label
// matches is asked of adapters.AddByName once the profile has been read
// whole), and the engine's groups and filter (under SettingsLock). Settings
// are not applied: the caller applies group 0. No bytes (an empty file, no
// stored configuration) changes nothing and is no error. The profile is read
// into copies and applied all at once: a failure is shown as
// OpenProfileError + the cause and leaves the controls, the rate table, the
// adapter choice (and the adapter list), the filter and the groups exactly
// as they were.
TProfileLoadResult LoadProfile(TSessionController& session, const std::string& fileName,
                               const TAdapterChoices& adapters, const std::filesystem::path& settingsFile);

}  // namespace lagforge
