#pragma once
// The filter and the address groups in the profile document: the elements
// "groups" and "filter", direct children of the root. The profile writer and
// reader call these with SettingsLock held.

#include <pugixml.hpp>

namespace lagforge {

class TGroupList;
struct TTrafficFilter;

// Appends "groups" (one "group" per group, in list order, with one "item"
// per address) and "filter" (every value, whatever the kinds use) to root.
void WriteFilterXml(const TTrafficFilter& filter, const TGroupList& groups, pugi::xml_node root);

// Reads them back. The group list is always rebuilt (emptied when root has
// no "groups"); without "filter" the filter keeps its values. Missing values
// take their defaults. Throws EConvertError for a number or an address that
// does not convert, and for a scope, protocol or kind outside its
// enumeration; the groups and the values read before it stay in effect.
void ReadFilterXml(pugi::xml_node root, TTrafficFilter& filter, TGroupList& groups);

}  // namespace lagforge
