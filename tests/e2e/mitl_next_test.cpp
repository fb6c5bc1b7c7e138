// The next operator of MITL queries through the real server. X p reads p where the run's next
// step starts: the state after the next transition, or at the end of the next delay the run
// makes (the moments at which the monitor cuts a delay to read atoms or windows are no steps).
// A run in which nothing happens any more goes on passing time in steps of one unit from the
// moment its last delay began, so it has a next step too: the same locations later on (X true
// holds, X false fails, and X p and X !p never agree). The state after a transition and the
// state before the delay that follows it at once are one step; the end of a delay where a
// transition is taken is not a step of its own. Beside a nested operator, whose monitor records
// the run and judges it later, the steps are the same.
// Every run of each model is the same unless said otherwise, so each right answer is 0 or 1.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace mitl_next_e2e
{

using session_e2e::AllOrNone;
using session_e2e::expect_all_or_none;
using session_e2e::still_clock_model;

/** P: A with invariant x <= 1, B; A -> B guarded x >= 1. The run is A on [0, 1], then B for ever
 * (entered at 1 with x = 1). */
const char* const one_edge_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

/** As one_edge_model with a committed C between A and B: A on [0, 1], then C and B at 1, then B
 * for ever. */
const char* const committed_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="c"><name>C</name><committed/></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="c"/><label kind="guard">x &gt;= 1</label></transition>
    <transition><source ref="c"/><target ref="b"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";

/** A coin at 1: A -> H and A -> T both guarded x >= 1 (invariant x <= 1), one drawn with
 * probability 1/2 each; then nothing happens. */
const char* const coin_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="h"><name>H</name></location>
    <location id="t"><name>T</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="h"/><label kind="guard">x &gt;= 1</label></transition>
    <transition><source ref="a"/><target ref="t"/><label kind="guard">x &gt;= 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

struct Session : session_e2e::Session
{
    explicit Session(const std::string& model)
        : session_e2e::Session(model, "--alpha 0.1 --epsilon 0.1", 20240611, "{\"res\":\"ok\"")
    {}
};

struct Table
{
    const char* name;
    const char* model;
    std::vector<AllOrNone> cases;
};

TEST(MitlNext, next_steps_by_hand)
{
    const Table tables[] = {
        {"still: A for ever, x = t",
         still_clock_model,
         {
             // The next step is A later on (x > 0 there): true holds, false fails, and of p and !p
             // exactly one holds.
             {"Pr(X (true))", 1},
             {"Pr(X (false))", 0},
             {"Pr(X P.A)", 1},
             {"Pr(X !P.A)", 0},
             {"Pr(X (x > 0))", 1},
             {"Pr(X !(x > 0))", 0},
             {"Pr(X (x == 0))", 0},
             {"Pr((X (true)) || (X (false)))", 1},
             {"Pr((X (true)) && (X (false)))", 0},
             {"Pr(X (X (true)))", 1},
             {"Pr(X (X (X (P.A && x > 0))))", 1},
             // The next step is one unit on, wherever x < 5 changes: x = 1 there.
             {"Pr(X (x < 5))", 1},
             {"Pr(X (x >= 5))", 0},
             // X under a point window, met at 2 (and the window [0,0] met at the next step).
             {"Pr(<>[0,0] (X (true)))", 1},
             {"Pr(<>[2,2] (X (true)))", 1},
             {"Pr(<>[2,2] (X (x > 2)))", 1},
             {"Pr(<>[2,2] (X (x == 2)))", 0},
             {"Pr([][2,2] (X (false)))", 0},
             {"Pr((true) U[3,3] (X P.A))", 1},
             {"Pr((x < 3) U[3,3] (X (x > 3)))", 1},
             {"Pr(X (<>[0,0] (true)))", 1},
             {"Pr(X ([][0,0] (false)))", 0},
             // Beside a nested operator, judged over the run's recorded steps: the same.
             {"Pr((X (true)) && (<>[0,1] ([][0,1] (x >= 0))))", 1},
             {"Pr((X (false)) || (<>[0,1] ([][0,1] (x < 0))))", 0},
             // With a nested operator whose window spans two units, 3 falls inside a recorded
             // stretch: X met there still reads the step after 3.
             {"Pr((<>[0,2] ([][0,2] (x >= 0))) && (<>[3,3] (X (x > 3))))", 1},
             {"Pr((<>[0,2] ([][0,2] (x >= 0))) && (<>[3,3] (X (x == 3))))", 0},
             // X met at 3 reads the step at 4, whatever its operand's atoms: x <= 4 and x < 5
             // hold there, x >= 5 does not. Alone and beside a nested operator that holds on
             // every run and whose recording of the run cuts it at 2, 4 and 6.
             {"Pr(<>[3,3] (X (x <= 4)))", 1},
             {"Pr((<>[3,3] (X (x <= 4))) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr(<>[3,3] (X (x < 5)))", 1},
             {"Pr((<>[3,3] (X (x < 5))) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr(<>[3,3] (X (x >= 5)))", 0},
             {"Pr((<>[3,3] (X (x >= 5))) && ([][0,2] (<>[0,2] (true))))", 0},
             // The step after 4 is 5: x >= 6 fails there, x < 6 holds.
             {"Pr(<>[3,3] (X (X (x >= 6))))", 0},
             {"Pr((<>[3,3] (X (X (x >= 6)))) && ([][0,2] (<>[0,2] (true))))", 0},
             {"Pr(<>[3,3] (X (X (x < 6))))", 1},
             {"Pr((<>[3,3] (X (X (x < 6)))) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr(<>[3,3] (X (X (x == 5))))", 1},
             // Met at 2: the next step is at 3 (x <= 3 holds there, x < 3 does not).
             {"Pr(<>[2,2] (X (x <= 3)))", 1},
             {"Pr((<>[2,2] (X (x <= 3))) && ([][0,1] (<>[0,1] (true))))", 1},
             {"Pr(<>[2,2] (X (x < 3)))", 0},
             {"Pr((<>[2,2] (X (x < 3))) && ([][0,1] (<>[0,1] (true))))", 0},
         }},
        {"one edge: A on [0, 1], B from 1 on",
         one_edge_model,
         {
             {"Pr(X P.B)", 1},
             {"Pr(X P.A)", 0},
             {"Pr(X !P.B)", 0},
             {"Pr(X (x == 1))", 1},
             // After B the run stays in B.
             {"Pr(X (X P.B))", 1},
             {"Pr(X (X P.A))", 0},
             {"Pr(X (X (X (true))))", 1},
             // At 1 the run is in A (next: B) and in B (next: B later).
             {"Pr(<>[1,1] (X P.B))", 1},
             {"Pr([][1,1] (X P.B))", 1},
             {"Pr(<>[1,1] (X P.A))", 0},
             {"Pr(<>[0,0] (X P.B))", 1},
             {"Pr(<>[2,2] (X P.B))", 1},
             {"Pr(<>[2,2] (X P.A))", 0},
             {"Pr((P.A || P.B) U[2,2] (X P.B))", 1},
             {"Pr((X (X P.B)) && (<>[0,1] ([][0,1] (x >= 0))))", 1},
             {"Pr((<>[0,2] ([][0,2] (x >= 0))) && ([][1,1] (X P.B)))", 1},
             {"Pr((<>[0,2] ([][0,2] (x >= 0))) && (<>[1,1] (X P.A)))", 0},
             // x keeps running in B, in steps of one unit from 1: X met at 4 reads the step at 5
             // (x <= 5 and x < 6 hold there, x < 5 does not), alone and beside a nested
             // operator true on every run.
             {"Pr(<>[4,4] (X (x <= 5)))", 1},
             {"Pr((<>[4,4] (X (x <= 5))) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr(<>[4,4] (X (x < 6)))", 1},
             {"Pr((<>[4,4] (X (x < 6))) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr(<>[4,4] (X (x < 5)))", 0},
             {"Pr(<>[2,2] (X (x <= 3)))", 1},
             {"Pr((<>[2,2] (X (x <= 3))) && ([][0,1] (<>[0,1] (true))))", 1},
             {"Pr((<>[1,1] (X (P.B && x <= 2))) && ([][0,2] (<>[0,2] (true))))", 1},
         }},
        {"committed: A on [0, 1], C and B at 1, B from 1 on",
         committed_model,
         {
             // The steps are A, C, B, B later on.
             {"Pr(X P.C)", 1},
             {"Pr(X P.B)", 0},
             {"Pr(X (X P.B))", 1},
             {"Pr(X (X P.C))", 0},
             {"Pr(X (X (X P.B)))", 1},
             {"Pr(X (X (X P.C)))", 0},
             // At 1: A (next C), C (next B), B (next B later).
             {"Pr(<>[1,1] (X P.C))", 1},
             {"Pr([][1,1] (X P.C))", 0},
             {"Pr(<>[1,1] (X P.B))", 1},
             {"Pr([][1,1] (X (P.B || P.C)))", 1},
             {"Pr(<>[1,1] (X P.A))", 0},
             {"Pr((X (X P.B)) && (<>[0,1] ([][0,1] (x >= 0))))", 1},
             {"Pr((X (X P.C)) || (<>[0,1] ([][0,1] (x < 0))))", 0},
             // x keeps running in B: from 4 the same steps as in one edge, also beside a nested
             // operator true on every run.
             {"Pr((<>[4,4] (X (x <= 5))) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr((<>[4,4] (X (x < 6))) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr((<>[4,4] (X (x < 5))) && ([][0,2] (<>[0,2] (true))))", 0},
             {"Pr((<>[1,1] (X P.C)) && ([][0,2] (<>[0,2] (true))))", 1},
             {"Pr((<>[1,1] (X P.A)) && ([][0,2] (<>[0,2] (true))))", 0},
         }},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        Session s(t.model);
        for (const AllOrNone& c : t.cases)
            expect_all_or_none(s, c);
    }
}

TEST(MitlNext, a_drawn_next_step)
{
    // The coin falls at 1: the next step is H or T, 1/2 each, and after it the run stays there.
    Session s(coin_model);
    const struct
    {
        const char* query;
        double probability;
    } cases[] = {
        {"Pr(X P.H)", 0.5},
        {"Pr(X (X P.T))", 0.5},
        {"Pr(X (P.H || P.T))", 1.0},
        {"Pr((X (X P.H)) && (X P.T))", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_TRUE(session_e2e::interval_covers(s.check(c.query), c.probability));
    }
}

}  // namespace mitl_next_e2e
