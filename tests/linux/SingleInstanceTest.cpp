// One instance per user: the lock, the socket, the request codes and what a
// sender sees when the instance is missing, hung, dead or someone else's.

#include "platform/linux/SingleInstance.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace lagforge::test {
namespace {

using namespace std::chrono_literals;

// Serves an instance on a thread of its own, as a poll loop would, and
// keeps every request it handled.
class TServingThread {
public:
    // The thread is started last because FThread is declared last among the fields, so Serve only
    // runs once the server, reply, mutex, vector and stop flag all exist.
    explicit TServingThread(std::unique_ptr<TInstanceServer> server, TInstanceReply reply = {})
        : FServer(std::move(server)), FReply(std::move(reply)), FThread([this] { Serve(); })
    {
    }
    // Serve checks FStop between polls of at most 20 ms, so destruction waits for about that long,
    // plus any connection being handled.
    ~TServingThread()
    {
        FStop = true;
        FThread.join();
    }
    // Returns a copy taken under the mutex, so a test can read it while the serving thread may
    // still append.
    std::vector<TInstanceRequest> Requests()
    {
        std::lock_guard lock(FMutex);
        return FRequests;
    }

private:
    // Polls with a 20 ms timeout rather than blocking, so the loop rechecks FStop. When the
    // listening socket is ready, one connection goes to HandleReadyConnection with a handler that
    // records the request and answers with the fixed reply.
    void Serve()
    {
        while (!FStop) {
            pollfd p{FServer->ListenFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                FServer->HandleReadyConnection([this](const TInstanceRequest& request) {
                    std::lock_guard lock(FMutex);
                    FRequests.push_back(request);
                    return FReply;
                });
        }
    }

    std::unique_ptr<TInstanceServer> FServer;
    // The same reply answers every request. A default-constructed one lets senders see fsHandled;
    // {false, text} makes them see fsRefused with that text.
    TInstanceReply FReply;
    std::mutex FMutex;
    std::vector<TInstanceRequest> FRequests;
    // Atomic because the destructor writes it on the test's thread while Serve reads it on the
    // serving thread.
    std::atomic<bool> FStop{false};
    // Must stay the last field: it is constructed last, and its thread uses the others at once.
    std::thread FThread;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    // The socket file sits in the test folder under InstanceName; the lock file beside it adds
    // ".lock", as the other-user test shows.
    std::filesystem::path Socket() const { return Dir / InstanceName; }

    // A fresh temporary folder for each test, so sockets and locks of different tests never meet.
    TTempFolder Dir{"lagforge-inst"};
};

// Three senders in turn reach one served instance. Each must get no server of its own and
// fsHandled, and the instance must receive the codes and argument lists in order and unchanged,
// including an empty trailing argument.
TEST_F(SingleInstanceTest, EachCodeReachesTheInstanceWithItsArgumentList)
{
    TServingThread instance(TInstanceServer::TryCreate(Dir.Path));
    const TInstanceRequest requests[] = {
        // Arguments travel as a list: spaces and quotes inside one stay in it.
        {InstanceCommandLine, {"/home/a user/my \"slow\" link.xml", "-runtime:30", ""}},
        {InstanceBringToFront, {}},
        {InstanceQuit, {"-quit"}},
    };
    for (const TInstanceRequest& request : requests) {
        // An instance already holds the lock, so Server must stay null and Forward carries the
        // outcome.
        const TInstanceStart start = StartInstance(Dir.Path, request, 5s);
        EXPECT_EQ(start.Server, nullptr);
        EXPECT_EQ(start.Forward.Status, TForwardStatus::fsHandled) << start.Forward.Text;
    }
    const std::vector<TInstanceRequest> received = instance.Requests();
    // ASSERT rather than EXPECT, so the loop below never indexes past a shorter vector.
    ASSERT_EQ(received.size(), std::size(requests));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].Code, requests[i].Code);
        EXPECT_EQ(received[i].Arguments, requests[i].Arguments);
    }
}

TEST_F(SingleInstanceTest, ARefusalReachesTheSenderWithItsReason)
{
    // A reply with false and a text: the sender must see fsRefused, and ForwardFailureText must
    // return exactly that text.
    TServingThread instance(TInstanceServer::TryCreate(Dir.Path), {false, "Lagforge runs headless"});
    const TInstanceStart start = StartInstance(Dir.Path, {InstanceBringToFront, {}}, 5s);
    EXPECT_EQ(start.Forward.Status, TForwardStatus::fsRefused);
    EXPECT_EQ(ForwardFailureText(start.Forward), "Lagforge runs headless");
}

// Programs started at the same moment: exactly one becomes the instance and
// serves the others, whose requests are all handled.
TEST_F(SingleInstanceTest, OfProgramsStartedTogetherExactlyOneBecomesTheInstance)
{
    constexpr int Programs = 6;
    // The pipe is a start gate. Children block reading it until every write end is closed, and
    // then all their reads return end-of-file at once.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < Programs; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child first closes its own copy of the write end, since any open write end keeps its
        // read from ever returning end-of-file.
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1);  // every program waits for the same moment
            TInstanceStart start = StartInstance(Dir.Path, {InstanceBringToFront, {}}, 10s);
            // Exit codes: 0 means forwarded and handled, 1 forwarded with another status, 10
            // became the instance and served all five others, 11 became it but served fewer. _exit
            // skips destructors and test-framework teardown in the forked copy.
            if (!start.Server)
                ::_exit(start.Forward.Status == TForwardStatus::fsHandled ? 0 : 1);
            int served = 0;
            const auto end = std::chrono::steady_clock::now() + 10s;
            // Counts only connections that HandleReadyConnection reports as handled, and stops at
            // Programs - 1 or after 10 s.
            while (served < Programs - 1 && std::chrono::steady_clock::now() < end) {
                pollfd p{start.Server->ListenFd(), POLLIN, 0};
                if (::poll(&p, 1, 100) > 0 &&
                    start.Server->HandleReadyConnection([](const TInstanceRequest&) { return TInstanceReply{}; }))
                    ++served;
            }
            ::_exit(served == Programs - 1 ? 10 : 11);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // opens the gate for all at once
    int instances = 0;
    int forwarded = 0;
    // Every child is reaped and must have exited normally. A death by signal, or any exit code
    // other than 10 or 0, fails the test.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10)
            ++instances;
        else if (WEXITSTATUS(status) == 0)
            ++forwarded;
        else
            ADD_FAILURE() << "program exit code " << WEXITSTATUS(status);
    }
    EXPECT_EQ(instances, 1);
    EXPECT_EQ(forwarded, Programs - 1);
}

TEST_F(SingleInstanceTest, QuitWithoutAnInstanceEndsAtOnceAndLeavesNothing)
{
    // Called with false as its last argument, a quit that finds no instance must not become one.
    // It gets no server and fsNoInstance, leaves no socket file, and leaves the lock free for a
    // later TryCreate.
    const TInstanceStart start = StartInstance(Dir.Path, {InstanceQuit, {"-quit"}}, 5s, false);
    EXPECT_EQ(start.Server, nullptr);
    EXPECT_EQ(start.Forward.Status, TForwardStatus::fsNoInstance);
    EXPECT_FALSE(std::filesystem::exists(Socket()));
    EXPECT_NE(TInstanceServer::TryCreate(Dir.Path), nullptr) << "the lock was given up";
}

// A killed instance leaves its socket file; the next start replaces it.
TEST_F(SingleInstanceTest, AKilledInstancesSocketIsReplaced)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child writes 'y' or 'n' after TryCreate, then pauses with the server alive. The
        // SIGKILL therefore ends it without any destructor, leaving the socket file behind.
        auto server = TInstanceServer::TryCreate(Dir.Path);
        (void)::write(ready[1], server ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child reports, so the kill comes only after the socket exists.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(c, 'y');
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(std::filesystem::exists(Socket())) << "a killed instance leaves its socket behind";

    // Despite the stale file, this start must become the instance. Serving it on a thread then
    // proves the new socket accepts exactly one forwarded request.
    TInstanceStart first = StartInstance(Dir.Path, {InstanceBringToFront, {}}, 5s);
    ASSERT_NE(first.Server, nullptr);
    TServingThread instance(std::move(first.Server));
    EXPECT_EQ(StartInstance(Dir.Path, {InstanceBringToFront, {}}, 5s).Forward.Status, TForwardStatus::fsHandled);
    EXPECT_EQ(instance.Requests().size(), 1u);
}

// An instance that holds the lock but never answers must not hold a later
// start forever.
TEST_F(SingleInstanceTest, AHungInstanceTimesOut)
{
    // The server is created but never polled, so connections are never handled. The 300 ms limit
    // must yield fsTimedOut and a text containing "does not answer".
    const auto hung = TInstanceServer::TryCreate(Dir.Path);
    ASSERT_NE(hung, nullptr);
    const TInstanceStart start = StartInstance(Dir.Path, {InstanceCommandLine, {"/a.xml"}}, 300ms);
    EXPECT_EQ(start.Server, nullptr);
    EXPECT_EQ(start.Forward.Status, TForwardStatus::fsTimedOut);
    EXPECT_NE(ForwardFailureText(start.Forward).find("does not answer"), std::string::npos);
}

// Even where the folder and socket are open to everyone, the instance
// serves only its own user.
TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused)
{
    // Skipped rather than failed without root, since only root can switch the child to another
    // user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the sender as another user";
    TServingThread instance(TInstanceServer::TryCreate(Dir.Path));
    // Opening the folder, socket and lock to everyone removes file permissions as a cause, so a
    // refusal can only come from the instance's own check of the peer's user.
    ASSERT_EQ(::chmod(Dir.Path.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Socket().c_str(), 0666), 0);
    ASSERT_EQ(::chmod((Dir / (std::string(InstanceName) + ".lock")).c_str(), 0666), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed before the user, since once the uid is dropped the process can no
        // longer change its gid. Exit 100 reports that the switch failed.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        try {
            // The exit code carries the forward status as an int; 101 means StartInstance threw.
            const TInstanceStart start = StartInstance(Dir.Path, {InstanceQuit, {"-quit"}}, 5s, false);
            ::_exit(static_cast<int>(start.Forward.Status));
        } catch (...) {
            ::_exit(101);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The sender must see fsFailed, and the instance must have recorded nothing.
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(TForwardStatus::fsFailed));
    EXPECT_TRUE(instance.Requests().empty()) << "the other user's request was handled";
}

}  // namespace
}  // namespace lagforge::test
