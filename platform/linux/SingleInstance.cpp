/*
 * Keeps one instance per user. The first process takes an exclusive flock on a lock file in a
 * per-user folder and then listens on a Unix socket beside it; later processes connect there,
 * forward a request made of a code and string arguments, and wait for an accepted flag and a text.
 * StartInstance retries both roles until one succeeds or the deadline passes. TInstanceServer owns
 * the lock and the listening socket, and HandleReadyConnection accepts and serves one connection
 * per call. Both ends check through SO_PEERCRED that the other runs as the same effective user,
 * and every socket read and write is non-blocking and bounded by a deadline.
 */
#include "platform/linux/SingleInstance.h"

#include "common/Errors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lagforge {

namespace {

// Request: "LFI1", code, argument count, then per argument its length and
// bytes; reply: accepted (0/1), text length, text. Integers are 32-bit in
// the host's order (both ends run on this machine).
constexpr char Magic[4] = {'L', 'F', 'I', '1'};
// These caps bound what a reader allocates from lengths the peer sends: at most 4096 arguments
// totalling at most 1 MiB, and a reply text of at most 64 KiB.
constexpr std::uint32_t MaxArguments = 4096;
constexpr std::uint32_t MaxRequestBytes = 1u << 20;
constexpr std::uint32_t MaxReplyBytes = 1u << 16;
// How long the instance waits for a connected sender's request: its loop
// does nothing else meanwhile.
constexpr int ServerIoTimeoutMs = 1000;

using TClock = std::chrono::steady_clock;

std::filesystem::path LockPath(const std::filesystem::path& folder)
{
    return folder / (std::string(InstanceName) + ".lock");
}

std::filesystem::path SocketPath(const std::filesystem::path& folder)
{
    return folder / InstanceName;
}

// sun_path must hold the path plus a terminating NUL, which the zero-initialised address supplies,
// so a path of sizeof sun_path bytes or more is refused.
sockaddr_un SocketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        throw std::runtime_error("The instance socket's path is too long: " + text);
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

// The peer's uid is compared with this process's effective uid, and a failing getsockopt counts as
// a different user.
bool PeerIsSameUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

// Waits for fd to become ready for `events` until the deadline; false on
// time-out or error.
bool WaitReady(int fd, short events, TClock::time_point deadline)
{
    for (;;) {
        // Rounding up makes 0.4 ms left wait 1 ms rather than poll with 0 and spin. After a
        // time-out or EINTR the loop recomputes what is left and stops once it reaches zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // POLLERR and POLLHUP also count as ready; the recv or send that follows then reports the
        // error or the end of stream.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Reads or writes exactly `size` bytes before the deadline (the fd is
// non-blocking); false on time-out, end of stream or error.
bool ReadExact(int fd, void* data, std::size_t size, TClock::time_point deadline)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, bytes, size, 0);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            // recv returning 0 before size bytes have arrived means the peer closed the
            // connection.
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(fd, POLLIN, deadline))
                return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteExact(int fd, const void* data, std::size_t size, TClock::time_point deadline)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which would end the process.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n >= 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(fd, POLLOUT, deadline))
                return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void AppendU32(std::string& out, std::uint32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool ReadU32(int fd, std::uint32_t& value, TClock::time_point deadline)
{
    return ReadExact(fd, &value, sizeof value, deadline);
}

std::string EncodeRequest(const TInstanceRequest& request)
{
    // For example, Code 2 with the arguments "a" and "bc" encodes to 4 + 4 + 4 + (4 + 1) + (4 + 2)
    // = 23 bytes.
    std::string out(Magic, sizeof Magic);
    AppendU32(out, request.Code);
    AppendU32(out, static_cast<std::uint32_t>(request.Arguments.size()));
    for (const std::string& arg : request.Arguments) {
        AppendU32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

// Reads one request; false for anything malformed or late.
bool ReadRequest(int fd, TInstanceRequest& request, TClock::time_point deadline)
{
    char magic[sizeof Magic];
    std::uint32_t count = 0;
    // The magic check rejects a connection that does not speak this format before any length it
    // sends is trusted.
    if (!ReadExact(fd, magic, sizeof magic, deadline) || std::memcmp(magic, Magic, sizeof Magic) != 0 ||
        !ReadU32(fd, request.Code, deadline) || !ReadU32(fd, count, deadline) || count > MaxArguments)
        return false;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        // Comparing size with the remaining allowance cannot overflow the way total + size could;
        // total never exceeds MaxRequestBytes, so the subtraction never wraps. For example, after
        // 900 KiB an argument of 200 KiB is refused.
        if (!ReadU32(fd, size, deadline) || size > MaxRequestBytes - total)
            return false;
        total += size;
        std::string arg(size, '\0');
        if (!ReadExact(fd, arg.data(), size, deadline))
            return false;
        request.Arguments.push_back(std::move(arg));
    }
    return true;
}

TFd ConnectSocket(const std::filesystem::path& folder, int& error)
{
    const sockaddr_un address = SocketAddress(SocketPath(folder));
    // The socket connects in blocking mode and is switched to non-blocking afterwards for the
    // deadline-bound exchange. A connect failure leaves its errno in error, such as ENOENT when no
    // socket file exists or ECONNREFUSED when nothing listens on it.
    TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        error = errno;
        return {};
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        return {};
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

TForwardResult Exchange(int fd, const TInstanceRequest& request, TClock::time_point deadline)
{
    // Credentials are checked before anything is sent, so the request never reaches a listener run
    // by another user.
    if (!PeerIsSameUser(fd))
        return {TForwardStatus::fsFailed, "The running instance belongs to another user"};
    const std::string message = EncodeRequest(request);
    if (!WriteExact(fd, message.data(), message.size(), deadline))
        return {TClock::now() >= deadline ? TForwardStatus::fsTimedOut : TForwardStatus::fsFailed,
                "The running instance did not take the request"};
    std::uint32_t accepted = 0;
    std::uint32_t size = 0;
    if (!ReadU32(fd, accepted, deadline) || !ReadU32(fd, size, deadline) || size > MaxReplyBytes) {
        if (TClock::now() >= deadline)
            return {TForwardStatus::fsTimedOut, {}};
        return {TForwardStatus::fsFailed, "The running instance closed the connection without an answer"};
    }
    std::string text(size, '\0');
    if (!ReadExact(fd, text.data(), size, deadline))
        return {TClock::now() >= deadline ? TForwardStatus::fsTimedOut : TForwardStatus::fsFailed, {}};
    // Any nonzero accepted word counts as handled.
    return {accepted != 0 ? TForwardStatus::fsHandled : TForwardStatus::fsRefused, std::move(text)};
}

}  // namespace

std::filesystem::path InstanceFolder()
{
    // XDG_RUNTIME_DIR is used only when it holds an absolute path.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return runtime;
    const uid_t uid = ::geteuid();
    // For example, uid 1000 gives "/tmp/" followed by InstanceName and "-1000".
    const std::filesystem::path folder = "/tmp/" + std::string(InstanceName) + "-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        RaiseFileError("Cannot create folder", folder.string(), errno);
    struct stat info {};
    // lstat does not follow symlinks, so a link, a folder owned by someone else, or one with any
    // group or other permission bits is refused.
    if (::lstat(folder.c_str(), &info) != 0)
        RaiseFileError("Cannot open folder", folder.string(), errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0)
        throw std::runtime_error("The folder " + folder.string() +
                                 " is not a private folder of this user; remove it or set XDG_RUNTIME_DIR");
    return folder;
}

TInstanceServer::TInstanceServer(TFd lock, TFd listen, std::filesystem::path socketPath)
    : FLock(std::move(lock)), FListen(std::move(listen)), FSocketPath(std::move(socketPath))
{
}

std::unique_ptr<TInstanceServer> TInstanceServer::TryCreate(const std::filesystem::path& folder)
{
    const std::filesystem::path lockPath = LockPath(folder);
    // O_NOFOLLOW refuses a symlink at the lock path, and O_CREAT with 0600 makes the file readable
    // and writable only by its owner.
    TFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.Valid())
        RaiseFileError("Cannot open file", lockPath.string(), errno);
    // The lock is non-blocking: if another process holds it, the result is nullptr; any other
    // flock error throws.
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return nullptr;
        RaiseLastOSError();
    }
    // Holding the lock, any socket file there is a dead instance's.
    const std::filesystem::path socketPath = SocketPath(folder);
    const sockaddr_un address = SocketAddress(socketPath);
    ::unlink(socketPath.c_str());
    TFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen.Valid())
        RaiseLastOSError();
    // Only the user may connect; the credentials check stands behind this.
    const mode_t old = ::umask(077);
    const int bound = ::bind(listen.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(old);
    if (bound != 0)
        RaiseLastOSError(bindError);
    if (::listen(listen.Get(), 16) != 0)
        RaiseLastOSError();
    return std::unique_ptr<TInstanceServer>(new TInstanceServer(std::move(lock), std::move(listen), socketPath));
}

TInstanceServer::~TInstanceServer()
{
    // The listening socket closes before its file is unlinked, and the lock member is released
    // after the body runs.
    FListen.Reset();
    ::unlink(FSocketPath.c_str());
    // FLock closes last, releasing the lock once the socket is gone.
}

// Returns false when no connection is pending (accept on the non-blocking socket fails), when the
// peer is another user, or when the request is malformed or late. It returns true once the handler
// has run, whether or not the reply could be written.
bool TInstanceServer::HandleReadyConnection(const THandler& handler)
{
    TFd peer(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer.Valid() || !PeerIsSameUser(peer.Get()))
        return false;
    TInstanceRequest request;
    if (!ReadRequest(peer.Get(), request, TClock::now() + std::chrono::milliseconds(ServerIoTimeoutMs)))
        return false;
    TInstanceReply reply;
    try {
        reply = handler(request);
    } catch (const std::exception& e) {
        // An exception from the handler becomes a refused reply that carries its message.
        reply = {false, e.what()};
    }
    // Truncation keeps the reply within MaxReplyBytes, because Exchange treats a larger size as a
    // failure.
    if (reply.Text.size() > MaxReplyBytes)
        reply.Text.resize(MaxReplyBytes);
    std::string out;
    AppendU32(out, reply.Accepted ? 1 : 0);
    AppendU32(out, static_cast<std::uint32_t>(reply.Text.size()));
    out += reply.Text;
    WriteExact(peer.Get(), out.data(), out.size(), TClock::now() + std::chrono::milliseconds(ServerIoTimeoutMs));
    return true;
}

TInstanceStart StartInstance(const std::filesystem::path& folder, const TInstanceRequest& request,
                             std::chrono::milliseconds timeout, bool mayBecome)
{
    // One deadline covers the retries and the exchange together.
    const TClock::time_point deadline = TClock::now() + timeout;
    TInstanceStart start;
    // Between an instance's lock and its listening socket, or while a
    // "quit" holds the lock for a moment, neither step succeeds: try both
    // again until one does.
    for (;;) {
        if (auto server = TInstanceServer::TryCreate(folder)) {
            if (mayBecome)
                start.Server = std::move(server);
            else
                start.Forward = {TForwardStatus::fsNoInstance, {}};
            return start;
        }
        int error = 0;
        if (TFd fd = ConnectSocket(folder, error); fd.Valid()) {
            start.Forward = Exchange(fd.Get(), request, deadline);
            return start;
        }
        // ENOENT, ECONNREFUSED and EAGAIN mean no listener is ready yet, so both steps are
        // retried; any other error ends the attempt.
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN) {
            start.Forward = {TForwardStatus::fsFailed, ErrorText(error)};
            return start;
        }
        if (TClock::now() >= deadline) {
            start.Forward = {TForwardStatus::fsTimedOut, {}};
            return start;
        }
        // Retries run every 10 ms, so a 500 ms timeout allows at most about 50 rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ForwardFailureText(const TForwardResult& result)
{
    // Outcomes that need no message give empty text, and a refusal passes on the running
    // instance's own text.
    switch (result.Status) {
    case TForwardStatus::fsHandled:
    case TForwardStatus::fsNoInstance:
        return {};
    case TForwardStatus::fsRefused:
        return result.Text;
    case TForwardStatus::fsTimedOut:
        return "Lagforge is already running but does not answer; the request was not handled";
    case TForwardStatus::fsFailed:
        break;
    }
    return "Cannot reach the running Lagforge: " + result.Text;
}

}  // namespace lagforge
