#pragma once
// Address groups: named lists of IP addresses that the filter names by
// position. The list owns each group's addresses; names need not be unique
// and play no part in matching.

#include "common/IPUtil.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lagforge {

class TGroupList {
public:
    TGroupList() = default;
    // Copies are always deep and explicit: see Assign.
    TGroupList(const TGroupList&) = delete;
    TGroupList& operator=(const TGroupList&) = delete;

    // Clears this list, then appends a new address list for every group of
    // the source, in order, holding copies of its addresses, under the same
    // name. Afterwards the two lists share nothing.
    void Assign(const TGroupList& source);

    // Appends an empty group; its position.
    int Add(const std::string& name);
    void Rename(int index, const std::string& name);
    // Frees the group's addresses; later groups move up one position.
    void Delete(int index);
    void Clear() noexcept { FGroups.clear(); }

    int Count() const noexcept { return static_cast<int>(FGroups.size()); }
    const std::string& Name(int index) const;
    // The group's addresses. References stay valid while the group exists,
    // whatever is added to or deleted from the list after it.
    TIPAddrList& GetAddrList(int index);
    const TIPAddrList& GetAddrList(int index) const;
    // The same without the range check's exception: null when no group has
    // that position (the per-packet lookup of the filter).
    const TIPAddrList* FindAddrList(int index) const noexcept
    {
        return index >= 0 && index < Count() ? FGroups[static_cast<std::size_t>(index)].Addresses.get() : nullptr;
    }

    bool operator==(const TGroupList& other) const;

private:
    struct TGroup {
        std::string Name;
        std::unique_ptr<TIPAddrList> Addresses;
    };
    const TGroup& At(int index) const;

    std::vector<TGroup> FGroups;
};

}  // namespace lagforge
