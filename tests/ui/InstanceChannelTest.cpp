// The window serves later starts from its event loop.

#include "ui/InstanceChannel.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <future>

namespace lagforge {
namespace {

using namespace std::chrono_literals;

// Runs the sender on a thread of its own while the event loop serves it.
TForwardResult Send(const std::filesystem::path& folder, const TInstanceRequest& request)
{
    // The sender blocks while it waits for a reply, so it runs on another thread. This thread
    // keeps pumping events so the channel can answer it.
    auto sent = std::async(std::launch::async, [&] { return StartInstance(folder, request, 5s).Forward; });
    QElapsedTimer elapsed;
    elapsed.start();
    // Events are processed in 10 ms slices until the sender finishes or 10 s have passed. The get
    // that follows returns the sender's result or rethrows its exception.
    while (sent.wait_for(0ms) != std::future_status::ready && elapsed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return sent.get();
}

TEST(InstanceChannel, TheEventLoopServesLaterStarts)
{
    test::TTempFolder dir("lagforge-ch");
    std::vector<TInstanceRequest> seen;
    // The handler records every request, refused ones included, which is why seen ends with three
    // entries. RefusalOfTheWindow supplies the refusal returned for the -HEADLESS command line.
    TInstanceChannel channel(TInstanceServer::TryCreate(dir.Path), [&](const TInstanceRequest& request) {
        seen.push_back(request);
        if (auto refusal = RefusalOfTheWindow(request))
            return *refusal;
        return TInstanceReply{};
    });
    EXPECT_EQ(Send(dir.Path, {InstanceCommandLine, {"/srv/a.xml"}}).Status, TForwardStatus::fsHandled);
    const TForwardResult headless = Send(dir.Path, {InstanceCommandLine, {"-HEADLESS", "/srv/a.xml"}});
    EXPECT_EQ(headless.Status, TForwardStatus::fsRefused);
    EXPECT_NE(headless.Text.find("The Lagforge window is running"), std::string::npos) << headless.Text;
    EXPECT_EQ(Send(dir.Path, {InstanceQuit, {}}).Status, TForwardStatus::fsHandled);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Arguments, std::vector<std::string>{"/srv/a.xml"});
    EXPECT_EQ(seen[2].Code, InstanceQuit);
}

}  // namespace
}  // namespace lagforge
