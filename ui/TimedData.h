#pragma once
// One sample of the window's sampling tick: when it was taken and the bytes
// each direction passed on during that tick. The session's list of them is
// what the flow graph's text export writes.

#include <QDateTime>

#include <cstdint>
#include <vector>

namespace lagforge {

struct TTimedData {
    QDateTime Time;               // local date and time of the tick
    std::uint32_t BytesIn = 0;    // received during the tick
    std::uint32_t BytesOut = 0;   // sent during the tick
};

using TTimedDataList = std::vector<TTimedData>;

}  // namespace lagforge
