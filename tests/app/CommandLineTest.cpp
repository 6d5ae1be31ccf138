/*
 * Table-driven tests of the command-line helpers: which arguments are profiles, which run-time
 * value applies, which seed texts are valid, and how a run without a window is parsed. Each table
 * row pairs an input with its expected result, and the loop streams the input text with any
 * failure so that the failing row can be identified. The last test checks the run mode together
 * with a part of the error message.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lagforge {
namespace {

// "/" starts both switches and absolute paths: an argument is a profile
// unless it is one of the program's switches or options.
TEST(CommandLineTest, ProfileArgumentsAreEverythingButSwitchesAndOptions)
{
    struct {
        const char* Arg;
        bool Profile;
    } cases[] = {
        {"profile.xml", true},
        {"profiles/slow.xml", true},
        {"/home/user/slow.xml", true},
        {"/quitter", true},  // not a switch, so a file in the root directory
        {"/headless", false},
        {"/HeadLess", false},
        {"-headless", false},
        {"/quit", false},
        {"/runtime:30", false},
        {"/RUNTIME:30", false},
        {"/bridge:eth0,eth1", false},
        {"/Seed:42", false},
        {"-anything", false},  // "-" never starts a path
        {"", false},
    };
    // The argument is quoted in the failure message so that the empty case stays visible.
    for (const auto& c : cases)
        EXPECT_EQ(IsProfileArgument(c.Arg), c.Profile) << '"' << c.Arg << '"';
}

// Both "-" and "/" are accepted, in any case. The last runtime option decides even when it is
// invalid: it gives 0 and does not fall back to an earlier valid value.
TEST(CommandLineTest, TheLastRuntimeOptionCounts)
{
    struct {
        std::vector<std::string> Args;
        int Seconds;
    } cases[] = {
        {{}, 0},
        {{"-runtime:30"}, 30},
        {{"-runtime:30", "slow.xml", "/RUNTIME:5"}, 5},
        {{"-runtime:30", "-runtime:soon"}, 0},  // the last one is not a number: no limit
        {{"-runtime:-4"}, 0},
        {{"-runtime30", "/runtime"}, 0},
    };
    // `joined` only labels a failure; the trailing space is harmless.
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& arg : c.Args)
            joined += arg + " ";
        EXPECT_EQ(RunTimeOption(c.Args), c.Seconds) << joined;
    }
}

// Only plain decimal digits up to 4294967295 are seeds. A sign, a leading space, trailing letters,
// an empty text or any larger number gives no seed.
TEST(CommandLineTest, SeedsAreWholeNumbersThatFitIn32Bits)
{
    struct {
        const char* Value;
        std::optional<std::uint32_t> Seed;
    } cases[] = {
        {"0", 0u},
        {"42", 42u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {" 7", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeedValue(c.Value), c.Seed) << '"' << c.Value << '"';
}

// The runs without a window refuse what the window would silently ignore:
// a mistyped switch must not turn into "run forever".
TEST(CommandLineTest, RunsWithoutAWindowRefuseUnknownSwitchesAndBadValues)
{
    struct {
        std::vector<std::string> Args;
        TRunMode Mode;
        // The expected text is matched as a substring, so the real message may say more around it.
        const char* Error;  // a part of the message; "" for none
    } cases[] = {
        {{}, rmNone, ""},
        {{"profile.xml"}, rmNone, ""},
        {{"-headless", "p.xml"}, rmHeadless, ""},
        {{"/HEADLESS", "-runtime:30", "-bridge:a,b", "/home/u/p.xml"}, rmHeadless, ""},
        {{"-headless", "-runtime:0", "p.xml"}, rmHeadless, ""},  // 0: no limit
        {{"-headless", "-runtime:2147483647", "p.xml"}, rmHeadless, ""},
        {{"-demo", "-runtime:5"}, rmDemo, ""},
        {{"-simulated"}, rmSimulated, ""},
        {{"-headless", "-seed:42", "p.xml"}, rmHeadless, ""},
        {{"-headless", "-seed:4294967295", "p.xml"}, rmHeadless, ""},
        {{"-simulated", "-seed:1"}, rmSimulated, "-seed:1 is only for -headless"},
        {{"-headless", "-seed:x", "p.xml"}, rmHeadless, "Invalid seed \"x\""},
        {{"-headless", "-seed", "p.xml"}, rmHeadless, "-seed needs a value"},
        {{"-headless", "-runtime:-1", "p.xml"}, rmHeadless, "Invalid run time \"-1\""},
        {{"-headless", "-runtime:", "p.xml"}, rmHeadless, "Invalid run time \"\""},
        {{"-headless", "-runtime:abc", "p.xml"}, rmHeadless, "Invalid run time \"abc\""},
        {{"-headless", "-runtime:99999999999", "p.xml"}, rmHeadless, "Invalid run time \"99999999999\""},
        {{"-headless", "-runtime:2147483648", "p.xml"}, rmHeadless, "Invalid run time"},
        {{"-headless", "-runtime: 5", "p.xml"}, rmHeadless, "Invalid run time"},
        {{"-headless", "-runtime:+5", "p.xml"}, rmHeadless, "Invalid run time"},
        {{"-simulated", "-runtime:1.5"}, rmSimulated, "Invalid run time \"1.5\""},
        {{"-headless", "-runtime", "p.xml"}, rmHeadless, "-runtime needs a value"},
        {{"-headless", "-frobnicate", "p.xml"}, rmHeadless, "Unknown switch \"-frobnicate\""},
        {{"-headless", "--runtime=1", "p.xml"}, rmHeadless, "Unknown switch \"--runtime=1\""},
        {{"-headless", "-hide", "p.xml"}, rmHeadless, "Unknown switch \"-hide\""},
        {{"-demo", "-bridge:a,b"}, rmDemo, "-bridge:a,b is only for -headless"},
        {{"-demo", "p.xml"}, rmDemo, "a profile is only for -headless"},
        {{"-headless", "-demo"}, rmHeadless, "-demo cannot be combined with -headless"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& arg : c.Args)
            joined += arg + " ";
        // The mode is checked even for rows with an error: "-headless -demo" still reports
        // rmHeadless.
        const TRunCommandLine parsed = ParseRunCommandLine(c.Args);
        EXPECT_EQ(parsed.Mode, c.Mode) << joined;
        // An empty expected error means the parse must produce no message at all.
        if (*c.Error == 0)
            EXPECT_EQ(parsed.Error, "") << joined;
        else
            EXPECT_NE(parsed.Error.find(c.Error), std::string::npos) << joined << ": " << parsed.Error;
    }
}

}  // namespace
}  // namespace lagforge
