// MITL windows met at the very edge of a stretch of time, and at one moment passed through
// several states, through the real server. Every run of these models is the same, so each
// formula holds on all runs or on none; the verdicts are derived by hand beside each model.
// An estimate over runs that all agree is [0, u] with u small (none satisfied) or [l, 1]
// with l near 1 (all satisfied).

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace mitl_slips_e2e
{

/** A server under a fixed seed with the model loaded. */
struct Session : session_e2e::Session
{
    explicit Session(const char* model) : session_e2e::Session(model, "", 20240611, "{\"res\":\"ok\"") {}
};

using Case = session_e2e::AllOrNone;

/** Each query's estimate says that the formula holds on every run, or on none. */
void expect_verdicts(Session& session, std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        session_e2e::expect_all_or_none(session, c, 0.99);
}

// One location without edges: time passes for ever, x = t.
using session_e2e::still_clock_model;

TEST(MitlSlips, WindowOpeningWhereAStretchEndsIsNotMetInsideIt)
{
    // x < 2 holds on [0, 2) only, and the window [2, 5] opens where it stops: never met.
    // The stretch of time that ends at 2 must not count as reaching into the window.
    // x <= 2 still holds at 2 itself, the window's first moment; x < 3 inside it.
    Session session(still_clock_model);
    expect_verdicts(session, {{"Pr(<>[2,5] x < 2)", false},
                              {"Pr(<>[2,5] x <= 2)", true},
                              {"Pr(<>[2,5] x < 3)", true},
                              {"Pr(x < 2 U[2,5] x > 10)", false},
                              {"Pr([][2,5] x >= 2)", true},
                              {"Pr([][2,5] x > 2)", false}});
}

// A (x <= 1) -> B at x = 1, B committed -> C at once: at time 1 the run passes A, B and C.
// P.A holds on [0, 1] (in A), P.C from the state C on, also at time 1.
// - P.A U[0,3] P.C: at time 1 the run leaves A for B, where P.A fails and P.C does not
//   hold yet; C, at the same moment, meets the right side: holds (the left side is not
//   asked at the moment the right side is met).
// - !P.A R[0,3] !P.C is its negation: fails.
// - P.A U[0,3] P.B holds (B follows A at time 1); P.A U[2,3] P.C fails (C is reached at 1,
//   before the window, and P.A no longer holds at 2).
const char* const instant_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration></declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="b"><name>B</name><committed/></location>
    <location id="c"><name>C</name></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="b"/>
      <label kind="guard">x &gt;= 1</label>
    </transition>
    <transition><source ref="b"/><target ref="c"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";

TEST(MitlSlips, UntilMetByALaterStateOfTheSameMoment)
{
    Session session(instant_model);
    expect_verdicts(session, {{"Pr(P.A U[0,3] P.C)", true},
                              {"Pr(P.A U[1,3] P.C)", true},
                              {"Pr(P.A U[0,3] P.B)", true},
                              {"Pr(P.A U[2,3] P.C)", false}});
}

TEST(MitlSlips, ReleaseBrokenByALaterStateOfTheSameMoment)
{
    // The duals of the untils above: each holds exactly when its until fails.
    Session session(instant_model);
    expect_verdicts(session, {{"Pr(!P.A R[0,3] !P.C)", false},
                              {"Pr(!P.A R[1,3] !P.C)", false},
                              {"Pr(!P.A R[0,3] !P.B)", false},
                              {"Pr(!P.A R[2,3] !P.C)", true}});
}

}  // namespace mitl_slips_e2e
