/*
 * Reseeds the generator from the clock's current millisecond count.
 */
#include "engine/Random.h"

#include "common/Clock.h"

namespace lagforge {

void TRandom::Randomize(const IClock& clock) noexcept
{
    FSeed = clock.NowMs();
}

}  // namespace lagforge
