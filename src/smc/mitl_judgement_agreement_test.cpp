// The query checks and the statistical checker's monitor refuse the same MITL formulas, for
// the same reason: generated formulas of next operators, untils and releases with point and
// wide windows, conjunctions, disjunctions and quantifiers, nested to depth four, are written
// as a query text (parsed and checked by the query checks) and built as the monitor's formula
// tree (given to a monitor, which refuses a formula it cannot judge with a QueryError). Both
// must answer nothing, or the same message. A few formulas are checked by hand first, so that
// the two agreeing on a wrong rule would not pass.

#include "smc/mitl_signals.h"
#include "smc/proba_mitl.h"
#include "smc/value_test_util.h"

#include "base/errors.h"
#include "mitl/mitl_expr.h"
#include "qova/checking/query_collector_test_util.h"
#include "qova/checking/type_checker.h"
#include "qova/document/mitl_judgement.h"
#include "qova/parser/parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace mitl_judgement_agreement
{

const char* const model_text = "bool p, q;\n"
                               "dynamic D();\n"
                               "process D() {\nstate B;\ninit B;\n}\n"
                               "process P() {\nstate A;\ninit A;\n}\n"
                               "system P;\n";

/** One generated formula in both forms. */
struct Formula
{
    std::string text;
    MitlPtr tree;
    bool atom = false;  ///< a state formula: the query text lifts it to one atom
};

class Generator
{
public:
    Generator(value_testing::Model& model, unsigned seed): random(seed)
    {
        bound = model.system().addIntVariable("EXISTS", -1, 100, -1, true);
    }

    Formula formula(int depth)
    {
        const int pick = depth == 0 ? 0 : draw(0, 9);
        switch (pick) {
        case 0:
        case 1: {
            const bool first = draw(0, 1) == 0;
            return {first ? "p" : "q", first ? mitlTrue() : mitlFalse(), true};
        }
        case 2:
        case 3: {
            Formula operand = formula(depth - 1);
            return {"(X " + operand.text + ")", std::make_shared<MitlNext>(operand.tree)};
        }
        case 4:
        case 5:
        case 6: {
            const bool until = pick != 6;
            Formula left = formula(depth - 1), right = formula(depth - 1);
            // Point windows [a,a] (also [0,0]) as often as wide ones.
            const int a = draw(0, 2);
            const int b = draw(0, 1) == 0 ? a : a + draw(1, 2);
            const std::string window = "[" + std::to_string(a) + "," + std::to_string(b) + "]";
            MitlPtr tree = until ? MitlPtr(std::make_shared<MitlUntil>(left.tree, right.tree, a, b))
                                 : MitlPtr(std::make_shared<MitlRelease>(left.tree, right.tree, a, b));
            return {"(" + left.text + (until ? " U" : " R") + window + " " + right.text + ")", tree};
        }
        case 7:
        case 8: {
            const bool conj = pick == 7;
            Formula left = formula(depth - 1), right = formula(depth - 1);
            MitlPtr tree = conj ? MitlPtr(std::make_shared<MitlConj>(left.tree, right.tree))
                                : MitlPtr(std::make_shared<MitlDisj>(left.tree, right.tree));
            return {"(" + left.text + (conj ? " && " : " || ") + right.text + ")", tree,
                    left.atom && right.atom};
        }
        default: {
            // A quantifier over a temporal body (over a state formula it is a state formula).
            Formula body = formula(depth - 1);
            if (body.atom)
                return body;
            const bool exists = draw(0, 1) == 0;
            MitlPtr tree = exists ? MitlPtr(std::make_shared<MitlExists>(bound, body.tree, 0))
                                  : MitlPtr(std::make_shared<MitlForall>(bound, body.tree, 0));
            return {std::string(exists ? "exists" : "forall") + " (t : D) (" + body.text + ")", tree};
        }
        }
    }

private:
    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    std::mt19937 random;
    std::shared_ptr<Variable> bound;
};

class MitlJudgementAgreement : public ::testing::Test
{
protected:
    value_testing::Model model{model_text};

    /** The query checks' refusal of "Pr <text>": the judgement message they report, or "". */
    std::string query_refusal(const std::string& text)
    {
        QOVA::Document& document = *model.checked.document;
        document.errors.clear();
        checking_testing::QueryCollector collector(document);
        const std::string query = "Pr " + text;
        EXPECT_EQ(QOVA::parseProperty(query.c_str(), &collector, ""), 0) << query;
        EXPECT_EQ(collector.queries.size(), 1u) << query;
        if (collector.queries.size() != 1u || !document.errors.empty())
            return "<parse failed>";
        QOVA::TypeChecker checker(document, false);
        checker.checkProperty(collector.queries[0]);
        std::string found;
        for (const auto& error : document.errors)
            found += error.message;
        document.errors.clear();
        return found;
    }

    /** The monitor's refusal of the tree: the QueryError's message, or "". */
    std::string monitor_refusal(const MitlPtr& tree)
    {
        try {
            smc::MitlMonitor monitor(model.sharedSystem(), tree);
        } catch (const QueryError& e) {
            return e.what();
        }
        return "";
    }
};

using mitl_judgement::message;
using mitl_judgement::reason;

// Derived by hand from the rule: a next operator or a nested operator around one is refused
// where a moment inside a stretch asks it (the left side of an until or release, its right
// side over a wide window); at single moments it is judged.
TEST_F(MitlJudgementAgreement, HandPickedFormulas)
{
    const struct
    {
        const char* text;
        reason why;
    } cases[] = {
        {"(X (p U[0,3] q))", reason::none},
        {"(p R[1,1] (X q))", reason::none},
        {"((p U[0,1] q) U[0,3] q)", reason::none},
        {"((X p) U[0,0] q)", reason::next_over_stretch},
        {"(q U[1,2] (X p))", reason::next_over_stretch},
        {"(X ((p U[0,1] q) U[0,3] q))", reason::nested_under_next},
        {"(q U[0,2] (p U[1,1] (X q)))", reason::nested_under_next},
        {"(q U[0,2] exists (t : D) ((X p)))", reason::nested_under_next},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(query_refusal(c.text), message(c.why));
    }
}

TEST_F(MitlJudgementAgreement, GeneratedFormulasAreRefusedAlikeByTheQueryChecksAndTheMonitor)
{
    Generator generate(model, 20261216);
    int refused = 0;
    int accepted = 0;
    for (int k = 0; k < 3000; ++k) {
        const Formula f = generate.formula(4);
        if (f.atom)
            continue;  // a state formula: no MITL query at all
        SCOPED_TRACE(f.text);
        const std::string by_query = query_refusal(f.text);
        EXPECT_EQ(by_query, monitor_refusal(f.tree));
        (by_query.empty() ? accepted : refused) += 1;
    }
    // The generator reaches both sides of the rule, each many times.
    EXPECT_GT(refused, 300);
    EXPECT_GT(accepted, 300);
}

}  // namespace mitl_judgement_agreement
