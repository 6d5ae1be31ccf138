/*
 * Tests loading, saving and applying the program's settings: options, window placement and bridge
 * adapters, held under a Global and a Bridge key of a settings tree or file. Loading takes a
 * desktop geometry so that the window can be centred or kept on screen, and it holds each stored
 * number within its allowed range. Saving writes into an existing tree or file and leaves that
 * file's other values in place. ApplyOptions passes the queue limit and the percentage resolutions
 * to the engine and holds them within range in the same way.
 */
#include "config/RegistrySettings.h"

#include "tests/config/ConfigFixture.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lagforge::test {
namespace {

using TBytes = std::vector<std::uint8_t>;

// One 1920 x 1080 screen; the window's design size is 1000 x 700.
const TDesktopGeometry SingleScreen{{0, 0, 1920, 1080}, 1920, 1080, 1000, 700};

TEST(RegistrySettingsTest, FirstStartGivesTheDesignDefaults)
{
    const TRegistrySettings s = LoadRegistrySettings(TSettingsKey(), SingleScreen);
    EXPECT_EQ(s.Options, TOptions{});
    EXPECT_EQ(s.Options.MaxQueueSize, 10000);
    EXPECT_TRUE(s.Options.GraphAutoScale);
    EXPECT_TRUE(s.Options.DisplayEffectView);
    EXPECT_FALSE(s.Options.DisplayConnections);
    EXPECT_EQ(s.Options.Resolutions.Loss, 1000);
    EXPECT_FALSE(s.Placement.Maximized);
    // Worked centring: (1920 - 1000) / 2 = 460 and (1080 - 700) / 2 = 190.
    EXPECT_EQ(s.Placement.Bounds, (TBounds{460, 190, 1000, 700})) << "centred on the primary screen";
    EXPECT_EQ(s.Bridge, TBridgeSettings{});
}

TEST(RegistrySettingsTest, SaveAndLoadReproduceEverything)
{
    TRegistrySettings saved;
    // Values here differ from the first-start defaults, such as a queue size of 500 and auto scale
    // off, so a field lost between save and load fails the comparison below.
    saved.Options = {0x4C74, 500, GraphUnitBytes, GraphTypeColumns, 7, false, 123456, true, false, {}};
    saved.Placement = {false, {-100, 20, 800, 600}};
    saved.Bridge.Enabled = true;
    std::memcpy(saved.Bridge.AdapterA, "eth0", 4);
    // AdapterB fills every byte with no terminator, so the round trip must carry the whole
    // fixed-size buffer, not a C string.
    std::memset(saved.Bridge.AdapterB, 'b', AdapterNameSize);
    // A desktop that starts at -1920 lets the stored Left of -100 come back unchanged instead of
    // being pulled to 0.
    const TDesktopGeometry twoScreens{{-1920, 0, 3840, 1080}, 1920, 1080, 1000, 700};

    TSettingsKey root;
    SaveRegistrySettings(root, saved);
    EXPECT_EQ(LoadRegistrySettings(root, twoScreens), saved);

    const TSettingsKey& g = *root.FindKey("Global");
    // The expected list is also the order in which the values are written, with the window
    // placement last.
    EXPECT_EQ(g.ValueNames(),
              (std::vector<std::string>{"Hotkey", "MaxQueueSize", "GraphUnit", "GraphType", "PolylineStep",
                                        "GraphAutoScale", "AutoScaleValue", "DisplayConnections", "DisplayEffectView",
                                        "Maximized", "Left", "Top", "Width", "Height"}))
        << "the resolutions are never written";
    EXPECT_EQ(g.FindValue("GraphAutoScale")->String, "0") << "Booleans are the strings 1 and 0";
    EXPECT_EQ(root.FindKey("Bridge")->ValueNames(), (std::vector<std::string>{"AdapterA", "AdapterB", "Enabled"}));
    // Adapter names are stored as binary values of the full fixed size, not as text.
    EXPECT_EQ(root.ReadBinary("Bridge", "AdapterA")->size(), AdapterNameSize);
}

TEST(RegistrySettingsTest, AMaximisedWindowKeepsTheOlderNormalPlacement)
{
    TSettingsKey root;
    SaveRegistrySettings(root, {{}, {false, {10, 20, 800, 600}}, {}});
    // The second save has whole-screen bounds, but it must not overwrite the normal bounds of the
    // first save.
    SaveRegistrySettings(root, {{}, {true, {0, 0, 1920, 1080}}, {}});
    EXPECT_EQ(root.ReadInteger("Global", "Left", 0), 10) << "only Maximized is written";
    EXPECT_EQ(root.ReadInteger("Global", "Width", 0), 800);

    // The next start maximises without reading them: restoring then gives
    // the design placement.
    const TRegistrySettings s = LoadRegistrySettings(root, SingleScreen);
    EXPECT_TRUE(s.Placement.Maximized);
    // While Maximized is true, the stored 10, 20, 800 and 600 are ignored and the bounds are the
    // centred design size.
    EXPECT_EQ(s.Placement.Bounds, DefaultWindowBounds(SingleScreen));

    // Unmaximised again, the stored values count once more.
    root.WriteBool("Global", "Maximized", false);
    EXPECT_EQ(LoadRegistrySettings(root, SingleScreen).Placement.Bounds, (TBounds{10, 20, 800, 600}));
}

TEST(RegistrySettingsTest, TheWindowIsKeptOnTheDesktop)
{
    struct {
        TBounds Stored;
        TBounds Expected;
    } cases[] = {
        {{-5000, 100, 800, 600}, {0, 100, 800, 600}},
        {{100, -30, 800, 600}, {100, 0, 800, 600}},
        {{0, 0, 4000, 3000}, {0, 0, 1920, 1080}},
        {{3000, 2000, 800, 600}, {3000, 2000, 800, 600}},  // further right or lower: not moved
        {{1500, 900, 800, 600}, {1500, 900, 800, 600}},
        {{100, 100, 0, -5}, {100, 100, 1000, 700}},  // no size: the design size
    };
    // Each case writes all four bounds. A Left or Top beyond the desktop's left or upper edge
    // becomes 0, a size larger than the desktop is cut to 1920 x 1080, and a width or height of
    // zero or less takes the design size.
    for (const auto& c : cases) {
        TSettingsKey root;
        root.WriteInteger("Global", "Left", c.Stored.Left);
        root.WriteInteger("Global", "Top", c.Stored.Top);
        root.WriteInteger("Global", "Width", c.Stored.Width);
        root.WriteInteger("Global", "Height", c.Stored.Height);
        EXPECT_EQ(LoadRegistrySettings(root, SingleScreen).Placement.Bounds, c.Expected) << c.Stored.Left;
    }
    // A design larger than the desktop is cut too, maximised or not.
    const TDesktopGeometry small{{0, 0, 800, 600}, 800, 600, 1000, 700};
    TSettingsKey root;
    root.WriteBool("Global", "Maximized", true);
    // With Maximized set, the 1000 x 700 design size is larger than the 800 x 600 desktop and is
    // cut to it.
    EXPECT_EQ(LoadRegistrySettings(root, small).Placement.Bounds, (TBounds{0, 0, 800, 600}));
}

TEST(RegistrySettingsTest, StoredValuesOutsideTheirMeaningsAreHeldWithinThem)
{
    struct {
        const char* Name;
        std::int32_t Stored;
        std::int32_t TOptions::*Field;
        std::int32_t Expected;
    } cases[] = {
        {"GraphType", 7, &TOptions::GraphType, GraphTypeHistogram},
        {"GraphType", -1, &TOptions::GraphType, GraphTypeHistogram},
        {"GraphType", 2, &TOptions::GraphType, GraphTypeColumns},
        {"GraphUnit", 2, &TOptions::GraphUnit, GraphUnitBits},
        {"MaxQueueSize", -5, &TOptions::MaxQueueSize, 10},
        {"MaxQueueSize", 0, &TOptions::MaxQueueSize, 10},
        {"MaxQueueSize", 20000, &TOptions::MaxQueueSize, 10000},
        {"MaxQueueSize", 2500, &TOptions::MaxQueueSize, 2500},
        {"PolylineStep", 0, &TOptions::PolylineStep, 3},
        {"PolylineStep", 9, &TOptions::PolylineStep, 9},
        {"AutoScaleValue", -1, &TOptions::AutoScaleValue, 0},
        {"Hotkey", 0x10000, &TOptions::Hotkey, 0},
    };
    // Each case writes one value into an empty tree and checks only the field it maps to. Unknown
    // graph types and units fall back, MaxQueueSize is held between 10 and 10000, a PolylineStep
    // of 0 becomes 3, a negative AutoScaleValue becomes 0, and a hotkey of 0x10000 becomes 0.
    for (const auto& c : cases) {
        TSettingsKey root;
        root.WriteInteger("Global", c.Name, c.Stored);
        EXPECT_EQ(LoadRegistrySettings(root, SingleScreen).Options.*c.Field, c.Expected) << c.Name << " " << c.Stored;
    }

    TSettingsKey root;
    root.WriteInteger("Global", "LossPercentageResolution", 10000);
    root.CreateKey("Global").SetString("DuplicationPercentageResolution", "50");
    root.WriteInteger("Global", "ReorderingPercentageResolution", 0);
    // Resolutions are read in either stored form. Here 10000 is kept, while the string 50 and the
    // integer 0 both come out as 100.
    EXPECT_EQ(LoadRegistrySettings(root, SingleScreen).Options.Resolutions, (TPercentageResolutions{10000, 100, 100}));
}

TEST(RegistrySettingsTest, AdapterNamesAreCutOrPaddedTo256Bytes)
{
    TSettingsKey root;
    TBytes longName(300, 'x');
    longName[255] = 'y';
    root.WriteBinary("Bridge", "AdapterA", longName);
    root.WriteBinary("Bridge", "AdapterB", {'w', 'l', 'a', 'n'});
    root.WriteInteger("Bridge", "Enabled", 1);  // a Boolean stored as a number
    const TBridgeSettings b = LoadRegistrySettings(root, SingleScreen).Bridge;
    // Only the first 256 of the 300 bytes are kept. The y placed at index 255 shows that the last
    // byte that fits is copied.
    EXPECT_EQ(TBytes(b.AdapterA, b.AdapterA + AdapterNameSize), TBytes(longName.begin(), longName.begin() + 256));
    TBytes expectedB(AdapterNameSize, 0);
    std::memcpy(expectedB.data(), "wlan", 4);
    // A four-byte name is padded with zero bytes to the full size.
    EXPECT_EQ(TBytes(b.AdapterB, b.AdapterB + AdapterNameSize), expectedB);
    EXPECT_TRUE(b.Enabled);
}

TEST(RegistrySettingsTest, SavingKeepsTheFilesOtherValues)
{
    TTempFolder folder;
    const auto file = folder / "settings.xml";
    TSettingsStore store(file);
    store.Root().SetBinary("Configuration", {'<', 'x', '/', '>'});
    store.Root().WriteInteger("Global", "LossPercentageResolution", 10000);
    store.Root().CreateKey("Global").SetString("Hotkey", "1");
    // The file now holds a binary value at the root, a resolution that SaveRegistrySettings never
    // writes, and a Hotkey stored as a string.
    store.Save();

    TRegistrySettings s;
    s.Options.Hotkey = 77;
    // Saving by path has to merge into the file's existing content rather than replace it, which
    // the reads below check.
    SaveRegistrySettings(file, s);
    store.Load();
    EXPECT_EQ(store.Root().ReadBinary("", "Configuration"), TBytes({'<', 'x', '/', '>'}));
    EXPECT_EQ(store.Root().FindKey("Global")->FindValue("Hotkey")->String, "77") << "a string stays a string";
    EXPECT_EQ(LoadRegistrySettings(file, SingleScreen).Options.Resolutions.Loss, 10000);

    // An unreadable file starts the program with the defaults.
    const auto folderInstead = folder / "unreadable";
    std::filesystem::create_directory(folderInstead);
    // A folder in the file's place cannot be read, yet loading returns the same result as an empty
    // tree instead of throwing.
    EXPECT_EQ(LoadRegistrySettings(folderInstead, SingleScreen), LoadRegistrySettings(TSettingsKey(), SingleScreen));
}

class ApplyOptionsTest : public EngineFixture {};

TEST_F(ApplyOptionsTest, TheEngineReceivesTheQueueLimitAndTheResolutions)
{
    TOptions o;
    o.MaxQueueSize = 250;
    o.Resolutions = {10000, 100, 2000};
    // The queue limit goes into an atomic counter, read here with load(), and the three
    // resolutions go into the engine's settings.
    ApplyOptions(Engine, o);
    EXPECT_EQ(Engine.MaxQueueSize.load(), 250u);
    EXPECT_EQ(Engine.Settings.LossPercentageResolution, 10000);
    EXPECT_EQ(Engine.Settings.DuplicationPercentageResolution, 100);
    EXPECT_EQ(Engine.Settings.ReorderingPercentageResolution, 2000);

    // Options that never went through a load are held within range too.
    o.MaxQueueSize = -1;
    o.Resolutions.Loss = 0;
    ApplyOptions(Engine, o);
    // A queue size of -1 is raised to the minimum of 10, and a loss resolution of 0 becomes 100,
    // as on load.
    EXPECT_EQ(Engine.MaxQueueSize.load(), 10u);
    EXPECT_EQ(Engine.Settings.LossPercentageResolution, 100);
}

}  // namespace
}  // namespace lagforge::test
