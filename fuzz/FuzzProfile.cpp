// The profile reader on arbitrary documents: it reads them or refuses them
// with a message, and whatever it read is written and read back to the same
// document (a fixed point after one round).

#include "common/ShapingRate.h"
#include "config/Profile.h"
#include "engine/Session.h"

#include <cstdlib>
#include <exception>
#include <string_view>

namespace {

const lagforge::TAdapterChoices Adapters{{"eth0", "Wired Connection", "wlan0"}, 1};

// A fresh start: design values and the default rate table.
void Start(lagforge::TProfile& p)
{
    lagforge::LoadDefaultRates(p.Rates);
    p.Controls.cmbRates = lagforge::FillRatesCombo(p.Rates);
    p.AdapterIndex = Adapters.DefaultIndex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lagforge;
    TProfile first;
    Start(first);
    TProfileSections present;
    try {
        ReadProfile(std::string_view(reinterpret_cast<const char*>(data), size), first, Adapters, present);
    } catch (const std::exception&) {
        return 0;
    }
    // The rate index always names an entry of the table, or none.
    if (first.Controls.cmbRates < -1 || first.Controls.cmbRates >= static_cast<int>(first.Rates.Count()))
        std::abort();
    if (first.AdapterIndex < -1 || first.AdapterIndex >= static_cast<int>(Adapters.Labels.size()))
        std::abort();
    // A hand-written entry named "Unlimited" is never written back (only the
    // reader's own is wanted), so such a table cannot round-trip.
    int unlimited = 0;
    for (const TShapingRate& r : first.Rates)
        unlimited += r.Name == UnlimitedRateName;
    if (unlimited != 1)
        return 0;

    const std::string written = WriteProfile(first);
    TProfile second;
    Start(second);
    try {
        ReadProfile(written, second, Adapters, present);
    } catch (const std::exception&) {
        std::abort();  // the program's own profile must always load
    }
    if (!(second == first) || WriteProfile(second) != written)
        std::abort();
    return 0;
}
