/*
 * Converts the effect controls, rate table, adapter choice, filter and groups to and from an XML
 * profile, and loads or saves that profile from a file or from the settings store. WriteProfile
 * writes one element per section; ReadProfile parses the bytes and reads each section present,
 * with a default for every missing value. SaveProfile and LoadProfile both begin with a snapshot
 * of the session, taking the engine's part under SettingsLock. LoadProfile lays the document over
 * that snapshot and clamps it. Only then does it write the result back to the session and the
 * engine. Failures are shown through the main thread's messages rather than thrown to the caller.
 */
#include "config/Profile.h"

#include "common/Errors.h"
#include "common/Text.h"
#include "config/ControlRanges.h"
#include "config/SettingsStore.h"
#include "config/XmlDocument.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "filter/FilterXml.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <pugixml.hpp>

namespace lagforge {

namespace {

// --- writing ---

void SetValue(pugi::xml_node parent, const char* name, const std::string& text)
{
    // append_child always adds a new element, so two calls with one name give two elements, and
    // the readers take the first.
    parent.append_child(name).text().set(text.c_str());
}

void SetInt(pugi::xml_node parent, const char* name, int value)
{
    SetValue(parent, name, std::to_string(value));
}

void SetBool(pugi::xml_node parent, const char* name, bool value)
{
    // These two words are what TSectionReader::Bool reads back.
    SetValue(parent, name, value ? "true" : "false");
}

// --- reading ---

// All text below the element, in document order (the element's text as a
// document object model gives it); empty for a missing element.
std::string TextOf(pugi::xml_node element)
{
    std::string text;
    if (!element)
        return text;
    // The walk goes depth first without recursion: it goes down to a first child where there is
    // one, and otherwise climbs to the nearest ancestor that has a next sibling. For
    // <a>x<b>y</b>z</a> it gives "xyz", and comments and processing instructions add nothing.
    pugi::xml_node node = element.first_child();
    while (node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            text += node.value();
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // The climb stops at element itself, so the walk never leaves the subtree.
        while (node && node != element && !node.next_sibling())
            node = node.parent();
        if (!node || node == element)
            break;
        node = node.next_sibling();
    }
    return text;
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// One section: its values are the texts of its first child elements of
// each name.
class TSectionReader {
public:
    explicit TSectionReader(pugi::xml_node section) : FSection(section) {}

    int Int(const char* name, int fallback) const
    {
        // Blanks around the number in a hand-edited file are accepted, and a missing or empty
        // value gives fallback. Any other text raises EConvertError through StrToInt, which fails
        // the whole read.
        const std::string text = TextOf(FSection.child(name));
        const std::string_view value = Trim(text);
        return value.empty() ? fallback : StrToInt(value);
    }

    // "true" or "false" in any letter case, or a number (0 is false).
    bool Bool(const char* name, bool fallback) const
    {
        const std::string text = TextOf(FSection.child(name));
        const std::string_view value = Trim(text);
        if (value.empty())
            return fallback;
        if (EqualsIgnoreCase(value, "true"))
            return true;
        if (EqualsIgnoreCase(value, "false"))
            return false;
        // "2" reads as true and "0" as false, while a word such as "yes" raises.
        if (const auto n = TryStrToInt(value))
            return *n != 0;
        throw EConvertError(Quoted(value) + " is not a valid boolean value");
    }

    // Text unchanged; its default is empty.
    std::string Text(const char* name) const { return TextOf(FSection.child(name)); }

    pugi::xml_node Child(const char* name) const { return FSection.child(name); }

private:
    pugi::xml_node FSection;
};

// "cardindex": a decimal index, or else an adapter's display text. A text
// no label matches selects nothing and is kept in name.
int AdapterIndexOf(const TSectionReader& general, const TAdapterChoices& adapters, std::string& name)
{
    // name is cleared first so that text is left in it only when no label matches.
    name.clear();
    const std::string text = general.Text("cardindex");
    const std::string_view value = Trim(text);
    const std::size_t count = adapters.Labels.size();
    // A missing or blank cardindex selects the adapters' default, or nothing when that default is
    // out of range.
    if (value.empty())
        return ComboIndex(adapters.DefaultIndex, count);
    // A number is always taken as an index, never matched against the labels, and an index out of
    // range selects nothing and keeps no name.
    if (const auto n = TryStrToInt(value))
        return ComboIndex(*n, count);
    // The labels are compared without regard to letter case, and the first match wins.
    for (std::size_t i = 0; i < count; ++i)
        if (EqualsIgnoreCase(adapters.Labels[i], value))
            return static_cast<int>(i);
    // The trimmed text is kept, so WriteProfile can write it back and LoadProfile can offer it to
    // AddByName.
    name = value;
    return -1;
}

// Replaces the table with the document's list and "Unlimited". The table is
// replaced only once every entry has parsed: a bad entry leaves the previous
// table, which the rate index the caller still shows refers to.
void ReadRates(pugi::xml_node list, TShapingRateTable& rates)
{
    TShapingRateTable loaded;
    for (const pugi::xml_node item : list.children()) {
        // children() also yields text and comment nodes between the items, and these are skipped.
        if (item.type() != pugi::node_element)
            continue;
        const TSectionReader entry(item);
        std::string rate = entry.Text("rate");
        // A missing or blank rate reaches the parser as the text "0" rather than as empty text.
        if (Trim(rate).empty())
            rate = "0";
        // MakeShapingRate raises EShapingRateFormat on a bad rate, which leaves this function
        // before rates is assigned.
        loaded.Add(MakeShapingRate(entry.Text("name"), rate));
    }
    // WriteProfile never writes the "Unlimited" entry, so it is put back here after the document's
    // entries.
    loaded.Add({std::string(UnlimitedRateName), 0, 0});
    rates = std::move(loaded);
}

void ReadGeneral(const TSectionReader& s, TProfile& p, const TAdapterChoices& adapters)
{
    // Without a "rates" element the rate table stays as it was.
    if (const pugi::xml_node list = s.Child("rates")) {
        ReadRates(list, p.Rates);
        p.Controls.cmbRates = FillRatesCombo(p.Rates);
    }
    p.Controls.rgDirection = s.Int("direction", DirectionBoth);
    // The index is checked against the table as it now stands, and one past its end selects
    // nothing.
    p.Controls.cmbRates = ComboIndex(s.Int("rateindex", 0), p.Rates.Count());
    p.AdapterIndex = AdapterIndexOf(s, adapters, p.AdapterName);
}

void ReadLatency(const TSectionReader& s, TEffectControls& c)
{
    c.cbEnableLatency = s.Bool("enabled", false);
    // The numbers are taken as written; their ranges are applied later, by ClampEffectControls in
    // LoadProfile.
    c.rgDelaySettings = s.Int("type", LatencyFixed);
    c.udDelayFrom = s.Int("delayfrom", 0);
    c.udDelayTo = s.Int("delayto", 0);
    c.tbLatency = s.Int("impact", 1);
    c.udLatencyCorrelation = s.Int("correlation", 0);
}

void ReadLoss(const TSectionReader& s, TEffectControls& c)
{
    c.cbEnableLoss = s.Bool("enabled", false);
    c.tbPacketLoss = s.Int("impact", 10);
    c.rgLossType = s.Int("type", EffectPercentage);
    c.udLossLo = s.Int("burstlo", 1);
    c.udLossHi = s.Int("bursthi", 1);
}

void ReadDuplication(const TSectionReader& s, TEffectControls& c)
{
    c.cbEnableDuplication = s.Bool("enabled", false);
    c.tbDuplication = s.Int("impact", 10);
    c.rgDuplicationType = s.Int("type", EffectPercentage);
}

void ReadReordering(const TSectionReader& s, TEffectControls& c)
{
    c.cbEnableReordering = s.Bool("enabled", false);
    c.tbReordering = s.Int("impact", 10);
    c.udReorderingGap = s.Int("gap", 1);
}

void ReadCorruption(const TSectionReader& s, TEffectControls& c)
{
    c.cbCorruption = s.Bool("enabled", false);
    c.tbCorruption = s.Int("impact", 10);
    const int type = s.Int("type", CorruptPercent);
    // Unlike the other values, an unknown kind rejects the whole profile instead of being clamped.
    // WriteProfile writes 0 when no kind is chosen, so a profile it wrote passes this check.
    if (type < CorruptPercent || type > CorruptBitRatio)
        throw EConvertError(Format("Invalid corruption type: %d", type));
    c.rbCorrupt = type;
    c.leCorruptBerValue = s.Text("berval");
    c.cmbCorruptBerUnit = s.Int("time", BerPerSecond);
}

void ReadCapture(const TSectionReader& s, TEffectControls& c)
{
    c.cbEnableCapture = s.Bool("enabled", false);
    c.beCaptureBefore = s.Text("before");
    c.beCaptureAfter = s.Text("after");
    c.cmbCaptureMode = s.Int("writemode", 0);
    c.udSnapLen = s.Int("snaplen", 65535);
}

void ReadBlocking(const TSectionReader& s, TEffectControls& c)
{
    c.cbBlocking = s.Bool("enabled", false);
    c.leBlocking = s.Text("portlist");
}

// The parser's message with the line and column (from 1) of the failure, so
// that a hand-edited profile can be repaired.
[[noreturn]] void RaiseParseError(const pugi::xml_parse_result& result, std::string_view bytes)
{
    // A document with no root element gets the plain incorrect-profile message, without a
    // position.
    if (result.status == pugi::status_no_document_element)
        throw std::runtime_error(IncorrectProfileError);
    const std::string_view before =
        bytes.substr(0, std::min<std::size_t>(static_cast<std::size_t>(result.offset), bytes.size()));
    const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    throw std::runtime_error(Format("%s at line %lld, column %zu", result.description(), static_cast<long long>(line),
                                    before.size() - lineStart + 1));
}

// The stored configuration's bytes; empty when there is none.
std::string StoredConfiguration(const std::filesystem::path& settingsFile)
{
    TSettingsStore store(settingsFile);
    store.Load();
    // A store that holds no such value gives empty bytes, which LoadProfile treats as nothing to
    // load.
    const auto bytes = store.Root().ReadBinary("", ConfigurationValueName);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Fills profile with what the session shows now and returns the percentage
// resolutions its controls are clamped to. The engine's part is read under
// SettingsLock in one go.
TPercentageResolutions TakeSnapshot(TSessionController& session, TProfile& profile)
{
    // The session's fields are copied without the lock. The filter, the groups and the resolutions
    // are read under it, so they all come from one engine state.
    TEmulationEngine& engine = session.Engine;
    profile.Controls = session.Controls;
    profile.Rates = session.Rates;
    profile.AdapterIndex = session.AdapterIndex;
    std::lock_guard lock(engine.SettingsLock);
    profile.Filter = engine.Filter;
    profile.Groups.Assign(engine.Groups);
    return {engine.Settings.LossPercentageResolution, engine.Settings.DuplicationPercentageResolution,
            engine.Settings.ReorderingPercentageResolution};
}

}  // namespace

std::string WriteProfile(const TProfile& p)
{
    const TEffectControls& c = p.Controls;
    pugi::xml_document doc = NewDocument();
    pugi::xml_node root = doc.append_child(ProfileRootName);

    pugi::xml_node general = root.append_child("general");
    pugi::xml_node rates = general.append_child("rates");
    for (const TShapingRate& rate : p.Rates) {
        // The entry is left out here because ReadRates always adds it back.
        if (rate.Name == UnlimitedRateName)
            continue;
        pugi::xml_node item = rates.append_child("item");
        SetValue(item, "name", rate.Name);
        SetValue(item, "rate", RateToText(rate));
    }
    SetInt(general, "direction", c.rgDirection);
    SetInt(general, "rateindex", c.cmbRates);
    // An adapter that matched nothing at load time is written back by its text, so it survives a
    // load and a save; otherwise the index is written, -1 included.
    if (p.AdapterIndex < 0 && !p.AdapterName.empty())
        SetValue(general, "cardindex", p.AdapterName);
    else
        SetInt(general, "cardindex", p.AdapterIndex);

    pugi::xml_node latency = root.append_child("latency");
    SetBool(latency, "enabled", c.cbEnableLatency);
    SetInt(latency, "type", c.rgDelaySettings);
    SetInt(latency, "delayfrom", c.udDelayFrom);
    SetInt(latency, "delayto", c.udDelayTo);
    SetInt(latency, "impact", c.tbLatency);
    SetInt(latency, "correlation", c.udLatencyCorrelation);

    pugi::xml_node loss = root.append_child("loss");
    SetBool(loss, "enabled", c.cbEnableLoss);
    SetInt(loss, "impact", c.tbPacketLoss);
    SetInt(loss, "type", c.rgLossType);
    SetInt(loss, "burstlo", c.udLossLo);
    SetInt(loss, "bursthi", c.udLossHi);

    pugi::xml_node duplication = root.append_child("duplication");
    SetBool(duplication, "enabled", c.cbEnableDuplication);
    SetInt(duplication, "impact", c.tbDuplication);
    SetInt(duplication, "type", c.rgDuplicationType);

    pugi::xml_node reordering = root.append_child("reordering");
    SetBool(reordering, "enabled", c.cbEnableReordering);
    SetInt(reordering, "impact", c.tbReordering);
    SetInt(reordering, "gap", c.udReorderingGap);

    pugi::xml_node corruption = root.append_child("corruption");
    SetBool(corruption, "enabled", c.cbCorruption);
    SetInt(corruption, "impact", c.tbCorruption);
    // With no kind chosen the percentage is written, the controls' design
    // choice: a profile the program wrote must always load again.
    SetInt(corruption, "type", c.rbCorrupt >= CorruptPercent && c.rbCorrupt <= CorruptBitRatio ? c.rbCorrupt : 0);
    SetValue(corruption, "berval", c.leCorruptBerValue);
    SetInt(corruption, "time", c.cmbCorruptBerUnit);

    pugi::xml_node capture = root.append_child("capture");
    SetBool(capture, "enabled", c.cbEnableCapture);
    SetValue(capture, "before", c.beCaptureBefore);
    SetValue(capture, "after", c.beCaptureAfter);
    SetInt(capture, "writemode", c.cmbCaptureMode);
    SetInt(capture, "snaplen", c.udSnapLen);

    pugi::xml_node blocking = root.append_child("blocking");
    SetBool(blocking, "enabled", c.cbBlocking);
    SetValue(blocking, "portlist", c.leBlocking);

    // WriteFilterXml adds the filter and groups as further elements under the root, after the
    // effect sections.
    WriteFilterXml(p.Filter, p.Groups, root);
    return SaveDocument(doc);
}

void ReadProfile(std::string_view bytes, TProfile& p, const TAdapterChoices& adapters, TProfileSections& present)
{
    // The flags are reset first, so after a failed parse they show no section as present.
    present = {};
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), XmlParseFlags);
    if (!parsed)
        RaiseParseError(parsed, bytes);
    const pugi::xml_node root = doc.document_element();
    // A well-formed document with another root name is rejected as a whole.
    if (std::strcmp(root.name(), ProfileRootName) != 0)
        throw std::runtime_error(IncorrectProfileError);

    TEffectControls& c = p.Controls;
    // A section missing from the document leaves the values p already held. In LoadProfile those
    // values are the session's snapshot.
    if (const pugi::xml_node s = root.child("general")) {
        present.General = true;
        ReadGeneral(TSectionReader(s), p, adapters);
    }
    if (const pugi::xml_node s = root.child("latency")) {
        present.Latency = true;
        ReadLatency(TSectionReader(s), c);
    }
    if (const pugi::xml_node s = root.child("loss")) {
        present.Loss = true;
        ReadLoss(TSectionReader(s), c);
    }
    if (const pugi::xml_node s = root.child("duplication")) {
        present.Duplication = true;
        ReadDuplication(TSectionReader(s), c);
    }
    if (const pugi::xml_node s = root.child("reordering")) {
        present.Reordering = true;
        ReadReordering(TSectionReader(s), c);
    }
    if (const pugi::xml_node s = root.child("corruption")) {
        present.Corruption = true;
        ReadCorruption(TSectionReader(s), c);
    }
    if (const pugi::xml_node s = root.child("capture")) {
        present.Capture = true;
        ReadCapture(TSectionReader(s), c);
    }
    if (const pugi::xml_node s = root.child("blocking")) {
        present.Blocking = true;
        ReadBlocking(TSectionReader(s), c);
    }
    // Whether or not the document holds them: without "groups" the group
    // list is emptied, without "filter" the filter stays.
    present.FilterAndGroups = true;
    ReadFilterXml(root, p.Filter, p.Groups);
}

void SaveProfile(TSessionController& session, const std::string& fileName, const std::filesystem::path& settingsFile)
{
    TEmulationEngine& engine = session.Engine;
    try {
        TProfile profile;
        // The resolutions are not needed for saving, so the return value is dropped.
        TakeSnapshot(session, profile);
        const std::string bytes = WriteProfile(profile);
        // An empty file name stands for the stored configuration. The store is loaded before
        // writing, so its other values are saved unchanged.
        if (fileName.empty()) {
            TSettingsStore store(settingsFile);
            store.Load();
            store.Root().WriteBinary("", ConfigurationValueName, {bytes.begin(), bytes.end()});
            store.Save();
        } else {
            WriteFileBytes(fileName, bytes);
        }
    } catch (const std::exception& e) {
        // Every failure, from the snapshot to the last write, ends here as a message; the caller
        // sees no exception.
        engine.MainThread.Messages().ShowError(SaveProfileError + std::string(e.what()));
    }
}

TProfileLoadResult LoadProfile(TSessionController& session, const std::string& fileName,
                               const TAdapterChoices& adapters, const std::filesystem::path& settingsFile)
{
    TEmulationEngine& engine = session.Engine;
    TProfileLoadResult result;
    std::string bytes;
    try {
        bytes = fileName.empty() ? StoredConfiguration(settingsFile) : ReadFileBytes(fileName);
    } catch (const std::exception& e) {
        engine.MainThread.Messages().ShowError(OpenProfileError + std::string(e.what()));
        // A read that fails returns result as it was first made, with Loaded not set.
        return result;
    }
    // Having nothing to load is not an error; the caller is asked to refresh its tabs and told
    // that there were no bytes.
    if (bytes.empty()) {
        result.RefreshTabs = true;
        result.NoBytes = true;
        return result;
    }

    TProfile profile;
    // With the snapshot as the base, sections missing from the document keep the session's current
    // values. The resolutions bound the percentage sliders in the clamp below.
    const TPercentageResolutions resolutions = TakeSnapshot(session, profile);
    std::string error;
    try {
        ReadProfile(bytes, profile, adapters, result.Sections);
        result.Loaded = true;
    } catch (const std::exception& e) {
        error = e.what();
    }

    if (!result.Loaded) {
        // Nothing of a profile that failed is applied: a later profile
        // without some section, or the stored configuration, would otherwise
        // run with values the user never chose.
        engine.MainThread.Messages().ShowError(OpenProfileError + error);
        return result;
    }
    // The clamp uses the loaded rate table's count, so the rate index fits the table that is
    // applied.
    ClampEffectControls(profile.Controls, resolutions, profile.Rates.Count());
    // Only a profile that loads may change the adapter list.
    if (profile.AdapterIndex < 0 && !profile.AdapterName.empty() && adapters.AddByName)
        profile.AdapterIndex = adapters.AddByName(profile.AdapterName);
    {
        // The filter and groups change under SettingsLock, so the engine never reads a new filter
        // with old groups.
        std::lock_guard lock(engine.SettingsLock);
        engine.Filter = profile.Filter;
        engine.Groups.Assign(profile.Groups);
    }
    // The session's fields change last, once every step that could fail is done; profile is not
    // used after the moves.
    session.Controls = std::move(profile.Controls);
    session.Rates = std::move(profile.Rates);
    session.AdapterIndex = profile.AdapterIndex;
    result.RefreshTabs = true;
    return result;
}

}  // namespace lagforge
