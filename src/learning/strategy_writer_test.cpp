// The strategy document that print writes: the frame (numbered actions,
// variable and location names) and the per-state regressor members of every
// learned strategy type, as whole documents written out by hand; then the
// faults of the document's text: escaping, exact numbers, quoted non-finite
// numbers, the caller's stream format, and the numbers of unlisted actions.
// Every document is also parsed as JSON, an independent check of its syntax.

#include "learning/learned_strategy_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace learning_testing;

constexpr double writerInf = std::numeric_limits<double>::infinity();
constexpr double writer_not_a_number = std::numeric_limits<double>::quiet_NaN();
using QTree = vostrel::QLearning<vostrel::RefinementTree>;
using QTable = vostrel::QLearning<vostrel::SimpleRegressor>;

// P's edges, in order: A->B (listed: 0), A-u->C (not controllable), A->C receiving on c
// (not listed), B->A sending on c (listed: 1). Q's one edge is listed: 2. Waiting is 3.
const char* const writer_model_text =
    "clock x;\nint i;\nint j;\nchan c;\n"
    "process P() {\n state A { x <= 5 }, B, C;\n init A;\n"
    " trans A -> B { guard i >= 0; }, A -u-> C { }, A -> C { sync c?; },"
    " B -> A { guard i >= 1; sync c!; assign i = 0; };\n}\n"
    "process Q() {\n state Q0, Q1;\n init Q0;\n trans Q0 -> Q1 { };\n}\n"
    "system P, Q;\n";

std::string tabs(int n) { return std::string(static_cast<size_t>(n), '\t'); }

/** The document of the model around the given "statevars", "pointvars" and "regressors"
 * contents. The edge texts are those the edges print of themselves (a missing guard or update
 * prints as 1, an assignment as :=). */
std::string document(const std::string& statevars, const std::string& pointvars, const std::string& regressors)
{
    return "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{"
           "\n\t\t\"0\":\"P.A->P.B { i >= 0, tau, 1 }\","
           "\n\t\t\"1\":\"P.B->P.A { i >= 1, c!, i := 0 }\","
           "\n\t\t\"2\":\"Q.Q0->Q.Q1 { 1, tau, 1 }\","
           "\n\t\t\"3\":\"WAIT\""
           "\n\t},\"statevars\":[" +
           statevars + "\n\t],\"pointvars\":[" + pointvars +
           "\n\t],\"locationnames\":{"
           "\n\t\t\"P.location\":{\n\t\t\t\"0\":\"A\",\n\t\t\t\"1\":\"B\",\n\t\t\t\"2\":\"C\"\n\t\t},"
           "\n\t\t\"Q.location\":{\n\t\t\t\"0\":\"Q0\",\n\t\t\t\"1\":\"Q1\"\n\t\t}"
           "\n\t},\"regressors\":{" +
           regressors + "\n\t}\n}";
}

const std::string statevar_i = "\n\t\t\"i\"";
const std::string pointvar_j = "\n\t\t\"j\"";

/** One per-state member: the key, the header and the regressor text. */
std::string member(const std::string& key, const std::string& header, const std::string& regressor, bool first)
{
    return std::string(first ? "" : ",") + "\n\t\t\"(" + key + ")\":\n\t\t\t" + header + regressor + "\n\t\t\t}";
}

std::string cloudHeader(const std::string& representation)
{
    return "{\"type\":\"point->act->val\",\"representation\":\"" + representation +
           "\",\"minimize\":0,\"regressor\":\n";
}

std::string libraryHeader(int minimize)
{
    return "{\"type\":\"act->point->val\",\"representation\":\"simpletree\",\"minimize\":" + std::to_string(minimize) +
           ",\"regressor\":\n";
}

const std::string no_printing = "\t\t\t\t{\"error\":\"Strategy does not support printing\"}";

class StrategyWriterTest : public ModelFixture
{
protected:
    void SetUp() override
    {
        load(writer_model_text);
        toB = edge("P", "A", "B");
        toC = edge("P", "A", "C");  // the uncontrollable one comes first
        back = edge("P", "B", "A");
    }

    static std::string printed(const AbstractLearningStrategy& strategy)
    {
        std::ostringstream out;
        strategy.print(out);
        return out.str();
    }

    /** The document parsed as JSON; a parse error fails the test. */
    static nlohmann::json parsed(const std::string& text)
    {
        try {
            return nlohmann::json::parse(text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not JSON: " << e.what() << "\n" << text;
            return {};
        }
    }

    template <class T>
    static LearningStrategy<T>& as(AbstractLearningStrategy& s)
    {
        return dynamic_cast<LearningStrategy<T>&>(s);
    }

    Edge* toB = nullptr;
    Edge* toC = nullptr;
    Edge* back = nullptr;
};

// ---- the frame ----------------------------------------------------------------------------

TEST_F(StrategyWriterTest, AStrategyThatLearnedNothingWritesTheFrameWithAnEmptyRegressorsObject)
{
    auto s = make(3, false, {"i"}, {"j"});
    const std::string text = printed(*s);
    EXPECT_EQ(text, document(statevar_i, pointvar_j, ""));
    parsed(text);
}

// The goal of the learning that made the strategy is written before the regressors, as the
// query wrote it (escaped), so that the strategy read back lets go of a run there; a strategy
// without a goal writes none, the document of earlier versions.
TEST_F(StrategyWriterTest, TheGoalOfTheLearningIsWrittenBeforeTheRegressors)
{
    auto s = make(3, false, {"i"}, {"j"});
    s->learningGoalText = "P.B && x > \"1\"";
    const std::string text = printed(*s);
    std::string expected = document(statevar_i, pointvar_j, "");
    expected.insert(expected.find("\"regressors\""), "\"goal\":\"P.B && x > \\\"1\\\"\",");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(parsed(text)["goal"], "P.B && x > \"1\"");
    // Runs that keep away from the goal (minPr) say so after it: a strategy read back decides
    // as they do where a wait can only end the run. A strategy that seeks its goal writes nothing.
    s->avoidsGoal = true;
    std::string avoiding = document(statevar_i, pointvar_j, "");
    avoiding.insert(avoiding.find("\"regressors\""), "\"goal\":\"P.B && x > \\\"1\\\"\",\"avoidsGoal\":true,");
    EXPECT_EQ(printed(*s), avoiding);
    s->learningGoalText.clear();
    EXPECT_EQ(printed(*s).find("\"goal\""), std::string::npos);
}

TEST_F(StrategyWriterTest, WithoutStateVariablesTheListIsEmptyAndEveryKeyIsOne)
{
    auto s = make(3, false, {}, {});
    // Every state has the key {1} (the constant the strategy puts in place of no variables).
    as<NaiveCloud>(*s).regressor(keyOf({1})).weights = {{0, 2}};
    const std::string text = printed(*s);
    EXPECT_EQ(text, document("", "",
                             member("1", cloudHeader("simpletree"), "\t\t\t\t{\n\t\t\t\t\t\"3\":2\n\t\t\t\t}", true)));
    parsed(text);
}

TEST_F(StrategyWriterTest, AModelWithoutListedEdgesNumbersOnlyWaitingAsZero)
{
    // One uncontrollable edge and one controllable receiving edge: neither is listed.
    load("chan c;\nprocess R() {\n state S;\n init S;\n trans S -u-> S { }, S -> S { sync c?; };\n}\n"
         "process T() {\n state U;\n init U;\n trans U -u-> U { sync c!; };\n}\nsystem R, T;\n");
    auto s = make(3, false, {}, {});
    const std::string text = printed(*s);
    EXPECT_EQ(text, "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{"
                    "\n\t\t\"0\":\"WAIT\""
                    "\n\t},\"statevars\":[\n\t],\"pointvars\":[\n\t],\"locationnames\":{"
                    "\n\t\t\"R.location\":{\n\t\t\t\"0\":\"S\"\n\t\t},"
                    "\n\t\t\"T.location\":{\n\t\t\t\"0\":\"U\"\n\t\t}"
                    "\n\t},\"regressors\":{\n\t}\n}");
    parsed(text);
}

// ---- golden documents per regressor type ----------------------------------------------------

TEST_F(StrategyWriterTest, EveryRegressorTypeWritesItsMembersInActionNumberOrder)
{
    struct Case
    {
        const char* name;
        int method;
        bool minimise;
        bool withPoint;
        std::function<void(AbstractLearningStrategy&)> learn;  ///< puts learned content in
        std::string regressors;                                ///< the expected "regressors" content
    };
    const double point[] = {1};
    const std::vector<Case> cases = {
        {"naive (minimize stays 0 when minimising)", 3, true, false,
         [&](AbstractLearningStrategy& s) {
             // Entered out of order: the document lists (-1) before (2), and B (0) before
             // waiting (3).
             as<NaiveCloud>(s).regressor(keyOf({2})).weights = {{0, 2}, {edgeKey(toB), 1.5}};
             as<NaiveCloud>(s).regressor(keyOf({-1}));  // no weights: an empty object on two lines
         },
         member("-1", cloudHeader("simpletree"), tabs(4) + "{\n" + tabs(4) + "}", true) +
             member("2", cloudHeader("simpletree"),
                    tabs(4) + "{\n" + tabs(5) + "\"0\":1.5,\n" + tabs(5) + "\"3\":2\n" + tabs(4) + "}", false)},
        {"split", 1, false, true,
         [&](AbstractLearningStrategy& s) {
             // j < 2.5 ? {wait 1} : (j < 4 ? {} : {B 3})
             SplitCloud& root = as<SplitCloud>(s).regressor(keyOf({0}));
             root.var = 0;
             root.bound = 2.5;
             root.low = std::make_unique<SplitCloud>();
             root.low->weights = {{0, 1}};
             root.high = std::make_unique<SplitCloud>();
             root.high->var = 0;
             root.high->bound = 4;
             root.high->low = std::make_unique<SplitCloud>();
             root.high->high = std::make_unique<SplitCloud>();
             root.high->high->weights = {{edgeKey(toB), 3}};
         },
         member("0", cloudHeader("simpletree"),
                tabs(4) + "{\"var\":0,\"bound\":2.5,\n" +                               //
                    tabs(5) + "\"low\":\n" +                                             //
                    tabs(6) + "{\n" + tabs(7) + "\"3\":1\n" + tabs(6) + "}\n" +          //
                    tabs(5) + ",\"high\":\n" +                                           //
                    tabs(6) + "{\"var\":0,\"bound\":4,\n" +                              //
                    tabs(7) + "\"low\":\n" +                                             //
                    tabs(8) + "{\n" + tabs(8) + "}\n" +                                  //
                    tabs(7) + ",\"high\":\n" +                                           //
                    tabs(8) + "{\n" + tabs(9) + "\"0\":3\n" + tabs(8) + "}\n" +          //
                    tabs(6) + "}\n" +                                                    //
                    tabs(4) + "}",
                true)},
        {"covariance: one error object per state", 0, true, true,
         [&](AbstractLearningStrategy& s) {
             s.at(keyOf({1}));
             s.at(keyOf({0}));
         },
         member("0", cloudHeader("covariance"), no_printing, true) +
             member("1", cloudHeader("covariance"), no_printing, false)},
        {"logistic", 2, false, true, [&](AbstractLearningStrategy& s) { s.at(keyOf({0})); },
         member("0", cloudHeader("logistic"), no_printing, true)},
        {"Q-table (the minimise flag is written)", 4, true, false,
         [&](AbstractLearningStrategy& s) {
             auto& table = as<QTable>(s).regressor(keyOf({0}));
             table.findOrInsert(edgeKey(toB)).value.mean = -1;
             table.findOrInsert(0).value.mean = 2.5;
         },
         // By action number, not by the stored key (waiting, key 0, is stored first).
         member("0", libraryHeader(1),
                tabs(4) + "{\n" + tabs(5) + "\"0\":{\"mean\":-1,\"count\":0,\"spread\":0},\n" + tabs(5) +
                    "\"3\":{\"mean\":2.5,\"count\":0,\"spread\":0}\n" + tabs(4) + "}",
                true)},
        {"Q-tree", 4, false, true,
         [&](AbstractLearningStrategy& s) {
             // One update: the leaf's mean is the target, one update, no spread.
             as<QTree>(s).regressor(keyOf({0})).update(edgeKey(back), point, 1, 7, 0, vostrel::propts_t{});
         },
         member("0", libraryHeader(0),
                tabs(4) + "{\n" + tabs(5) + "\"1\":{\"mean\":7,\"count\":1,\"spread\":0}\n" + tabs(4) + "}", true)},
        {"M-learning with a point", 5, true, true,
         [&](AbstractLearningStrategy& s) {
             // One sample of B with reward 4 at the end of the run (successor 0 adds
             // nothing): value 4, one sample, no spread, reward 4.
             auto& m = as<vostrel::MLearning>(s);
             m.regressor(keyOf({0})).addSample(1, point, point, nullptr, 0, edgeKey(toB), 0, 4, m.regressors, true,
                                               0, vostrel::propts_t{});
         },
         member("0", libraryHeader(1),
                tabs(4) + "{\n" + tabs(5) + "\"0\":{\"mean\":4,\"count\":1,\"spread\":0,\"reward\":4}\n" +
                    tabs(4) + "}",
                true)},
        {"M-learning without a point", 5, false, false,
         [&](AbstractLearningStrategy& s) {
             // Waiting, reward -2 at the end of the run.
             auto& m = as<vostrel::SimpleMLearning>(s);
             m.regressor(keyOf({0})).addSample(0, nullptr, nullptr, nullptr, 0, 0, 0, -2, m.regressors, false, 0,
                                               vostrel::propts_t{});
         },
         member("0", libraryHeader(0),
                tabs(4) + "{\n" + tabs(5) + "\"3\":{\"mean\":-2,\"count\":1,\"spread\":0,\"reward\":-2}\n" +
                    tabs(4) + "}",
                true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make(c.method, c.minimise, {"i"},
                      c.withPoint ? std::vector<std::string>{"j"} : std::vector<std::string>{});
        ASSERT_TRUE(s);
        c.learn(*s);
        const std::string text = printed(*s);
        EXPECT_EQ(text, document(statevar_i, c.withPoint ? pointvar_j : "", c.regressors));
        parsed(text);
    }
}

// ---- the mended faults ----------------------------------------------------------------------

TEST_F(StrategyWriterTest, NamesAreEscapedSoThatTheDocumentReadsBackToThem)
{
    auto s = make(3, false, {}, {});
    const std::string name = "say \"hi\"\\\t\n\x01";
    s->setStateVariables({variable("i")}, {name});
    s->setPointVariables({variable("j")}, {"j"});
    const std::string text = printed(*s);
    EXPECT_NE(text.find("\"statevars\":[\n\t\t\"say \\\"hi\\\"\\\\\\t\\n\\u0001\"\n\t]"), std::string::npos) << text;
    EXPECT_EQ(parsed(text)["statevars"][0], name);
}

TEST_F(StrategyWriterTest, NumbersReadBackExactly)
{
    auto s = make(3, false, {"i"}, {});
    // Six significant digits would write the key as 1.23457e+06 and the weight as 0.333333.
    as<NaiveCloud>(*s).regressor(keyOf({1234567})).weights = {{0, 1.0 / 3}};
    const std::string text = printed(*s);
    EXPECT_NE(text.find("\"(1234567)\""), std::string::npos) << text;
    const double weight = parsed(text)["regressors"]["(1234567)"]["regressor"]["3"];
    EXPECT_EQ(weight, 1.0 / 3);
}

TEST_F(StrategyWriterTest, NonFiniteNumbersAreQuoted)
{
    auto s = make(4, false, {"i"}, {});
    auto& table = as<QTable>(*s).regressor(keyOf({0}));
    table.findOrInsert(0).value.mean = writerInf;
    table.findOrInsert(edgeKey(toB)).value.mean = -writerInf;
    table.findOrInsert(edgeKey(back)).value.mean = writer_not_a_number;
    const std::string text = printed(*s);
    const nlohmann::json values = parsed(text)["regressors"]["(0)"]["regressor"];
    EXPECT_EQ(values["3"]["mean"], "inf");
    EXPECT_EQ(values["0"]["mean"], "-inf");
    EXPECT_EQ(values["1"]["mean"], "nan");

    auto n = make(3, false, {"i"}, {});
    as<NaiveCloud>(*n).regressor(keyOf({0})).weights = {{0, writerInf}};
    EXPECT_EQ(parsed(printed(*n))["regressors"]["(0)"]["regressor"]["3"], "inf");
}

/** Groups digits by three with ',' (a locale a program may have set on its stream). */
struct Grouping : std::numpunct<char>
{
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(StrategyWriterTest, TheCallersStreamFormatIsUsedForNothingAndRestored)
{
    auto s = make(4, false, {"i"}, {});
    as<QTable>(*s).regressor(keyOf({1234567})).findOrInsert(0).value.mean = 1234567;
    std::ostringstream out;
    out.imbue(std::locale(out.getloc(), new Grouping));
    out << std::fixed << std::setprecision(2) << std::showpos << std::hex;
    const auto flags = out.flags();
    s->print(out);
    // The document's numbers: decimal, no sign, no grouping, no fixed decimals.
    EXPECT_NE(out.str().find("\n\t\t\"3\":\"WAIT\""), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"(1234567)\""), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"3\":{\"mean\":1234567,\"count\":0,\"spread\":0}\n"), std::string::npos) << out.str();
    // The caller's format is back, and so is its locale.
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.precision(), 2);
    std::ostringstream after;
    after.copyfmt(out);
    after << 1.5 << ' ' << 1234.5;
    EXPECT_EQ(after.str(), "+1.50 +1,234.50");
}

TEST_F(StrategyWriterTest, AnUnlistedActionGetsAFreshNumberAfterWaiting)
{
    // The uncontrollable edge stands for an action the numbering does not list (as an edge of
    // a process created at run time would): it gets 4, after waiting's 3, and keeps it in
    // every state; no listed action's number is given to it.
    const uint64_t unlisted = edgeKey(toC);
    const double point[] = {1};

    auto naive = make(3, false, {"i"}, {});
    as<NaiveCloud>(*naive).regressor(keyOf({0})).weights = {{0, 1}};
    as<NaiveCloud>(*naive).regressor(keyOf({0})).weights.push_back({unlisted, 2});
    as<NaiveCloud>(*naive).regressor(keyOf({1})).weights = {{unlisted, 5}};

    auto tree = make(4, false, {"i"}, {"j"});
    as<QTree>(*tree).regressor(keyOf({0})).update(unlisted, point, 1, 2, 0, vostrel::propts_t{});
    as<QTree>(*tree).regressor(keyOf({1})).update(unlisted, point, 1, 5, 0, vostrel::propts_t{});
    as<QTree>(*tree).regressor(keyOf({1})).update(edgeKey(toB), point, 1, 6, 0, vostrel::propts_t{});

    auto model = make(5, false, {"i"}, {"j"});
    auto& m = as<vostrel::MLearning>(*model);
    m.regressor(keyOf({0})).addSample(1, point, point, nullptr, 0, unlisted, 0, 2, m.regressors, false, 0,
                                      vostrel::propts_t{});
    m.regressor(keyOf({1})).addSample(1, point, point, nullptr, 0, unlisted, 0, 5, m.regressors, false, 0,
                                      vostrel::propts_t{});

    for (auto* s : {naive.get(), tree.get(), model.get()}) {
        const nlohmann::json regressors = parsed(printed(*s))["regressors"];
        SCOPED_TRACE(regressors.dump());
        // State 0 holds the unlisted action's value 2, state 1 its value 5, both under 4.
        const nlohmann::json zero = regressors["(0)"]["regressor"];
        const nlohmann::json one = regressors["(1)"]["regressor"];
        ASSERT_TRUE(zero.contains("4"));
        ASSERT_TRUE(one.contains("4"));
        EXPECT_FALSE(zero.contains("0"));
        // A weight or table value is a number; the library learners write an object.
        const auto valueOf = [](const nlohmann::json& v) {
            return v.is_number() ? v.get<double>() : v["mean"].get<double>();
        };
        EXPECT_EQ(valueOf(zero["4"]), 2);
        EXPECT_EQ(valueOf(one["4"]), 5);
    }
}

}  // namespace
