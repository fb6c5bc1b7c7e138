// Handshake (binary) channels in random runs, through the real server. A run draws the
// moment of a send from the sender's own windows, as for any edge its process takes on its
// own; at that moment the send takes one enabled receiver along when there is one, and is
// taken alone when there is none. The queries that draw runs over handshake channels are the
// MITL ones and the simulator's stochastic step; `Pr[...]`, `E` and `simulate` refuse such a
// model. A broadcast send is taken alone too when nobody receives it.
//
// Models: S sends c! on A -> B (guard and invariant on clock x), R receives c? on W -> D
// (guard on clock y, no invariant: an edge that only receives needs no bound). x = y = t
// until S moves.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace handshake_runs_e2e
{
using session_e2e::interval_covers;
using session_e2e::interval_of;
using session_e2e::request;
using session_e2e::string_request;

/** The model: channel declaration, S's invariant and guard, R's guard. */
std::string model(const std::string& channel, const std::string& invariant, const std::string& send_guard,
                  const std::string& receive_guard)
{
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : c == '&' ? std::string("&amp;")
                                                                                                : std::string(1, c);
        return out;
    };
    return R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x, y; )" +
           channel + R"( c;</declaration>
  <template>
    <name>S_t</name>
    <location id="a"><name>A</name><label kind="invariant">)" +
           escaped(invariant) + R"(</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">)" +
           escaped(send_guard) + R"(</label><label kind="synchronisation">c!</label></transition>
  </template>
  <template>
    <name>R_t</name>
    <location id="w"><name>W</name></location>
    <location id="d"><name>D</name></location>
    <init ref="w"/>
    <transition><source ref="w"/><target ref="d"/><label kind="guard">)" +
           escaped(receive_guard) + R"(</label><label kind="synchronisation">c?</label></transition>
  </template>
  <system>S = S_t(); R = R_t(); system S, R;</system>
</nta>
)";
}

struct Session : session_e2e::Session
{
    explicit Session(const std::string& text) : session_e2e::Session(text, "", 90) {}
};

struct Case
{
    const char* query;
    double probability;  // derived by hand beside the case
};

/** Every case's answer is T with an interval that contains the probability; a probability
 * of 0 or 1 (every run alike) must also sit at the interval's end. */
void expect_cases(Session& s, std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = s.check(c.query);
        EXPECT_TRUE(interval_covers(reply, c.probability));
        if (c.probability == 0.0 || c.probability == 1.0) {
            const auto [lower, upper] = interval_of(reply);
            EXPECT_EQ(c.probability == 0.0 ? lower : upper, c.probability) << reply;
            EXPECT_LT(upper - lower, 0.1) << reply;
        }
    }
}

TEST(HandshakeRuns, a_send_with_no_enabled_receiver_is_taken_alone)
{
    // S sends at a moment drawn uniformly in [1, 2] (guard x >= 1, invariant x <= 2); R can
    // receive only from y >= 3. At the send R's guard is false: S moves to B alone and R stays
    // in W for good (nobody sends again), so S.B && R.W holds from that moment in every run.
    Session s(model("chan", "x <= 2", "x >= 1", "y >= 3"));
    expect_cases(s, {
                        {"Pr(<>[0,5] (S.B && R.W))", 1},
                        {"Pr(<>[0,5] (R.D))", 0},
                        // S has left A by x = 2 at the latest, and not before x = 1.
                        {"Pr([][0,5] (S.A || S.B))", 1},
                        {"Pr(<>[0,5] (S.B && x < 1))", 0},
                        {"Pr(<>[2,2] (S.B))", 1},
                    });
}

TEST(HandshakeRuns, a_receiver_enabled_at_the_send_is_taken_along)
{
    // R can receive from y >= 0 on: every send (at x in [1, 2]) takes R to D with it.
    Session s(model("chan", "x <= 2", "x >= 1", "y >= 0"));
    expect_cases(s, {
                        {"Pr(<>[0,5] (R.D))", 1},
                        {"Pr(<>[0,5] (S.B && R.W))", 0},
                        {"Pr([][0,5] ((S.A && R.W) || (S.B && R.D)))", 1},
                    });
}

TEST(HandshakeRuns, the_send_moment_is_drawn_from_the_senders_windows_alone)
{
    // S can send from x = 0 to its invariant's end 4: the moment t is uniform on [0, 4]
    // whatever R can do. R can receive only for y in [1, 2]: a send at t in [1, 2] takes R
    // along (probability 1/4); any other send goes alone and leaves R in W for good.
    {
        Session s(model("chan", "x <= 4", "true", "y >= 1 && y <= 2"));
        expect_cases(s, {
                            {"Pr(<>[0,5] (R.D))", 0.25},
                            {"Pr(<>[0,5] (S.B && R.W))", 0.75},
                            // R can only have moved at a moment in [1, 2].
                            {"Pr(<>[0,5] (R.D && y < 1))", 0},
                        });
    }
    {
        // The send happens exactly at x = 2 (guard x >= 2, invariant x <= 2), inside R's
        // window [1, 3]: R goes along in every run.
        Session s(model("chan", "x <= 2", "x >= 2", "y >= 1 && y <= 3"));
        expect_cases(s, {{"Pr(<>[0,5] (R.D))", 1}, {"Pr(<>[2,2] (S.B && R.D))", 1}});
    }
    {
        // The same send at x = 2 just before R's window [2.5, 3]: S goes alone in every run.
        Session s(model("chan", "x <= 2", "x >= 2", "y >= 2.5 && y <= 3"));
        expect_cases(s, {{"Pr(<>[0,5] (R.D))", 0}, {"Pr(<>[2,2] (S.B && R.W))", 1}});
    }
}

TEST(HandshakeRuns, probability_and_simulation_queries_refuse_handshake_channels)
{
    // Only the MITL queries draw runs over handshake channels; the others answer E.
    Session s(model("chan", "x <= 2", "x >= 1", "y >= 3"));
    for (const char* query : {"Pr[<=5](<> S.B && R.W)", "Pr[<=5](<> S.B && R.W) >= 0.5", "E[<=5; 10](max: x)",
                              "simulate [<=5; 1] {S.B}"}) {
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        EXPECT_NE(reply.find("\"status\":\"E\""), std::string::npos) << reply;
        EXPECT_NE(reply.find("All channels must be broadcast"), std::string::npos) << reply;
    }
    // The MITL query of the same model is answered (see the first test).
    EXPECT_TRUE(interval_covers(s.check("Pr(<>[0,5] (S.B && R.W))"), 1));
}

/** The "info" of an ok reply, without the closing brace and line feed. */
std::string info_of(const std::string& reply)
{
    const std::string head = "{\"res\":\"ok\",\"info\":";
    if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + 2)
        return reply;
    return reply.substr(head.size(), reply.size() - head.size() - 2);
}

TEST(HandshakeRuns, the_simulators_stochastic_step_takes_a_lonely_send_its_uniform_step_does_not)
{
    // The stochastic step (semantics 1) is one step of a random run: S's send alone, after a
    // delay in [1, 2]. The uniform step (semantics 0) draws among the transitions the
    // simulator lists, and a handshake is listed only where a receiver is enabled with the
    // sender: here none is, so there is nothing to take.
    Session s(model("chan", "x <= 2", "x >= 1", "y >= 3"));
    const std::string initial = info_of(s.client.ask(string_request("concreteGetInitial", "")));
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const std::string reply =
            s.client.ask(request("concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":1,\"horizon\":10}"));
        const std::string lonely =
            "{\"res\":\"ok\",\"info\":{\"edges\":[{\"parts\":[{\"procnum\":0,\"eid\":0,\"sel_vals\":[]}]}],\"delay\":";
        ASSERT_EQ(reply.rfind(lonely, 0), 0u) << reply;
        const double delay = std::stod(reply.substr(lonely.size()));
        EXPECT_GE(delay, 1.0);
        EXPECT_LE(delay, 2.0);
    }
    const std::string uniform =
        s.client.ask(request("concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":0,\"horizon\":10}"));
    EXPECT_EQ(uniform.rfind("{\"res\":\"error\"", 0), 0u) << uniform;
    EXPECT_NE(uniform.find("no outgoing transitions"), std::string::npos) << uniform;
}

TEST(HandshakeRuns, a_broadcast_send_with_no_receiver_is_taken_alone)
{
    // The first model with a broadcast channel: the send goes alone at x in [1, 2], as with a
    // handshake, and every random-run query takes the model.
    Session s(model("broadcast chan", "x <= 2", "x >= 1", "y >= 3"));
    expect_cases(s, {
                        {"Pr(<>[0,5] (S.B && R.W))", 1},
                        {"Pr[<=5](<> S.B && R.W)", 1},
                        {"Pr[<=5](<> R.D)", 0},
                    });
    const std::string plots = s.check("simulate [<=5; 2] {S.B}");
    EXPECT_NE(plots.find("\"status\":\"T\""), std::string::npos) << plots;
}

TEST(HandshakeRuns, a_broadcast_send_takes_the_receiver_enabled_at_its_moment)
{
    // As in the window case above: the send at t uniform on [0, 4] takes R along for t in
    // [1, 2] (probability 1/4), here on a broadcast channel, so `Pr[...]` answers it too.
    Session s(model("broadcast chan", "x <= 4", "true", "y >= 1 && y <= 2"));
    expect_cases(s, {{"Pr[<=5](<> R.D)", 0.25}, {"Pr(<>[0,5] (R.D))", 0.25}, {"Pr[<=5](<> S.B && R.W)", 0.75}});
}

}  // namespace handshake_runs_e2e
