/*
 * Checks IntervalSet in two ways: a table of single inserts compared through the printed text, and
 * random operations compared with a std::set that knows nothing of intervals. The table pins the
 * exact representation after joins and widenings. The random test asks about membership index by
 * index, so it judges the members, and separately checks the gaps between the intervals of one
 * set.
 */
#include "model/network/interval_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

namespace {

std::string text(const IntervalSet& s)
{
    std::ostringstream out;
    out << s;
    return out.str();
}

TEST(IntervalSetTest, InsertCases)
{
    struct Case
    {
        const char* name;
        IntervalSet before;
        int32_t lo, hi;
        const char* after;
    };
    // The joins turn on touching ends: {[1,3], [5,9]} plus 4 becomes [1,9] because 3 + 1 = 4 and 4
    // + 1 = 5. The last case reaches both ends of int32_t, where hi + 1 computed in 32 bits would
    // overflow.
    const Case cases[] = {
        {"into empty", {}, 3, 5, "{[3,5]}"},
        {"reversed interval is ignored", {{1, 3}}, 5, 4, "{[1,3]}"},
        {"joins the following interval", {{1, 3}, {8, 9}}, 5, 7, "{[1,3], [5,9]}"},
        {"bridges two intervals", {{1, 3}, {5, 9}}, 4, 4, "{[1,9]}"},
        {"touching on the left widens", {{1, 3}}, 4, 6, "{[1,6]}"},
        {"inside changes nothing", {{1, 9}}, 2, 3, "{[1,9]}"},
        {"before everything", {{5, 6}}, 1, 2, "{[1,2], [5,6]}"},
        {"after everything", {{5, 6}}, 9, 9, "{[5,6], [9,9]}"},
        {"swallows several", {{1, 1}, {3, 3}, {5, 5}, {9, 9}}, 0, 6, "{[0,6], [9,9]}"},
        {"same low widens", {{2, 3}, {7, 8}}, 2, 6, "{[2,8]}"},
        {"int32 extremes", {{2147483646, 2147483647}}, -2147483647 - 1, 2147483645,
         "{[-2147483648,2147483647]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntervalSet s = c.before;
        s.insert(c.lo, c.hi);
        EXPECT_EQ(text(s), c.after);
    }
}

// Random inserts, membership, intersection and union judged against std::set.
TEST(IntervalSetTest, MatchesSetOracle)
{
    std::mt19937 random(13);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        IntervalSet a, b;
        std::set<int32_t> sa, sb;
        for (int k = 0; k < 6; ++k) {
            // hi runs from lo - 1 to lo + 4, so a draw has zero to five members; the reversed one
            // must leave both the set and the oracle unchanged.
            int32_t lo = static_cast<int32_t>(random() % 40), hi = lo + static_cast<int32_t>(random() % 6) - 1;
            a.insert(lo, hi);
            for (int32_t v = lo; v <= hi; ++v)
                sa.insert(v);
            lo = static_cast<int32_t>(random() % 40), hi = lo + static_cast<int32_t>(random() % 6) - 1;
            b.insert(lo, hi);
            for (int32_t v = lo; v <= hi; ++v)
                sb.insert(v);
        }
        // Representation: sorted, disjoint, never adjacent.
        for (size_t i = 1; i < a.getIntervals().size(); ++i)
            EXPECT_LT(int64_t{a.getIntervals()[i - 1].hi} + 1, a.getIntervals()[i].lo);
        bool shared = false;
        // Members lie in 0..43 (39 + 4 at most), so -2..49 covers them all with non-members on
        // both sides.
        for (int32_t v = -2; v < 50; ++v) {
            EXPECT_EQ(a.contains(v), sa.count(v) == 1) << v;
            shared = shared || (sa.count(v) && sb.count(v));
        }
        EXPECT_EQ(a.intersects(b), shared);
        IntervalSet both = a.intersection(b);
        IntervalSet either = a;
        either.unite(b);
        for (int32_t v = -2; v < 50; ++v) {
            EXPECT_EQ(both.contains(v), sa.count(v) && sb.count(v)) << v;
            EXPECT_EQ(either.contains(v), sa.count(v) || sb.count(v)) << v;
        }
    }
}

} // namespace
