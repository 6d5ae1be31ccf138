#include "config/SettingsStore.h"

#include "common/Errors.h"
#include "common/Fd.h"
#include "common/Text.h"
#include "config/XmlDocument.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

namespace lagforge {

struct TSettingsKey::TNamedValue {
    std::string Name;
    TSettingsValue Value;
    bool operator==(const TNamedValue& other) const
    {
        return EqualsIgnoreCase(Name, other.Name) && Value == other.Value;
    }
};

struct TSettingsKey::TNamedKey {
    std::string Name;
    TSettingsKey Key;
    bool operator==(const TNamedKey& other) const { return EqualsIgnoreCase(Name, other.Name) && Key == other.Key; }
};

namespace {

// Keys nested deeper than this in a file are skipped: the program itself
// uses two levels, and the limit bounds the recursion over a hostile file.
constexpr int MaxKeyDepth = 32;

constexpr char RootElement[] = "settings";
constexpr char KeyElement[] = "key";
constexpr char ValueElement[] = "value";

const char* KindName(TValueKind kind)
{
    switch (kind) {
    case vkInteger:
        return "integer";
    case vkBinary:
        return "binary";
    case vkString:
        break;
    }
    return "string";
}

template <typename TItems> auto FindNamed(TItems& items, std::string_view name) noexcept -> decltype(&items.front())
{
    for (auto& item : items)
        if (EqualsIgnoreCase(item.Name, name))
            return &item;
    return nullptr;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(Digits[b >> 4]);
        out.push_back(Digits[b & 15]);
    }
    return out;
}

// Pairs of hexadecimal digits; blanks anywhere are ignored so that a value
// may be wrapped by hand. nullopt for any other character or an odd count.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= ' ')
            continue;
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return out;
}

std::optional<TSettingsValue> ReadValue(pugi::xml_node node)
{
    const std::string_view type = Trim(node.attribute("type").value());
    const char* text = node.text().get();
    TSettingsValue value;
    if (type == "integer") {
        const auto n = TryStrToInt(Trim(text));
        if (!n)
            return std::nullopt;
        value.Kind = vkInteger;
        value.Integer = *n;
    } else if (type == "string") {
        value.Kind = vkString;
        value.String = text;
    } else if (type == "binary") {
        auto bytes = FromHex(text);
        if (!bytes)
            return std::nullopt;
        value.Kind = vkBinary;
        value.Binary = std::move(*bytes);
    } else {
        return std::nullopt;
    }
    return value;
}

}  // namespace

struct TSettingsKeyWriter {
    // Values, then subkeys, each in the order they were first written.
    static void Write(const TSettingsKey& key, pugi::xml_node node);
};

// Fills a key from a file's elements straight into the members. A name is
// looked up in a hash set of the names read so far (folded to lower case),
// not by a walk over the key's values, so that reading stays linear in the
// size of the file, however many values a key holds.
struct TSettingsKeyReader {
    // Reads a "key" element's content into an empty key. A value or subkey
    // without a name, or with a name already read, is skipped (the first
    // one counts).
    static void Read(pugi::xml_node node, TSettingsKey& key, int depth);
};

namespace {

// A set of names without regard to ASCII letter case, as views into the
// parsed document (which outlives the reading). Open addressing in one
// array sized for the most names a key can bring, 8 bytes a slot (a part of
// the hash and the name's position): adding a name neither copies it nor
// allocates, and the table stays small enough for the cache to help.
class TNameSet {
public:
    explicit TNameSet(std::size_t most)
    {
        std::size_t size = 16;
        while (size < most + most / 2)
            size *= 2;
        FSlots.resize(size);
        FNames.reserve(most);
    }

    // False when the name was there already.
    bool Insert(std::string_view name)
    {
        const std::uint64_t hash = Hash(name);
        std::uint64_t* slot = Find(name, hash);
        if (*slot != 0)
            return false;
        FNames.push_back(name);
        *slot = (hash & ~std::uint64_t{0xFFFFFFFF}) | FNames.size();
        return true;
    }

    bool Contains(std::string_view name) noexcept { return *Find(name, Hash(name)) != 0; }

private:
    // The slot holding the name, or the free slot where it belongs.
    std::uint64_t* Find(std::string_view name, std::uint64_t hash) noexcept
    {
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            std::uint64_t& slot = FSlots[i];
            if (slot == 0 || ((slot ^ hash) >> 32 == 0 && EqualsIgnoreCase(FNames[(slot & 0xFFFFFFFF) - 1], name)))
                return &slot;
        }
    }

    static std::uint64_t Hash(std::string_view name) noexcept
    {
        std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the folded bytes
        for (const char c : name)
            h = (h ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * 1099511628211ull;
        // Mixed, so that the low bits the table uses spread names that
        // differ in their last characters only.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

    std::vector<std::uint64_t> FSlots;  // 0: free; else hash's high half | position in FNames + 1
    std::vector<std::string_view> FNames;
};

}  // namespace

void TSettingsKeyReader::Read(pugi::xml_node node, TSettingsKey& key, int depth)
{
    std::size_t valueCount = 0;
    std::size_t keyCount = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        valueCount += std::strcmp(child.name(), ValueElement) == 0;
        keyCount += std::strcmp(child.name(), KeyElement) == 0;
    }
    TNameSet values(valueCount);
    TNameSet keys(keyCount);
    key.FValues.reserve(valueCount);
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const pugi::xml_attribute nameAttr = child.attribute("name");
        const std::string_view name = nameAttr.value();
        if (!nameAttr || name.empty())
            continue;
        if (std::strcmp(child.name(), ValueElement) == 0) {
            if (values.Contains(name))
                continue;
            if (auto value = ReadValue(child)) {
                values.Insert(name);
                key.FValues.push_back({std::string(name), std::move(*value)});
            }
        } else if (std::strcmp(child.name(), KeyElement) == 0 && depth < MaxKeyDepth) {
            if (!keys.Insert(name))
                continue;
            key.FKeys.push_back({std::string(name), {}});
            Read(child, key.FKeys.back().Key, depth + 1);
        }
    }
    key.FValues.shrink_to_fit();
}

void TSettingsKeyWriter::Write(const TSettingsKey& key, pugi::xml_node node)
{
    for (const auto& [name, v] : key.FValues) {
        pugi::xml_node element = node.append_child(ValueElement);
        element.append_attribute("name").set_value(name.c_str());
        element.append_attribute("type").set_value(KindName(v.Kind));
        switch (v.Kind) {
        case vkInteger:
            element.text().set(std::to_string(v.Integer).c_str());
            break;
        case vkString:
            element.text().set(v.String.c_str());
            break;
        case vkBinary:
            element.text().set(ToHex(v.Binary).c_str());
            break;
        }
    }
    for (const auto& [name, sub] : key.FKeys) {
        pugi::xml_node element = node.append_child(KeyElement);
        element.append_attribute("name").set_value(name.c_str());
        Write(sub, element);
    }
}

namespace {

// The first free name of the form "<file>.broken", "<file>.broken-2", ...
std::filesystem::path SetAsideName(const std::filesystem::path& file)
{
    for (int i = 1; i < 1000; ++i) {
        std::filesystem::path candidate = file;
        candidate += i == 1 ? std::string(".broken") : ".broken-" + std::to_string(i);
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec) && !ec)
            return candidate;
    }
    throw EOSError(EEXIST, Format("Cannot rename file \"%s\". %s", file.c_str(), ErrorText(EEXIST).c_str()));
}

}  // namespace

// --- TSettingsKey ---

TSettingsKey::TSettingsKey() = default;
TSettingsKey::~TSettingsKey() = default;
TSettingsKey::TSettingsKey(const TSettingsKey&) = default;
TSettingsKey& TSettingsKey::operator=(const TSettingsKey&) = default;
TSettingsKey::TSettingsKey(TSettingsKey&&) noexcept = default;
TSettingsKey& TSettingsKey::operator=(TSettingsKey&&) noexcept = default;

const TSettingsValue* TSettingsKey::FindValue(std::string_view name) const noexcept
{
    const TNamedValue* v = FindNamed(FValues, name);
    return v ? &v->Value : nullptr;
}

const TSettingsKey* TSettingsKey::FindKey(std::string_view name) const noexcept
{
    const TNamedKey* k = FindNamed(FKeys, name);
    return k ? &k->Key : nullptr;
}

TSettingsKey& TSettingsKey::CreateKey(std::string_view name)
{
    if (TNamedKey* k = FindNamed(FKeys, name))
        return k->Key;
    FKeys.push_back({std::string(name), {}});
    return FKeys.back().Key;
}

TSettingsValue& TSettingsKey::Slot(std::string_view name)
{
    if (TNamedValue* v = FindNamed(FValues, name))
        return v->Value;
    FValues.push_back({std::string(name), {}});
    return FValues.back().Value;
}

void TSettingsKey::SetInteger(std::string_view name, std::int32_t value)
{
    Slot(name) = {vkInteger, value, {}, {}};
}

void TSettingsKey::SetString(std::string_view name, std::string value)
{
    Slot(name) = {vkString, 0, std::move(value), {}};
}

void TSettingsKey::SetBinary(std::string_view name, std::vector<std::uint8_t> value)
{
    Slot(name) = {vkBinary, 0, {}, std::move(value)};
}

bool TSettingsKey::DeleteValue(std::string_view name)
{
    for (auto it = FValues.begin(); it != FValues.end(); ++it)
        if (EqualsIgnoreCase(it->Name, name)) {
            FValues.erase(it);
            return true;
        }
    return false;
}

std::vector<std::string> TSettingsKey::ValueNames() const
{
    std::vector<std::string> names;
    for (const TNamedValue& v : FValues)
        names.push_back(v.Name);
    return names;
}

std::vector<std::string> TSettingsKey::KeyNames() const
{
    std::vector<std::string> names;
    for (const TNamedKey& k : FKeys)
        names.push_back(k.Name);
    return names;
}

bool TSettingsKey::Empty() const noexcept
{
    return FValues.empty() && FKeys.empty();
}

bool TSettingsKey::operator==(const TSettingsKey& other) const
{
    return FValues == other.FValues && FKeys == other.FKeys;
}

const TSettingsValue* TSettingsKey::SectionValue(std::string_view section, std::string_view name) const noexcept
{
    const TSettingsKey* key = section.empty() ? this : FindKey(section);
    return key ? key->FindValue(name) : nullptr;
}

TSettingsKey& TSettingsKey::Section(std::string_view section)
{
    return section.empty() ? *this : CreateKey(section);
}

std::int32_t TSettingsKey::ReadInteger(std::string_view section, std::string_view name, std::int32_t fallback) const
{
    const TSettingsValue* v = SectionValue(section, name);
    if (!v)
        return fallback;
    switch (v->Kind) {
    case vkInteger:
        return v->Integer;
    case vkString:
        return TryStrToInt(Trim(v->String)).value_or(fallback);
    case vkBinary:
        break;
    }
    return fallback;
}

bool TSettingsKey::ReadBool(std::string_view section, std::string_view name, bool fallback) const
{
    return ReadInteger(section, name, fallback ? 1 : 0) != 0;
}

std::optional<std::vector<std::uint8_t>> TSettingsKey::ReadBinary(std::string_view section, std::string_view name) const
{
    const TSettingsValue* v = SectionValue(section, name);
    if (!v || v->Kind != vkBinary)
        return std::nullopt;
    return v->Binary;
}

void TSettingsKey::WriteInteger(std::string_view section, std::string_view name, std::int32_t value)
{
    TSettingsKey& key = Section(section);
    const TSettingsValue* existing = key.FindValue(name);
    if (existing && existing->Kind == vkString)
        key.SetString(name, std::to_string(value));
    else
        key.SetInteger(name, value);
}

void TSettingsKey::WriteBool(std::string_view section, std::string_view name, bool value)
{
    Section(section).SetString(name, value ? "1" : "0");
}

void TSettingsKey::WriteBinary(std::string_view section, std::string_view name, std::vector<std::uint8_t> value)
{
    Section(section).SetBinary(name, std::move(value));
}

// --- files ---

std::filesystem::path SettingsFilePath()
{
    std::filesystem::path base;
    // A relative value is not a configuration folder (it would depend on the
    // working folder) and is ignored like an unset one.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char* env = std::getenv("HOME"); env && *env) {
            home = env;
        } else {
            // Services and some sessions run without HOME: ask the user
            // database.
            struct passwd entry;
            struct passwd* found = nullptr;
            char buf[4096];
            if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
                home = found->pw_dir;
        }
        base = std::filesystem::path(home.empty() ? "/" : home) / ".config";
    }
    return base / "Kovrilo" / "Kovrilo Lagforge" / "settings.xml";
}

std::string ReadFileBytes(const std::filesystem::path& file)
{
    // Without O_NONBLOCK a named pipe would hold the caller in open() until
    // a writer comes, and start-up with it.
    TFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0)
        RaiseFileError("Cannot open file", file, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        RaiseFileError("Cannot open file", file, errno);
    // A pipe, a device or a socket may never end or never answer.
    if (!S_ISREG(st.st_mode))
        throw EOSError(EINVAL, Format("Cannot open file \"%s\". Not a regular file", file.c_str()));
    if (static_cast<std::uint64_t>(st.st_size) > MaxFileBytes)
        RaiseFileError("Cannot open file", file, EFBIG);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseFileError("Cannot open file", file, errno);
        }
        if (n == 0)
            break;
        // A device or a runaway file must not exhaust the memory.
        if (bytes.size() + static_cast<std::size_t>(n) > MaxFileBytes)
            RaiseFileError("Cannot open file", file, EFBIG);
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

namespace {

// Writes the file where it stands: creating or truncating it.
void WriteInPlace(const std::filesystem::path& file, std::string_view bytes)
{
    // Non-blocking: a named pipe without a reader fails at once instead of
    // holding the caller, and so does one whose reader stops reading.
    TFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (fd.Get() < 0)
        RaiseFileError("Cannot create file", file, errno);
    if (const int error = WriteAll(fd.Get(), bytes.data(), bytes.size()))
        RaiseFileError("Cannot create file", file, error);
    if (fd.Close() != 0)
        RaiseFileError("Cannot create file", file, errno);
}

// A new, empty file beside target that no one else has opened; -1 with errno
// set when the folder takes none. Created with mode 0666 so that the umask
// applies as it would to the file itself.
int CreateSibling(const std::filesystem::path& target, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        name =
            (folder / Format(".%s.%ld-%u-%llx", target.filename().c_str(), static_cast<long>(::getpid()),
                             counter.fetch_add(1, std::memory_order_relaxed), static_cast<unsigned long long>(ticks)))
                .string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Finishes a replacement through temp, a new file beside target open as fd:
// writes bytes, makes them durable, closes fd and renames temp over target.
// On any failure, including an earlier one passed in as error, temp is
// removed and the failure reported against file, the name the caller was
// given.
void ReplaceWithTemp(TFd& fd, const std::string& temp, const std::filesystem::path& target,
                     const std::filesystem::path& file, std::string_view bytes, int error = 0)
{
    if (!error)
        error = WriteAll(fd.Get(), bytes.data(), bytes.size());
    if (!error && ::fsync(fd.Get()) != 0)
        error = errno;
    if (fd.Close() != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.c_str());
        RaiseFileError("Cannot create file", file, error);
    }
    // Make the rename itself durable; a failure here loses nothing already
    // written, so it is not reported.
    const std::filesystem::path folder = target.parent_path();
    TFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}

}  // namespace

void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes)
{
    // Through a symbolic link the file it names is replaced, and the link
    // stays.
    std::filesystem::path target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec)) {
        std::filesystem::path resolved = std::filesystem::weakly_canonical(file, ec);
        if (!ec)
            target = std::move(resolved);
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A device or a pipe is written as it is: there is nothing to replace.
    if (exists && !S_ISREG(existing.st_mode))
        return WriteInPlace(target, bytes);

    std::string temp;
    TFd fd(CreateSibling(target, temp));
    if (fd.Get() < 0) {
        const int error = errno;
        // A folder that takes no new files may still hold a writable file.
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return WriteInPlace(target, bytes);
        RaiseFileError("Cannot create file", file, error);
    }
    int error = 0;
    if (exists) {
        // The replacement keeps the owner and the permissions the file had;
        // the owner only where this process may give it away.
        if (::fchmod(fd.Get(), existing.st_mode & 07777) != 0)
            error = errno;
        if (!error && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
            [[maybe_unused]] const int kept = ::fchown(fd.Get(), existing.st_uid, existing.st_gid);
        }
    }
    ReplaceWithTemp(fd, temp, target, file, bytes, error);
}

// --- TSettingsStore ---

TSettingsStore::TSettingsStore(std::filesystem::path file) : FFile(std::move(file)) {}

bool TSettingsStore::Parse(std::string_view text, TSettingsKey& root)
{
    root = TSettingsKey();
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), XmlParseFlags))
        return false;
    const pugi::xml_node top = doc.document_element();
    if (std::strcmp(top.name(), RootElement) != 0)
        return false;
    TSettingsKeyReader::Read(top, root, 0);
    return true;
}

std::string TSettingsStore::Serialise(const TSettingsKey& root)
{
    pugi::xml_document doc = NewDocument();
    TSettingsKeyWriter::Write(root, doc.append_child(RootElement));
    return SaveDocument(doc);
}

void TSettingsStore::Load()
{
    FRoot = TSettingsKey();
    FSetAside.reset();
    std::string text;
    try {
        text = ReadFileBytes(FFile);
    } catch (const EOSError& e) {
        if (e.Code() == ENOENT)
            return;
        throw;
    }
    if (Parse(text, FRoot))
        return;
    // Not ours to interpret, but perhaps the user's to repair: keep it.
    const std::filesystem::path aside = SetAsideName(FFile);
    if (::rename(FFile.c_str(), aside.c_str()) != 0)
        RaiseFileError("Cannot rename file", FFile, errno);
    FSetAside = aside;
}

void TSettingsStore::Save() const
{
    const std::string text = Serialise(FRoot);
    const std::filesystem::path folder = FFile.parent_path();
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    if (ec)
        RaiseFileError("Cannot create file", FFile, ec.value());

    // The profiles' writer: a symbolic link stays a link, and the file keeps
    // its mode and, where this process may give it, its owner, so that a run
    // through sudo does not lock the user out of their own settings.
    WriteFileBytes(FFile, text);
}

}  // namespace lagforge
