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
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto args = Argv(argv);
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
    const int out = showOutput ? ::dup(STDOUT_FILENO) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(argv, out);
    ::close(out);
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TChildProgram::TChildProgram(const std::vector<std::string>& argv, bool readOutput)
{
    int fds[2] = {-1, -1};
    if (readOutput) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            RaiseLastOSError();
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    } else {
        fds[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    FPid = Spawn(argv, fds[1]);
    const int spawnError = errno;
    ::close(fds[1]);
    FOutput = fds[0];
    if (FPid < 0) {
        if (FOutput >= 0)
            ::close(FOutput);
        RaiseLastOSError(spawnError);
    }
}

TChildProgram::~TChildProgram()
{
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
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
    if (FOutput >= 0)
        ::close(FOutput);
}

std::string TChildProgram::ReadAvailable()
{
    std::string out;
    if (FOutput < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FOutput, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool TChildProgram::Running()
{
    int status = 0;
    if (FPid > 0 && ::waitpid(FPid, &status, WNOHANG) == FPid)
        FPid = -1;  // reaped: its pid may be reused
    return FPid > 0;
}

}  // namespace lagforge
