#pragma once
// The program's persistent settings: a tree of keys holding typed values
// (32-bit integers, strings, raw bytes), kept in one XML file per user under
// $XDG_CONFIG_HOME/Kovrilo/Kovrilo Lagforge/ (~/.config when the variable is
// unset). The file is read whole and written whole; a write replaces the
// file atomically, so a crash never leaves half a file behind.
//
// On top of the raw values sits an ini-style view of a key's subkeys
// ("sections"), with the storage forms the settings rely on: an integer is
// stored as a number unless a string of that name already exists, in which
// case it stays a decimal string; Booleans are the strings "1" and "0"; both
// read back from either form.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lagforge {

enum TValueKind : std::uint8_t {
    vkInteger = 0,  // signed 32-bit
    vkString = 1,
    vkBinary = 2,
};

struct TSettingsValue {
    TValueKind Kind = vkString;
    std::int32_t Integer = 0;          // vkInteger
    std::string String;                // vkString
    std::vector<std::uint8_t> Binary;  // vkBinary

    bool operator==(const TSettingsValue&) const = default;
};

// One key: named values and named subkeys. Names compare without regard to
// ASCII letter case and keep the spelling they were first written with;
// values and subkeys keep the order in which they were first written.
class TSettingsKey {
public:
    TSettingsKey();
    ~TSettingsKey();
    TSettingsKey(const TSettingsKey&);
    TSettingsKey& operator=(const TSettingsKey&);
    TSettingsKey(TSettingsKey&&) noexcept;
    TSettingsKey& operator=(TSettingsKey&&) noexcept;

    // --- raw access ---

    const TSettingsValue* FindValue(std::string_view name) const noexcept;
    const TSettingsKey* FindKey(std::string_view name) const noexcept;
    // The subkey of that name, created (empty) when missing.
    TSettingsKey& CreateKey(std::string_view name);

    void SetInteger(std::string_view name, std::int32_t value);
    void SetString(std::string_view name, std::string value);
    void SetBinary(std::string_view name, std::vector<std::uint8_t> value);
    bool DeleteValue(std::string_view name);

    // Names in order, for listing and for writing the file.
    std::vector<std::string> ValueNames() const;
    std::vector<std::string> KeyNames() const;
    bool Empty() const noexcept;

    // --- ini-style view: section is the name of a subkey, "" this key ---

    // A number as itself; a decimal string as its value; anything else,
    // or nothing, gives fallback.
    std::int32_t ReadInteger(std::string_view section, std::string_view name, std::int32_t fallback) const;
    // ReadInteger with 1 or 0 as the fallback; any value but 0 is true.
    bool ReadBool(std::string_view section, std::string_view name, bool fallback) const;
    // The bytes of a binary value; nullopt when it is missing or not binary.
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view section, std::string_view name) const;

    // A number, or a decimal string when a string of that name exists.
    void WriteInteger(std::string_view section, std::string_view name, std::int32_t value);
    // The string "1" or "0".
    void WriteBool(std::string_view section, std::string_view name, bool value);
    void WriteBinary(std::string_view section, std::string_view name, std::vector<std::uint8_t> value);

    bool operator==(const TSettingsKey& other) const;

private:
    struct TNamedValue;
    struct TNamedKey;
    // Writes the file's elements straight from the members.
    friend struct TSettingsKeyWriter;
    friend struct TSettingsKeyReader;
    const TSettingsValue* SectionValue(std::string_view section, std::string_view name) const noexcept;
    TSettingsKey& Section(std::string_view section);
    TSettingsValue& Slot(std::string_view name);

    std::vector<TNamedValue> FValues;
    std::vector<TNamedKey> FKeys;
};

// The settings file of this user: $XDG_CONFIG_HOME (or ~/.config)
// + "/Kovrilo/Kovrilo Lagforge/settings.xml".
std::filesystem::path SettingsFilePath();

// One settings file and the tree read from it. Callers open it, read or
// change the tree, and save it, in one go: the file is the only state shared
// between uses.
class TSettingsStore {
public:
    explicit TSettingsStore(std::filesystem::path file);

    const std::filesystem::path& File() const noexcept { return FFile; }
    TSettingsKey& Root() noexcept { return FRoot; }
    const TSettingsKey& Root() const noexcept { return FRoot; }

    // Replaces the tree with the file's content. A missing file gives an
    // empty tree. A file that is not a settings document is renamed aside
    // (SetAsidePath names where to) and gives an empty tree, so the user's
    // file survives the next save. Throws EOSError when the file exists but
    // cannot be read, or cannot be moved aside: a save would then destroy it.
    void Load();
    // Writes the tree with WriteFileBytes (the folder is created when
    // missing): replaced as one step, keeping a symbolic link, the file's
    // permissions and, where the process may, its owner. Throws EOSError
    // with "Cannot create file" on failure; the previous file is then
    // unchanged.
    void Save() const;

    // Where Load put a file it could not read as settings.
    const std::optional<std::filesystem::path>& SetAsidePath() const noexcept { return FSetAside; }

    // The file's text form. Parse returns false (leaving root empty) for a
    // text that is not a settings document; values it cannot interpret
    // (unknown type, bad number, odd hexadecimal) are skipped. Linear in the
    // size of the text, however many values a key holds.
    static bool Parse(std::string_view text, TSettingsKey& root);
    static std::string Serialise(const TSettingsKey& root);

private:
    std::filesystem::path FFile;
    TSettingsKey FRoot;
    std::optional<std::filesystem::path> FSetAside;
};

// Settings and profile files are a few kilobytes; anything beyond this is
// refused rather than read.
inline constexpr std::size_t MaxFileBytes = 64u << 20;

// The whole content of a file, read with ordinary system calls; throws
// EOSError with "Cannot open file "<path>". <reason>" on failure, also for a
// file of more than MaxFileBytes, and at once, without waiting for a writer,
// for anything but a regular file (a named pipe, a device): "Not a regular
// file".
std::string ReadFileBytes(const std::filesystem::path& file);
// Creates the file or replaces its content as one step: the bytes go to a new
// file beside it, renamed over it once complete on disk, so a full disk or a
// crash leaves the old content or the new one, never a mix or nothing. Keeps
// an existing file's permissions and, through a symbolic link, the link.
// Throws EOSError with "Cannot create file "<path>". <reason>" on failure.
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace lagforge
