// The steps X reads, and predicates over dynamic instances solved for the moments they change,
// through the real server. Every run of each model is the same, so each right answer is 0 or 1.
//   - X p reads p where the run's next step starts: after the next transition, or at the end of
//     the next delay the run makes; a delay that never ends is made of steps of one time unit
//     from the moment it began. Where the monitor cuts a delay to read atoms or windows is no
//     step, so A && B holds exactly when A and B do, whatever their atoms.
//   - A moment within rounding of the transition that ends a delay is that transition's moment.
//   - An instance's run ends at its exit: X met in its last step reads false.
//   - A quantifier over instances whose body compares clocks holds where the body holds for some
//     (every) instance, its ||, imply, ! and != taken operand by operand in either order.

#include "instance_session.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mitl_steps_e2e
{

using session_e2e::AllOrNone;
using session_e2e::spawned_at_zero;
using session_e2e::still_instance_at_zero;
using session_e2e::expect_all_or_none;

void expect_table(const std::string& model, const std::vector<AllOrNone>& cases)
{
    session_e2e::InstanceSession s(model, "--alpha 0.1 --epsilon 0.1", 20240611);
    for (const AllOrNone& c : cases)
        expect_all_or_none(s, c);
}

TEST(MitlSteps, x_reads_the_runs_steps_whatever_the_rest_of_the_formula)
{
    // One location, no edge: x = t for ever; the steps start at 0, 1, 2, ...
    expect_table(session_e2e::still_clock_model,
                 {
                     {"Pr(X (x == 1))", 1},
                     {"Pr(X (X (x == 2)))", 1},
                     {"Pr(X (X (x > 4)))", 0},
                     {"Pr(X (x >= 4))", 0},
                     {"Pr((X (X (x > 4))) && (X (x >= 4)))", 0},
                     {"Pr((X (X (x > 4))) || (X (x >= 4)))", 0},
                     {"Pr(X (x >= 3))", 0},
                     {"Pr([][0,2] (x <= 10))", 1},
                     {"Pr((X (x >= 3)) && ([][0,2] (x <= 10)))", 0},
                     {"Pr((X (x >= 3)) || ([][0,2] (x <= 10)))", 1},
                     {"Pr((X (x == 1)) && ([][0,2] (x <= 10)))", 1},
                     {"Pr((X (x == 1)) && (X (X (x == 2))))", 1},
                     // An atom that changes at 0.5 or a window that opens at 2.5 cuts the delay
                     // there; the next step is still at 1.
                     {"Pr((X (x == 1)) && (x < 0.5 || x > 0.5))", 1},
                     {"Pr((X (x == 1)) && (<>[0,3] (x > 2.5)))", 1},
                     // Met at 3 (a step start), X reads 4; the step after is 5.
                     {"Pr(<>[3,3] (X (x == 4)))", 1},
                     {"Pr(<>[3,3] (X (X (x == 5))))", 1},
                     {"Pr(<>[3,3] (X (x < 5)))", 1},
                 });
}

/** P: A (invariant w <= 1, w runs at the rate) -> B at w >= 1 (at t = 1 / rate); B (invariant
 * x <= 4) -> C at x >= 4, resetting x (at t = 4); C for ever. x is never reset before 4. */
std::string rate_model(const std::string& rate)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, w;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="invariant">w &lt;= 1 &amp;&amp; w' == )" +
           rate + R"(</label></location>
    <location id="b"><name>B</name><label kind="invariant">x &lt;= 4</label></location>
    <location id="c"><name>C</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">w &gt;= 1</label></transition>
    <transition>
      <source ref="b"/><target ref="c"/>
      <label kind="guard">x &gt;= 4</label><label kind="assignment">x = 0</label>
    </transition>
  </template>
  <system>system P;</system>
</nta>
)";
}

TEST(MitlSteps, x_met_before_a_transition_reads_the_state_after_it)
{
    // From 3 the next step is the transition at 4: C with x = 0, whatever rounding made of the
    // moment the delay from 1 / rate ends at.
    for (const char* rate : {"0.37", "0.41", "0.53", "0.59", "0.61", "0.71", "0.79", "0.83", "0.97", "2.3"}) {
        SCOPED_TRACE(rate);
        expect_table(rate_model(rate), {
                                           {"Pr(<>[3,3] (X (x == 4)))", 0},
                                           {"Pr(<>[3,3] (X (x >= 4)))", 0},
                                           {"Pr(<>[3,3] (X (x == 0)))", 1},
                                           {"Pr(<>[3,3] (X (P.C)))", 1},
                                       });
    }
}

TEST(MitlSteps, an_instance_at_its_exit_has_no_next_step)
{
    // D(4) lives from 0 and exits at 2 (y = t).
    expect_table(spawned_at_zero(session_e2e::exits_at_two),
                 {
                     // From 1 the instance's next step would be its exit at 2: it has none.
                     {"Pr(<>[1,1] (exists (d : D) ((X (d.y >= 2)))))", 0},
                     {"Pr(<>[1,1] (exists (d : D) ((X (true)))))", 0},
                     {"Pr(<>[1,1] (forall (d : D) ((X (true)))))", 0},
                     {"Pr(<>[1,1] (forall (d : D) ((X (false)))))", 0},
                     // What the instance still waits for at its exit: an eventually not met is
                     // false, an always not broken true.
                     {"Pr(<>[1,1] (exists (d : D) ((<>[0,3] (d.y > 2)))))", 0},
                     {"Pr(<>[1,1] (exists (d : D) (([][0,3] (d.y <= 2)))))", 1},
                     // Before its last step the instance reads on; after its exit none lives.
                     {"Pr(<>[1,1] (exists (d : D) ((d.y >= 1))))", 1},
                     {"Pr(X (exists (d : D) ((X (true)))))", 0},
                     {"Pr(<>[1,1] (X (exists (d : D) ((true)))))", 0},
                 });
    // D never moves: its next step is the run's next unit step.
    expect_table(still_instance_at_zero(),
                 {
                     {"Pr(<>[1,1] (exists (d : D) ((X (true)))))", 1},
                     {"Pr(<>[1,1] (exists (d : D) ((X (t == 2)))))", 1},
                 });
}

TEST(MitlSteps, an_instance_predicate_with_clocks_holds_operand_by_operand)
{
    // D(4) lives from 0 on and never moves.
    const std::string model = still_instance_at_zero();
    std::vector<AllOrNone> cases;
    // Over the stretch [1,3] and at the single moment 1; each body in both operand orders.
    struct Body
    {
        const char* text;
        bool over13;  // holds at every moment of [1,3]
        bool at1;     // holds at 1
    };
    const Body bodies[] = {
        {"t >= 2 || true", true, true},
        {"true || t >= 2", true, true},
        {"t >= 2 || t < 2", true, true},
        {"t < 2 || t >= 2", true, true},
        {"t >= 5 || true", true, true},
        {"t >= 2 || d.v == 4", true, true},
        {"d.v == 4 || t >= 2", true, true},
        {"t >= 2 || d.v == 5", false, false},
        {"d.v == 5 || t >= 2", false, false},
        {"t >= 2 imply true", true, true},
        {"t >= 2 imply t >= 1", true, true},
        {"t >= 2 imply t >= 3", false, true},
        {"!(t >= 2) || t >= 2", true, true},
        {"t >= 2 || !(t >= 2)", true, true},
        {"!(t < 2 && t >= 2)", true, true},
        {"t != 2", false, true},
        {"t != 5", true, true},
        {"!(t == 2)", false, true},
        {"t < 2 || t > 2", false, true},
        {"t >= 1 && (t <= 3 || d.v == 5)", true, true},
        {"(t <= 3 || d.v == 5) && t >= 1", true, true},
    };
    std::vector<std::string> texts;
    for (const Body& b : bodies) {
        for (const char* q : {"exists", "forall"}) {
            const std::string body = std::string(q) + " (d : D) ((" + b.text + "))";
            texts.push_back("Pr([][1,3] (" + body + "))");
            cases.push_back({nullptr, b.over13 ? 1 : 0});
            texts.push_back("Pr(<>[1,1] (" + body + "))");
            cases.push_back({nullptr, b.at1 ? 1 : 0});
            // On the left of an until that asks it at every moment of [1, 3).
            texts.push_back("Pr(<>[1,1] ((" + body + ") U[2,2] (true)))");
            cases.push_back({nullptr, b.over13 ? 1 : 0});
        }
        // The same predicate without a quantifier (d.v as 4).
        std::string plain = b.text;
        for (size_t at; (at = plain.find("d.v")) != std::string::npos;)
            plain.replace(at, 3, "4");
        texts.push_back(std::string("Pr([][1,3] (") + plain + "))");
        cases.push_back({nullptr, b.over13 ? 1 : 0});
    }
    // Negation and disjunction around the quantifier.
    const struct
    {
        const char* text;
        int answer;
    } around[] = {
        {"Pr([][1,3] (!(exists (d : D) ((t >= 2 && t < 0)))))", 1},
        {"Pr([][1,3] (!(forall (d : D) ((t >= 2 || t < 2)))))", 0},
        {"Pr([][1,3] ((exists (d : D) ((t >= 2))) || t < 2))", 1},
        {"Pr([][1,3] (t < 2 || (exists (d : D) ((t >= 2)))))", 1},
        {"Pr([][1,3] ((exists (d : D) ((t >= 2))) || t < 1.5))", 0},
    };
    for (const auto& a : around) {
        texts.push_back(a.text);
        cases.push_back({nullptr, a.answer});
    }
    for (size_t k = 0; k < cases.size(); ++k)
        cases[k].query = texts[k].c_str();
    expect_table(model, cases);
}

}  // namespace mitl_steps_e2e
