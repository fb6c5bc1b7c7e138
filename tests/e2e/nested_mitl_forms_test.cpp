// MITL operators nested inside other temporal operators through a quantifier over dynamic
// instances or next to a next operator (X), through the real server. An operator asked at every
// moment s of a stretch of time (the left side of an until or release, or its right side over a
// window of more than one moment) has its own window [s + a, s + b] at each s:
//   - under a quantifier (or holding one) it is computed as such, instance by instance;
//   - a next operator has no single next step at a moment inside a stretch: such a formula, and a
//     nested operator under or around one, is refused with a query error at its range.
// Formulas that ask a next operator or a quantifier at single moments only keep their answers.
// Every run of each model is the same, so each right answer is 0 or 1 and is judged exactly.

#include "instance_session.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace nested_mitl_forms_e2e
{

using session_e2e::spawned_at_zero;
using session_e2e::still_instance_at_zero;
using session_e2e::still_clock_model;

/** D never moves nor exits: D(4) lives from the edge at 0 on. */
const std::string spawned_at_zero_model = still_instance_at_zero();

struct Session : session_e2e::InstanceSession
{
    explicit Session(const std::string& model)
        : InstanceSession(model, "--alpha 0.1 --epsilon 0.1", 20240611)
    {}
};

using Case = session_e2e::AllOrNone;
using session_e2e::expect_all_or_none;

const char* const next_over_a_stretch =
    "A next operator (X) cannot be judged at every moment of a stretch of time: here an until or release "
    "asks it on its left side or over a window of more than one moment";
const char* const nested_beside_next =
    "A nested until, release or quantifier under or around a next operator cannot be judged at every moment "
    "of a stretch of time: here an outer until or release asks it on its left side or over a window of more "
    "than one moment";

struct Refusal
{
    const char* query;
    const char* message;
    int begcol, endcol;  // the refused node's range: 1-based, the end one past its last character
    const char* context;
    const char* why;     // the right answer by hand, which the form cannot be trusted to give
};

/** A query error at the refused node, and the session goes on. */
void expect_refused(Session& s, const Refusal& r)
{
    SCOPED_TRACE(r.query);
    SCOPED_TRACE(r.why);
    const std::string reply = s.check(r.query);
    const std::string where = "\"begln\":1,\"begcol\":" + std::to_string(r.begcol) +
                              ",\"endln\":1,\"endcol\":" + std::to_string(r.endcol) +
                              ",\"msg\":" + session_e2e::quoted(r.message) +
                              ",\"ctx\":" + session_e2e::quoted(r.context) + "}";
    EXPECT_NE(reply.find("\"status\":\"E\""), std::string::npos) << reply;
    EXPECT_NE(reply.find(where), std::string::npos) << reply;
}

TEST(NestedMitlForms, a_quantifier_asked_over_a_stretch_is_judged_at_every_moment)
{
    Session s(spawned_at_zero_model);
    const Case cases[] = {
        // D(4) lives at every s in [1, 2], and <>[0,0] true holds at s itself.
        {"Pr([][1,2] (exists (p : D) ((<>[0,0] (true)))))", 1},
        // [][0,0] (t < 0) asks t < 0 at s itself: false for every instance at every s.
        {"Pr(<>[1,2] (exists (p : D) (([][0,0] (t < 0)))))", 0},
        // true R[0,1] false fails at every s (false is asked at s itself), so forall over the one
        // live instance fails at every s; false U[0,1] true holds at every s.
        {"Pr(<>[1,2] (forall (p : D) (((true) R[0,1] (false)))))", 0},
        {"Pr([][1,2] (forall (p : D) (((false) U[0,1] (true)))))", 1},
        // Met at the single moment 1, the quantifier's body asks its nested until at every
        // s in [2, 3]: false U[0,1] true holds at each.
        {"Pr(<>[1,1] (exists (p : D) (([][1,2] ((false) U[0,1] (true))))))", 1},
        // A quantifier on the left side at every s in [1, 2): <>[1,1] (t <= 3) holds iff
        // s + 1 <= 3, at each such s; with t <= 2 it holds only for s <= 1 and fails on (1, 2).
        {"Pr(<>[1,1] ((exists (p : D) ((<>[1,1] (t <= 3)))) U[1,1] (true)))", 1},
        {"Pr(<>[1,1] ((exists (p : D) ((<>[1,1] (t <= 2)))) U[1,1] (true)))", 0},
        // The same where only the quantifier's body changes inside the stretch: t < 3.5 fails
        // on [3.5, 4) within [2, 4); t < 4.5 holds on all of it.
        {"Pr(<>[2,2] ((exists (p : D) ((<>[0,0] (t < 3.5)))) U[2,2] (true)))", 0},
        {"Pr(<>[2,2] ((exists (p : D) ((<>[0,0] (t < 4.5)))) U[2,2] (true)))", 1},
        // A nested until that holds a quantifier: t >= 2 with an instance on [s, s + 1) for every
        // s >= 2 (s = 2 lies in [0, 3]); t in (2, 3) on [s, s + 1) for no s.
        {"Pr(<>[0,3] ((exists (p : D) ((t >= 2))) U[1,1] (true)))", 1},
        {"Pr(<>[0,3] ((exists (p : D) ((t > 2 && t < 3))) U[1,1] (true)))", 0},
        // Quantifiers with a plain body, and quantifiers met at single moments, as before.
        {"Pr([][1,2] (exists (p : D) ((p.v == 4))))", 1},
        {"Pr([][1,2] (exists (p : D) ((p.v == 5))))", 0},
        {"Pr((t >= 0) U[1,3] (exists (p : D) ((p.v == 4 && t >= 2))))", 1},
        {"Pr(<>[1,1] (exists (p : D) ((<>[0,2] (t >= 2)))))", 1},
        {"Pr(<>[1,1] (exists (p : D) (([][0,2] (t < 2)))))", 0},
        // In the initial state no instance lives: exists is false and forall true there.
        {"Pr(exists (p : D) (([][1,2] ((false) U[0,1] (true)))))", 0},
        {"Pr(forall (p : D) ((<>[1,2] ((true) R[0,1] (false)))))", 1},
        {"Pr(forall (p : D) ((X (p.v > 0))))", 1},
        // X is read after the spawning edge at 0, where D(4) lives; t = 1 within [0, 2].
        {"Pr(X (exists (p : D) ((<>[0,2] (t >= 1)))))", 1},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

/** D(4), spawned at 0, has its own clock y (0 at the spawn) and exits at y = 2 (time 2): it
 * lives on [0, 2]. */
const std::string exits_at_two_model = spawned_at_zero(R"(
  <template>
    <name>D</name>
    <parameter>const int v</parameter>
    <declaration>clock y;</declaration>
    <location id="a"><name>A</name><label kind="invariant">y &lt;= 2</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="b"/>
      <label kind="guard">y &gt;= 2</label>
      <label kind="assignment">exit()</label>
    </transition>
  </template>)");

TEST(NestedMitlForms, a_quantified_instance_is_read_only_while_it_lives)
{
    Session s(exits_at_two_model);
    const Case cases[] = {
        // At 1, D(4) lives with y = 1; it exits at 2 with y = 2 and is read no further: within
        // [1, 6] its y reaches 2 (the state before the exit) but never 3.
        {"Pr(<>[1,1] (exists (d : D) ((<>[0,5] (d.y >= 2)))))", 1},
        {"Pr(<>[1,1] (exists (d : D) ((<>[0,5] (d.y >= 3)))))", 0},
        {"Pr(<>[0,3] (exists (d : D) ((<>[0,5] (d.y >= 3)))))", 0},
        // Always over its life: y <= 2 holds on all of it, y < 2 fails at the exit.
        {"Pr(<>[1,1] (forall (d : D) (([][0,5] (d.y <= 2)))))", 1},
        {"Pr(<>[1,1] (forall (d : D) (([][0,5] (d.y < 2)))))", 0},
        // At 3 no instance lives any more.
        {"Pr(<>[3,3] (exists (d : D) ((<>[0,1] (true)))))", 0},
        {"Pr(<>[3,3] (forall (d : D) ((<>[0,1] (false)))))", 1},
    };
    for (const Case& c : cases)
        expect_all_or_none(s, c);
}

TEST(NestedMitlForms, a_next_operator_asked_over_a_stretch_is_refused_at_its_range)
{
    Session s(still_clock_model);
    const Refusal refusals[] = {
        // X true holds wherever it is read, so both are 1 by hand (they answered 0).
        {"Pr([][1,2] (X (true)))", next_over_a_stretch, 12, 22, "(X (true))", "right: 1"},
        {"Pr((X (true)) U[0,2] (x >= 1))", next_over_a_stretch, 4, 14, "(X (true))", "right: 1"},
        {"Pr([][1,2] (X (<>[0,0] (true))))", next_over_a_stretch, 12, 32, "(X (<>[0,0] (true)))", "right: 1"},
        // A nested operator that holds a next operator: X false is false and X true true
        // wherever read, so the release fails and the until holds at every s (they answered 1
        // and 0).
        {"Pr(<>[1,2] ((true) R[0,1] (X (false))))", nested_beside_next, 12, 39, "((true) R[0,1] (X (false)))",
         "right: 0"},
        {"Pr([][1,2] ((false) U[0,1] (X (true))))", nested_beside_next, 12, 39, "((false) U[0,1] (X (true)))",
         "right: 1"},
        // A nested operator under a next operator, asked over the outer window at every moment
        // after the next step, whichever moment that is (they answered the opposite).
        {"Pr(X ([][1,2] ((false) U[0,1] (true))))", nested_beside_next, 15, 38, "((false) U[0,1] (true))",
         "right: 1"},
        {"Pr(X (<>[1,2] ((true) R[0,1] (false))))", nested_beside_next, 15, 38, "((true) R[0,1] (false))",
         "right: 0"},
    };
    for (const Refusal& r : refusals)
        expect_refused(s, r);
    // Next operators read at single moments keep their answers: after the next step at some
    // u >= 0, x >= 1 comes within [u, u + 2], and x < 1 fails by u + 2.
    const Case kept[] = {
        {"Pr(X (<>[0,2] (x >= 1)))", 1},
        {"Pr(X ([][0,2] (x < 1)))", 0},
        {"Pr(<>[2,2] (X (<>[0,1] (x >= 2))))", 1},
        {"Pr(<>[2,2] (X ([][0,1] (x < 2))))", 0},
    };
    for (const Case& c : kept)
        expect_all_or_none(s, c);
}

TEST(NestedMitlForms, a_nested_operator_under_a_next_operator_and_a_quantifier_is_refused)
{
    Session s(spawned_at_zero_model);
    // X is read after the spawning edge at 0; then every s in [1, 2] has false U[0,1] true.
    const Refusal r = {"Pr(X (exists (p : D) (([][1,2] ((false) U[0,1] (true))))))", nested_beside_next, 32, 55,
                       "((false) U[0,1] (true))", "right: 1 (it answered 0)"};
    expect_refused(s, r);
}

}  // namespace nested_mitl_forms_e2e
