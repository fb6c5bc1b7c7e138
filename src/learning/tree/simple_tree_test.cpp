// The strategy-tree library: documents written by hand in each regressor form,
// the values they give, the documents it refuses, and printing back.

#include "learning/tree/simple_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using pavlen::ParseError;
using pavlen::SimpleTree;

namespace {

const double inf = std::numeric_limits<double>::infinity();

/** A document in the writer's frame around the given "regressors" content: actions 0 (an
 * edge) and 1 (waiting), one state variable s, one point variable x. */
std::string document(const std::string& regressors, const std::string& actions = "")
{
    std::string list = actions.empty() ? "\n\t\t\"0\":\"P.A->P.B { 1, tau, 1 }\",\n\t\t\"1\":\"WAIT\"" : actions;
    return "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{" + list +
           "\n\t},\"statevars\":[\n\t\t\"s\"\n\t],\"pointvars\":[\n\t\t\"x\"\n\t],\"locationnames\":{"
           "\n\t\t\"P.location\":{\n\t\t\t\"0\":\"A\",\n\t\t\t\"1\":\"B\"\n\t\t}\n\t},\"regressors\":{" +
           regressors + "\n\t}\n}";
}

SimpleTree parse(const std::string& text, bool requireWait = false, bool uniformMinimize = false,
                 double tolerance = 0)
{
    std::istringstream in(text);
    return SimpleTree::parse(in, requireWait, uniformMinimize, tolerance);
}

std::string printed(const SimpleTree& tree, const std::string& indent = "")
{
    std::ostringstream out;
    tree.print_c(out, indent);
    return out.str();
}

/** A per-state member in the writer's layout. */
std::string member(const std::string& key, const std::string& type, const std::string& representation,
                   const std::string& minimize, const std::string& regressor)
{
    return "\n\t\t\"" + key + "\":\n\t\t\t{\"type\":\"" + type + "\",\"representation\":\"" + representation +
           "\",\"minimize\":" + minimize + ",\"regressor\":\n" + regressor + "\n\t\t\t}";
}

// Regressors of every form, in the writer's layout at indentation 4.
const std::string leaf = "\t\t\t\t{\n\t\t\t\t\t\"1\":3,\n\t\t\t\t\t\"0\":5\n\t\t\t\t}";
const std::string split =
    "\t\t\t\t{\"var\":0,\"bound\":2.5,\n"
    "\t\t\t\t\t\"low\":\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"0\":1\n\t\t\t\t\t\t}\n"
    "\t\t\t\t\t,\"high\":\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"0\":9,\n\t\t\t\t\t\t\t\"1\":4\n\t\t\t\t\t\t}\n"
    "\t\t\t\t}";
const std::string emptyLeaf = "\t\t\t\t{\n\t\t\t\t}";
const std::string inlineMap = "\t\t\t\t{\n\t\t\t\t\"0\" : 2.5,\n\t\t\t\t\"1\" : \"inf\"\n\t\t\t\t}";
const std::string recordMap =
    "\t\t\t\t{\n\t\t\t\t\t\"1\":{\"var\":0,\"bound\":5,\"low\":{\"mean\":1,\"count\":3,\"spread\":0},"
    "\"high\":{\"mean\":\"nan\",\"count\":0,\"spread\":0}},"
    "\n\t\t\t\t\t\"0\":{\"mean\":4,\"count\":2,\"spread\":1,\"reward\":-0.5}\n\t\t\t\t}";
const std::string errorRegressor = "\t\t\t\t{\"error\":\"Strategy does not support printing\"}";

}  // namespace

TEST(SimpleTreeTest, ReadsActionsVariablesAndFlag)
{
    SimpleTree tree = parse(document(member("(0)", "act->point->val", "simpletree", "1", inlineMap)));
    EXPECT_EQ(tree.actions(), (std::vector<std::string>{"P.A->P.B { 1, tau, 1 }", "WAIT"}));
    EXPECT_EQ(tree.stateVariables(), std::vector<std::string>{"s"});
    EXPECT_EQ(tree.pointVariables(), std::vector<std::string>{"x"});
    EXPECT_TRUE(tree.minimize);
    EXPECT_FALSE(parse(document(member("(0)", "act->point->val", "simpletree", "0", inlineMap))).minimize);
    EXPECT_FALSE(parse(document("")).minimize);  // no members: maximise

    // Numbers out of order and with a gap: the name list is indexed by number.
    SimpleTree gaps = parse(document("", "\"3\":\"WAIT\",\"0\":\"e\""));
    EXPECT_EQ(gaps.actions(), (std::vector<std::string>{"e", "", "", "WAIT"}));
}

TEST(SimpleTreeTest, ValuesOfEveryRegressorForm)
{
    const uint32_t unknown = 0xFFFFFFFFu;  // what an edge without a name is asked with
    std::string regressors = member("(0)", "point->act->val", "simpletree", "0", leaf) + "," +
                             member("(1)", "point->act->val", "simpletree", "0", split) + "," +
                             member("(2)", "act->point->val", "simpletree", "0", inlineMap) + "," +
                             member("(3)", "act->point->val", "simpletree", "0", recordMap) + "," +
                             member("(4)", "point->act->val", "covariance", "0", errorRegressor) + "," +
                             member("(5)", "point->act->val", "simpletree", "0", emptyLeaf);
    SimpleTree tree = parse(document(regressors));
    struct Case
    {
        double state, x;
        uint32_t action;
        double expected;  // NaN: no value
    };
    const double none = std::nan("");
    const Case cases[] = {
        {0, 0, 0, 5}, {0, 0, 1, 3}, {0, 0, 2, none}, {0, 0, unknown, none},  // leaf: weights by number
        {1, 1, 0, 1}, {1, 1, 1, none},   // x = 1 < 2.5: the low leaf has no action 1
        {1, 2.5, 0, 9}, {1, 3, 1, 4},    // x = 2.5 is not below the bound: high
        {2, 0, 0, 2.5}, {2, 0, 1, inf}, {2, 0, unknown, none},  // in-line map, quoted "inf"
        {3, 0, 0, 4}, {3, 3, 1, 1}, {3, 6, 1, none},  // records: the mean; "nan" is no value
        {4, 0, 0, none}, {4, 0, 1, none},  // an error regressor values nothing
        {5, 0, 0, none},                   // an empty leaf
        {6, 0, 0, none},                   // a state the document does not hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << c.state << " x " << c.x << " action " << c.action);
        double value = tree.value({c.state}, {c.x}, c.action);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(value)) << value;
        else
            EXPECT_EQ(value, c.expected);
    }
    // A split on a point variable the caller does not pass gives no value; neither does a
    // key of another length.
    EXPECT_TRUE(std::isnan(tree.value({1}, {}, 0)));
    EXPECT_TRUE(std::isnan(tree.value({0, 0}, {0}, 0)));
}

TEST(SimpleTreeTest, StateKeys)
{
    // Keys of several values; -0 and 0 are one key; a strategy without state variables keys
    // every member by the constant 1.
    std::string regressors = member("(1,2.5)", "act->point->val", "simpletree", "0", inlineMap) + "," +
                             member("(-0,1e+06)", "act->point->val", "simpletree", "0", inlineMap) + "," +
                             member("(1)", "point->act->val", "simpletree", "0", leaf);
    SimpleTree tree = parse(document(regressors));
    EXPECT_EQ(tree.value({1, 2.5}, {}, 0), 2.5);
    EXPECT_EQ(tree.value({0, 1000000}, {}, 0), 2.5);
    EXPECT_TRUE(std::isnan(tree.value({1, 2.4}, {}, 0)));
    EXPECT_EQ(tree.value({1}, {}, 0), 5);

    // With a tolerance a state takes the first key within it.
    SimpleTree near = parse(document(regressors), false, false, 0.2);
    EXPECT_EQ(near.value({1, 2.4}, {}, 0), 2.5);
    EXPECT_TRUE(std::isnan(near.value({1, 2.8}, {}, 0)));
}

TEST(SimpleTreeTest, MembersThatDisagreeOnMinimizeAreTurnedToTheTreesDirection)
{
    // The first member minimises: the tree does. The second maximises its values 2.5 and inf:
    // a minimising reader must see them as -2.5 and -inf.
    std::string regressors = member("(0)", "point->act->val", "simpletree", "1", leaf) + "," +
                             member("(1)", "act->point->val", "simpletree", "0", inlineMap);
    SimpleTree tree = parse(document(regressors));
    EXPECT_TRUE(tree.minimize);
    EXPECT_EQ(tree.value({0}, {0}, 0), 5);
    EXPECT_EQ(tree.value({1}, {0}, 0), -2.5);
    EXPECT_EQ(tree.value({1}, {0}, 1), -inf);
    EXPECT_THROW(parse(document(regressors), false, true), ParseError);
}

TEST(SimpleTreeTest, RefusesWhatIsNotAStrategyDocument)
{
    const std::string good = member("(0)", "point->act->val", "simpletree", "0", leaf);
    const std::vector<std::string> bad = {
        "",
        "{\"actions\":{",                                  // cut short
        "[1,2]",                                            // not an object
        "{\"regressors\":{}}",                              // no actions
        "{\"actions\":{\"0\":\"WAIT\"}}",                    // no regressors
        document(good, "\"a\":\"WAIT\""),                   // an action that is not numbered
        document(good, "\"0\":\"WAIT\",\"0\":\"e\""),       // a number given twice
        document(good, "\"99999999\":\"WAIT\""),            // a number far beyond any list
        document(good, "\"0\":7"),                          // a name that is not a text
        document(member("0", "point->act->val", "simpletree", "0", leaf)),     // key without ( )
        document(member("(a)", "point->act->val", "simpletree", "0", leaf)),   // key not numbers
        document(member("(1,)", "point->act->val", "simpletree", "0", leaf)),
        document(member("(0)", "state->val", "simpletree", "0", leaf)),        // unknown type
        document(member("(0)", "point->act->val", "simpletree", "0", "{\"x\":1}")),    // leaf key
        document(member("(0)", "point->act->val", "simpletree", "0", "{\"0\":\"many\"}")),
        document(member("(0)", "point->act->val", "simpletree", "0", "{\"var\":0,\"bound\":1}")),
        document(member("(0)", "point->act->val", "simpletree", "0",
                        "{\"var\":-1,\"bound\":1,\"low\":{},\"high\":{}}")),
        document(member("(0)", "point->act->val", "simpletree", "0", "[]")),
        document(member("(0)", "point->act->val", "simpletree", "0", "{\"error\":3}")),
        document(member("(0)", "point->act->val", "simpletree", "\"yes\"", leaf)),
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(text), ParseError);
    }
    // Nesting without end is refused, not followed down the stack.
    std::string deep = document(member("(0)", "point->act->val", "simpletree", "0",
                                       std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_THROW(parse(deep), ParseError);
    // "WAIT" is required only when asked for.
    EXPECT_NO_THROW(parse(document(good, "\"0\":\"e\""), false));
    EXPECT_THROW(parse(document(good, "\"0\":\"e\""), true), ParseError);
    EXPECT_NO_THROW(parse(document(good), true));
}

TEST(SimpleTreeTest, PrintsTheRegressorsAsTheWriterLaysThemOut)
{
    // Every form in the writer's layout, with numbers as a writer may have written them
    // (six digits, seventeen digits, -0): printing gives the same text back.
    std::string regressors = member("(0)", "point->act->val", "simpletree", "0", leaf) + "," +
                             member("(1.23457e+06)", "point->act->val", "simpletree", "0", split) + "," +
                             member("(2)", "act->point->val", "simpletree", "1", inlineMap) + "," +
                             member("(3)", "act->point->val", "simpletree", "0", recordMap) + "," +
                             member("(4)", "point->act->val", "covariance", "0", errorRegressor) + "," +
                             member("(5)", "point->act->val", "logistic", "0",
                                    "\t\t\t\t{\"error\":\"a \\\"quoted\\\" text\"}") + "," +
                             member("(6)", "point->act->val", "simpletree", "0", emptyLeaf) + "," +
                             member("(0.10000000000000001)", "point->act->val", "simpletree", "0",
                                    "\t\t\t\t{\n\t\t\t\t\t\"0\":-0,\n\t\t\t\t\t\"1\":\"-inf\"\n\t\t\t\t}");
    SimpleTree tree = parse(document(regressors));
    EXPECT_EQ(printed(tree), regressors);
    EXPECT_EQ(printed(parse(document(printed(tree)))), regressors);
    // The first error member is found, with its key and text as written; a tree without one
    // has none.
    std::string key, text;
    EXPECT_TRUE(tree.firstError(key, text));
    EXPECT_EQ(key, "\"(4)\"");
    EXPECT_EQ(text, "\"Strategy does not support printing\"");
    EXPECT_FALSE(parse(document(member("(0)", "point->act->val", "simpletree", "0", leaf))).firstError(key, text));
    EXPECT_FALSE(SimpleTree().firstError(key, text));
    EXPECT_EQ(printed(parse(document(""))), "");

    // A copy shares the tree and prints the same.
    SimpleTree copy = tree;
    EXPECT_EQ(printed(copy), regressors);
    EXPECT_EQ(copy.actions(), tree.actions());

    // The indentation text follows every line break.
    EXPECT_EQ(printed(parse(document(member("(0)", "point->act->val", "simpletree", "0", emptyLeaf))), "  "),
              "\n  \t\t\"(0)\":\n  \t\t\t{\"type\":\"point->act->val\",\"representation\":\"simpletree\","
              "\"minimize\":0,\"regressor\":\n  \t\t\t\t{\n  \t\t\t\t}\n  \t\t\t}");
}

TEST(SimpleTreeTest, AHandWrittenDocumentPrintsInTheWritersLayoutAndStaysSo)
{
    // One line, members in another order: printing lays it out; parse, print, parse, print
    // gives the same text, with the same values.
    std::string text =
        "{\"regressors\":{\"(1)\":{\"regressor\":{\"var\":0,\"high\":{\"1\":7},\"low\":{\"0\":2},\"bound\":1.5},"
        "\"minimize\":true,\"representation\":\"simpletree\",\"type\":\"point->act->val\"},"
        "\"(2)\":{\"type\":\"act->point->val\",\"representation\":\"simpletree\",\"regressor\":{\"1\":\"nan\"}}},"
        "\"actions\":{\"1\":\"WAIT\",\"0\":\"e\"}}";
    SimpleTree first = parse(text);
    std::string once = printed(first);
    EXPECT_EQ(once,
              member("(1)", "point->act->val", "simpletree", "true",
                     "\t\t\t\t{\"var\":0,\"bound\":1.5,\n\t\t\t\t\t\"low\":\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"0\":2"
                     "\n\t\t\t\t\t\t}\n\t\t\t\t\t,\"high\":\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"1\":7\n\t\t\t\t\t\t}"
                     "\n\t\t\t\t}") +
                  "," +
                  member("(2)", "act->point->val", "simpletree", "0",
                         "\t\t\t\t{\n\t\t\t\t\"1\" : \"nan\"\n\t\t\t\t}"));
    SimpleTree second = parse(document(once));
    EXPECT_EQ(printed(second), once);
    for (double x : {0.0, 1.5, 3.0})
        for (uint32_t a : {0u, 1u}) {
            double v1 = first.value({1}, {x}, a), v2 = second.value({1}, {x}, a);
            EXPECT_TRUE(v1 == v2 || (std::isnan(v1) && std::isnan(v2))) << x << " " << a;
        }
    EXPECT_EQ(second.value({1}, {0}, 0), 2);
    EXPECT_TRUE(second.minimize);
    // The second member maximises: a value NaN stays NaN when turned.
    EXPECT_TRUE(std::isnan(second.value({2}, {0}, 1)));
}

namespace {

/** A reading function over the text that hands out at most `step` bytes a call. */
SimpleTree::Read pieces(const std::string& text, size_t step, size_t& calls)
{
    return [&text, step, &calls, at = size_t{0}](char* buffer, size_t capacity) mutable -> size_t {
        ++calls;
        const size_t n = std::min({step, capacity, text.size() - at});
        text.copy(buffer, n, at);
        at += n;
        return n;
    };
}

struct Stop
{};

}  // namespace

TEST(SimpleTreeTest, ReadsTheDocumentInPiecesAndReportsEachOne)
{
    // A document of many members read a few bytes at a time: the tree is the one read at
    // once, and the hook hears of every piece, its byte count growing up to the whole text.
    std::string regressors;
    for (int i = 0; i < 200; ++i)
        regressors += (i == 0 ? "" : ",") + member("(" + std::to_string(i) + ")", "point->act->val", "simpletree",
                                                   "0", i % 2 == 0 ? leaf : split);
    const std::string text = document(regressors);
    for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(step);
        size_t calls = 0;
        std::vector<uint64_t> heard;
        SimpleTree tree = SimpleTree::parse(pieces(text, step, calls), false, false, 0.0,
                                            [&](uint64_t bytes) { heard.push_back(bytes); });
        EXPECT_EQ(printed(tree), regressors);
        EXPECT_EQ(tree.value({4}, {0}, 0), 5);
        EXPECT_EQ(tree.value({5}, {3}, 1), 4);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), text.size());
        EXPECT_EQ(heard.size(), (text.size() + step - 1) / step);
        for (size_t i = 1; i < heard.size(); ++i)
            EXPECT_LT(heard[i - 1], heard[i]);
    }

    // A hook that throws stops the reading there: the exception passes, nothing more is read.
    size_t calls = 0;
    EXPECT_THROW(SimpleTree::parse(pieces(text, 64, calls), false, false, 0.0,
                                   [](uint64_t bytes) {
                                       if (bytes >= 640)
                                           throw Stop{};
                                   }),
                 Stop);
    EXPECT_EQ(calls, 10u);
}

TEST(SimpleTreeTest, TellsWhetherTheDocumentListsItsVariables)
{
    EXPECT_TRUE(parse(document("")).listsVariables());
    const std::string bare = "{\"actions\":{\"0\":\"WAIT\"},\"regressors\":{}}";
    EXPECT_FALSE(parse(bare).listsVariables());
    SimpleTree empty = parse("{\"actions\":{},\"statevars\":[],\"pointvars\":[],\"regressors\":{}}");
    EXPECT_TRUE(empty.listsVariables());
    EXPECT_TRUE(empty.stateVariables().empty());
    EXPECT_FALSE(parse("{\"actions\":{},\"statevars\":[\"s\"],\"regressors\":{}}").listsVariables());
}

// "goal" is the text of the learning's goal; a document without it (or with null) names none.
TEST(SimpleTreeTest, ReadsTheGoalOfTheLearning)
{
    EXPECT_EQ(parse("{\"actions\":{},\"goal\":\"P.G \\u0026\\u0026 x > 1\",\"regressors\":{}}").goal(),
              "P.G && x > 1");
    EXPECT_EQ(parse("{\"actions\":{},\"regressors\":{},\"goal\":\"P.G\"}").goal(), "P.G");
    EXPECT_EQ(parse("{\"actions\":{},\"goal\":null,\"regressors\":{}}").goal(), "");
    EXPECT_EQ(parse(document("")).goal(), "");
    // A copy keeps it.
    const SimpleTree tree = parse("{\"actions\":{},\"goal\":\"P.G\",\"regressors\":{}}");
    const SimpleTree copy = tree;
    EXPECT_EQ(copy.goal(), "P.G");
    // "avoidsGoal": the runs keep away from the goal (minPr); without it, or false, they seek it.
    EXPECT_FALSE(tree.avoidsGoal());
    EXPECT_TRUE(parse("{\"actions\":{},\"goal\":\"P.G\",\"avoidsGoal\":true,\"regressors\":{}}").avoidsGoal());
    EXPECT_FALSE(parse("{\"actions\":{},\"goal\":\"P.G\",\"avoidsGoal\":false,\"regressors\":{}}").avoidsGoal());
    const SimpleTree avoiding = parse("{\"actions\":{},\"avoidsGoal\":true,\"goal\":\"P.G\",\"regressors\":{}}");
    EXPECT_TRUE(SimpleTree(avoiding).avoidsGoal());
}

TEST(SimpleTreeTest, TextsAreReadWithTheirEscapes)
{
    // Names with every escape, a code point of two bytes and one written as a surrogate pair.
    SimpleTree tree = parse(
        "{\"actions\":{\"0\":\"a\\\"b\\\\c\\/d\\n\\t\\u00e9\\ud83d\\ude00\"},"
        "\"statevars\":[\"\\u0041.location\"],\"pointvars\":[],\"regressors\":{}}");
    EXPECT_EQ(tree.actions(), std::vector<std::string>{"a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80"});
    EXPECT_EQ(tree.stateVariables(), std::vector<std::string>{"A.location"});

    const std::string good = "{\"actions\":{},\"regressors\":{}}";
    EXPECT_NO_THROW(parse(" \n\t" + good + " \r\n"));
    const std::vector<std::string> bad = {
        good + "x",                                         // text after the document
        good + good,
        "{\"actions\":{\"0\":\"a\nb\"},\"regressors\":{}}",  // a raw line break in a text
        "{\"actions\":{\"0\":\"\\x\"},\"regressors\":{}}",   // an unknown escape
        "{\"actions\":{\"0\":\"\\ud83d\"},\"regressors\":{}}",  // a lone surrogate
        "{\"actions\":{\"0\":\"\\u12\"},\"regressors\":{}}",
        "{\"actions\":{},\"regressors\":{},}",              // a comma before the end
        "{\"actions\":{},\"regressors\":{}, \"x\":01}",     // a number with a leading zero
        "{\"actions\":{},\"regressors\":{}, \"x\":1.}",
        "{\"actions\":{},\"regressors\":{}, \"x\":tru}",
        "{\"actions\":{},\"regressors\":{}, \"x\":[1,]}",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(text), ParseError);
    }
    // Members the tree does not use may hold any JSON value.
    EXPECT_NO_THROW(parse("{\"x\":[1,{\"y\":null},true,false,-0.5e-3,\"z\"],\"actions\":{},\"regressors\":{}}"));
}
