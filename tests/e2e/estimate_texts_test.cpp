// The texts of estimates through the real server, on tests/models/smc/two_values.xml: v ends
// a run at 1.5 or 2.0 with probability 1/2 each, w at 1.875 in every run. The means of large
// values keep the digits their half-width needs, a value without spread is written in full,
// an expected value of 0 or 1 is a mean and no probability, and the bounds of hypothesis
// tests and comparisons are written as given.

#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

namespace
{
using session_e2e::Session;

std::string two_values() { return session_e2e::folder_model("smc", "two_values.xml"); }

/** The value of a string field of a reply (the server writes no escapes other than \" and \\). */
std::string field(const std::string& reply, const std::string& name)
{
    const std::string head = "\"" + name + "\":\"";
    const size_t at = reply.find(head);
    if (at == std::string::npos)
        return "(no " + name + " in " + reply.substr(0, 200) + ")";
    std::string out;
    for (size_t i = at + head.size(); i < reply.size() && reply[i] != '"'; ++i) {
        if (reply[i] == '\\' && i + 1 < reply.size())
            ++i;
        out += reply[i];
    }
    return out;
}

/** The decimal exponent of the last digit a number's text writes: -2 for "1000001.75", 0 for
 * "1000002", 6 for "1e+06". */
int last_digit_place(const std::string& number)
{
    const size_t e = number.find_first_of("eE");
    const std::string digits = number.substr(0, e);
    const int exponent = e == std::string::npos ? 0 : std::stoi(number.substr(e + 1));
    const size_t point = digits.find('.');
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(digits.size() - point - 1);
    return exponent - decimals;
}

// E[<=2; 200](max: v + M): the true mean is M + 1.75; the sample's standard deviation is about
// 0.25, so the half-width of the 95% interval is about 1.97 * 0.25 / sqrt(200) = 0.035, its
// first digit at 10^-2. Whatever M, the mean is written to that digit at least (the last digit
// at 10^-2 or below) and the interval holds M + 1.75 (fixed seed: the same runs each time).
// Six significant digits wrote the mean of M = 10^6 as 1e+06, 1.75 below the true mean.
TEST(EstimateTexts, MeansOfLargeValuesKeepTheirDigits)
{
    Session s(two_values(), "");
    const std::regex form(R"(^(\S+) ± (\S+) \(95% CI\)$)");
    for (const double m : {1.0, 1000.0, 1e6, 1e9, 2e9}) {
        const std::string query = "E[<=2; 200](max: v + " + std::to_string(static_cast<long long>(m)) + ")";
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        const std::string result = field(reply, "result");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(result, parts, form)) << reply;
        const double mean = std::stod(parts[1]);
        const double half = std::stod(parts[2]);
        EXPECT_GT(half, 0.03);
        EXPECT_LT(half, 0.04);
        EXPECT_LE(last_digit_place(parts[1]), -2) << result;
        EXPECT_LE(std::fabs(mean - (m + 1.75)), half) << result;
        // The message carries the same text.
        EXPECT_EQ(field(reply, "message"), "(200 runs) E(max) = " + result + "\n");
    }
}

// w + M is M + 1.875 in every run from time 1 on (before it, w is 0): no spread, the value
// in full; the least value of a run is M itself, at its start.
TEST(EstimateTexts, AValueWithoutSpreadIsWrittenInFull)
{
    Session s(two_values(), "");
    const struct
    {
        const char* query;
        const char* result;
    } cases[] = {
        {"E[<=2; 20](max: w + 1000000)", "≈ 1000001.875"},
        {"E[<=2; 20](max: w + 2000000000)", "≈ 2000000001.875"},
        {"E[<=2; 20](min: w + 2000000000)", "≈ 2000000000"},
        {"E[<=2; 20](max: w * 0 + 1000000)", "≈ 1000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(field(s.check(c.query), "result"), c.result);
    }
}

// Two runs, one of each value (seed 2: the runs reach High and Low, which the shifted query
// confirms: its values 1 and 3 give the mean 2). Two values a and b: mean (a + b) / 2,
// variance (a - b)^2 / 2, half-width t_{0.975,1} * |a - b| / 2 = tan(0.475 pi) = 12.7062 for
// |a - b| = 2. A mean of 1 or 0 was written as the bound of a probability ("≥ -11.7062",
// "≤ 12.7062").
TEST(EstimateTexts, AnExpectedValueOfZeroOrOneIsAMean)
{
    const struct
    {
        const char* query;
        const char* result;
    } cases[] = {
        {"E[<=2; 2](max: (v >= 2 ? 3 : 1))", "2 ± 12.7062 (95% CI)"},
        {"E[<=2; 2](max: (v >= 2 ? 2 : 0))", "1 ± 12.7062 (95% CI)"},
        {"E[<=2; 2](max: (v >= 2 ? 1 : -1))", "0 ± 12.7062 (95% CI)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Session s(two_values(), "", 2);
        const std::string reply = s.check(c.query);
        EXPECT_EQ(field(reply, "result"), c.result);
        EXPECT_EQ(field(reply, "message"), std::string("(2 runs) E(max) = ") + c.result + "\n");
    }
}

// The bound of a hypothesis test (0.123456789 + the upper delta 0.01) and the threshold of a
// comparison are written as they are, not rounded to six digits. Pr(<> P.High) = 1/2 is far
// above 0.133456789; against Pr(<> P.A) = 1 the ratio is 1/2, below u0.
TEST(EstimateTexts, BoundsOfTestsAndComparisonsAreWrittenInFull)
{
    Session s(two_values(), "--u0 0.912345678 --u1 1.123456789");
    const std::string test = field(s.check("Pr[<=2](<> P.High) >= 0.123456789"), "message");
    EXPECT_NE(test.find("H0: Pr(<> …) >= 0.133456789\nwith confidence 0.95.\n"), std::string::npos) << test;
    const std::string comparison = field(s.check("Pr[<=2](<> P.High) >= Pr[<=2](<> P.A)"), "message");
    EXPECT_NE(comparison.find("Pr(…)/Pr(…) <= 0.912345678 with confidence 0.95.\n"), std::string::npos)
        << comparison;
}
}  // namespace
