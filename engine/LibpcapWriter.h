#pragma once
// A capture file in the classic pcap format (microsecond time stamps, link
// type Ethernet), written by its own thread so that packet threads never
// wait for the disk: Write only formats the record into a memory-bounded
// queue and wakes the writer.
//
// Time stamps are the wall-clock time (UTC) at creation plus the engine
// clock's elapsed milliseconds, taken when the record is queued: millisecond
// resolution, and never running backwards within a file even when the wall
// clock is changed.
//
// Problems after the file has been opened never reach the packet path: a
// failed write (or a file removed meanwhile) stops recording to that file,
// and records the queue cannot take are left out of the file. Each is
// reported once, by the writer thread, on the main thread.
//
// A named pipe is a legitimate file: a capture analyser reading it shows
// the packets live. Its reader never holds up the program: a reader that
// closes stops recording to it (the write fails, no SIGPIPE), a slow one
// makes the queue drop records, and at the stop the writer waits at most
// StopGraceMs for it.

#include "common/Fd.h"
#include "engine/RecordQueue.h"
#include "engine/SimulatorThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lagforge {

class IClock;
class TMainThread;

// Write mode of a capture file (index of the "Session write mode" list).
enum TCaptureWriteMode : int {
    cwmOverwrite = 0,  // create, or truncate an existing file
    cwmAppend = 1,     // add to an existing file, create a missing one
    cwmRename = 2,     // create name, name-0001, name-0002 ... whichever does not exist yet
};

inline constexpr std::uint32_t DefaultSnapLength = 65535;
inline constexpr std::size_t PcapFileHeaderSize = 24;
inline constexpr std::size_t PcapRecordHeaderSize = 16;
// How long a pipe's reader may keep the writer waiting once the session
// stops, in milliseconds; what it has not taken by then is left out. Two
// pipes that are not read still let the stop end within a second.
inline constexpr int StopGraceMs = 400;

class TLibpcapWriter {
public:
    class TBufferWriter;

    // Opens the file by the write mode, writes the global header when the
    // file is empty and starts the writer thread. snapLength 0 stands for
    // 65535. Throws with the user's message, naming the file: "Cannot create
    // file ...", "Cannot open file ..." (also for an existing file in Append
    // mode that is no pcap file of Ethernet frames; an empty one gets its
    // header), "Cannot write to file ..." for a failed header write, after
    // which a file this call created is removed again.
    TLibpcapWriter(TMainThread& mainThread, const IClock& clock, const std::string& fileName, int mode,
                   std::uint32_t snapLength, std::size_t maxQueueBytes);
    // Stops the writer thread once every record queued so far is written
    // (a pipe's reader gets StopGraceMs to take them), then closes the file.
    ~TLibpcapWriter();
    TLibpcapWriter(const TLibpcapWriter&) = delete;
    TLibpcapWriter& operator=(const TLibpcapWriter&) = delete;

    // Queues a record of the frame (count bytes) and returns count. Any
    // thread; never blocks on the disk and never throws.
    std::size_t Write(const void* buffer, std::size_t count) noexcept;

    // The file actually written (in Rename mode, the numbered name).
    const std::string& FileName() const noexcept { return FFileName; }
    std::uint32_t SnapLength() const noexcept { return FSnapLength; }
    // True once recording to the file has stopped after a write error.
    bool Stopped() const noexcept { return FStopped.load(std::memory_order_acquire); }
    // Records left out because the queue was full.
    std::uint64_t DroppedRecords() const noexcept { return FDropped.load(std::memory_order_relaxed); }

    // The name Rename mode uses for a counter: directory, base name, "-",
    // the counter with at least four digits, extension.
    static std::string NumberedName(const std::string& fileName, std::uint32_t counter);

private:
    void WriteFileHeader();
    // Writes every queued record; returns the message to report, if any.
    std::string DrainQueue(TBufferWriter& thread) noexcept;
    // Writes a block of records: 0 or the errno of the failure (ETIMEDOUT
    // for a pipe that was not read within StopGraceMs of the stop).
    int WriteOut(const std::uint8_t* data, std::size_t size, TBufferWriter& thread) noexcept;
    // Declares the writer idle unless records arrived meanwhile; true when it
    // may sleep.
    bool GoIdle() noexcept;
    // Stops recording: later records are ignored and queued ones discarded.
    void StopRecording() noexcept;

    const IClock& FClock;
    std::string FFileName;
    TFd FFd;  // closed after the writer thread has ended (declared before FWriter)
    std::uint32_t FSnapLength;
    bool FNonBlocking = false;  // a pipe or a device: written without blocking
    bool FSwapped = false;      // appending to a file of the other byte order
    std::int64_t FStartTimeMs;      // wall clock at creation, ms since 1970-01-01 UTC
    std::uint32_t FStopwatchStart;  // engine clock at creation, ms
    TEvent FWakeEvent;
    // True from the first record that finds the writer idle until the
    // writer, having emptied the queue, goes back to sleep: records queued
    // meanwhile skip the wake-up (and its system call).
    std::atomic<bool> FAwake{false};
    std::mutex FQueueLock;                   // guards FQueue only; innermost
    TRecordQueue FQueue;                     // formatted records: header and included bytes
    std::vector<std::uint8_t> FWriteBuffer;  // writer thread only
    std::atomic<bool> FStopped{false};
    std::atomic<std::uint64_t> FDropped{0};
    bool FDropReported = false;  // writer thread only
    std::unique_ptr<TBufferWriter> FWriter;
};

// Throws when the "before" and "after" files would be one file (the same
// name, or the same file through another name or a link) in Overwrite or
// Append mode: two writers would overwrite each other's records. In Rename
// mode the second writer finds the name taken and numbers its own file.
void CheckDistinctCaptureFiles(const std::string& before, const std::string& after, int mode);

class TLibpcapWriter::TBufferWriter final : public TSimulatorThread {
public:
    TBufferWriter(TMainThread& mainThread, TLibpcapWriter& owner) : TSimulatorThread(mainThread), FOwner(owner) {}
    ~TBufferWriter() override { Stop(); }
    const char* ClassName() const noexcept override { return "TLibpcapWriter.TBufferWriter"; }
    // Readable once the stop has been asked for (until a wait consumes it).
    int StopWaitFd() const noexcept { return StopEvent.WaitFd(); }

protected:
    void Execute() override;

private:
    TLibpcapWriter& FOwner;
};

}  // namespace lagforge
