/*
 * Keeps an ordered list of named groups, each owning its address list on the heap, addressed by
 * position. Every access through At checks the range and throws std::out_of_range. Because each
 * group holds its addresses through a unique_ptr, references from GetAddrList survive when the
 * vector reallocates or shifts on Add and Delete.
 */
#include "filter/Groups.h"

#include <stdexcept>

namespace lagforge {

void TGroupList::Assign(const TGroupList& source)
{
    if (&source == this)
        return;
    // Builds the copy apart and swaps it in, so if a copy throws midway this list keeps its old
    // groups.
    std::vector<TGroup> copy;
    copy.reserve(source.FGroups.size());
    for (const TGroup& g : source.FGroups)
        copy.push_back({g.Name, std::make_unique<TIPAddrList>(*g.Addresses)});
    FGroups.swap(copy);
}

int TGroupList::Add(const std::string& name)
{
    FGroups.push_back({name, std::make_unique<TIPAddrList>()});
    return Count() - 1;
}

const TGroupList::TGroup& TGroupList::At(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return FGroups[static_cast<std::size_t>(index)];
}

void TGroupList::Rename(int index, const std::string& name)
{
    // Only for the range check: an invalid index throws before the vector is touched.
    At(index);
    FGroups[static_cast<std::size_t>(index)].Name = name;
}

void TGroupList::Delete(int index)
{
    At(index);
    FGroups.erase(FGroups.begin() + index);
}

const std::string& TGroupList::Name(int index) const
{
    return At(index).Name;
}

TIPAddrList& TGroupList::GetAddrList(int index)
{
    return *At(index).Addresses;
}

const TIPAddrList& TGroupList::GetAddrList(int index) const
{
    return *At(index).Addresses;
}

bool TGroupList::operator==(const TGroupList& other) const
{
    if (FGroups.size() != other.FGroups.size())
        return false;
    for (std::size_t i = 0; i < FGroups.size(); ++i) {
        // Groups compare in order, so the same groups in another order are unequal.
        if (FGroups[i].Name != other.FGroups[i].Name || *FGroups[i].Addresses != *other.FGroups[i].Addresses)
            return false;
    }
    return true;
}

}  // namespace lagforge
