#pragma once
// One running instance per user. The instance holds an exclusive lock on
// "KovriloLagforge.lock" and listens on the local socket "KovriloLagforge",
// both in the user's runtime folder. A later start that cannot take the lock
// connects to the socket, sends its request (a code and the argument list)
// and waits until the instance has handled it and answered.
//
// The lock decides who is the instance: flock is atomic, so of two programs
// started at the same moment exactly one takes it, and the kernel drops it
// however the holder ends, so a socket file left by a killed instance is
// simply replaced by the next one. Both ends check the other's credentials:
// only processes of the same user are served.
//
// The server is driven from the owner's own loop: poll ListenFd() for
// reading and call HandleReadyConnection() when it is ready.

#include "common/Fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lagforge {

// Request codes.
inline constexpr std::uint32_t InstanceCommandLine = 4000;   // the arguments, to process
inline constexpr std::uint32_t InstanceBringToFront = 4001;  // no arguments: show the window
inline constexpr std::uint32_t InstanceQuit = 4002;          // close as the user would

inline constexpr char InstanceName[] = "KovriloLagforge";

struct TInstanceRequest {
    std::uint32_t Code = InstanceBringToFront;
    std::vector<std::string> Arguments;
};

// The instance's answer: handled, or refused with the reason the sender
// shows (e.g. what is running and why it cannot do what was asked).
struct TInstanceReply {
    bool Accepted = true;
    std::string Text;
};

// $XDG_RUNTIME_DIR when set; else "/tmp/KovriloLagforge-<uid>", created
// private (0700) when missing. Throws when that folder exists but is not a
// private folder of the user's (another owner, a symbolic link, open to
// others), since a socket there could be someone else's.
std::filesystem::path InstanceFolder();

class TInstanceServer {
public:
    using THandler = std::function<TInstanceReply(const TInstanceRequest&)>;

    // Takes the instance lock in `folder` and listens; null when another
    // process holds the lock. Throws on other failures.
    static std::unique_ptr<TInstanceServer> TryCreate(const std::filesystem::path& folder);
    // Removes the socket file, then gives the lock up.
    ~TInstanceServer();
    TInstanceServer(const TInstanceServer&) = delete;
    TInstanceServer& operator=(const TInstanceServer&) = delete;

    // Readable when a sender waits to be served.
    int ListenFd() const noexcept { return FListen.Get(); }
    // Accepts one waiting sender, if any, and serves it: a peer of another
    // user is refused without a word; a request that does not arrive whole
    // within a second is dropped; otherwise `handler` runs (on the calling
    // thread) and its reply is sent back. Returns true when a request was
    // handled. Never throws for a sender's fault.
    bool HandleReadyConnection(const THandler& handler);

private:
    TInstanceServer(TFd lock, TFd listen, std::filesystem::path socketPath);

    TFd FLock;
    TFd FListen;
    std::filesystem::path FSocketPath;
};

// How a request to the running instance ended.
enum class TForwardStatus {
    fsHandled,     // handled and accepted
    fsRefused,     // the instance answered with a refusal; Text says why
    fsNoInstance,  // none runs (only when the caller did not want to become it)
    fsTimedOut,    // no answer within the time-out
    fsFailed       // the connection broke; Text says how
};

struct TForwardResult {
    TForwardStatus Status = TForwardStatus::fsFailed;
    std::string Text;
};

// A start of the program: either this process becomes the instance
// (Server set) or its request went to the running one (Forward).
struct TInstanceStart {
    std::unique_ptr<TInstanceServer> Server;
    TForwardResult Forward;
};

// Becomes the instance, or forwards `request` to the running one and waits
// for its answer, all within `timeout`. With mayBecome false (a "quit"), a
// process that could become the instance gives the lock up at once and
// reports fsNoInstance. An instance that holds the lock but does not answer
// in time gives fsTimedOut.
TInstanceStart StartInstance(const std::filesystem::path& folder, const TInstanceRequest& request,
                             std::chrono::milliseconds timeout, bool mayBecome = true);

// The message a sender prints for a request that did not end as handled.
std::string ForwardFailureText(const TForwardResult& result);

}  // namespace lagforge
