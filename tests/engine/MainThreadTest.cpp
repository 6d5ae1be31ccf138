#include "engine/MainThread.h"
#include "engine/SimulatorThread.h"
#include "tests/support/Recorders.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lagforge::test {
namespace {

class TFailingThread final : public TSimulatorThread {
public:
    explicit TFailingThread(TMainThread& main) : TSimulatorThread(main) {}
    ~TFailingThread() override { Stop(); }
    const char* ClassName() const noexcept override { return "TOuter.TFailingThread"; }
    std::atomic<bool> ReportReturned{false};

protected:
    void Execute() override
    {
        ReportError("disk on fire");
        ReportReturned = true;
    }
};

// The report runs on the main thread and blocks the reporting thread until
// the box is closed; a main thread that waits for the thread meanwhile runs
// the report instead of deadlocking.
TEST(MainThreadTest, ReportBlocksUntilShownOnTheMainThread)
{
    TRecordingMessages messages;
    TMainThread main(messages, TMainThread::TMode::Queued);
    std::thread::id shownOn;
    messages.OnShow = [&](const std::string&) { shownOn = std::this_thread::get_id(); };

    TFailingThread thread(main);
    thread.Start();
    ASSERT_TRUE(WaitForOne(main.PendingEvent(), 5000));
    EXPECT_FALSE(thread.ReportReturned) << "waits for the main thread";
    main.CheckSynchronize();
    thread.WaitFor();
    EXPECT_TRUE(thread.ReportReturned);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    ASSERT_EQ(messages.Errors().size(), 1u);
    EXPECT_EQ(messages.Errors()[0], "Error occured in TOuter.TFailingThread: disk on fire");
    EXPECT_EQ(thread.LastError(), "disk on fire");
}

TEST(MainThreadTest, WaitingOnTheMainThreadRunsPendingReports)
{
    TRecordingMessages messages;
    TMainThread main(messages, TMainThread::TMode::Queued);
    TFailingThread thread(main);
    thread.Start();
    thread.Stop();  // would deadlock if the wait did not run the report
    EXPECT_EQ(messages.Errors().size(), 1u);
}

}  // namespace
}  // namespace lagforge::test
