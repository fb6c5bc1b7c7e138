/*
 * Builds small charts through the adders of template_t and checks the numbering of elements, their
 * grouping into simulation regions, the cuts made from regions, and the texts of locations, edges
 * and instances. The fixture gives each test a fresh document with one chart and three lines, so
 * numbers start at 0 each time. The symbols in line[] carry the line records as their data, which
 * is how the adders find the lines. Regions point into the chart, so they are used only while the
 * fixture lives.
 */
#include "qova/document/lsc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "qova/document/document.h"

namespace {

using namespace QOVA;

/** A chart with three instance lines L0, L1, L2. */
class LscTest : public ::testing::Test
{
protected:
    Document doc;
    // Must stay declared after doc: members are initialised in order, and this one refers to a
    // template that doc creates.
    template_t& chart = doc.addTemplate("C", frame_t::createFrame(), position_t(), false, "", "");
    symbol_t line[3];

    void SetUp() override
    {
        for (int k = 0; k < 3; ++k) {
            instanceLine_t& l = chart.addInstanceLine();
            // The symbol gets the line's address as its data, which the adders cast back, and the
            // uid links the line to its symbol in turn. The addresses must hold while further
            // lines are added.
            line[k] = chart.frame.add("L" + std::to_string(k), type_t::createPrimitive(INSTANCE_LINE),
                                      position_t(), &l);
            l.uid = line[k];
        }
    }

    const instanceLine_t& lineRecord(int k) { return *static_cast<instanceLine_t*>(line[k].getData()); }
    expression_t label(int v) const { return expression_t::createConstant(v); }

    static std::vector<int32_t> numbers(const std::vector<simregion_t>& regions)
    {
        std::vector<int32_t> n;
        for (const simregion_t& r : regions)
            n.push_back(r.nr);
        return n;
    }
};

TEST_F(LscTest, ElementsAreNumberedPerKind)
{
    EXPECT_EQ(lineRecord(0).instanceNr, 0);
    EXPECT_EQ(lineRecord(2).instanceNr, 2);
    message_t& m0 = chart.addMessage(line[0], line[1], 1, true);
    condition_t& c0 = chart.addCondition({line[0], line[2]}, 2, false, true);
    update_t& u0 = chart.addUpdate(line[1], 3, false);
    // The second message gets number 1 although a condition and an update were added in between,
    // since each kind counts on its own.
    message_t& m1 = chart.addMessage(line[1], line[0], 4, false);
    EXPECT_EQ(m0.get_nr(), 0);
    EXPECT_EQ(m1.get_nr(), 1);
    EXPECT_EQ(c0.get_nr(), 0);
    EXPECT_EQ(u0.get_nr(), 0);
    EXPECT_EQ(m0.src, &lineRecord(0));
    EXPECT_EQ(m0.dst, &lineRecord(1));
    EXPECT_TRUE(m0.isInPrechart);
    EXPECT_EQ(m0.location, 1);
    EXPECT_EQ(c0.anchors, (std::vector<instanceLine_t*>{const_cast<instanceLine_t*>(&lineRecord(0)),
                                                         const_cast<instanceLine_t*>(&lineRecord(2))}));
    EXPECT_TRUE(c0.isHot);
    EXPECT_EQ(u0.anchor, &lineRecord(1));
}

TEST_F(LscTest, ChartWithoutElementsHasNoRegions)
{
    EXPECT_TRUE(chart.getSimregions().empty());
}

// Runs all three passes of getSimregions(): the messages give regions 0 to 2, the conditions c1
// and c3 that met no message give 3 and 4, and the update u1 gives 5.
TEST_F(LscTest, RegionsOfASmallChart)
{
    message_t& m0 = chart.addMessage(line[0], line[1], 10, true);
    message_t& m1 = chart.addMessage(line[2], line[1], 20, false);
    message_t& m2 = chart.addMessage(line[0], line[1], 20, false);
    condition_t& c0 = chart.addCondition({line[1]}, 10, true, true);   // on m0's target line
    condition_t& c1 = chart.addCondition({line[0]}, 10, false, false);  // on m0's source line
    condition_t& c2 = chart.addCondition({line[0], line[2]}, 20, false, false);  // meets m1 and m2
    condition_t& c3 = chart.addCondition({line[1], line[2]}, 30, false, false);
    update_t& u0 = chart.addUpdate(line[2], 30, false);  // on c3's second line
    update_t& u1 = chart.addUpdate(line[0], 40, false);  // alone
    // Only the labels that the toString() checks on regions 0 and 3 print are set.
    m0.label = label(1);
    c0.label = label(2);
    c1.label = label(3);

    std::vector<simregion_t> regions = chart.getSimregions();
    ASSERT_EQ(regions.size(), 6u);
    EXPECT_EQ(numbers(regions), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));

    struct Expected
    {
        message_t* message;
        condition_t* condition;
        update_t* update;
        int32_t loc;
    };
    const Expected expected[] = {
        {&m0, &c0, nullptr, 10},       // the condition on the target line wins
        {&m1, &c2, nullptr, 20},       // c2 through m1's source line L2
        {&m2, &c2, nullptr, 20},       // ... and again through m2's source line L0
        {nullptr, &c1, nullptr, 10},   // the condition left over
        {nullptr, &c3, &u0, 30},       // with the update on its second line
        {nullptr, nullptr, &u1, 40},   // the update left over
    };
    for (std::size_t k = 0; k < regions.size(); ++k) {
        EXPECT_EQ(regions[k].message, expected[k].message) << k;
        EXPECT_EQ(regions[k].condition, expected[k].condition) << k;
        EXPECT_EQ(regions[k].update, expected[k].update) << k;
        EXPECT_EQ(regions[k].getLoc(), expected[k].loc) << k;
    }
    EXPECT_EQ(regions[0].toString(), "s(m:1 c: HOT 2)");
    EXPECT_EQ(regions[3].toString(), "s(c:3)");
    EXPECT_TRUE(regions[0].isInPrechart());
    // Region 3 holds c1 alone, so c1's own flag counts, although m0 at the same location is in the
    // prechart.
    EXPECT_FALSE(regions[3].isInPrechart());

    // The regions of line L0, sorted by location.
    std::vector<simregion_t> onL0 = lineRecord(0).getSimregions(regions);
    std::vector<int32_t> locs;
    for (const simregion_t& r : onL0)
        locs.push_back(r.getLoc());
    EXPECT_EQ(locs, (std::vector<int32_t>{10, 10, 20, 20, 40}));
    std::vector<int32_t> n = numbers(onL0);
    // Sorted so that this check asks only which regions are on the line, not how those at one
    // location are ordered.
    std::sort(n.begin(), n.end());
    // Region 1 is on L0 only through c2, since its message runs from L2 to L1. Region 4 is missing
    // because c3 and u0 touch just L1 and L2.
    EXPECT_EQ(n, (std::vector<int32_t>{0, 1, 2, 3, 5}));
    // L2 is the source of m1, an anchor of c2 in regions 1 and 2, and carries both parts of region
    // 4. The locations 20, 20, 30 already rise, so the numbers stay in order.
    EXPECT_EQ(numbers(lineRecord(2).getSimregions(regions)), (std::vector<int32_t>{1, 2, 4}));
}

TEST_F(LscTest, RegionWithoutPartsAndCuts)
{
    simregion_t none;
    EXPECT_EQ(none.getLoc(), -1);
    EXPECT_FALSE(none.isInPrechart());
    EXPECT_EQ(none.toString(), "s()");

    message_t& pre = chart.addMessage(line[0], line[1], 1, true);
    message_t& main = chart.addMessage(line[1], line[0], 2, false);
    simregion_t inPre{0, &pre, nullptr, nullptr};
    simregion_t inMain{1, &main, nullptr, nullptr};
    message_t unset;  // number -1: an absent part
    simregion_t absent{2, &unset, nullptr, nullptr};
    // The message pointer is set, but its number -1 makes the part absent, so its location is not
    // used.
    EXPECT_EQ(absent.getLoc(), -1);

    cut_t empty(7);
    // With no region in the cut, the answer for a given region depends on that region alone.
    EXPECT_TRUE(empty.isInPrechart());
    EXPECT_TRUE(empty.isInPrechart(inPre));
    EXPECT_FALSE(empty.isInPrechart(inMain));

    cut_t cut(1);
    cut.add(inPre);
    EXPECT_TRUE(cut.isInPrechart());
    EXPECT_TRUE(cut.contains(0));
    // One region without parts turns the answer for the whole cut, and with it the answer for
    // inPre.
    cut.add(absent);
    EXPECT_FALSE(cut.isInPrechart());
    EXPECT_FALSE(cut.isInPrechart(inPre));
    // Takes number 2 out again, so that the next false is due to inMain alone.
    cut.erase(absent);
    cut.add(inMain);
    EXPECT_FALSE(cut.isInPrechart());

    // Has another identifier and the reverse order: cut holds regions 0, 1 and this one 1, 0,
    // which must still compare equal. Without region 0 the sets differ.
    cut_t same(9);
    same.add(inMain);
    same.add(inPre);
    EXPECT_TRUE(cut.equals(same));
    same.erase(inPre);
    EXPECT_FALSE(cut.equals(same));
}

TEST_F(LscTest, LocationEdgeAndInstanceTexts)
{
    Document d;
    type_t intType = type_t::createPrimitive(INT);
    frame_t params = frame_t::createFrame();
    symbol_t x = params.add("x", intType, position_t(), nullptr);
    params.add("y", intType, position_t(), nullptr);
    template_t& t = d.addTemplate("T", params, position_t());
    location_t& a = t.addLocation("a", expression_t::createBinary(LT, expression_t::createIdentifier(x), label(5)),
                                  expression_t(), position_t());
    location_t& b = t.addLocation("b", expression_t(), expression_t(), position_t());
    edge_t& e = t.addEdge(a.uid, b.uid, false, "");
    e.guard = expression_t::createBinary(LT, expression_t::createIdentifier(x), label(3));
    e.assign = expression_t::createBinary(ASSIGN, expression_t::createIdentifier(x), label(0));
    EXPECT_EQ(a.toString(), "LOCATION (a, x < 5)");
    // Location b has no invariant and the edge no synchronisation, so those texts are empty and
    // only the separators remain.
    EXPECT_EQ(e.toString(), "EDGE (LOCATION (a, x < 5) LOCATION (b, ))\n\tx < 3, x = 0, ");

    // A branch point at an end is named rather than read as a location.
    branchpoint_t& bp = t.addBranchpoint("bp", position_t());
    EXPECT_EQ(t.addEdge(bp.uid, b.uid, false, "").toString(), "EDGE (BRANCHPOINT (bp) LOCATION (b, ))\n\t, , ");

    // A parameter left unbound has no argument to show.
    instance_t& partial = d.addInstance("H", t, frame_t::createFrame(), {label(4)}, position_t());
    EXPECT_EQ(partial.argumentsText(), "4");

    instance_t& i = d.addInstance("I", t, frame_t::createFrame(), {label(6), label(7)}, position_t());
    EXPECT_EQ(i.argumentsText(), "6, 7");
    instance_t& one = d.addInstance("J", i, frame_t::createFrame(), {}, position_t());
    EXPECT_EQ(one.argumentsText(), "6, 7");
    std::string mapping = i.mappingText();
    // Either order passes, because mappingText() follows the mapping and not the parameter list.
    EXPECT_TRUE(mapping == "x = 6\ny = 7\n" || mapping == "y = 7\nx = 6\n") << mapping;
}

}  // namespace
