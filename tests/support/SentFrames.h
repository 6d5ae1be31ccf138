#pragma once
// What the simulated driver was handed, without the batch boundaries.

#include "platform/sim/SimulatedDriver.h"

#include <type_traits>
#include <vector>

namespace lagforge::test {

// project(frame) for every frame of the batches, in the order they were
// handed over; project picks what a test tells frames apart by.
template <typename TProject> auto FlattenBatches(const std::vector<TSimulatedDriver::TBatch>& batches, TProject project)
{
    std::vector<std::decay_t<std::invoke_result_t<TProject&, const TSimulatedDriver::TFrame&>>> out;
    for (const auto& batch : batches)
        for (const auto& frame : batch)
            out.push_back(project(frame));
    return out;
}

}  // namespace lagforge::test
