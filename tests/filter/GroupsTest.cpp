/*
 * Tests TGroupList, a list of named groups, each holding its own address list. Add returns the new
 * group's position, names may repeat, and an index outside the list throws std::out_of_range.
 * Delete shifts later groups up while each keeps its address list object. Assign makes an
 * independent copy, and assigning a list to itself leaves it unchanged.
 */
#include "filter/Groups.h"

#include "tests/filter/FilterFrames.h"

#include <gtest/gtest.h>

namespace lagforge::test {
namespace {

TEST(GroupsTest, NewGroupsTakeTheNextPositionAndStartEmpty)
{
    TGroupList groups;
    EXPECT_EQ(groups.Add("a"), 0);
    EXPECT_EQ(groups.Add("a"), 1);  // names need not be unique
    EXPECT_EQ(groups.Add("b"), 2);
    EXPECT_EQ(groups.Count(), 3);
    EXPECT_TRUE(groups.GetAddrList(2).Empty());
    groups.Rename(1, "c");
    EXPECT_EQ(groups.Name(1), "c");
    EXPECT_THROW(groups.GetAddrList(3), std::out_of_range);
    // A negative index throws just as one past the end does.
    EXPECT_THROW(groups.GetAddrList(-1), std::out_of_range);
}

TEST(GroupsTest, DeleteMovesLaterGroupsUpAndKeepsTheirAddresses)
{
    TGroupList groups;
    groups.Add("a");
    groups.Add("b");
    TIPAddrList& b = groups.GetAddrList(1);
    b.Add(Addr("10.0.0.2"));
    // The reference taken before this Add still names b's list afterwards, so adding a group does
    // not relocate existing lists.
    groups.Add("c");  // adding does not move b's addresses
    b.Add(Addr("::2"));
    groups.Delete(0);
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(groups.Name(0), "b");
    // After Delete(0) the former group 1 sits at position 0 with the same list object, not a copy.
    EXPECT_EQ(&groups.GetAddrList(0), &b);
    EXPECT_EQ(b.Count(), 2u);
    EXPECT_THROW(groups.Delete(2), std::out_of_range);
    groups.Clear();
    EXPECT_EQ(groups.Count(), 0);
}

TEST(GroupsTest, AssignIsADeepCopy)
{
    TGroupList source;
    source.GetAddrList(source.Add("web")).Add(Addr("10.0.0.1"));
    source.GetAddrList(source.Add("")).Add(Addr("fe80::1"));
    source.GetAddrList(1).Add(Addr("fe80::1"));

    TGroupList copy;
    copy.Add("old");
    copy.Assign(source);
    EXPECT_EQ(copy, source);
    // The copy owns separate lists; the changes made to the source below must not reach it.
    EXPECT_NE(&copy.GetAddrList(0), &source.GetAddrList(0));

    source.GetAddrList(0).Add(Addr("10.0.0.9"));
    source.Rename(0, "changed");
    source.Delete(1);
    EXPECT_EQ(copy.Name(0), "web");
    EXPECT_EQ(copy.GetAddrList(0).Count(), 1u);
    // Group 1 held fe80::1 twice; Assign copied both entries.
    EXPECT_EQ(copy.GetAddrList(1).Count(), 2u) << "duplicates are kept";

    // Self-assignment must not clear the list before copying from it; both groups remain.
    copy.Assign(copy);
    EXPECT_EQ(copy.Count(), 2);
}

}  // namespace
}  // namespace lagforge::test
