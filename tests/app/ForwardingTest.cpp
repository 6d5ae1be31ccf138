#include "app/Forwarding.h"

#include <gtest/gtest.h>

namespace lagforge {
namespace {

// A relative profile path names a file in the sender's folder, whatever the
// running instance's folder is; switches and absolute paths go unchanged.
TEST(ForwardingTest, ProfilePathsBecomeAbsoluteAgainstTheSendersFolder)
{
    const std::vector<std::string> args = {"-runtime:30", "slow.xml",  "../b/fast.xml", "/srv/p.xml",
                                           "/quit",       "-headless", "./x y.xml"};
    const std::vector<std::string> expected = {
        "-runtime:30", "/home/u/work/slow.xml", "/home/u/b/fast.xml", "/srv/p.xml", "/quit",
        "-headless",   "/home/u/work/x y.xml"};
    EXPECT_EQ(ForwardedArguments(args, "/home/u/work"), expected);
}

}  // namespace
}  // namespace lagforge
