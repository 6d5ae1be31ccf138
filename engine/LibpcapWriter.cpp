#include "engine/LibpcapWriter.h"

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace lagforge {

namespace {

constexpr std::uint32_t PcapMagic = 0xa1b2c3d4;
constexpr std::uint16_t PcapVersionMajor = 2;
constexpr std::uint16_t PcapVersionMinor = 4;
constexpr std::uint32_t LinkTypeEthernet = 1;

// Chunks large enough for a record of the largest snap length.
constexpr std::size_t CaptureChunkBytes = 128 * 1024;
// Bytes the writer thread takes from the queue per lock hold and write call.
constexpr std::size_t WriteBatchBytes = 64 * 1024;

// Opens the capture file by the write mode; in Rename mode, name becomes the
// numbered name that was created; created tells whether the file is new.
// Other programs may read the file while it is written. Opening never
// blocks: a pipe without a reader fails instead of holding up the session
// start.
int OpenFile(const std::string& name, int flags, mode_t permissions = 0)
{
    return ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, permissions);
}

int OpenCaptureFile(std::string& name, int mode, bool& created)
{
    constexpr mode_t Permissions = 0644;
    switch (mode) {
    case cwmOverwrite: {
        created = true;
        int fd = OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, Permissions);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, Permissions);
        }
        if (fd < 0)
            RaiseFileError("Cannot create file", name, errno);
        return fd;
    }
    case cwmAppend: {
        created = false;
        int fd = OpenFile(name, O_RDWR);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT)
            RaiseFileError("Cannot open file", name, errno);
        created = true;
        fd = OpenFile(name, O_RDWR | O_CREAT | O_EXCL, Permissions);
        if (fd < 0)
            RaiseFileError("Cannot create file", name, errno);
        return fd;
    }
    case cwmRename:
        created = true;
        // O_EXCL makes "does not exist yet" and "create" one step, so a file
        // that appears meanwhile is never overwritten.
        for (std::uint32_t counter = 0;; ++counter) {
            const std::string candidate = counter == 0 ? name : TLibpcapWriter::NumberedName(name, counter);
            const int fd = OpenFile(candidate, O_WRONLY | O_CREAT | O_EXCL, Permissions);
            if (fd >= 0) {
                name = candidate;
                return fd;
            }
            if (errno != EEXIST || counter == UINT32_MAX)
                RaiseFileError("Cannot create file", candidate, errno);
        }
    default:
        throw std::runtime_error("Wrong capture mode");
    }
}

// The byte order of an existing capture file that records may be appended
// to: its header must carry the pcap magic (microsecond stamps) in either
// byte order and the link type Ethernet. True when the file is in the other
// byte order than this machine's. Throws for anything else, so that records
// never land behind a user's text.
bool CheckExistingHeader(int fd, const std::string& name)
{
    std::uint8_t header[PcapFileHeaderSize];
    ssize_t n;
    while ((n = ::pread(fd, header, sizeof header, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        RaiseFileError("Cannot open file", name, errno);
    std::uint32_t magic = 0;
    std::uint32_t linkType = 0;
    if (static_cast<std::size_t>(n) == sizeof header) {
        std::memcpy(&magic, header, 4);
        std::memcpy(&linkType, header + 20, 4);
    }
    const bool swapped = magic == __builtin_bswap32(PcapMagic);
    if (swapped)
        linkType = __builtin_bswap32(linkType);
    if ((magic != PcapMagic && !swapped) || linkType != LinkTypeEthernet)
        throw EOSError(EINVAL, Format("Cannot open file \"%s\". It is not a capture file (pcap) of Ethernet frames: "
                                      "nothing is appended to it",
                                      name.c_str()));
    return swapped;
}

// Writes without dying of SIGPIPE when the file is a pipe whose reader has
// gone: the signal is held back on this thread for the write, and one the
// write raised is taken, so the write fails with EPIPE instead.
int WriteWithoutSigpipe(int fd, const void* data, std::size_t size) noexcept
{
    sigset_t pipeSignal, saved, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const int error = WriteAll(fd, data, size);
    if (error == EPIPE && !wasPending) {
        const timespec now{};
        ::sigtimedwait(&pipeSignal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return error;
}

std::int64_t NowMs() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t WallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void CheckDistinctCaptureFiles(const std::string& before, const std::string& after, int mode)
{
    if (mode == cwmRename || before.empty() || after.empty())
        return;
    struct stat a {};
    struct stat b {};
    const bool beforeExists = ::stat(before.c_str(), &a) == 0;
    const bool afterExists = ::stat(after.c_str(), &b) == 0;
    bool same = false;
    if (beforeExists && afterExists) {
        same = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    } else if (!beforeExists && !afterExists) {
        // Neither exists yet: the same place once links and "." and ".."
        // are resolved.
        std::error_code ec1;
        std::error_code ec2;
        const auto p1 = std::filesystem::weakly_canonical(before, ec1);
        const auto p2 = std::filesystem::weakly_canonical(after, ec2);
        same = ec1 || ec2 ? before == after : p1 == p2;
    }
    if (same)
        throw std::runtime_error(Format("The \"before\" and \"after\" capture files are the same file \"%s\": their "
                                        "records would overwrite each other. Choose two different files.",
                                        after.c_str()));
}

TLibpcapWriter::TLibpcapWriter(TMainThread& mainThread, const IClock& clock, const std::string& fileName, int mode,
                               std::uint32_t snapLength, std::size_t maxQueueBytes)
    : FClock(clock), FFileName(fileName), FSnapLength(snapLength == 0 ? DefaultSnapLength : snapLength),
      FQueue(maxQueueBytes, CaptureChunkBytes)
{
    if (!FWakeEvent.Valid())
        RaiseLastOSError();
    // A throw from here on closes the file as the members go.
    bool created = false;
    FFd.Reset(OpenCaptureFile(FFileName, mode, created));
    FStartTimeMs = WallClockMs();
    FStopwatchStart = FClock.NowMs();
    FWriteBuffer.resize(WriteBatchBytes + FQueue.MaxRecordSize());
    struct stat st {};
    if (::fstat(FFd.Get(), &st) != 0)
        RaiseFileError("Cannot open file", FFileName, errno);
    // A regular file is written blocking; a pipe or a device stays
    // non-blocking, so that a reader that does not read can never hold up
    // the writer thread's stop.
    FNonBlocking = !S_ISREG(st.st_mode);
    if (!FNonBlocking)
        ::fcntl(FFd.Get(), F_SETFL, ::fcntl(FFd.Get(), F_GETFL) & ~O_NONBLOCK);
    if (st.st_size > 0)
        FSwapped = CheckExistingHeader(FFd.Get(), FFileName);
    try {
        if (st.st_size == 0)
            WriteFileHeader();
        // A pipe has no position to move to.
        if (::lseek(FFd.Get(), 0, SEEK_END) < 0 && errno != ESPIPE)
            RaiseFileError("Cannot write to file", FFileName, errno);
    } catch (...) {
        // A file this start created and could not even give a header (a
        // full disk) goes again, unless another file has taken its name.
        struct stat now {};
        if (created && ::stat(FFileName.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlink(FFileName.c_str());
        throw;
    }
    FWriter = std::make_unique<TBufferWriter>(mainThread, *this);
    FWriter->Start();
}

TLibpcapWriter::~TLibpcapWriter()
{
    // The thread's last pass writes every record queued before the stop;
    // the file is closed after it.
    FWriter.reset();
}

std::string TLibpcapWriter::NumberedName(const std::string& fileName, std::uint32_t counter)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot starts a hidden name, not an extension.
    std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart)
        dot = fileName.size();
    return fileName.substr(0, dot) + Format("-%.4u", counter) + fileName.substr(dot);
}

void TLibpcapWriter::WriteFileHeader()
{
    std::uint8_t header[PcapFileHeaderSize];
    const std::int32_t zone = 0;
    const std::uint32_t accuracy = 0;
    std::memcpy(header + 0, &PcapMagic, 4);
    std::memcpy(header + 4, &PcapVersionMajor, 2);
    std::memcpy(header + 6, &PcapVersionMinor, 2);
    std::memcpy(header + 8, &zone, 4);
    std::memcpy(header + 12, &accuracy, 4);
    std::memcpy(header + 16, &FSnapLength, 4);
    std::memcpy(header + 20, &LinkTypeEthernet, 4);
    if (const int code = WriteWithoutSigpipe(FFd.Get(), header, sizeof header))
        RaiseFileError("Cannot write to file", FFileName, code);
}

std::size_t TLibpcapWriter::Write(const void* buffer, std::size_t count) noexcept
{
    if (FStopped.load(std::memory_order_relaxed))
        return count;
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
    const std::uint32_t included = std::min(length, FSnapLength);
    bool queued;
    {
        std::lock_guard guard(FQueueLock);
        // Stamped under the lock, so records of several threads never go back
        // in time within the file.
        const std::int64_t stamp = FStartTimeMs + static_cast<std::uint32_t>(FClock.NowMs() - FStopwatchStart);
        std::uint32_t header[4] = {static_cast<std::uint32_t>(stamp / 1000),
                                   static_cast<std::uint32_t>(stamp % 1000) * 1000, included, length};
        // Appending to a file of the other byte order: records in its order.
        if (FSwapped)
            for (std::uint32_t& word : header)
                word = __builtin_bswap32(word);
        std::uint8_t* record = FQueue.Append(PcapRecordHeaderSize + included);
        if (record) {
            std::memcpy(record, header, PcapRecordHeaderSize);
            std::memcpy(record + PcapRecordHeaderSize, buffer, included);
        }
        queued = record != nullptr;
    }
    if (!queued)
        FDropped.fetch_add(1, std::memory_order_relaxed);
    // Also for a dropped record: a full queue must be drained.
    if (!FAwake.load(std::memory_order_seq_cst) && !FAwake.exchange(true, std::memory_order_seq_cst))
        FWakeEvent.Set();
    return count;
}

bool TLibpcapWriter::GoIdle() noexcept
{
    // A writer that still saw the writer awake has queued before looking.
    FAwake.store(false, std::memory_order_seq_cst);
    bool empty;
    {
        std::lock_guard guard(FQueueLock);
        empty = FQueue.Empty();
    }
    return empty || FAwake.exchange(true, std::memory_order_seq_cst);
}

void TLibpcapWriter::StopRecording() noexcept
{
    FStopped.store(true, std::memory_order_release);
    std::lock_guard guard(FQueueLock);
    FQueue.Clear();
}

int TLibpcapWriter::WriteOut(const std::uint8_t* data, std::size_t size, TBufferWriter& thread) noexcept
{
    if (!FNonBlocking)
        return WriteAll(FFd.Get(), data, size);
    // A pipe or a device: wait for room, and for the stop. Once the stop has
    // been asked for, the reader gets StopGraceMs more, then the rest is
    // left out, so the stop ends in time whatever the reader does.
    std::int64_t deadline = -1;
    while (size > 0) {
        const ssize_t n = ::write(FFd.Get(), data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return ENOSPC;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        if (deadline < 0 && thread.Terminated())
            deadline = NowMs() + StopGraceMs;
        int timeout = -1;
        if (deadline >= 0) {
            timeout = static_cast<int>(std::max<std::int64_t>(deadline - NowMs(), 0));
            if (timeout == 0)
                return ETIMEDOUT;
        }
        // The stop event is watched only until the stop was seen: it stays
        // set, and would end every later wait at once.
        pollfd fds[2] = {{FFd.Get(), POLLOUT, 0}, {thread.StopWaitFd(), POLLIN, 0}};
        if (::poll(fds, deadline < 0 ? 2 : 1, timeout) < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

std::string TLibpcapWriter::DrainQueue(TBufferWriter& thread) noexcept
{
    if (Stopped())
        return {};
    for (;;) {
        std::size_t used = 0;
        {
            std::lock_guard guard(FQueueLock);
            std::size_t size = 0;
            while (const std::uint8_t* record = FQueue.Front(&size)) {
                if (used > 0 && used + size > WriteBatchBytes)
                    break;
                std::memcpy(FWriteBuffer.data() + used, record, size);
                used += size;
                FQueue.Pop();
            }
        }
        if (used == 0)
            break;
        if (const int code = WriteOut(FWriteBuffer.data(), used, thread)) {
            StopRecording();
            if (code == ETIMEDOUT)
                return Format("The capture file \"%s\" is not being read: the packets still queued for it at the "
                              "stop are missing from it.",
                              FFileName.c_str());
            return Format("Cannot write to file \"%s\". %s. Packet capture to this file has stopped.",
                          FFileName.c_str(), ErrorText(code).c_str());
        }
    }
    // Writing to a file that was deleted meanwhile succeeds but keeps nothing.
    struct stat st {};
    if (::fstat(FFd.Get(), &st) == 0 && st.st_nlink == 0) {
        StopRecording();
        return Format("The capture file \"%s\" was deleted. Packet capture to this file has stopped.",
                      FFileName.c_str());
    }
    if (!FDropReported && FDropped.load(std::memory_order_relaxed) > 0) {
        FDropReported = true;
        return Format("The capture file \"%s\" cannot keep up with the traffic: some packets are missing from it.",
                      FFileName.c_str());
    }
    return {};
}

void TLibpcapWriter::TBufferWriter::Execute()
{
    // A pipe whose reader has gone makes the write fail with EPIPE; the
    // signal it raises stays pending on this thread and goes with it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    try {
        for (;;) {
            // After the stop request one more pass writes what was queued before it.
            const bool stop = Terminated() || WaitForTwo(FOwner.FWakeEvent, StopEvent) == TWaitResult::Second;
            bool idle;
            do {
                const std::string problem = FOwner.DrainQueue(*this);
                if (!problem.empty())
                    ReportError(problem);
                idle = FOwner.Stopped() || FOwner.GoIdle();
            } while (!idle);
            if (stop || FOwner.Stopped())
                return;
        }
    } catch (...) {
        // Nobody writes the file any more: queueing records would only fill memory.
        FOwner.StopRecording();
        throw;
    }
}

}  // namespace lagforge
