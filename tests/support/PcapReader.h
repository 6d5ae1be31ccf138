#pragma once
// Reads a capture file back with libpcap, a reader independent of ours.

#include "tests/support/Frames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lagforge::test {

struct TPcapRecord {
    std::int64_t Seconds = 0;
    std::int64_t Microseconds = 0;
    std::uint32_t IncludedLength = 0;
    std::uint32_t OriginalLength = 0;
    TBytes Data;
};

struct TPcapContents {
    std::string Error;  // empty when the file opened and read to its end
    int SnapLength = 0;
    int LinkType = -1;
    int Major = 0;
    int Minor = 0;
    std::vector<TPcapRecord> Records;
};

TPcapContents ReadPcap(const std::string& path);

// The last byte of each record's data (the frames' tags in the tests).
std::vector<int> RecordTags(const TPcapContents& file);

}  // namespace lagforge::test
