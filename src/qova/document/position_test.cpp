/*
 * Checks the position table and the error texts built on it. The fixture's two-line table serves
 * the cases with hand-computed lines, columns and messages, while separate tables cover the empty
 * table, search bounds and missing paths. A seeded random test then compares find and entries with
 * a plain vector holding the same entries, including after a late add, which makes the cached
 * cursors resume.
 */
#include "qova/document/position.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace QOVA {
namespace {

class PositionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.add(1, 0, 1, "P");
        table.add(11, 10, 2, "P");
    }

    error_t errorAt(uint32_t start, uint32_t end, const std::string& message = "M") const
    {
        // The record holds its own copies of both entries, so it outlives later changes to the
        // table.
        return error_t{table.find(start), table.find(end), position_t{start, end}, message, "ctx"};
    }

    Positions table;
};

TEST_F(PositionsTest, FindReturnsTheLastEntryAtOrBelowThePosition)
{
    struct Case
    {
        uint32_t position;
        uint32_t line;
    } cases[] = {{0, 1}, {1, 1}, {5, 1}, {10, 1}, {11, 2}, {13, 2}, {1000000, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(table.find(c.position).line, c.line) << "position " << c.position;
}

TEST_F(PositionsTest, EqualPositionsAreAcceptedAndTheLastOneIsFound)
{
    // Shares position 11 with the entry before it; the later one must win, both at 11 and beyond.
    table.add(11, 20, 7, "Q");
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(11).line, 7u);
    EXPECT_EQ(table.find(12).path, "Q");
}

TEST_F(PositionsTest, DecreasingPositionIsRefusedAndTheTableKeepsItsSize)
{
    EXPECT_THROW(
        {
            try {
                table.add(10, 0, 3, "P");
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Positions must be monotonically increasing");
                // Thrown again so that the enclosing EXPECT_THROW sees the exception after its
                // text has been compared.
                throw;
            }
        },
        std::logic_error);
    EXPECT_EQ(table.size(), 2u);
}

TEST(Positions, FindOnAnEmptyTableThrows)
{
    Positions empty;
    try {
        empty.find(3);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No positions have been added");
    }
}

TEST(Positions, SearchLooksOnlyInsideTheGivenBounds)
{
    std::vector<Positions::line_t> entries = {{0, 0, 1, ""}, {10, 0, 2, ""}, {20, 0, 3, ""}, {30, 0, 4, ""}};
    EXPECT_EQ(Positions::search(entries, 25, 0, 4).line, 3u);
    // With high at 2 the entry at 20 is out of reach, so the answer is the one at 10, although 20
    // is also below 25.
    EXPECT_EQ(Positions::search(entries, 25, 0, 2).line, 2u);
    EXPECT_EQ(Positions::search(entries, 5, 2, 4).line, 3u);  // before all of them: entry low
}

TEST_F(PositionsTest, ErrorTextsGiveLinesAndColumnsRelativeToTheirLines)
{
    EXPECT_EQ(errorAt(13, 15).toString(), "M in P at line 2 column 2 to line 2 column 4");
    // The two ends are measured from different lines: 3 - 1 and 13 - 11 both give column 2.
    EXPECT_EQ(errorAt(3, 13).toString(), "M in P at line 1 column 2 to line 2 column 2");

    // An empty path must drop the whole " in " part, not leave it with nothing after it.
    Positions noPath;
    noPath.add(1, 0, 1, "");
    noPath.add(11, 10, 2, "");
    error_t e{noPath.find(13), noPath.find(15), position_t{13, 15}, "M"};
    EXPECT_EQ(e.toString(), "M at line 2 column 2 to line 2 column 4");

    std::ostringstream out;
    out << errorAt(13, 15);
    EXPECT_EQ(out.str(), "M in P at line 2 column 2 to line 2 column 4");
}

TEST_F(PositionsTest, RangeBeforeTheFirstEntryHasAnUnknownPosition)
{
    // Position 0 resolves to the entry at 1, and 0 - 1 would wrap, so the text must fall back to
    // unknown.
    EXPECT_EQ(errorAt(0, 0).toString(), "M (Unknown position in document)");
}

// The unknown position resolves to the last line entry; subtracting that
// entry's start would print a column near 2^31. Every printer must say that
// the position is unknown instead.
TEST_F(PositionsTest, UnknownPositionPrintsAsUnknownInEveryPrinter)
{
    const uint32_t u = position_t::unknown_value;
    error_t resolved = errorAt(u, u, "$Bad");
    error_t unpositioned = error_t::unpositioned("$Bad", "ctx");
    // One record carries real line entries and the other empty ones; the unknown range alone must
    // decide the text.
    for (const error_t& e : {resolved, unpositioned}) {
        EXPECT_TRUE(e.hasUnknownPosition());
        EXPECT_EQ(e.toString(), "$Bad (Unknown position in document)");
        std::ostringstream out;
        out << e;
        EXPECT_EQ(out.str(), "$Bad (Unknown position in document)");
    }
    EXPECT_EQ(unpositioned.context, "ctx");
    EXPECT_TRUE(unpositioned.position.isUnknown());
}

TEST_F(PositionsTest, StreamOperatorAlsoRefusesRangesBeforeTheirEntries)
{
    std::ostringstream out;
    out << errorAt(0, 0);
    EXPECT_EQ(out.str(), "M (Unknown position in document)");
}

TEST_F(PositionsTest, DumpWritesOneLinePerEntry)
{
    std::ostringstream out;
    table.dump(out);
    EXPECT_EQ(out.str(), "1 0 1 P\n11 10 2 P\n");
}

// The table keeps its entries written against the one before and finds an
// entry from a checkpoint near it: checked against the entries as added, over
// random tables with runs of lines, text changes, shared path prefixes, equal
// positions, and numbers that wrap when counted on.
TEST(Positions, FindAndEntriesAnswerTheEntriesAsAdded)
{
    // The fixed seed gives the same tables on every run, so a failing round can be repeated.
    std::mt19937 random(12);
    const std::vector<std::string> paths = {"/nta/declaration", "/nta/template[1]/declaration",
                                            "/nta/template[1]/transition[12]/label[2]",
                                            "/nta/template[1]/transition[12]/label[3]",
                                            "/nta/template[10]/transition[1]/label[2]", "", "/x"};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Positions::line_t> added;
        Positions table;
        const int size = 1 + static_cast<int>(random() % 700);
        // About a third of the tables start 4095 below the 32-bit maximum, so that positions reach
        // the upper limit.
        uint32_t position = random() % 3 == 0 ? 0xfffff000u : random() % 100;
        uint32_t offset = 0;
        // From this start two single steps take the line number past the maximum to 0, which
        // nextLine must reproduce.
        uint32_t line = random() % 5 == 0 ? 0xfffffffeu : 1;
        std::string path = paths[random() % paths.size()];
        for (int i = 0; i < size; ++i) {
            const uint32_t grown = random() % 4 == 0 ? 0 : random() % 90;
            // At the top the position stands still instead of wrapping, since add would refuse a
            // smaller one.
            position = grown > 0xffffffffu - position ? position : position + grown;
            switch (random() % 6) {
            case 0:  // another text
                path = paths[random() % paths.size()];
                line = 1;
                offset = 0;
                break;
            case 1:  // several line feeds at once
                line += 2 + random() % 3;
                offset += grown;
                break;
            case 2:  // a line begun before the position reached
                // An offset unrelated to the growth usually rules out sameStride, so it has to be
                // stored in full.
                line += 1;
                offset = random() % 1000;
                break;
            default:  // the next line
                line += 1;
                offset += grown;
                break;
            }
            table.add(position, offset, line, path);
            added.emplace_back(position, offset, line, path);
        }
        ASSERT_EQ(table.size(), added.size());
        for (int probe = 0; probe < 300; ++probe) {
            // Every third probe hits an entry's position exactly. The others reach up to 99 past
            // the last entry, and near the top the sum can wrap to a position before the first.
            const uint32_t at = probe % 3 == 0 ? added[random() % added.size()].position
                                               : added.front().position + random() % (added.back().position -
                                                                                      added.front().position + 100);
            // The last entry at or below, by a walk over all of them.
            std::size_t expected = 0;
            // Going on after a match picks the last of equal positions; with no match, index 0
            // stays, as find promises.
            for (std::size_t i = 0; i < added.size(); ++i)
                if (added[i].position <= at)
                    expected = i;
            ASSERT_EQ(table.find(at), added[expected]) << "position " << at;
        }
        EXPECT_EQ(table.entries(), added);
        // Entries added after a look-up are found and listed too.
        const uint32_t late = position + 1 > position ? position + 1 : position;
        // The position grows by one unless that would wrap to 0. The full entries and checkpoints
        // already exist here, so they must be extended rather than built anew.
        table.add(late, 0, 5, "/late");
        added.emplace_back(late, 0, 5, "/late");
        EXPECT_EQ(table.find(0xffffffffu), added.back());
        EXPECT_EQ(table.entries(), added);
    }
}

TEST(PositionT, DefaultIsTheUnknownPosition)
{
    position_t p;
    EXPECT_TRUE(p.isUnknown());
    EXPECT_EQ(p.start, static_cast<uint32_t>(std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(p, position_t::unknown());
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_FALSE((position_t{3, 4}.isUnknown()));
}

}  // namespace
}  // namespace QOVA
