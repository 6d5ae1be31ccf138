/*
 * Starts external programs with posix_spawn. RunProgram waits for the program and returns its exit
 * code. TChildProgram keeps a child running while the object lives, optionally with a non-blocking
 * pipe from its standard output, and ends it on destruction. Both go through Spawn, which resets
 * the signal mask and handlers, routes standard output to the given descriptor and sends standard
 * error to /dev/null.
 */
#include "app/Process.h"

#include "common/Errors.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

// Passed to posix_spawnp so that children inherit this process's environment.
extern char** environ;

namespace lagforge {

namespace {

std::vector<char*> Argv(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Spawns with an empty signal mask and default handlers: the parent blocks
// SIGINT and SIGTERM for its own loop, which a child must not inherit.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // Signals ignored in the parent stay ignored across exec, so SIGPIPE is restored to its
    // default too.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto args = Argv(argv);
    // posix_spawnp searches PATH and returns its error instead of setting errno, so the error is
    // copied into errno for callers.
    const int error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, bool showOutput)
{
    TFd out(showOutput ? ::dup(STDOUT_FILENO) : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const pid_t pid = Spawn(argv, out.Get());
    // The child holds its own copy. Closing ours leaves the child as the only writer.
    out.Reset();
    if (pid < 0)
        return -1;
    int status = 0;
    pid_t waited;
    // Retries a wait interrupted by a signal.
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A wait that failed tells nothing of the program: not a success.
    if (waited != pid)
        return -1;
    // A program killed by a signal gives -1, just like one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TChildProgram::TChildProgram(const std::vector<std::string>& argv, bool readOutput)
{
    TFd output, input;  // the pipe's ends: ours, and the child's standard output
    if (readOutput) {
        int fds[2];
        // O_CLOEXEC keeps the pipe from leaking into other children. dup2 in the child clears the
        // flag on its standard output.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            RaiseLastOSError();
        // The read end is made non-blocking, so ReadAvailable returns at once when nothing is
        // pending.
        output.Reset(fds[0]);
        input.Reset(fds[1]);
        ::fcntl(output.Get(), F_SETFL, O_NONBLOCK);
    } else {
        input.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
    FPid = Spawn(argv, input.Get());
    // errno is saved before input.Reset, whose close could change it.
    const int spawnError = errno;
    // With our write end closed, the read end sees end of file once the child exits.
    input.Reset();
    if (FPid < 0)
        RaiseLastOSError(spawnError);
    FOutput = std::move(output);
}

TChildProgram::~TChildProgram()
{
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
        // Polls up to 50 times at 10 ms, about half a second, before sending SIGKILL.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
        }
    }
}

std::string TChildProgram::ReadAvailable()
{
    std::string out;
    if (!FOutput.Valid())
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FOutput.Get(), buf, sizeof buf);
        // No data yet, end of file and a read error all end this read.
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool TChildProgram::Running()
{
    int status = 0;
    // Once a child is reaped its pid may be reused, so FPid is cleared and the destructor signals
    // no one.
    if (FPid > 0 && ::waitpid(FPid, &status, WNOHANG) == FPid)
        FPid = -1;  // reaped: its pid may be reused
    return FPid > 0;
}

}  // namespace lagforge
