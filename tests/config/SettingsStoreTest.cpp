/*
 * Tests the settings store: a tree of keys and typed values (integer, string, binary) whose names
 * ignore letter case, its XML text form, and the file the tree is loaded from and saved to. Values
 * are reached by key and name through Read and Write helpers. Parse and Serialise convert between
 * the tree and text, and Load and Save connect that text to the file. The file tests cover
 * missing, malformed and non-regular files, writes that fail partway, and saves that must keep a
 * link, its mode and its owner. The last test checks where the file lives under the user's
 * configuration folder.
 */
#include "config/SettingsStore.h"

#include "common/Errors.h"
#include "tests/config/ConfigFixture.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace lagforge::test {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Counts a folder's entries, so that a test can show that no temporary or set-aside file was left
// next to the settings file.
int EntriesIn(const std::filesystem::path& folder)
{
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++entries;
    return entries;
}

TEST(SettingsStoreTest, IntegersKeepTheFormOfTheirNameAndBothFormsRead)
{
    TSettingsKey root;
    // WriteInteger keeps the kind a value already has. A new name becomes an integer, while a name
    // already stored as a string stays a string holding the decimal text.
    root.WriteInteger("Global", "Fresh", 42);
    root.CreateKey("Global").SetString("WasString", "5");
    root.WriteInteger("Global", "WasString", -7);
    // Booleans are written as the strings 1 and 0, never as integers.
    root.WriteBool("Global", "Flag", false);
    root.CreateKey("Global").SetInteger("HandFlag", 0);
    root.CreateKey("Global").SetString("Junk", "12abc");
    root.CreateKey("Global").SetBinary("Bytes", {1, 2});

    const TSettingsKey& g = *root.FindKey("Global");
    EXPECT_EQ(*g.FindValue("Fresh"), (TSettingsValue{vkInteger, 42, {}, {}}));
    EXPECT_EQ(*g.FindValue("WasString"), (TSettingsValue{vkString, 0, "-7", {}}));
    EXPECT_EQ(*g.FindValue("Flag"), (TSettingsValue{vkString, 0, "0", {}}));

    struct {
        const char* Name;
        std::int32_t Integer;
        bool Bool;
    } cases[] = {
        {"Fresh", 42, true},   {"WasString", -7, true},
        {"Flag", 0, false},    {"HandFlag", 0, false},  // a Boolean set by hand as the number 0
        {"Junk", 99, true},                             // not a decimal integer: the default
        {"Bytes", 99, true},                            // not a number at all: the default
        {"Missing", 99, true},
    };
    // Both kinds read as numbers: integers, and strings that are wholly decimal. Anything else,
    // including a binary value or a missing name, gives the default, and ReadBool gives its
    // default in exactly those cases.
    for (const auto& c : cases) {
        EXPECT_EQ(root.ReadInteger("Global", c.Name, 99), c.Integer) << c.Name;
        EXPECT_EQ(root.ReadBool("Global", c.Name, true), c.Bool) << c.Name;
    }
    EXPECT_EQ(root.ReadInteger("NoSuchKey", "Fresh", 3), 3);
    EXPECT_EQ(root.ReadBinary("Global", "Bytes"), TBytes({1, 2}));
    // ReadBinary returns no value for a name whose kind is not binary.
    EXPECT_EQ(root.ReadBinary("Global", "Fresh"), std::nullopt);
}

TEST(SettingsStoreTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling)
{
    TSettingsKey root;
    root.WriteInteger("Global", "MaxQueueSize", 10);
    // The second write finds the existing key and value despite the different case. It replaces
    // the number but keeps the spellings Global and MaxQueueSize.
    root.WriteInteger("GLOBAL", "maxqueuesize", 20);
    EXPECT_EQ(root.KeyNames(), std::vector<std::string>{"Global"});
    EXPECT_EQ(root.FindKey("global")->ValueNames(), std::vector<std::string>{"MaxQueueSize"});
    EXPECT_EQ(root.ReadInteger("global", "MAXQUEUESIZE", 0), 20);
    EXPECT_TRUE(root.CreateKey("Global").DeleteValue("MAXQUEUESIZE"));
    EXPECT_EQ(root.ReadInteger("Global", "MaxQueueSize", 0), 0);
}

TEST(SettingsStoreTest, FileLayoutIsReadableXml)
{
    TSettingsKey root;
    root.SetBinary("Configuration", {0x3C, 0x00, 0xFF});
    root.WriteInteger("Global", "Hotkey", 0);
    root.WriteBool("Global", "GraphAutoScale", true);
    root.CreateKey("Global").SetString("Note", "a & <b>");
    // Binary values are written as uppercase hex without separators, Booleans appear as strings,
    // and markup characters in strings are escaped. Each level of nesting is indented two more
    // spaces.
    EXPECT_EQ(TSettingsStore::Serialise(root), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                               "<settings>\n"
                                               "  <value name=\"Configuration\" type=\"binary\">3C00FF</value>\n"
                                               "  <key name=\"Global\">\n"
                                               "    <value name=\"Hotkey\" type=\"integer\">0</value>\n"
                                               "    <value name=\"GraphAutoScale\" type=\"string\">1</value>\n"
                                               "    <value name=\"Note\" type=\"string\">a &amp; &lt;b&gt;</value>\n"
                                               "  </key>\n"
                                               "</settings>\n");
}

TEST(SettingsStoreTest, SaveAndLoadReproduceTheTree)
{
    TTempFolder folder;
    // The nested folders do not exist yet, so Save has to create them.
    TSettingsStore store(folder / "deep/er/settings.xml");
    TBytes everyByte;
    // All 256 byte values, zero included, must survive the hex encoding.
    for (int i = 0; i < 256; ++i)
        everyByte.push_back(static_cast<std::uint8_t>(i));
    TSettingsKey& root = store.Root();
    root.SetBinary("Configuration", everyByte);
    root.SetBinary("Empty", {});
    // The minimum integer, spaces at both ends, mixed line endings, blank text, markup and UTF-8
    // together check that nothing is trimmed, normalised or escaped twice.
    root.SetInteger("Min", INT32_MIN);
    root.SetString("Text", "  leading, trailing  ");
    root.SetString("Lines", "one\r\ntwo\nthree\r");
    root.SetString("Blank", "   ");
    root.SetString("Markup", "<a href=\"x\">&amp;</a> \xC3\xA9");
    root.CreateKey("Bridge").CreateKey("Nested").SetInteger("Deep", 7);
    store.Save();

    TSettingsStore again(store.File());
    again.Load();
    EXPECT_EQ(again.Root(), store.Root());
    // A file that parsed is not set aside.
    EXPECT_FALSE(again.SetAsidePath());
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(EntriesIn(store.File().parent_path()), 1);
}

TEST(SettingsStoreTest, AMissingFileReadsEmpty)
{
    TTempFolder folder;
    TSettingsStore store(folder / "none/settings.xml");
    store.Root().SetInteger("Stale", 1);
    store.Load();
    // Load empties the tree first, so the stale value does not outlive a missing file.
    EXPECT_TRUE(store.Root().Empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "none")) << "reading creates nothing";
}

TEST(SettingsStoreTest, AFileThatIsNotSettingsIsKeptAsideAndReadsEmpty)
{
    TTempFolder folder;
    const auto file = folder / "settings.xml";
    const char* broken[] = {"<settings><value name=", "\xFF\xFE garbage",
                            "<other><value name=\"a\" type=\"integer\">1</value></other>"};
    // The inputs are a truncated element, bytes that are not XML, and a well-formed document with
    // the wrong root element. Each is moved aside, not deleted, and earlier set-aside files stay
    // in the folder, so the suffix grows: .broken, then .broken-2, then .broken-3.
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        WriteFileBytes(file, broken[i]);
        TSettingsStore store(file);
        store.Load();
        EXPECT_TRUE(store.Root().Empty());
        ASSERT_TRUE(store.SetAsidePath());
        const std::string expected = i == 0 ? ".broken" : ".broken-" + std::to_string(i + 1);
        EXPECT_EQ(store.SetAsidePath()->filename().string(), "settings.xml" + expected);
        EXPECT_EQ(ReadFileBytes(*store.SetAsidePath()), broken[i]) << "the user's file is kept as it was";
        EXPECT_FALSE(std::filesystem::exists(file));

        // The original path is free after the move, so this Save creates a fresh file there.
        store.Root().SetInteger("Fresh", 1);
        store.Save();
        TSettingsStore again(file);
        again.Load();
        EXPECT_EQ(again.Root().ReadInteger("", "Fresh", 0), 1);
    }
}

TEST(SettingsStoreTest, ValuesThatCannotBeInterpretedAreSkipped)
{
    TSettingsKey root;
    // Parse still returns true for a well-formed document when single entries are dropped.
    ASSERT_TRUE(TSettingsStore::Parse("<settings>"
                                      "<value name=\"Good\" type=\"integer\"> 12 </value>"
                                      "<value name=\"good\" type=\"integer\">13</value>"  // same name: first counts
                                      "<value name=\"Float\" type=\"integer\">1.5</value>"
                                      "<value name=\"Huge\" type=\"integer\">4294967296</value>"
                                      "<value name=\"Odd\" type=\"binary\">ABC</value>"
                                      "<value name=\"Wrapped\" type=\"binary\">AB cd\n 01</value>"
                                      "<value name=\"Kind\" type=\"dword\">1</value>"
                                      "<value type=\"string\">nameless</value>"
                                      "<value name=\"\" type=\"string\">empty name</value>"
                                      "<unknown name=\"x\"/>text<!-- comment -->"
                                      "<key name=\"Sub\"><value name=\"S\" type=\"string\"/></key>"
                                      "</settings>",
                                      root));
    // Only Good and Wrapped remain. An integer may have spaces around it, but a fraction or a
    // number beyond 32 bits is dropped. Binary needs an even number of hex digits and may contain
    // whitespace. An unknown type or a missing or empty name drops the value, and other elements,
    // text and comments are ignored.
    EXPECT_EQ(root.ValueNames(), (std::vector<std::string>{"Good", "Wrapped"}));
    EXPECT_EQ(root.ReadInteger("", "Good", 0), 12);
    EXPECT_EQ(root.ReadBinary("", "Wrapped"), TBytes({0xAB, 0xCD, 0x01}));
    // An empty string element is kept as an empty string, not skipped.
    EXPECT_EQ(*root.FindKey("Sub")->FindValue("S"), (TSettingsValue{vkString, 0, "", {}}));
}

TEST(SettingsStoreTest, AFailedSaveLeavesThePreviousFileAndNoTemporaryFile)
{
    TTempFolder folder;
    // A folder where the file should be: the final rename cannot replace it.
    const auto file = folder / "settings.xml";
    std::filesystem::create_directory(file);
    TSettingsStore store(file);
    store.Root().SetInteger("A", 1);
    try {
        store.Save();
        ADD_FAILURE() << "saved over a folder";
    } catch (const EOSError& e) {
        // rfind from position 0 checks only that the message starts with this fixed text naming
        // the file; the system's reason follows it.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + file.string() + "\". ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // The folder is still the only entry, so the temporary file written before the failed rename
    // was removed.
    EXPECT_EQ(EntriesIn(folder.Path), 1);

    // Nor can it be read: that is an error, not an empty tree, so that a
    // later save cannot destroy a file that was merely unreadable.
    EXPECT_THROW(store.Load(), EOSError);
}

TEST(SettingsStoreTest, WrittenFilesAreReplacedWholeKeepingTheirLinkAndPermissions)
{
    TTempFolder folder;
    const auto real = folder / "real.xml";
    const auto link = folder / "link.xml";
    WriteFileBytes(real, "old");
    std::filesystem::permissions(real, std::filesystem::perms(0640));
    std::filesystem::create_symlink("real.xml", link);

    WriteFileBytes(link, "new content");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(real), "new content");
    EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
    // The two entries are the real file and the link.
    EXPECT_EQ(EntriesIn(folder.Path), 2) << "no temporary file is left";
}

// Saving the settings goes through the profiles' writer: a run as root (say
// through sudo) must not turn the user's file into root's.
TEST(SettingsStoreTest, SavingKeepsTheSettingsFilesLinkModeAndOwner)
{
    TTempFolder folder;
    const auto real = folder / "dotfiles/settings.xml";
    const auto file = folder / "config/settings.xml";
    std::filesystem::create_directories(real.parent_path());
    std::filesystem::create_directories(file.parent_path());
    WriteFileBytes(real, "<settings/>");
    std::filesystem::permissions(real, std::filesystem::perms(0640));
    std::filesystem::create_symlink(real, file);
    // Root may give the file away; anyone else keeps their own.
    const uid_t owner = ::geteuid() == 0 ? 4321 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
    ASSERT_EQ(::chown(real.c_str(), owner, group), 0);

    TSettingsStore store(file);
    store.Load();
    store.Root().WriteInteger("Global", "Hotkey", 7);
    // Save writes through the link to the real file and must give it back its 0640 mode and the
    // owner and group set above.
    store.Save();

    EXPECT_TRUE(std::filesystem::is_symlink(file));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    TSettingsStore again(file);
    again.Load();
    EXPECT_EQ(again.Root().ReadInteger("Global", "Hotkey", 0), 7);
    EXPECT_EQ(EntriesIn(real.parent_path()), 1) << "no temporary file is left";
}

// A named pipe or a device in the settings file's place is refused at once
// (a blocking open would hang the start-up) and is not moved aside.
TEST(SettingsStoreTest, ASettingsFileThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    TTempFolder folder;
    const auto fifo = folder / "settings.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The fifo and /dev/zero are both refused because of their file type, before any open that
    // could block.
    for (const std::filesystem::path& file : {fifo, std::filesystem::path("/dev/zero")}) {
        TSettingsStore store(file);
        try {
            store.Load();
            ADD_FAILURE() << "read " << file;
        } catch (const EOSError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + file.string() + "\". Not a regular file");
        }
        // A refused file is not treated as bad content, so nothing is moved aside.
        EXPECT_FALSE(store.SetAsidePath());
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(EntriesIn(folder.Path), 1);
    // Nor does a save wait for a reader.
    TSettingsStore store(fifo);
    // Opening a pipe for writing would wait for a reader, so Save has to throw instead.
    EXPECT_THROW(store.Save(), EOSError);
}

// Names are looked up per value while a file is read; with a walk over the
// values read so far, a key of many values took minutes (its time is
// measured in bench/SettingsStoreBench.cpp). Such a key reads completely and
// keeps the first value of each name.
TEST(SettingsStoreTest, AKeyOfManyValuesReadsWholeAndTheFirstOfANameCounts)
{
    std::string text = "<settings>";
    constexpr int Count = 200000;
    for (int i = 0; i < Count; ++i)
        text += "<value name=\"V" + std::to_string(i) + "\" type=\"integer\">" + std::to_string(i) + "</value>\n";
    // v17 differs from V17 only in case, so it is a duplicate and is dropped, which leaves exactly
    // Count names.
    text += "<value name=\"v17\" type=\"integer\">-1</value></settings>";
    TSettingsKey root;
    ASSERT_TRUE(TSettingsStore::Parse(text, root));
    EXPECT_EQ(root.ValueNames().size(), static_cast<std::size_t>(Count));
    // V17 keeps 17, not the -1 of the later duplicate.
    EXPECT_EQ(root.ReadInteger("", "V17", 0), 17);
    EXPECT_EQ(root.ReadInteger("", "v199999", 0), 199999);
}

// The disk filling up halfway through, reproduced with the file size limit:
// the file keeps its previous content instead of the part that fitted.
TEST(SettingsStoreTest, AWriteThatFailsHalfwayLeavesThePreviousContent)
{
    TTempFolder folder;
    const auto file = folder / "profile.xml";
    WriteFileBytes(file, "previous");

    std::optional<std::string> error;
    {
        // The limit lasts only for this inner scope, so it is gone before the file is read back
        // below.
        const TFileSizeLimit limit(4096);
        try {
            WriteFileBytes(file, std::string(65536, 'x'));
        } catch (const EOSError& e) {
            error = e.what();
        }
    }

    ASSERT_TRUE(error) << "a partial write reported as success";
    // The error names the file as the target of the write and adds the system's reason.
    EXPECT_EQ(*error, "Cannot create file \"" + file.string() + "\". File too large");
    // The previous content is intact, and no partly written temporary file is left beside it.
    EXPECT_EQ(ReadFileBytes(file), "previous");
    EXPECT_EQ(EntriesIn(folder.Path), 1);
}

TEST(SettingsStoreTest, TheFileLivesUnderTheUsersConfigurationFolder)
{
    const TEnvGuard xdg("XDG_CONFIG_HOME");
    const TEnvGuard home("HOME");

    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    // An absolute XDG_CONFIG_HOME is used as given, and the program's own folders and the file
    // name are appended to it.
    EXPECT_EQ(SettingsFilePath(), "/srv/conf/Kovrilo/Kovrilo Lagforge/settings.xml");
    ::unsetenv("XDG_CONFIG_HOME");
    // Without that variable, the path falls back to .config under HOME.
    EXPECT_EQ(SettingsFilePath(), "/home/tester/.config/Kovrilo/Kovrilo Lagforge/settings.xml");
    // A relative or empty value is not a configuration folder.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(SettingsFilePath(), "/home/tester/.config/Kovrilo/Kovrilo Lagforge/settings.xml");
    // Without HOME the user database names the home folder.
    ::unsetenv("HOME");
    // The expectation uses the home folder that the user database gives for the real user id.
    const struct passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(SettingsFilePath(),
              std::filesystem::path(user->pw_dir) / ".config/Kovrilo/Kovrilo Lagforge/settings.xml");
}

}  // namespace
}  // namespace lagforge::test
