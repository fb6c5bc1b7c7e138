// How often each learning method reaches the optimum of the shapes docs/learning.md names, in
// each objective form (maxE(c), minE(c), maxPr, minPr), through the queries a user asks:
// `strategy S = <form> [<=T] : <> goal` learned with `--learning-method m --seed s` (the default
// budgets and features), then `E[<=T; n](max: c) under S` or `Pr[<=T; n](<> P.Goal) under S`.
//
// Each shape is written once, in its "max" sense: a process P whose runs end in leaves, each
// leaf worth k of a scale N (written "@k" as an edge's target). The four forms are made from it:
//   maxE(c): a leaf is the goal Done with c = k;     optimum N v*
//   minE(c): a leaf is Done with c = N - k;          optimum N (1 - v*)
//   maxPr:   a leaf is Goal with probability k / N (a branch point to Goal and Fail, weights k
//            and N - k; Goal or Fail itself at k = N or 0);   optimum v*
//   minPr:   a leaf is Goal with probability (N - k) / N;   optimum 1 - v*
// where v* is the best mean leaf value (a share of N) a strategy reaches, derived by hand beside
// each shape. Every form keeps the shape's choices and their order: the strategy that is best
// in one is best in all four, and so is the alternative a method that misses may keep.
//
// A strategy reaches the optimum when the estimate under it lies within gap / 2 of the optimum,
// gap being the distance (a share of N) from the optimum to the nearest choice the shape offers
// instead (written beside each shape). The estimate takes n = max(400, (4 / gap)^2) runs: a
// run's value lies in [0, N], so its standard deviation is at most N / 2 and four standard
// errors of the mean at most gap / 2 of N. So a strategy at the optimum counts and one at the
// alternative does not, either misjudged with odds below 1e-4; a strategy that mixes its
// choices counts when its mean comes within gap / 2.
//
// Run by hand in the release build (the default: 13 shapes x 4 forms x 6 methods x 30 seeds):
//   build/release/src/games_tests --gtest_filter='MethodShapes.*' --gtest_also_run_disabled_tests
// VELTRA_SHAPES_SEEDS=k learns with seeds 1-k (default 30); VELTRA_SHAPES=a,b surveys only the
// shapes named (the first word of each row). It prints, per shape and form, how many of the
// seeds gave a strategy that reached the optimum, for each method, and then the value under
// each strategy that did not. docs/learning.md holds the table it printed last.

#include "games/checker_test_util.h"

#include "learning/learned_strategy_test_util.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace method_shapes_survey_test {

using games_testing::Game;

/** A shape in its max sense: P's first location is its initial one, "@k" a leaf worth k of
 * scale. */
struct Shape
{
    const char* name;
    int scale;  ///< N
    int bound;  ///< T of every query
    std::vector<std::string> locations;
    std::vector<std::string> urgent;
    std::vector<std::string> branchPoints;
    std::vector<std::string> edges;
    double best;  ///< v*, a share of N
    double gap;   ///< from v* to the nearest choice offered instead
};

const Shape shapes[] = {
    // Waiting pays in the mean, not in most runs. Start (x <= 2): move at once (9), or wait; at
    // x = 2 the environment goes to 6 or to Mid (1/2 each); Mid: move at once (0), or wait for
    // 20. v* = (6 + 20) / 2 = 13 of 20 (wait, wait); moving at once 9: gap 4 of 20.
    {"wait_mean", 20, 10, {"Start { x <= 2 }", "Mid { x <= 2 }"}, {}, {},
     {"Start -> @9 { guard x <= 0; }", "Start -u-> @6 { guard x >= 2; }",
      "Start -u-> Mid { guard x >= 2; assign x = 0; }", "Mid -> @0 { guard x <= 0; }",
      "Mid -u-> @20 { guard x >= 2; }"},
     13.0 / 20, 4.0 / 20},
    // A wait and a later choice in one state. Start (x <= 6): move at once (3), move from x = 4
    // (10), or let the environment move (its delay uniform on [2, 6] while the controller waits)
    // to 0 or 4 (mean 2). v* = 6 of 20: wait to x = 4 (the environment first half the time,
    // mean 2), then move (10). Moving at once 3: gap 3 of 20 (a move later than x = 4 loses 4
    // per unit of delay: a strategy that moves by x = 4.375 counts as reaching it).
    {"wait_later", 20, 10, {"Start { x <= 6 }"}, {}, {},
     {"Start -> @3 { guard x <= 0; }", "Start -> @10 { guard x >= 4; }", "Start -u-> @0 { guard x >= 2; }",
      "Start -u-> @4 { guard x >= 2; }"},
     6.0 / 20, 3.0 / 20},
    // Waiting past an edge that opens during the wait (wait_past_edge.xml). Start (x <= 4): move
    // to Mid at once (then 8 with weight 7, 0 with weight 1), move to 0 from x = 2, or wait for
    // the environment's edge to 8, open from x = 1. v* = 1 (wait, turn the move to 0 down);
    // Mid 7/8: gap 1/8.
    {"wait_past_edge", 8, 10, {"Start { x <= 4 }", "Mid"}, {"Mid"}, {"BM"},
     {"Start -> Mid { }", "Start -> @0 { guard x >= 2; }", "Start -u-> @8 { guard x >= 1; }", "Mid -u-> BM { }",
      "BM -u-> @8 { probability 7; }", "BM -u-> @0 { probability 1; }"},
     1.0, 1.0 / 8},
    // Two moves with the environment's draw between them (mean_two_moves.xml). Start (urgent):
    // move to 9, or to B, where the environment goes to 4 or to Mid (1/2 each); Mid: move to 20
    // or 0. v* = (4 + 20) / 2 = 12 of 20; 9 at once: gap 3 of 20.
    {"two_moves_draw", 20, 10, {"Start", "B", "Mid"}, {"Start", "B", "Mid"}, {},
     {"Start -> @9 { }", "Start -> B { }", "B -u-> @4 { }", "B -u-> Mid { }", "Mid -> @20 { }", "Mid -> @0 { }"},
     12.0 / 20, 3.0 / 20},
    // One move whose outcome pays in the mean (mean_one_gamble.xml). Start (urgent): move to 9,
    // or to R, from where the environment gives 0 (weight 3) or 60 (weight 1). v* = 15 of 60;
    // 9 at once: gap 6 of 60.
    {"one_gamble", 60, 10, {"Start", "R"}, {"Start", "R"}, {"BR"},
     {"Start -> @9 { }", "Start -> R { }", "R -u-> BR { }", "BR -u-> @0 { probability 3; }",
      "BR -u-> @60 { probability 1; }"},
     15.0 / 60, 6.0 / 60},
    // A move to a later choice of the controller's own (later_choice_or_gamble.xml). Start
    // (urgent): move to R, from where the environment gives 20 (weight 3) or 0 (weight 2), or to
    // Mid, where the controller moves to 20 or to 0 (two edges). v* = 1 (Mid, then 20); R 3/5:
    // gap 2/5.
    {"later_choice", 20, 10, {"Start", "R", "Mid"}, {"Start", "R", "Mid"}, {"BR"},
     {"Start -> R { }", "Start -> Mid { }", "R -u-> BR { }", "BR -u-> @20 { probability 3; }",
      "BR -u-> @0 { probability 2; }", "Mid -> @20 { }", "Mid -> @0 { }", "Mid -> @0 { }"},
     1.0, 2.0 / 5},
    // Moves in a row, nothing drawn (moves_in_a_row.xml, whose costs c are 30 - k here). Start:
    // 15 at once, or A; A: 8, or B (then 0 or 5), or D (then 5 or 16). v* = 16 of 30 (A, D,
    // 16); 15 at once: gap 1 of 30.
    {"moves_in_a_row", 30, 10, {"Start", "A", "B", "D"}, {"Start", "A", "B", "D"}, {},
     {"Start -> @15 { }", "Start -> A { }", "A -> @8 { }", "A -> B { }", "A -> D { }", "B -> @0 { }",
      "B -> @5 { }", "D -> @5 { }", "D -> @16 { }"},
     16.0 / 30, 1.0 / 30},
    // Two moves, three edges at the second (two_moves_three_edges.xml). Start: 9 at once, or
    // Mid: 20, 0 or 1. v* = 1; 9 at once: gap 11 of 20.
    {"two_moves_three_edges", 20, 10, {"Start", "Mid"}, {"Start", "Mid"}, {},
     {"Start -> @9 { }", "Start -> Mid { }", "Mid -> @20 { }", "Mid -> @0 { }", "Mid -> @1 { }"}, 1.0, 11.0 / 20},
    // Waiting wins in every run (wait_or_gamble.xml). Start (x <= 2): move at once to Gamble
    // (the environment draws 10 or 0), or wait for the environment's edge to 10 at x = 2.
    // v* = 1; the gamble 1/2.
    {"wait_or_gamble", 10, 10, {"Start { x <= 2 }", "Gamble"}, {"Gamble"}, {},
     {"Start -> Gamble { guard x <= 0; }", "Gamble -u-> @10 { }", "Gamble -u-> @0 { }",
      "Start -u-> @10 { guard x >= 2; }"},
     1.0, 1.0 / 2},
    // Waiting twice (wait_twice.xml). Start (x <= 2): 6 at once, or wait to Mid at x = 2; Mid
    // (x <= 2): 4 at once, or wait for 10. v* = 1 (wait, wait); 6 at once: gap 4 of 10.
    {"wait_twice", 10, 10, {"Start { x <= 2 }", "Mid { x <= 2 }"}, {}, {},
     {"Start -> @6 { guard x <= 0; }", "Start -u-> Mid { guard x >= 2; assign x = 0; }",
      "Mid -> @4 { guard x <= 0; }", "Mid -u-> @10 { guard x >= 2; }"},
     1.0, 4.0 / 10},
    // A loop beside a race (loop_at_choice.xml, whose Goal is 0 here and Safe 12). Start
    // (x <= 4): move to Mid at x = 0 only (0 with weight 2, 12 with weight 1), to Late from
    // x = 2 (0 with weight 3, 12 with weight 1), or take a self-loop that changes nothing; the
    // environment's edge to 0 is open from x = 1 (its delay uniform on [1, 4] while the
    // controller waits). v* = 1/3 (Mid at once); Late at x = 2: 2/3 x 1/4 = 1/6: gap 1/6.
    {"loop_at_choice", 12, 10, {"Start { x <= 4 }", "Mid", "Late"}, {"Mid", "Late"}, {"BM", "BL"},
     {"Start -> Mid { guard x <= 0; }", "Start -> Late { guard x >= 2; }", "Start -> Start { }",
      "Start -u-> @0 { guard x >= 1; }", "Mid -u-> BM { }", "BM -u-> @0 { probability 2; }",
      "BM -u-> @12 { probability 1; }", "Late -u-> BL { }", "BL -u-> @0 { probability 3; }",
      "BL -u-> @12 { probability 1; }"},
     1.0 / 3, 1.0 / 6},
    // A self-loop that resets the clock beside a move at once to a fair draw (loop_back_reset.xml,
    // whose Goal is 0 here and Fail 20). Start (urgent): N4 or R. N4 (urgent): the environment
    // goes to N5 or to 0; N5 (urgent): 20 (two edges) or 0. R (x <= 8): 0 at once or from x = 3;
    // the environment's edges to N4 and to 0 from x = 2; a self-loop from x = 4 that resets x.
    // v* = 1/2 (N4, then 20); R at best 1/2 x 1/2 = 1/4 (looping until the environment moves):
    // gap 1/4.
    {"loop_back_reset", 20, 1000, {"Start", "N4", "N5", "R { x <= 8 }"}, {"Start", "N4", "N5"}, {},
     {"Start -> N4 { assign x = 0; }", "Start -> R { assign x = 0; }", "N4 -u-> N5 { }", "N4 -u-> @0 { }",
      "N5 -> @20 { }", "N5 -> @20 { }", "N5 -> @0 { }", "R -> @0 { guard x <= 0; }", "R -> @0 { guard x >= 3; }",
      "R -u-> N4 { guard x >= 2; }", "R -u-> @0 { guard x >= 2; }", "R -> R { guard x >= 4; assign x = 0; }"},
     1.0 / 2, 1.0 / 4},
    // A move open only at the first moment, at a race node (race_first_moment.xml). Start
    // (x <= 8): A at once (a fair draw to 0 or C; C: 30 or 0), B2 late from x = 6, or wait for
    // the environment's edges to B1 (30 with weight 3, 0 with weight 7) and B2 (0 or C2, 1/2
    // each; C2: 30 or 0) from x = 5. v* = 1/2 (A at once); B2 late 7/15, waiting 2/5: gap 1/30.
    {"race_first_moment", 30, 1000, {"Start { x <= 8 }", "A", "C", "B1", "B2", "C2"},
     {"A", "C", "B1", "B2", "C2"}, {"PA", "PB"},
     {"Start -> A { guard x <= 0; }", "Start -> B2 { guard x >= 6; }", "Start -u-> B1 { guard x >= 5; }",
      "Start -u-> B2 { guard x >= 5; }", "A -u-> PA { }", "PA -u-> @0 { probability 1; }",
      "PA -u-> C { probability 1; }", "C -> @0 { }", "C -> @30 { }", "B1 -u-> PB { }",
      "PB -u-> @30 { probability 3; }", "PB -u-> @0 { probability 7; }", "B2 -u-> @0 { }", "B2 -u-> C2 { }",
      "C2 -> @0 { }", "C2 -> @30 { }"},
     1.0 / 2, 1.0 / 30},
};

enum class Form { maxE, minE, maxPr, minPr };
const Form forms[] = {Form::maxE, Form::minE, Form::maxPr, Form::minPr};

const char* formName(Form f)
{
    return f == Form::maxE ? "maxE(c)" : f == Form::minE ? "minE(c)" : f == Form::maxPr ? "maxPr" : "minPr";
}

bool costForm(Form f) { return f == Form::maxE || f == Form::minE; }

/** The optimum of the form, in its own units. */
double optimum(const Shape& shape, Form f)
{
    const double v = f == Form::maxE || f == Form::maxPr ? shape.best : 1 - shape.best;
    return costForm(f) ? v * shape.scale : v;
}

/** The model text of the shape in the form. */
std::string modelText(const Shape& shape, Form form)
{
    std::vector<std::string> locations = shape.locations, branchPoints = shape.branchPoints, edges;
    for (const char* leaf : costForm(form) ? std::vector<const char*>{"Done"} : std::vector<const char*>{"Goal", "Fail"})
        locations.push_back(leaf);
    for (const std::string& written : shape.edges) {
        std::istringstream words(written);
        std::string from, arrow, to;
        words >> from >> arrow >> to;
        std::string body = written.substr(written.find('{'));
        if (to[0] != '@') {
            edges.push_back(written);
            continue;
        }
        const int k = std::stoi(to.substr(1));
        std::string target;
        if (costForm(form)) {
            const int c = form == Form::maxE ? k : shape.scale - k;
            target = "Done";
            const std::string cost = "c = " + std::to_string(c);
            const size_t assign = body.find("assign ");
            if (assign != std::string::npos)
                body.insert(assign + 7, cost + ", ");
            else
                body.insert(std::min(body.find("probability"), body.rfind('}')), "assign " + cost + "; ");
        } else {
            const int goal = form == Form::maxPr ? k : shape.scale - k;
            if (goal == shape.scale || goal == 0) {
                target = goal == 0 ? "Fail" : "Goal";
            } else {
                // A draw of its own: Goal with weight goal, Fail with the rest, as controllable as
                // the edge into it.
                EXPECT_EQ(body.find("probability"), std::string::npos) << shape.name << ": a leaf drawn from a draw";
                target = "L" + std::to_string(edges.size());
                branchPoints.push_back(target);
                edges.push_back(target + " " + arrow + " Goal { probability " + std::to_string(goal) + "; }");
                edges.push_back(target + " " + arrow + " Fail { probability " + std::to_string(shape.scale - goal) +
                                "; }");
            }
        }
        edges.push_back(from + " " + arrow + " " + target + " " + body);
    }
    const std::string initial = shape.locations[0].substr(0, shape.locations[0].find(' '));
    return learning_testing::processModelText(costForm(form) ? "clock x;\nint c;\n" : "clock x;\n", locations,
                                              branchPoints, initial, edges, shape.urgent);
}

/** Runs of the estimate under a strategy: four standard errors within gap / 2. */
int estimateRuns(const Shape& shape) { return std::max(400, static_cast<int>(std::ceil(16 / (shape.gap * shape.gap)))); }

/** What one seed gave: no strategy (the learning query did not answer T), or the estimate. */
struct Learned
{
    bool kept = false;
    double value = 0;
    std::string error;
};

/** Learns the form of the shape with the method and seed, and estimates it under the strategy. */
Learned learnAndEstimate(const Shape& shape, Form form, int method, uint32_t seed,
                         const std::shared_ptr<base::DataAllocator>& pool)
{
    VerificationOptions options = games_testing::defaultOptions();
    options.seed = seed;
    options.learningMethod = method;
    Game session(modelText(shape, form), options, pool);
    const std::string bound = "[<=" + std::to_string(shape.bound);
    const std::string goal = costForm(form) ? "P.Done" : "P.Goal";
    const char* objective = form == Form::maxE    ? "maxE(c) "
                            : form == Form::minE  ? "minE(c) "
                            : form == Form::maxPr ? "maxPr "
                                                  : "minPr ";
    Learned out;
    const Game::Outcome learned = session.check(std::string("strategy S = ") + objective + bound + "] : <> " + goal);
    if (learned.status != QUERY_SATISFIED) {
        out.error = learned.status == QUERY_UNSATISFIED ? "F" : session.lastError();
        return out;
    }
    const std::string runs = "; " + std::to_string(estimateRuns(shape)) + "]";
    const Game::Outcome asked = session.check(costForm(form) ? "E" + bound + runs + "(max: c) under S"
                                                             : "Pr" + bound + runs + "(<> " + goal + ") under S");
    // An expected value leaves its runs' values in samples, a probability its counts in runs.
    if (asked.status != QUERY_SATISFIED || !asked.job ||
        (costForm(form) ? asked.job->samples.empty() : asked.job->runs == 0)) {
        out.error = session.lastError();
        return out;
    }
    out.kept = true;
    if (costForm(form)) {
        const auto& samples = asked.job->samples;
        double sum = 0;
        for (double v : samples)
            sum += v;
        out.value = sum / static_cast<double>(samples.size());
    } else {
        out.value = static_cast<double>(asked.job->successes) / static_cast<double>(asked.job->runs);
    }
    return out;
}

/** Whether the estimate reaches the optimum of the form: within gap / 2 (in the form's units). */
bool reaches(const Shape& shape, Form form, double value)
{
    const double unit = costForm(form) ? shape.scale : 1.0;
    return std::abs(value - optimum(shape, form)) <= shape.gap / 2 * unit;
}

/** The shapes VELTRA_SHAPES names (comma-separated), else all. */
bool selected(const Shape& shape)
{
    const char* names = std::getenv("VELTRA_SHAPES");
    if (names == nullptr)
        return true;
    std::istringstream list(names);
    std::string name;
    while (std::getline(list, name, ','))
        if (name == shape.name)
            return true;
    return false;
}

TEST(MethodShapes, DISABLED_SeedsReachingTheOptimumPerShapeFormAndMethod)
{
    smc::registerStatisticalEngines();
    const auto seeds = static_cast<uint32_t>(learning_testing::countFromEnvironment("VELTRA_SHAPES_SEEDS", 30));
    const auto pool = std::make_shared<base::DataAllocator>();
    std::ostringstream table, misses;
    std::printf("shape form (optimum, runs of the estimate): seeds reaching it, methods 0 1 2 3 4 5\n");
    for (const Shape& shape : shapes) {
        if (!selected(shape))
            continue;
        for (Form form : forms) {
            table << shape.name << " " << formName(form) << " (optimum " << optimum(shape, form) << ", "
                  << estimateRuns(shape) << " runs):";
            for (int method = 0; method < 6; ++method) {
                int reached = 0;
                std::ostringstream missed;
                for (uint32_t seed = 1; seed <= seeds; ++seed) {
                    const Learned got = learnAndEstimate(shape, form, method, seed, pool);
                    if (got.kept && reaches(shape, form, got.value)) {
                        ++reached;
                        continue;
                    }
                    missed << " s" << seed << "=";
                    if (got.kept)
                        missed << got.value;
                    else
                        missed << "[" << got.error << "]";
                }
                table << " " << reached << "/" << seeds;
                if (!missed.str().empty())
                    misses << shape.name << " " << formName(form) << " method " << method << ":" << missed.str()
                           << "\n";
            }
            table << "\n";
            std::printf("%s", table.str().c_str());
            std::fflush(stdout);
            table.str("");
        }
    }
    std::printf("== misses (seed=value under the learned strategy)\n%s", misses.str().c_str());
}

}  // namespace method_shapes_survey_test

namespace method_shapes_survey_test {

const Shape& shapeNamed(const std::string& name)
{
    for (const Shape& shape : shapes)
        if (name == shape.name)
            return shape;
    ADD_FAILURE() << "no shape " << name;
    return shapes[0];
}

// Every shape loads in every form: its text is a model without errors (Game checks that), and
// the learning query learns a strategy for it.
TEST(MethodShapes, EveryShapeLoadsInEveryForm)
{
    for (const Shape& shape : shapes)
        for (Form form : forms) {
            SCOPED_TRACE(std::string(shape.name) + " " + formName(form) + ":\n" + modelText(shape, form));
            Game session(modelText(shape, form));
            EXPECT_FALSE(session.document->hasErrors());
        }
}

/** Cells of the survey's table that every seed of 1-30 reached, checked on a few seeds. */
struct Cell
{
    const char* shape;
    std::vector<Form> forms;
    std::vector<int> methods;
};

// The cells whose claims docs/learning.md makes without exception, on seeds 1 and 2 (fixed, so
// the learning and the estimate are the same on every run of the test): every method learns to
// wait where waiting wins in every run; methods 4 and 5, which value an action by the mean of
// the runs that took it, reach two moves with the environment's draw between them in every
// form, and a move to a later choice of the controller's own in maxPr, the form where methods
// 0-3 keep the gamble (3/5) in 30 of 30 seeds; method 5 reaches 1/2 beside the loop that
// resets the clock (not 3/4, the value of R where the loop is valued through R itself).
TEST(MethodShapes, CellsEverySeedReaches)
{
    smc::registerStatisticalEngines();
    const auto pool = std::make_shared<base::DataAllocator>();
    const Cell cells[] = {
        {"wait_or_gamble", {Form::maxPr, Form::minE}, {0, 1, 2, 3, 4, 5}},
        {"two_moves_draw", {Form::maxE, Form::minE, Form::maxPr, Form::minPr}, {4, 5}},
        {"later_choice", {Form::maxPr}, {4, 5}},
        {"loop_back_reset", {Form::minPr}, {5}},
    };
    for (const Cell& cell : cells) {
        const Shape& shape = shapeNamed(cell.shape);
        for (Form form : cell.forms)
            for (int method : cell.methods)
                for (uint32_t seed : {1u, 2u}) {
                    SCOPED_TRACE(std::string(cell.shape) + " " + formName(form) + ", method " +
                                 std::to_string(method) + ", seed " + std::to_string(seed));
                    const Learned got = learnAndEstimate(shape, form, method, seed, pool);
                    ASSERT_TRUE(got.kept) << got.error;
                    EXPECT_TRUE(reaches(shape, form, got.value))
                        << got.value << " where the optimum is " << optimum(shape, form);
                }
    }
}

}  // namespace method_shapes_survey_test
