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
    for (const auto& c : cases)
        EXPECT_EQ(IsProfileArgument(c.Arg), c.Profile) << '"' << c.Arg << '"';
}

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
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& arg : c.Args)
            joined += arg + " ";
        EXPECT_EQ(RunTimeOption(c.Args), c.Seconds) << joined;
    }
}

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

}  // namespace
}  // namespace lagforge
