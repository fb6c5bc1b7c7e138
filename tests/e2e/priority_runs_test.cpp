// Queries answered from random runs on a model with process priorities, through the real server.
// Random runs pick among the enabled edges without regard to priorities, so every such query
// (probabilities, values, simulations, MITL formulas, the learning of strategies) is refused with
// "Priorities are not supported" rather than answered from runs the model does not allow; the
// symbolic queries, which obey priorities, are answered.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace priority_runs_e2e
{

/** A and B run P: Idle (invariant x <= 1) -> Done at x >= 1; B has priority over A, so A moves
 * only once B is Done. Any run that ignored the priority would reach A.Done && B.Idle with
 * probability 1/2. */
const char* const ordered_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="i"><name>Idle</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="d"><name>Done</name></location>
    <init ref="i"/>
    <transition><source ref="i"/><target ref="d"/><label kind="guard">x &gt;= 1</label></transition>
  </template>
  <system>A = P(); B = P(); system A &lt; B;</system>
</nta>
)";

constexpr const char* priorities_refused = "Priorities are not supported";

TEST(PriorityRuns, every_query_of_random_runs_is_refused)
{
    session_e2e::Session s(ordered_model, "--alpha 0.1 --epsilon 0.1");
    // The symbolic search obeys the priority: B moves first.
    EXPECT_NE(s.check("E<> A.Done && B.Idle").find("\"status\":\"F\""), std::string::npos);
    EXPECT_NE(s.check("E<> B.Done && A.Idle").find("\"status\":\"T\""), std::string::npos);
    const char* const refused[] = {
        "Pr[<=2](<> A.Done && B.Idle)",
        "E[<=2; 10](max: A.x)",
        "simulate [<=2; 1] {A.x}",
        "Pr(<>[0,2] (A.Done && B.Idle))",
        "Pr(X A.Done)",
        "Pr((A.Idle) U[0,2] (B.Done))",
        "strategy S = maxPr [<=2] : <> A.Done && B.Idle",
        "strategy S = minE(A.x) [<=2] : <> A.Done",
        "strategy S = control[<=2]: A<> A.Done",
    };
    for (const char* query : refused) {
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        EXPECT_NE(reply.find("\"status\":\"E\""), std::string::npos) << reply;
        EXPECT_NE(reply.find(priorities_refused), std::string::npos) << reply;
    }
}

}  // namespace priority_runs_e2e
