// Plain random runs (no strategy) through the real server stay within the invariants of their
// locations: no statistical query or simulation answers "Reached state with invalid invariant"
// where the model lets time stop at every invariant's end. The model and the answers are
// derived by hand in the comments.

#include "session_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace invariant_runs_e2e
{
using session_e2e::Session;

std::string process(const std::string& name, const std::string& id)
{
    return "<template><name>" + name + "</name><declaration>clock x;</declaration><location id=\"" + id +
           "\"><name>A</name><label kind=\"invariant\">x &lt;= 1</label></location><init ref=\"" + id +
           "\"/><transition><source ref=\"" + id + "\"/><target ref=\"" + id +
           "\"/></transition><transition><source ref=\"" + id + "\"/><target ref=\"" + id +
           "\"/><label kind=\"guard\">x == 1</label><label kind=\"assignment\">x = 0</label></transition></template>";
}

// P and Q, each with its own clock x under x <= 1, a loop open at any time (no guard, no
// update) and a loop at x == 1 that resets x. Each draw of a loop lies between now and the end
// of the invariant, so the clocks creep towards 1 in ever shorter steps, meeting 1 a hair short
// of it again and again (where the run puts them onto 1), until a loop at x == 1 resets them.
// By hand: every state of every run holds P.x <= 1 and Q.x <= 1, so `[] P.x <= 1 && Q.x <= 1`
// holds in every run (all 100 runs), and every value of a simulated P.x or Q.x is at most 1.
const std::string creeping = "<nta>" + process("P", "p") + process("Q", "q") + "<system>system P, Q;</system></nta>";

TEST(InvariantRunsE2E, clocks_creeping_to_the_end_of_their_invariants_stay_within)
{
    Session s(creeping, "");
    const std::string always = s.check("Pr[<=3; 100]([] P.x <= 1 && Q.x <= 1)");
    EXPECT_NE(always.find("\"status\":\"T\""), std::string::npos) << always;
    EXPECT_NE(always.find("(100/100 runs)"), std::string::npos) << always;

    const std::string runs = s.check("simulate[<=3; 20]{P.x, Q.x}");
    EXPECT_NE(runs.find("\"status\":\"T\""), std::string::npos) << runs;
    static const std::regex point(R"re(\{"x":([-+.0-9e]+),"y":([-+.0-9e]+)\})re");
    int points = 0;
    for (std::sregex_iterator i(runs.begin(), runs.end(), point), end; i != end; ++i) {
        ++points;
        const double y = std::stod((*i)[2]);
        EXPECT_LE(y, 1 + 1e-12) << "at time " << (*i)[1];
    }
    EXPECT_GT(points, 40);  // two series of 20 runs, each from 0 to the bound at least
}

}  // namespace invariant_runs_e2e
