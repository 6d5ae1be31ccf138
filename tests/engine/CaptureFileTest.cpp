/*
 * Tests the pcap capture writer on its own and inside the engine pipeline. CaptureFileTest opens
 * TLibpcapWriter objects against a temporary folder, a manual clock that starts at 5000 ms, and an
 * inline main thread whose messages are recorded. Writing happens on a writer thread, so most
 * checks destroy the writer first, which flushes its queue, and only then read the file back with
 * ReadPcap. Errors from the writer thread reach Messages, and tests wait on them.
 * CapturePipelineTest uses the engine fixture to check which packets reach the "before" and
 * "after" files, and how a session start treats bad file choices.
 */
#include "engine/LibpcapWriter.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/PcapReader.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace lagforge::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Link type 1 is Ethernet in the pcap format. It is the only link type the writer produces and
// accepts for appending.
constexpr int DltEthernet = 1;

// Fills byte i with i*7, truncated to a byte, and puts tag in the last byte. RecordTags and other
// checks can then tell records apart by their final byte.
TBytes Tagged(std::size_t length, std::uint8_t tag)
{
    TBytes f(length, 0);
    for (std::size_t i = 0; i < length; ++i)
        f[i] = static_cast<std::uint8_t>(i * 7);
    f.back() = tag;
    return f;
}

class CaptureFileTest : public ::testing::Test {
protected:
    // The defaults are overwrite mode, a 65535-byte snap length and the standard queue size. Tests
    // pass a small queue when they want records to be dropped.
    std::unique_ptr<TLibpcapWriter> Open(const std::string& name, int mode = cwmOverwrite,
                                         std::uint32_t snapLength = 65535,
                                         std::size_t maxQueueBytes = DefaultCaptureQueueBytes)
    {
        return std::make_unique<TLibpcapWriter>(Main, Clock, name, mode, snapLength, maxQueueBytes);
    }
    // Passes the frame as a pointer and a size, as the writer expects.
    static void Write(TLibpcapWriter& writer, const TBytes& frame) { writer.Write(frame.data(), frame.size()); }
    // Writes the frames to a new writer and closes it.
    void WriteFile(const std::string& name, int mode, std::initializer_list<std::uint8_t> tags)
    {
        auto writer = Open(name, mode);
        for (std::uint8_t tag : tags)
            Write(*writer, Tagged(60, tag));
    }

    // Dir is a fresh temporary folder for each test, so file names do not collide between tests.
    TTempFolder Dir{"lagforge-capture"};
    TRecordingMessages Messages;
    TMainThread Main{Messages, TMainThread::TMode::Inline};
    // The manual clock only moves on Advance, so the stamps in the time-stamp test can be
    // predicted exactly.
    TManualClock Clock{5000};
};

// The writer is closed at the end of the inner scope, before the file is read back.
TEST_F(CaptureFileTest, FileOpensInAStandardReaderWithEveryRecord)
{
    const std::string name = Dir / "capture.pcap";
    const std::vector<TBytes> frames = {Tagged(60, 1), Tagged(1514, 2), Tagged(100, 3)};
    {
        auto writer = Open(name);
        for (const TBytes& f : frames)
            EXPECT_EQ(writer->Write(f.data(), f.size()), f.size());
    }
    const TPcapContents file = ReadPcap(name);
    ASSERT_EQ(file.Error, "");
    EXPECT_EQ(file.LinkType, DltEthernet);
    EXPECT_EQ(file.Major, 2);
    EXPECT_EQ(file.Minor, 4);
    EXPECT_EQ(file.SnapLength, 65535);
    ASSERT_EQ(file.Records.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(file.Records[i].OriginalLength, frames[i].size());
        EXPECT_EQ(file.Records[i].Data, frames[i]);
    }
    // The first four bytes are the standard pcap magic number written in little-endian order,
    // which matches a writer on a little-endian host.
    std::ifstream raw(name, std::ios::binary);
    unsigned char magic[4] = {};
    raw.read(reinterpret_cast<char*>(magic), 4);
    EXPECT_THAT(magic, ElementsAre(0xd4, 0xc3, 0xb2, 0xa1));
    // The pcap global header is 24 bytes and each record header is 16 bytes. Three records of 60,
    // 1514 and 100 bytes give 24 + 48 + 1674 = 1746 bytes in total.
    EXPECT_EQ(fs::file_size(name), 24 + 3 * 16 + 60 + 1514 + 100u);
}

// In each case, Snap is the requested snap length, FileSnap is what the header stores, and
// Included is the number of bytes a 1514-byte frame keeps. A snap length of 0 becomes 65535, so
// the whole frame is kept.
TEST_F(CaptureFileTest, SnapLengthCutsTheRecordedBytesButKeepsTheLength)
{
    struct {
        std::uint32_t Snap;
        int FileSnap;
        std::uint32_t Included;
    } cases[] = {{16, 16, 16}, {1000, 1000, 1000}, {0, 65535, 1514}, {65535, 65535, 1514}};
    for (const auto& c : cases) {
        const std::string name = Dir / ("snap" + std::to_string(c.Snap) + ".pcap");
        const TBytes frame = Tagged(1514, 9);
        {
            auto writer = Open(name, cwmOverwrite, c.Snap);
            EXPECT_EQ(writer->SnapLength(), static_cast<std::uint32_t>(c.FileSnap));
            Write(*writer, frame);
        }
        const TPcapContents file = ReadPcap(name);
        ASSERT_EQ(file.Error, "") << "snap " << c.Snap;
        EXPECT_EQ(file.SnapLength, c.FileSnap);
        ASSERT_EQ(file.Records.size(), 1u);
        EXPECT_EQ(file.Records[0].IncludedLength, c.Included);
        EXPECT_EQ(file.Records[0].OriginalLength, 1514u);
        // Only the first Included bytes are stored, while OriginalLength stays at 1514.
        EXPECT_EQ(file.Records[0].Data, TBytes(frame.begin(), frame.begin() + c.Included));
    }
}

// Stamps are the wall-clock start plus the engine clock's elapsed
// milliseconds at the time each record is queued.
TEST_F(CaptureFileTest, TimeStampsHaveMillisecondsFromTheEngineClock)
{
    const std::string name = Dir / "time.pcap";
    using namespace std::chrono;
    // The wall-clock time in milliseconds, taken before the writer exists. It gives a lower bound
    // for the first stamp.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    {
        auto writer = Open(name);
        Write(*writer, Tagged(60, 1));
        Write(*writer, Tagged(60, 2));  // same millisecond
        Clock.Advance(1234);
        Write(*writer, Tagged(60, 3));
        Clock.Advance(60'000);
        Write(*writer, Tagged(60, 4));
    }
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const TPcapContents file = ReadPcap(name);
    ASSERT_EQ(file.Records.size(), 4u);
    std::vector<std::int64_t> elapsed;
    for (const TPcapRecord& r : file.Records) {
        // The microsecond field is always a whole number of milliseconds, because stamps come from
        // a millisecond clock.
        EXPECT_EQ(r.Microseconds % 1000, 0);
        // Converts each stamp to milliseconds since before. For example, 1234 ms after the first
        // stamp, the third record reads first + 1234.
        elapsed.push_back(r.Seconds * 1000 + r.Microseconds / 1000 - before);
    }
    // The first stamp lies within the creation; the others follow the clock.
    EXPECT_GE(elapsed.front(), 0);
    EXPECT_LE(elapsed.front(), after - before);
    const std::int64_t first = elapsed.front();
    // Records 1 and 2 share the first stamp. Record 3 is 1234 ms later, and record 4 is 61234 ms
    // later, which is 1234 plus 60000.
    EXPECT_THAT(elapsed, ElementsAre(first, first, first + 1234, first + 61'234));
}

// Created is the name the writer must choose in rename mode. It is the lowest numbered free name,
// counting from the given name itself.
TEST_F(CaptureFileTest, RenameCreatesTheFirstNameNotTakenYet)
{
    struct {
        std::vector<std::string> Existing;
        std::string Given;
        std::string Created;
    } cases[] = {
        {{}, "capture.pcap", "capture.pcap"},
        {{"capture.pcap", "capture-0001.pcap"}, "capture.pcap", "capture-0002.pcap"},
        {{"capture.pcap", "capture-0002.pcap"}, "capture.pcap", "capture-0001.pcap"},
        {{"capture"}, "capture", "capture-0001"},
        {{"v1.2/capture"}, "v1.2/capture", "v1.2/capture-0001"},
        {{"a.b.pcap"}, "a.b.pcap", "a.b-0001.pcap"},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Each case gets its own numbered subfolder, so files from earlier cases do not affect
        // which name is free.
        const fs::path dir = Dir.Path / std::to_string(++round);
        // The "v1.2" folder is created for the case where a dot in a folder name must not be
        // treated as the file's extension.
        fs::create_directories(dir / "v1.2");
        for (const std::string& existing : c.Existing)
            std::ofstream(dir / existing) << "keep";
        const std::string created = (dir / c.Created).string();
        {
            auto writer = Open((dir / c.Given).string(), cwmRename);
            EXPECT_EQ(writer->FileName(), created);
            Write(*writer, Tagged(60, 1));
        }
        EXPECT_EQ(ReadPcap(created).Records.size(), 1u) << c.Created;
        for (const std::string& existing : c.Existing)
            EXPECT_EQ(fs::file_size(dir / existing), 4u) << existing << " is left alone";
    }
    // Numbers wider than four digits are written in full, and the number goes in front of the
    // extension.
    EXPECT_EQ(TLibpcapWriter::NumberedName("x.pcap", 12345), "x-12345.pcap");
}

// The first append creates a.pcap with a header. The second append adds only record 3.
TEST_F(CaptureFileTest, AppendAddsRecordsWithoutASecondHeaderAndOverwriteStartsAfresh)
{
    const std::string name = Dir / "a.pcap";
    WriteFile(name, cwmAppend, {1, 2});  // creates the file
    WriteFile(name, cwmAppend, {3});
    TPcapContents file = ReadPcap(name);
    ASSERT_EQ(file.Error, "");
    EXPECT_THAT(RecordTags(file), ElementsAre(1, 2, 3));

    const std::string empty = Dir / "empty.pcap";
    // Creates a zero-byte file. Appending to it must write the header first.
    std::ofstream{empty};
    WriteFile(empty, cwmAppend, {4});
    EXPECT_THAT(RecordTags(ReadPcap(empty)), ElementsAre(4)) << "an empty file gets its header";

    // Overwrite mode truncates the file, so only record 5 remains.
    WriteFile(name, cwmOverwrite, {5});
    EXPECT_THAT(RecordTags(ReadPcap(name)), ElementsAre(5));
}

// 20000 records are queued faster than the writer thread writes them. Destroying the writer must
// flush every queued record.
TEST_F(CaptureFileTest, RecordsStillQueuedAtCloseAreWrittenInOrder)
{
    const std::string name = Dir / "order.pcap";
    constexpr std::uint32_t Count = 20000;
    {
        auto writer = Open(name);
        TBytes frame(64, 0);
        for (std::uint32_t i = 0; i < Count; ++i) {
            // Each record starts with its sequence number in host byte order, so the order can be
            // checked after reading the file.
            std::memcpy(frame.data(), &i, sizeof i);
            Write(*writer, frame);
        }
    }
    const TPcapContents file = ReadPcap(name);
    ASSERT_EQ(file.Records.size(), Count);
    for (std::uint32_t i = 0; i < Count; ++i) {
        std::uint32_t sequence;
        std::memcpy(&sequence, file.Records[i].Data.data(), sizeof sequence);
        ASSERT_EQ(sequence, i);
    }
}

// Directory and missing-path errors carry the file name plus the system error text. In append
// mode, a directory fails at opening ("Cannot open"). In the other modes it fails at creation
// ("Cannot create").
TEST_F(CaptureFileTest, FilesThatCannotBeOpenedFailWithTheirName)
{
    const std::string missing = Dir / "no/such/dir/x.pcap";
    const std::string directory = Dir.Path.string();
    struct {
        std::string Name;
        int Mode;
        std::string Message;
    } cases[] = {
        {missing, cwmOverwrite, "Cannot create file \"" + missing + "\". No such file or directory"},
        {missing, cwmAppend, "Cannot create file \"" + missing + "\". No such file or directory"},
        {missing, cwmRename, "Cannot create file \"" + missing + "\". No such file or directory"},
        {directory, cwmAppend, "Cannot open file \"" + directory + "\". Is a directory"},
        {directory, cwmOverwrite, "Cannot create file \"" + directory + "\". Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            Open(c.Name, c.Mode);
            ADD_FAILURE() << "opened " << c.Name;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
    // A pipe without a reader fails at once instead of holding up the start.
    const std::string fifo = Dir / "fifo";
    // Creates a named pipe with no reader. Opening it must throw at once instead of blocking the
    // start.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(Open(fifo, cwmOverwrite), std::exception);
}

// A write error stops recording to the file; the report comes once, from
// the writer thread, and later records are quietly ignored.
TEST_F(CaptureFileTest, FailedWriteStopsTheFileAndIsReportedOnce)
{
    // The file may not grow beyond its header and two 60-byte records.
    const TFileSizeLimit limit(24 + 2 * 76);

    // With the size limit, the header and two 60-byte records, 76 bytes each with their record
    // header, fit: 24 + 152 = 176 bytes. The next write fails with "File too large".
    const std::string name = Dir / "full.pcap";
    auto writer = Open(name);
    // Writes keep going until the writer reports Stopped, up to 100 writes, with a short pause so
    // the writer thread can hit the limit.
    for (int i = 0; i < 100 && !writer->Stopped(); ++i) {
        Write(*writer, Tagged(60, static_cast<std::uint8_t>(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_TRUE(writer->Stopped());
    // These writes happen after the stop and must add neither records nor messages.
    for (int i = 0; i < 10; ++i)
        Write(*writer, Tagged(60, 0));
    // Destroying the writer here means any late, duplicate message would be in Errors before the
    // check below.
    writer.reset();
    EXPECT_THAT(Messages.Errors(),
                ElementsAre("Error occured in TLibpcapWriter.TBufferWriter: Cannot write to file \"" + name +
                            "\". File too large. Packet capture to this file has stopped."));
    const TPcapContents file = ReadPcap(name);
    // The records written before the error stay readable. At least one is expected, not an exact
    // count.
    EXPECT_GE(file.Records.size(), 1u) << "what was written before the error stays readable";
}

TEST_F(CaptureFileTest, DeletedFileStopsRecordingAndIsReported)
{
    const std::string name = Dir / "gone.pcap";
    auto writer = Open(name);
    // The file is removed while still open, and the next write must detect it.
    fs::remove(name);
    Write(*writer, Tagged(60, 1));
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_THAT(Messages.Errors().at(0), HasSubstr("The capture file \"" + name + "\" was deleted."));
    EXPECT_TRUE(writer->Stopped());
}

// A record the full queue cannot take is left out of the file, never out of
// the traffic; the writer reports it once it catches up.
TEST_F(CaptureFileTest, RecordsTheQueueCannotTakeAreLeftOutAndReportedOnce)
{
    // A pipe nobody reads blocks the writer thread once its buffer is full.
    const std::string fifo = Dir / "slow";
    // No process reads this pipe, so the writer thread blocks once the pipe's buffer is full.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With a 128 KiB queue and 1000-byte records, the queue fills after a bounded number of
    // writes. The loop below stops at the first drop.
    auto writer = Open(fifo, cwmAppend, 65535, 128 * 1024);
    int written = 0;
    while (writer->DroppedRecords() == 0 && written < 100000) {
        Write(*writer, Tagged(1000, 1));
        ++written;
    }
    ASSERT_GT(writer->DroppedRecords(), 0u);
    // The drop is only counted at this point. Its message comes later, from the writer thread,
    // once it is no longer blocked.
    EXPECT_TRUE(Messages.Errors().empty()) << "the writer is still blocked";

    std::atomic<bool> stop{false};
    // Drains the pipe without blocking until stop is set, so the writer thread can catch up and
    // send its report.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        char buf[65536];
        while (!stop.load()) {
            if (::read(fd, buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    // Waits for the report on dropped records. The further 1000 writes below must not produce a
    // second report.
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    for (int i = 0; i < 1000; ++i)
        Write(*writer, Tagged(1000, 2));
    // The writer is destroyed while the reader is still draining, so closing does not block on a
    // full pipe.
    writer.reset();
    stop = true;
    reader.join();
    EXPECT_THAT(Messages.Errors(),
                ElementsAre("Error occured in TLibpcapWriter.TBufferWriter: The capture file \"" + fifo +
                            "\" cannot keep up with the traffic: some packets are "
                            "missing from it."));
}

// Records are appended only to a capture file of Ethernet frames; anything
// else (a user's text, another link type, another format) is refused and
// left as it was. An empty file gets its header.
TEST_F(CaptureFileTest, AppendRefusesAFileThatIsNoEthernetCapture)
{
    // Builds a 24-byte pcap header with the given magic and link type, version 2.4, and the other
    // fields zero.
    const auto header = [](std::uint32_t magic, std::uint32_t linkType) {
        std::string h(24, '\0');
        std::memcpy(h.data(), &magic, 4);
        h[4] = 2;
        h[6] = 4;
        std::memcpy(h.data() + 20, &linkType, 4);
        return h;
    };
    // The cases are plain text, another link type, the nanosecond-stamp variant of the magic, and
    // a header cut to 20 bytes. Each must be refused.
    struct {
        const char* Name;
        std::string Content;
    } cases[] = {
        {"notes.txt", "my notes\n"},
        {"wifi.pcap", header(0xa1b2c3d4, 105)},
        {"nanoseconds.pcap", header(0xa1b23c4d, 1)},
        {"short.pcap", header(0xa1b2c3d4, 1).substr(0, 20)},
    };
    for (const auto& c : cases) {
        const std::string name = Dir / c.Name;
        std::ofstream(name, std::ios::binary) << c.Content;
        try {
            Open(name, cwmAppend);
            ADD_FAILURE() << "appended to " << c.Name;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name +
                                                 "\". It is not a capture file (pcap) of Ethernet frames: nothing is "
                                                 "appended to it");
        }
        std::ifstream in(name, std::ios::binary);
        // Reads one byte more than the original content, so a file that grew would fail the
        // comparison.
        std::string content(c.Content.size() + 1, '\0');
        content.resize(static_cast<std::size_t>(in.read(content.data(), content.size()).gcount()));
        EXPECT_EQ(content, c.Content) << c.Name << " is left as it was";
    }
}

// A capture written on a machine of the other byte order gets records in
// its own order, so a reader sees them as the ones before.
TEST_F(CaptureFileTest, AppendToAFileOfTheOtherByteOrderWritesRecordsInItsOrder)
{
    const std::string name = Dir / "swapped.pcap";
    // A pcap header stored most-significant byte first, the opposite order to a little-endian
    // host.
    const unsigned char header[24] = {0xa1, 0xb2, 0xc3, 0xd4, 0, 2, 0, 4, 0, 0, 0, 0,
                                      0,    0,    0,    0,    0, 0, 0xff, 0xff, 0, 0, 0, 1};
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    // The appended records must use the header's byte order, so that ReadPcap reads lengths of 60
    // for them.
    WriteFile(name, cwmAppend, {1, 2});
    const TPcapContents file = ReadPcap(name);
    ASSERT_EQ(file.Error, "");
    ASSERT_EQ(file.Records.size(), 2u);
    EXPECT_EQ(file.Records[0].OriginalLength, 60u);
    EXPECT_EQ(file.Records[1].IncludedLength, 60u);
    EXPECT_THAT(RecordTags(file), ElementsAre(1, 2));
}

// A header that cannot be written names the file like every other capture
// error, and a file the start created for it goes again.
TEST_F(CaptureFileTest, AHeaderThatCannotBeWrittenNamesTheFileAndLeavesNoNewFile)
{
    // An empty file that exists before the test. The failed append must leave it in place.
    const std::string existing = Dir / "existing.pcap";
    std::ofstream{existing};
    struct {
        std::string Name;
        int Mode;
        std::string Error;
        bool Remains;
    } cases[] = {
        {"/dev/full", cwmOverwrite, "No space left on device", true},
        {Dir / "new.pcap", cwmOverwrite, "File too large", false},
        {Dir / "new.pcap", cwmAppend, "File too large", false},
        {Dir / "new.pcap", cwmRename, "File too large", false},
        {existing, cwmAppend, "File too large", true},  // was there before: stays
    };
    // Remains says whether the name must still exist after the failure. Files created by the
    // failed open are removed, while files that existed before are kept.
    for (const auto& c : cases) {
        std::string error;
        {
            // The disk is full: no file of this process may grow at all.
            const TFileSizeLimit limit(0);
            try {
                Open(c.Name, c.Mode);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, "Cannot write to file \"" + c.Name + "\". " + c.Error) << c.Name << " mode " << c.Mode;
        // This checks that new.pcap was removed in all three modes and that /dev/full and
        // existing.pcap remain.
        EXPECT_EQ(fs::exists(c.Name), c.Remains) << c.Name << " mode " << c.Mode;
    }
}

// A named pipe shows the packets live in a capture analyser. Its reader
// closing stops recording to it with a message; the program goes on.
TEST_F(CaptureFileTest, APipeWhoseReaderClosesStopsThatFileWithAMessage)
{
    const std::string fifo = Dir / "live";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A non-blocking reader is opened first, so the writer's open succeeds. Closing the reader
    // then makes later writes fail with "Broken pipe".
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto writer = Open(fifo, cwmOverwrite);
    ::close(reader);
    // Writes continue until the writer stops, or up to 100 writes.
    for (int i = 0; i < 100 && !writer->Stopped(); ++i) {
        Write(*writer, Tagged(60, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    writer.reset();
    EXPECT_THAT(Messages.Errors(),
                ElementsAre("Error occured in TLibpcapWriter.TBufferWriter: Cannot write to file \"" + fifo +
                            "\". Broken pipe. Packet capture to this file has stopped."));
}

// A reader that never reads neither blocks the packet threads (the queue
// drops records) nor the stop: the writer gives up on the rest.
TEST_F(CaptureFileTest, APipeReaderThatNeverReadsDoesNotHoldUpTheStop)
{
    const std::string fifo = Dir / "stuck";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // This reader is opened but never reads, so the pipe fills and the writer thread blocks.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A 128 KiB queue with 2000 records of 1000 bytes is more than both the pipe and the queue can
    // hold, so some records are dropped.
    auto writer = Open(fifo, cwmOverwrite, 65535, 128 * 1024);
    for (int i = 0; i < 2000; ++i)
        Write(*writer, Tagged(1000, 1));
    EXPECT_GT(writer->DroppedRecords(), 0u);
    // Generous: a stop that hangs never ends at all.
    auto stop = std::async(std::launch::async, [&] { writer.reset(); });
    // The stop runs on another thread, so a writer that hangs makes the test fail after 30 seconds
    // instead of hanging it.
    EXPECT_EQ(stop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The reset still has to finish before the reader is closed and the messages are checked.
    stop.wait();
    ::close(reader);
    EXPECT_THAT(Messages.Errors(),
                ElementsAre("Error occured in TLibpcapWriter.TBufferWriter: The capture file \"" + fifo +
                            "\" is not being read: the packets still queued for it at the stop are missing from it."));
}

// Where the pipeline feeds the two files: "before" gets every packet the
// session selects, ahead of port blocking and the impairments; "after" gets
// each copy handed to a sender.
class CapturePipelineTest : public EngineFixture {
protected:
    // Each pipeline test writes its capture files into its own temporary folder.
    TTempFolder Dir{"lagforge-capture"};
};

TEST_F(CapturePipelineTest, BeforeFileHasSelectedPacketsAndAfterFileWhatLeft)
{
    // Settings come from Controls and apply only after UpdateSettings(sgAll). Duplication 2 and
    // loss 3 with a fixed number act on the 2nd and 3rd emulated packet.
    Engine.BeginSession();
    auto& c = Session.Controls;
    c.rgDirection = DirectionIncoming;
    c.cbBlocking = true;
    c.leBlocking = "u53";
    c.cbEnableDuplication = true;
    c.rgDuplicationType = EffectFixedNumber;
    c.tbDuplication = 2;
    c.cbEnableLoss = true;
    c.rgLossType = EffectFixedNumber;
    c.tbPacketLoss = 3;
    Session.UpdateSettings(sgAll);
    // The capture files are opened directly on the engine, without starting a session through the
    // driver.
    Engine.OpenCaptureFiles(Dir / "before.pcap", Dir / "after.pcap", cwmOverwrite, 65535);

    // Frames differ in destination port, which decides blocking, and in fill tag, which RecordTags
    // reads.
    const auto frame = [](std::uint16_t port, std::uint8_t tag) {
        return MakeFrame({.DstPort = port, .Length = 100, .Fill = tag});
    };
    Process(frame(80, 9), PACKET_FLAG_ON_SEND);     // direction not emulated
    Process(frame(80, 1), PACKET_FLAG_ON_RECEIVE);  // passes
    Process(frame(53, 2), PACKET_FLAG_ON_RECEIVE);  // blocked
    Process(frame(80, 3), PACKET_FLAG_ON_RECEIVE);  // duplicated (2nd emulated)
    Process(frame(80, 4), PACKET_FLAG_ON_RECEIVE);  // lost (3rd emulated)
    Engine.EndSession();

    // Frame 9 goes in the direction that is not emulated, so it is never selected. Frame 2 is
    // recorded here even though blocking drops it later.
    EXPECT_THAT(RecordTags(ReadPcap(Dir / "before.pcap")), ElementsAre(1, 2, 3, 4));
    // Frame 2 is blocked and frame 4 is lost. Frame 3 appears twice, as the original and its
    // duplicate.
    EXPECT_THAT(RecordTags(ReadPcap(Dir / "after.pcap")), ElementsAre(1, 3, 3));
}

TEST_F(CapturePipelineTest, StartThatCannotOpenACaptureFileUndoesEverything)
{
    auto& c = Session.Controls;
    c.cbEnableCapture = true;
    c.beCaptureBefore = Dir / "before.pcap";
    c.beCaptureAfter = Dir / "missing/after.pcap";
    Session.StartEmulation();
    EXPECT_FALSE(Session.Running());
    EXPECT_THAT(Messages.Errors(),
                ElementsAre("Cannot create file \"" + c.beCaptureAfter + "\". No such file or directory"));
    // The "before" file had already been opened when the "after" file failed. It is closed again
    // and its writer reset.
    EXPECT_EQ(Engine.BeforeWriter, nullptr);
    EXPECT_FALSE(Engine.HasProcess());
    EXPECT_EQ(Driver.AdapterMode(AdapterA), MSTCP_FLAG_PASS_THROUGH) << "the adapter was never taken over";
    EXPECT_EQ(ReadPcap(c.beCaptureBefore).Records.size(), 0u) << "the before file was opened and closed";
    // The view events record the whole start and its undo in order: the action button off, timers
    // and charts started, then timers off and the action button back on.
    EXPECT_THAT(View.Events, ElementsAre("action off", "timers on", "clear charts", "timers off", "action on"));

    // Enabled capture with no file names records nothing and runs.
    c.beCaptureBefore.clear();
    // With both names empty, capture stays enabled but no writer is created, and the session runs.
    c.beCaptureAfter.clear();
    Session.StartEmulation();
    EXPECT_TRUE(Session.Running());
    EXPECT_EQ(Engine.BeforeWriter, nullptr);
    EXPECT_EQ(Engine.AfterWriter, nullptr);
}

// "Before" and "after" naming one file, by the same name or another way,
// would overwrite each other's records: the start is refused and the file
// left alone. Rename mode numbers the second file instead.
TEST_F(CapturePipelineTest, BeforeAndAfterNamingOneFileRefuseTheStart)
{
    const std::string kept = Dir / "kept.pcap";
    std::ofstream(kept) << "keep";
    // Prepares aliases of kept.pcap: a symbolic link, a hard link, and a dangling link whose
    // target is created later. A "sub/.." path is covered by one of the cases.
    fs::create_symlink(kept, Dir / "link.pcap");
    fs::create_hard_link(kept, Dir / "hard.pcap");
    fs::create_directory(Dir / "sub");
    fs::create_symlink(Dir / "target.pcap", Dir / "dangling.pcap");
    // Refused says whether the start must be rejected. Names that lead to one file by any path are
    // refused, except in rename mode, where the second file gets a number instead.
    struct {
        std::string Before;
        std::string After;
        int Mode;
        bool Refused;
    } cases[] = {
        {Dir / "one.pcap", Dir / "one.pcap", cwmOverwrite, true},
        {Dir / "one.pcap", (Dir / "sub/../one.pcap").string(), cwmAppend, true},
        {kept, Dir / "link.pcap", cwmOverwrite, true},
        {Dir / "hard.pcap", kept, cwmAppend, true},
        {Dir / "target.pcap", Dir / "dangling.pcap", cwmOverwrite, true},  // a link to a file not there yet
        {Dir / "two.pcap", Dir / "two.pcap", cwmRename, false},
        {Dir / "three.pcap", Dir / "four.pcap", cwmOverwrite, false},
    };
    auto& c = Session.Controls;
    c.cbEnableCapture = true;
    for (const auto& k : cases) {
        c.beCaptureBefore = k.Before;
        c.beCaptureAfter = k.After;
        c.cmbCaptureMode = k.Mode;
        // Counts the messages before the start, so exactly one new message is expected for each
        // refused case.
        const std::size_t shown = Messages.Errors().size();
        Session.StartEmulation();
        EXPECT_EQ(Session.Running(), !k.Refused) << k.Before << " / " << k.After;
        if (k.Refused) {
            ASSERT_EQ(Messages.Errors().size(), shown + 1) << k.After;
            EXPECT_EQ(Messages.Errors().back(),
                      "The \"before\" and \"after\" capture files are the same file \"" + k.After +
                          "\": their records would overwrite each other. Choose two different files.");
        }
        // Stopping after every case, even a refused one, makes each start begin from a stopped
        // session.
        Session.StopEmulation();
    }
    // kept.pcap still holds its 4 bytes, so no refused start opened it for writing.
    EXPECT_EQ(fs::file_size(kept), 4u) << "never truncated";
    EXPECT_FALSE(fs::exists(Dir / "one.pcap")) << "nothing created";
    // In rename mode the second file is numbered two-0001.pcap, and both files are valid captures.
    EXPECT_EQ(ReadPcap(Dir / "two.pcap").Error, "");
    EXPECT_EQ(ReadPcap(Dir / "two-0001.pcap").Error, "");
}

TEST_F(CapturePipelineTest, RunningSessionRecordsBothFiles)
{
    auto& c = Session.Controls;
    c.cbEnableCapture = true;
    c.beCaptureBefore = Dir / "before.pcap";
    c.beCaptureAfter = Dir / "after.pcap";
    c.cmbCaptureMode = cwmRename;
    // A 64-byte snap length for 200-byte frames gives records with 64 included bytes and an
    // original length of 200.
    c.udSnapLen = 64;
    StartCapturing();
    for (std::uint8_t i = 1; i <= 20; ++i)
        Driver.Inject(AdapterA, i % 2 ? PACKET_FLAG_ON_RECEIVE : PACKET_FLAG_ON_SEND, MakeFrame({.Length = 200}));
    // All 20 frames, in both directions, must have been sent before the stop. The two files then
    // each hold 20 records.
    ASSERT_TRUE(WaitForSent(20));
    Session.StopEmulation();
    for (const char* name : {"before.pcap", "after.pcap"}) {
        const TPcapContents file = ReadPcap(Dir / name);
        EXPECT_EQ(file.Error, "");
        EXPECT_EQ(file.SnapLength, 64);
        ASSERT_EQ(file.Records.size(), 20u) << name;
        EXPECT_EQ(file.Records[0].IncludedLength, 64u);
        EXPECT_EQ(file.Records[0].OriginalLength, 200u);
    }
    EXPECT_TRUE(Messages.Errors().empty());
}

}  // namespace
}  // namespace lagforge::test
