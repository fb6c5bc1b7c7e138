// The analysis methods a model allows, decided over documents read from
// small XML models (read only, so that each rule is seen on its own), and
// once more through the loader after the type check.
#include "qova/checking/feature_checker.h"

#include "base/xml_text_test_util.h"
#include "qova/builders/document_builder.h"
#include "qova/checking/model_loader.h"
#include "qova/parser/xml_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace QOVA;
using base_testing::xmlEscaped;

// Checks which analysis methods FeatureChecker leaves allowed for small models. Each row supplies
// declarations and labels that model() fits into a skeleton of one template with one location and
// a self-loop, so a cleared flag can be traced to the construct in that row. The checker does its
// walk in the constructor, and its flags are read straight afterwards. The last test instead goes
// through the loader and reads the flags stored in the document.
struct Features
{
    // Doubles as the GoogleTest name of a table row, so there it must be unique and free of spaces
    // and punctuation.
    const char* name;
    const char* globals;
    const char* locals;      // declarations of template P
    const char* invariant;   // of P's only location; "" for none
    const char* guard;       // of P's self-loop; "" for none
    const char* update;      // of P's self-loop; "" for none
    bool symbolic;
    bool stochastic;
};

std::string model(const Features& f)
{
    // Escaping is needed because model text such as "x <= 5 && x' == 2" contains characters that
    // XML reserves for markup.
    std::string xml = "<nta><declaration>" + xmlEscaped(f.globals) + "</declaration><template><name>P</name>";
    xml += "<declaration>" + xmlEscaped(f.locals) + "</declaration>";
    xml += "<location id=\"a\"><name>A</name>";
    // An empty text leaves the label element out altogether, so "NoLabels" tests a model without
    // labels, not one with blank ones.
    if (*f.invariant != '\0')
        xml += "<label kind=\"invariant\">" + xmlEscaped(f.invariant) + "</label>";
    xml += "</location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>";
    if (*f.guard != '\0')
        xml += "<label kind=\"guard\">" + xmlEscaped(f.guard) + "</label>";
    if (*f.update != '\0')
        xml += "<label kind=\"assignment\">" + xmlEscaped(f.update) + "</label>";
    xml += "</transition></template><system>system P;</system></nta>";
    return xml;
}

// These declarations clear no flag by themselves: the channel is broadcast, and a double counts
// only where an update or guard uses it. k and one are constants whose values can be looked up; r
// is a variable, so its 1 is not.
const char* const base = "clock x; hybrid clock h; int i; double d; broadcast chan b; const int k = 2; "
                         "const int one = 1; int r = 1;";

class FeatureCheckerTest : public ::testing::TestWithParam<Features>
{};

TEST_P(FeatureCheckerTest, DecidesTheMethodsOfTheModel)
{
    const Features& f = GetParam();
    Document document;
    {
        DocumentBuilder builder(document);
        // A model that fails to read must stop the test here, or the flags would describe an
        // incomplete document.
        ASSERT_EQ(parseXMLBuffer(model(f).c_str(), &builder, true), 0);
    }
    // The message is evaluated only when the assertion fails, so errors[0] is not touched on an
    // empty list.
    ASSERT_FALSE(document.hasErrors()) << document.errors[0].toString();
    FeatureChecker checker(document);
    EXPECT_EQ(checker.symbolic, f.symbolic);
    EXPECT_EQ(checker.stochastic, f.stochastic);
    // Nothing in the checker clears this flag, which is why the rows have no column for it.
    EXPECT_TRUE(checker.concrete);
}

// Rates are judged by value: "x' == k" looks up 2 and clears symbolic, "x' == one" finds 1 and
// keeps it, and "x' == r" has no value known before the run, so it passes. In
// "DoubleUnderNegation" the walk goes down through the negation and the disjunction to "d >= 1.5",
// whose floating-point operand clears the flag.
INSTANTIATE_TEST_SUITE_P(
    Models, FeatureCheckerTest,
    ::testing::Values(
        Features{"Plain", base, "", "x <= 5", "x >= 2 && i == 1", "x = 0, i = i + 1", true, true},
        Features{"NoLabels", base, "", "", "", "", true, true},
        // Channels: every binary channel keeps the stochastic engine out,
        // wherever and however it is declared; broadcast channels do not.
        Features{"GlobalBinaryChannel", "chan c;", "", "", "", "", true, false},
        Features{"UrgentBinaryChannel", "urgent chan c;", "", "", "", "", true, false},
        Features{"BroadcastChannel", "broadcast chan c;", "", "", "", "", true, true},
        Features{"UrgentBroadcastChannel", "urgent broadcast chan c;", "", "", "", "", true, true},
        Features{"BinaryChannelArray", "chan c[2];", "", "", "", "", true, false},
        Features{"BroadcastChannelArray", "broadcast chan c[2];", "", "", "", "", true, true},
        Features{"TemplateBinaryChannel", "", "chan c;", "", "", "", true, false},
        Features{"TemplateBroadcastChannel", "", "broadcast chan c;", "", "", "", true, true},
        // Dynamic templates are not explored symbolically, spawned or not.
        Features{"DynamicTemplate", "dynamic D(int a);", "", "", "", "", false, true},
        // Clock rates: only 0 and 1 on normal clocks are symbolic.
        Features{"RateTwo", base, "", "x' == 2", "", "", false, true},
        Features{"RateTwoReversed", base, "", "2 == x'", "", "", false, true},
        Features{"RateZero", base, "", "x' == 0", "", "", true, true},
        Features{"RateOne", base, "", "x' == 1", "", "", true, true},
        Features{"RateOneAsDouble", base, "", "x' == 1.0", "", "", true, true},
        Features{"RateHalf", base, "", "x' == 0.5", "", "", false, true},
        Features{"RateNegative", base, "", "x' == -1", "", "", false, true},
        Features{"RateConstantTwo", base, "", "x' == k", "", "", false, true},
        Features{"RateConstantOne", base, "", "x' == one", "", "", true, true},
        Features{"RateOfVariable", base, "", "x' == r", "", "", true, true},
        Features{"RateOfHybridClock", base, "", "h' == 2", "", "", true, true},
        Features{"RateInConjunction", base, "", "x <= 5 && x' == 2", "", "", false, true},
        // Updates: a plain floating-point assignment to a non-clock.
        Features{"DoubleUpdate", base, "", "", "", "d = d + 0.5", false, true},
        Features{"DoubleUpdateInList", base, "", "", "", "i = 1, d = 0.5", false, true},
        Features{"ClockGetsDouble", base, "", "", "", "x = 1.5", true, true},
        Features{"CompoundDoubleUpdate", base, "", "", "", "d += 0.5", true, true},
        Features{"IntegerUpdate", base, "", "", "", "i = i * 2", true, true},
        // Guards: every comparison of the whole guard counts.
        Features{"DoubleLess", base, "", "", "d < 0.5", "", false, true},
        Features{"DoubleGreater", base, "", "", "d > 0.5", "", false, true},
        Features{"DoubleUnequal", base, "", "", "d != 0.5", "", false, true},
        Features{"DoubleInConjunction", base, "", "", "d < 0.5 && i == 1", "", false, true},
        Features{"DoubleUnderNegation", base, "", "", "!(i == 1 || d >= 1.5)", "", false, true},
        Features{"ClockAgainstDouble", base, "", "", "x >= 2.5", "", false, true},
        Features{"IntegerGuard", base, "", "", "i == 1 || x > 3", "", true, true}),
    [](const ::testing::TestParamInfo<Features>& info) { return std::string(info.param.name); });

TEST(FeatureCheckerOperations, HasUnsupportedClockRateLooksOnlyThroughConjunctions)
{
    Document document;
    {
        DocumentBuilder builder(document);
        // The two flags are just there to complete the row; model() does not read them.
        const std::string xml = model(Features{"", base, "", "x' == 2 || i == 1", "", "", true, true});
        ASSERT_EQ(parseXMLBuffer(xml.c_str(), &builder, true), 0);
    }
    FeatureChecker checker(document);
    const expression_t& invariant = document.templates.front().locations.front().invariant;
    // The root is a disjunction, neither AND nor EQ, so the search ends without looking at the
    // rate below it.
    EXPECT_FALSE(checker.hasUnsupportedClockRate(invariant));
    // The left operand by itself is "x' == 2", an equality with a rate on a normal clock and the
    // value 2, so it is refused.
    EXPECT_TRUE(checker.hasUnsupportedClockRate(invariant[0]));
    EXPECT_FALSE(checker.hasUnsupportedClockRate(expression_t()));
}

TEST(FeatureCheckerOperations, LoaderStoresTheFlagsAfterTheTypeCheck)
{
    Document document;
    // The binary channel clears stochastic, while the rate of 2 and the double guard would each
    // clear symbolic alone. The type check runs before the flags are decided and must accept this
    // model.
    const Features f{"", "chan c; clock x; double d;", "", "x' == 2", "d < 0.5", "", false, false};
    ASSERT_EQ(loadXMLBuffer(model(f), document, true), 0);
    EXPECT_FALSE(document.getSupportedMethods().symbolic);
    EXPECT_FALSE(document.getSupportedMethods().stochastic);
    EXPECT_TRUE(document.getSupportedMethods().concrete);
}

}  // namespace
