// The settings file reader on arbitrary text: it reads a tree or refuses
// the text, and a tree it read is written and read back unchanged.

#include "config/SettingsStore.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lagforge;
    TSettingsKey root;
    if (!TSettingsStore::Parse(std::string_view(reinterpret_cast<const char*>(data), size), root)) {
        if (!root.Empty())
            std::abort();
        return 0;
    }
    // The ini view never fails on what was read.
    for (const std::string& section : root.KeyNames())
        for (const std::string& name : root.FindKey(section)->ValueNames()) {
            root.ReadInteger(section, name, 0);
            root.ReadBinary(section, name);
        }

    const std::string text = TSettingsStore::Serialise(root);
    TSettingsKey again;
    if (!TSettingsStore::Parse(text, again) || !(again == root) || TSettingsStore::Serialise(again) != text)
        std::abort();
    return 0;
}
