// Placeholder until the traffic filter's local address list lands: THelper
// already calls the refresh every ten seconds; the list itself, its lock
// (LocalAddressLock) and the refresh belong to the traffic filter.

#include "engine/Engine.h"

namespace lagforge {

void TEmulationEngine::RefreshLocalAddresses() {}

}  // namespace lagforge
