// Zone and federation texts: constraint texts with clock names and the
// debugging dumps, as tables of literal outputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_text.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

// Fixed clock names for dimensions up to 4; at() throws for a higher clock. Index 0 has a name of
// its own, so a text that wrongly asked for the reference clock would show "t(0)" and fail the
// comparison.
class Names : public ClockAccessor
{
public:
    const std::string& getClockName(uint32_t clock) const override { return names.at(clock); }

private:
    std::vector<std::string> names{"t(0)", "x", "y", "z"};
};

// Builds a zone by tightening the universal matrix with the given constraints and closing it with
// the oracle's routine. The constraints must be satisfiable: a failed closure is reported by
// EXPECT_TRUE, but the function still goes on to construct the zone.
dbm_t zoneOf(uint32_t dim, std::vector<clock_constraint_t> cs)
{
    Matrix m = universal(dim);
    applyConstraints(m, dim, cs);
    EXPECT_TRUE(referenceClose(m, dim));
    return dbm_t(m.data(), dim);
}

struct TextCase
{
    const char* expected;
    uint32_t dim;
    std::vector<clock_constraint_t> constraints;
    // Passed on as allConstraints: true asks for every finite bound, false for the reduced set.
    bool all;
};

// Each record {i, j, bound} limits xi - xj, so {0, 1, boundLt(-2)} means 2<x. In the last row
// closure adds x-y<1, from x<=2 and 1<y, and the full text lists it although it was not given.
TEST(ZoneText, ConstraintTexts)
{
    const TextCase cases[] = {
        {"(2<x && x<=5)", 2, {{0, 1, boundLt(-2)}, {1, 0, boundLe(5)}}, false},
        {"(x==3)", 2, {{0, 1, boundLe(-3)}, {1, 0, boundLe(3)}}, false},
        {"(x==y)", 3, {{1, 2, boundLe(0)}, {2, 1, boundLe(0)}}, false},
        {"true", 3, {}, false},
        {"(0<=x)", 2, {}, true},
        {"(2<=x && x-y==2)", 3, {{1, 2, boundLe(2)}, {2, 1, boundLe(-2)}}, false},
        {"(x<y)", 3, {{1, 2, boundLt(0)}}, false},
        {"(x<=y)", 3, {{1, 2, boundLe(0)}}, false},
        {"(x-y<=3)", 3, {{1, 2, boundLe(3)}}, false},
        {"(y-x<-1)", 3, {{2, 1, boundLt(-1)}}, false},
        {"(x<3 && y<=4)", 3, {{1, 0, boundLt(3)}, {2, 0, boundLe(4)}}, false},
        {"(0<=x && 1<y && x<=2 && x-y<1)", 3, {{0, 2, boundLt(-1)}, {1, 0, boundLe(2)}}, true},
    };
    const Names names;
    for (const auto& c : cases) {
        const dbm_t z = zoneOf(c.dim, c.constraints);
        EXPECT_EQ(z.toString(names, c.all), c.expected);
    }
    // A zone built from a dimension alone is empty, and its text is "false" whatever the names.
    EXPECT_EQ(dbm_t(3).toString(names), "false");
}

TEST(ZoneText, EqualityBetweenClocksIsWrittenOnce)
{
    // x == y == 2: the minimal graph keeps the cycle x0 -> x -> y -> x0; each
    // edge is an equality, written once at its first bit.
    const dbm_t z = zoneOf(3, {{1, 2, boundLe(0)}, {2, 1, boundLe(0)}, {2, 0, boundLe(2)}, {0, 2, boundLe(-2)}});
    const std::string text = z.toString(Names());
    // The entry (x, y) lies in an earlier row than (y, x), so the clock with the lower index must
    // come first.
    EXPECT_EQ(text.find("y==x"), std::string::npos) << text;
    EXPECT_NE(text.find("x==y"), std::string::npos) << text;
    EXPECT_EQ(text, "(x==2 && x==y && y==2)");
}

TEST(FederationText, MembersJoinedByOr)
{
    const Names names;
    EXPECT_EQ(fed_t(3).toString(names), "false");
    // A universal member contributes a plain "true", without parentheses.
    EXPECT_EQ(fed_t(universal(3).data(), 3).toString(names), "true");
    fed_t f(zoneOf(2, {{1, 0, boundLe(1)}}));
    fed_t second(zoneOf(2, {{0, 1, boundLe(-3)}}));
    // The members of second go behind those already in f, and the expected text depends on that
    // order.
    f.appendMembersLast(second);
    EXPECT_EQ(f.toString(names), "(x<=1) || (3<=x)");
}

template <typename Write>
std::string written(Write write)
{
    std::ostringstream os;
    write(os);
    return os.str();
}

TEST(BoundText, BoundsValuesAndConstraints)
{
    // A packed bound is twice its value, plus one when it is not strict: 7 is <=3 and 6 is <3. By
    // the same rule 0x80000003 holds -1073741823, which is minus infinity, and 0x80000000 holds
    // the value one below it, which is illegal.
    const struct
    {
        packed_bound_t bound;
        const char* text;
    } bounds[] = {{7, "<=3"}, {6, "<3"}, {1, "<=0"}, {kInfinity, "<INF"},
                  {static_cast<packed_bound_t>(0x80000000u), "<illegal"},
                  {static_cast<packed_bound_t>(0x80000003u), "<=-INF"}, {boundLt(-2), "<-2"}};
    for (const auto& b : bounds) {
        EXPECT_EQ(written([&](std::ostream& os) { printBound(os, b.bound); }), b.text);
    }
    // Both infinities are paired with their neighbour just outside the range, which pins the
    // limits exactly.
    const struct
    {
        int32_t value;
        const char* text;
    } values[] = {{1073741823, "INF"}, {-1073741823, "-INF"}, {1073741824, "illegal"},
                  {-1073741824, "illegal"}, {-12, "-12"}, {0, "0"}};
    for (const auto& v : values) {
        EXPECT_EQ(written([&](std::ostream& os) { printValue(os, v.value); }), v.text);
    }
    EXPECT_EQ(written([](std::ostream& os) { printConstraint(os, {1, 0, boundLe(5)}); }), "x1-x0<=5");
    const packed_bound_t list[] = {boundLe(1), boundLt(2), kInfinity};
    EXPECT_EQ(written([&](std::ostream& os) { printBounds(os, list, 3); }), "[<=1 <2 <INF]");
    EXPECT_EQ(written([&](std::ostream& os) { printBounds(os, list, 0); }), "[]");
    const int32_t ints[] = {4, 1073741823};
    EXPECT_EQ(written([&](std::ostream& os) { printValues(os, ints, 2); }), "[4 INF]");
    const clock_constraint_t cs[] = {{1, 0, boundLe(5)}, {0, 2, boundLt(-1)}};
    EXPECT_EQ(written([&](std::ostream& os) { printConstraints(os, cs, 2); }), "(1)-(0)<=5 (0)-(2)<-1");
    // A constraint list has no brackets, so an empty one gives no text, unlike the "[]" of an
    // empty bound list.
    EXPECT_EQ(written([&](std::ostream& os) { printConstraints(os, cs, 0); }), "");
}

TEST(Dumps, MatrixZoneAndFederation)
{
    const Matrix u = universal(2);
    // Row 0 says that no clock is negative, and <INF in row 1 leaves x1 without an upper bound.
    EXPECT_EQ(written([&](std::ostream& os) { printMatrix(os, u.data(), 2); }),
              "<=0\t<=0\t\\\n<INF\t<=0\t\\\n");
    EXPECT_EQ(written([&](std::ostream& os) { printMatrix(os, nullptr, 2); }), "");
    EXPECT_EQ(written([&](std::ostream& os) { printZone(os, dbm_t(2)); }), "");

    const fed_t one(u.data(), 2);
    // Two members without reduction: a bounded zone and the universal one.
    fed_t pair(zoneOf(2, {{1, 0, boundLe(1)}}));
    fed_t universalToo(u.data(), 2);
    // The universal zone contains the bounded one, yet both must remain for the two-member cases
    // below.
    pair.appendMembersLast(universalToo);
    const std::string rowsU = "<=0\t<=0\t\\\n<INF\t<=0\t\\\n";
    const std::string rowsB = "<=0\t<=0\t\\\n<=1\t<=0\t\\\n";

    // Style and prefix are part of every row. In the 1x1 rows the matrix shrinks to <=0, followed
    // by a line feed in counting style and by " }" in list style.
    struct
    {
        bool list;
        const char* prefix;
        fed_t fed;
        std::string text;
    } cases[] = {
        {false, nullptr, fed_t(3), "0 DBM 3x3{}"},
        {false, nullptr, one, "1 DBM 2x2 {\n" + rowsU + "}"},
        {false, "# ", one, "1 DBM 2x2 {\n# <=0\t<=0\t\\\n# <INF\t<=0\t\\\n# }"},
        {false, nullptr, pair, "2 DBMs 2x2 {\n" + rowsB + ",\n" + rowsU + "}"},
        {false, nullptr, fed_t(universal(1).data(), 1), "1 DBM 1x1 {\n<=0\n}"},
        {true, nullptr, fed_t(3), "Fed(3) {}"},
        {true, nullptr, one, "Fed(2) { matrix\\\n" + rowsU + "}"},
        {true, nullptr, pair, "Fed(2) {[\n matrix\\\n" + rowsB + ",matrix\\\n" + rowsU + "]}"},
        {true, nullptr, fed_t(universal(1).data(), 1), "Fed(1) { matrix\\\n<=0 }"},
    };
    for (const auto& c : cases) {
        // Both settings are set for each case, so none inherits from the row before; a null prefix
        // clears the "# " of an earlier case.
        setFederationDumpStyle(c.list);
        setDumpPrefix(c.prefix);
        EXPECT_EQ(written([&](std::ostream& os) { printFederation(os, c.fed); }), c.text);
    }
    // The settings last as long as the process, so they go back to their initial values for
    // whatever dumps run next.
    setFederationDumpStyle(false);
    setDumpPrefix(nullptr);
}

TEST(Dumps, DifferencesInRed)
{
    const Matrix a = universal(2);
    Matrix b = a;
    // Index 2 is row 1, column 0 of the 2x2 matrix, the upper bound of x1. It is the single entry
    // in which a and b differ.
    b[2] = boundLe(3);
    EXPECT_EQ(written([&](std::ostream& os) { printDiff(os, a.data(), a.data(), 2); }),
              "DBM diff 2x2:\n<=0\t<=0\n<INF\t<=0\n\n<=0\t<=0\n<INF\t<=0\n");
    // The first half shows the <INF of a in red, the second half the <=3 of b at the same place.
    EXPECT_EQ(written([&](std::ostream& os) { printDiff(os, a.data(), b.data(), 2); }),
              "DBM diff 2x2:\n<=0\t<=0\n\33[1;31m<INF\33[0;0m\t<=0\n\n"
              "<=0\t<=0\n\33[1;31m<=3\33[0;0m\t<=0\n");
    EXPECT_EQ(written([&](std::ostream& os) { printDiff(os, a.data(), b.data(), 0); }), "DBM diff 0x0:\n\n");

    // Not closed: x1 <= 1 with x1 - x0 lower bound 2 is empty after closure.
    Matrix bad = universal(2);
    bad[1] = boundLe(-2);
    bad[2] = boundLe(1);
    const std::string text = written([&](std::ostream& os) { printClosureDiff(os, bad.data(), 2); });
    // Finding the text at position 0 makes this a starts-with test. The matrix entries after the
    // heading are left open, so the check does not depend on what closing an empty matrix leaves
    // in them.
    EXPECT_EQ(text.rfind("\33[1;31mWarning: empty DBM!\33[0;0m DBM diff 2x2:\n", 0), 0u) << text;
    Matrix open = universal(2);
    // This matrix is already closed, so both halves agree and neither red entries nor a warning
    // appear.
    open[2] = boundLe(1);
    EXPECT_EQ(written([&](std::ostream& os) { printClosureDiff(os, open.data(), 2); }),
              "DBM diff 2x2:\n<=0\t<=0\n<=1\t<=0\n\n<=0\t<=0\n<=1\t<=0\n");
}

TEST(Dumps, FileVersionsWriteTheSameText)
{
    std::FILE* f = std::tmpfile();
    // Stops the test here if no temporary file can be made, since the calls below need one.
    ASSERT_NE(f, nullptr);
    const packed_bound_t list[] = {boundLe(1), kInfinity};
    printBound(f, boundLt(3));
    // With a count of 0 no element is read, so the output is just the brackets.
    printValues(f, list, 0);
    printBounds(f, list, 2);
    // Going back to the start is needed to read the text, and C also requires a repositioning or
    // flush between writing and reading the same stream.
    std::rewind(f);
    char buffer[64] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    // The string is built from the number of bytes read, so missing or surplus output would show.
    // The single text also proves that three separate calls append in order.
    EXPECT_EQ(std::string(buffer, n), "<3[][<=1 <INF]");
}

}  // namespace
