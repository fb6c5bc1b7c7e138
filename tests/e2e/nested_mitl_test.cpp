// MITL operators nested inside other temporal operators, through the real server: a nested
// operator is judged at every moment s of the outer window with its own window [s + a, s + b],
// and its truth changes where it changes as a function of s (not only where an atom changes).
// Every run of each model is the same, so each right answer is 0 or 1 and is judged exactly:
// all runs satisfy, or none does.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace nested_mitl_e2e
{

using session_e2e::still_clock_model;

/** A (invariant x <= 0) -> B (guard x >= 0): the run is in A and then in B at time 0, and
 * stays in B with x = t. */
const char* const edge_at_zero_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 0</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 0</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

struct Session : session_e2e::Session
{
    explicit Session(const std::string& model) : session_e2e::Session(model, "", 1, "{\"res\":\"ok\"") {}
};

using Case = session_e2e::AllOrNone;
using session_e2e::expect_all_or_none;

TEST(NestedMitl, a_nested_operator_is_judged_at_every_moment_of_the_outer_window)
{
    Session s(still_clock_model);
    const Case cases[] = {
        // <>[0,0] true holds at every moment s (true at s itself).
        {"Pr([][1,2] (<>[0,0] (true)))", 1},
        // [][0,0] (x < 0) asks x < 0 at s itself: false at every s >= 0.
        {"Pr(<>[1,2] ([][0,0] (x < 0)))", 0},
        // true R[0,1] false = not (false U[0,1] true), and false U[0,1] true holds at every s
        // (q at s itself): the release is false everywhere.
        {"Pr(<>[1,2] ((true) R[0,1] (false)))", 0},
        // false U[0,1] true: q holds at s itself, where p is not asked.
        {"Pr([][1,2] ((false) U[0,1] (true)))", 1},
        // p(s) = <>[1,1] (x <= 2) holds iff s + 1 <= 2, for s <= 1 only; the outer until needs
        // p at every moment of [0, 2), and p fails on (1, 2).
        {"Pr((<>[1,1] (x <= 2)) U[2,2] (true))", 0},
        // The same with a point window that the change of p precedes: p on [0, 1) holds.
        {"Pr((<>[1,1] (x <= 2)) U[1,1] (true))", 1},
        // The nested until at s needs x in (2, 3) on [s, s + 1): no s has it.
        {"Pr(<>[0,3] ((x > 2 && x < 3) U[1,1] (true)))", 0},
        // x >= 2 on [s, s + 1) holds for every s >= 2, and s = 2 lies in [0, 3].
        {"Pr(<>[0,3] ((x >= 2) U[1,1] (true)))", 1},
        // [][0,1] (x <= 2) holds at s iff s + 1 <= 2: for s <= 1; <>[1,2] of it holds (s = 1),
        // [][1,2] of it does not (s in (1, 2]).
        {"Pr(<>[1,2] ([][0,1] (x <= 2)))", 1},
        {"Pr([][1,2] ([][0,1] (x <= 2)))", 0},
        {"Pr([][0,1] ([][0,1] (x <= 2)))", 1},
        // <>[2,3] (x >= 4) holds at s iff s + 3 >= 4, s >= 1: [][0,1] of it fails on [0, 1).
        {"Pr([][0,1] (<>[2,3] (x >= 4)))", 0},
        {"Pr([][1,2] (<>[2,3] (x >= 4)))", 1},
        // Three levels: [][0,1] (x <= 3) holds for s <= 2; <>[0,1] of it for s <= 2 too; [][0,2]
        // of that holds, [][0,3] does not.
        {"Pr([][0,2] (<>[0,1] ([][0,1] (x <= 3))))", 1},
        {"Pr([][0,3] (<>[0,1] ([][0,1] (x <= 3))))", 0},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

TEST(NestedMitl, at_the_moment_of_the_right_side_only_the_right_side_is_asked)
{
    Session s(edge_at_zero_model);
    const Case cases[] = {
        // q = P.B holds at time 0 (in B, after the edge); the left side is asked at no moment
        // before 0, so its value (false: x > 5 is never met within [0, 1]) does not matter.
        {"Pr((<>[0,1] (x > 5)) U[0,0] (P.B))", 1},
        // The plain left side answers the same.
        {"Pr((x > 5) U[0,0] (P.B))", 1},
        // With a window [0, 1] the right side is still met at 0.
        {"Pr((<>[0,1] (x > 5)) U[0,1] (P.B))", 1},
        // The nested left side is asked in A at 0 only when the right side comes later: with
        // q = x >= 1 (first at 1) the left must hold on [0, 1), and it does not.
        {"Pr((<>[0,1] (x > 5)) U[0,2] (x >= 1))", 0},
        {"Pr((<>[0,1] (x < 5)) U[0,2] (x >= 1))", 1},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

/** One location, no edge; y = t, and x stopped, z at rate 2, w at rate 1/2 (all from 0). */
const char* const rates_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, y, z, w;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x' == 0 &amp;&amp; z' == 2 &amp;&amp; w' == 0.5</label></location>
    <init ref="a"/>
  </template>
  <system>system P;</system>
</nta>
)";

TEST(NestedMitl, clocks_at_other_rates_are_read_where_a_nested_operator_changes)
{
    Session s(rates_model);
    // <>[0,3] y >= 5 holds at s iff s >= 2: a moment inside the run's one delay, where the other
    // clocks stand at 0, 2s and s/2.
    const Case cases[] = {
        {"Pr(<>[0,3] ((<>[0,3] (y >= 5)) && x >= 1))", 0},
        {"Pr(<>[0,3] ((<>[0,3] (y >= 5)) && x == 0))", 1},
        {"Pr(<>[0,3] ((<>[0,3] (y >= 5)) && z >= 4))", 1},
        {"Pr(<>[0,3] ((<>[0,3] (y >= 5)) && z < 3))", 0},
        {"Pr(<>[0,3] ((<>[0,3] (y >= 5)) && w >= 1.25))", 1},
        {"Pr(<>[0,3] ((<>[0,3] (y >= 5)) && w >= 1.6))", 0},
        {"Pr(<>[0,3] ((<>[2,2] (y == 4)) && w == 1))", 1},
        {"Pr(<>[0,3] ((<>[2,2] (y == 4)) && z == 3))", 0},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

}  // namespace nested_mitl_e2e
