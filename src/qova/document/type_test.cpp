#include "qova/document/type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {
namespace {

type_t typePrim(kind_t k)
{
    return type_t::createPrimitive(k);
}

expression_t typeNum(int32_t v)
{
    return expression_t::createConstant(v);
}

type_t boundedInt(int32_t lo, int32_t hi)
{
    return typePrim(INT).createRange(typeNum(lo), typeNum(hi));
}

TEST(Type, EmptyHandleAnswersUnknown)
{
    type_t t;
    EXPECT_EQ(t.getKind(), UNKNOWN);
    EXPECT_TRUE(t.unknown());
    EXPECT_TRUE(t.is(UNKNOWN));
    EXPECT_FALSE(t.is(INT));
    EXPECT_FALSE(t.isPrefix());
    EXPECT_TRUE(t.strip().empty());
    EXPECT_TRUE(t.stripArray().empty());
    EXPECT_EQ(t.size(), 0u);
}

// A table of types against the kinds `is` must see in them.
TEST(Type, DepthAndNodeCountCountEveryUseOfASharedPart)
{
    EXPECT_EQ(type_t().getDepth(), 0u);
    EXPECT_EQ(type_t().getNodeCount(), 0u);
    const type_t leaf = typePrim(INT);
    EXPECT_EQ(leaf.getDepth(), 1u);
    EXPECT_EQ(leaf.getNodeCount(), 1u);
    // typedef struct { int a; int b; } S: TYPEDEF over RECORD over two ints.
    const type_t s = type_t::createTypeDef("S", type_t::createRecord({leaf, leaf}, {"a", "b"}));
    EXPECT_EQ(s.getDepth(), 3u);
    EXPECT_EQ(s.getNodeCount(), 4u);
    // A record of two fields of S counts S twice though it is shared.
    const type_t pair = type_t::createRecord({s, s}, {"x", "y"});
    EXPECT_EQ(pair.getDepth(), 4u);
    EXPECT_EQ(pair.getNodeCount(), 9u);
    // const S[3]: the prefix, the array, its size range (a base and two
    // bound nodes) and S.
    const type_t array = type_t::createArray(s, boundedInt(0, 2)).createPrefix(CONSTANT);
    EXPECT_EQ(array.getDepth(), 5u);
    EXPECT_EQ(array.getNodeCount(), 2u + 4u + 4u);
}

// A childless type at a position has a node of its own, which keeps no
// counts (its block ends before them): every kind and position comes back
// as made, the counts answer one node of one level and no children, and a
// type built over such leaves counts them by hand (a prefix over a leaf is
// two nodes of two levels; an array of a prefixed leaf and a leaf size four
// nodes of three levels). Renaming copies leaves as leaves.
TEST(Type, LeavesAtAPositionAnswerTheirKindPositionAndCounts)
{
    for (int32_t k = 0; k < kindCount; ++k) {
        const position_t at{static_cast<uint32_t>(k) * 10, static_cast<uint32_t>(k) * 10 + 3};
        const type_t leaf = type_t::createPrimitive(static_cast<kind_t>(k), at);
        ASSERT_EQ(leaf.getKind(), static_cast<kind_t>(k));
        EXPECT_EQ(leaf.getPosition(), at);
        EXPECT_EQ(leaf.size(), 0u);
        EXPECT_EQ(leaf.getNodeCount(), 1u);
        EXPECT_EQ(leaf.getDepth(), 1u);
    }
    const type_t leaf = type_t::createPrimitive(INT, position_t{5, 8});
    const type_t prefixed = type_t::createPrefix(CONSTANT, leaf, position_t{1, 8});
    EXPECT_EQ(prefixed.getNodeCount(), 2u);
    EXPECT_EQ(prefixed.getDepth(), 2u);
    EXPECT_EQ(prefixed[0].getPosition(), (position_t{5, 8}));
    const type_t array = type_t::createArray(prefixed, type_t::createPrimitive(BOOL, position_t{9, 13}), position_t{1, 14});
    EXPECT_EQ(array.getNodeCount(), 4u);
    EXPECT_EQ(array.getDepth(), 3u);
    EXPECT_EQ(array[1].getKind(), BOOL);
    EXPECT_EQ(array[1].getNodeCount(), 1u);
    const type_t renamed = array.rename("a", "b");
    EXPECT_EQ(renamed[1].getPosition(), (position_t{9, 13}));
    EXPECT_EQ(renamed[1].getNodeCount(), 1u);
    EXPECT_EQ(renamed[0][0].getKind(), INT);
    EXPECT_EQ(renamed.toString(), array.toString());
    // Released in any order: the leaves outlive the types over them.
    type_t kept = array[0][0];
    EXPECT_EQ(kept.getPosition(), (position_t{5, 8}));
}

TEST(Type, KindTestsLookThroughPrefixesLabelsReferencesAndRanges)
{
    type_t constLabelRange = boundedInt(0, 5).createLabel("T").createPrefix(CONSTANT);
    type_t record = type_t::createRecord({typePrim(INT)}, {"a"});
    type_t array = type_t::createArray(typePrim(BOOL), boundedInt(0, 2));
    type_t refClock = typePrim(CLOCK).createPrefix(REF);
    type_t procVar = typePrim(PROCESS_VAR);
    type_t sumType = typePrim(DYNAMIC_SUM_TYPE);
    type_t list = typePrim(LIST);
    struct Case
    {
        const char* name;
        type_t type;
        std::vector<kind_t> yes;
        std::vector<kind_t> no;
    } cases[] = {
        {"const label range int", constLabelRange, {CONSTANT, LABEL, RANGE, INT}, {BOOL, UNKNOWN, ARRAY}},
        {"record", record, {RECORD}, {INT}},
        {"array", array, {ARRAY}, {BOOL, RANGE}},
        {"ref clock", refClock, {REF, CLOCK}, {INT}},
        {"process var", procVar, {PROCESS_VAR}, {INT, UNKNOWN}},
        {"dynamic sum", sumType, {DYNAMIC_SUM_TYPE}, {INT, UNKNOWN}},
        {"list", list, {LIST}, {UNKNOWN, INT}},
    };
    for (const Case& c : cases) {
        for (kind_t k : c.yes)
            EXPECT_TRUE(c.type.is(k)) << c.name << " is " << kindName(k);
        for (kind_t k : c.no)
            EXPECT_FALSE(c.type.is(k)) << c.name << " is not " << kindName(k);
    }
}

TEST(Type, ClassTests)
{
    struct Case
    {
        type_t type;
        bool integral, invariant, guard, constraint, formula, clockOrNumber;
    } cases[] = {
        {typePrim(INT), true, true, true, true, true, true},
        {typePrim(BOOL).createPrefix(CONSTANT), true, true, true, true, true, false},
        {typePrim(PROCESS_VAR), true, true, true, true, true, false},
        {typePrim(LOCATION_EXPR), true, true, true, true, true, false},
        {typePrim(INVARIANT), false, true, true, true, true, false},
        {typePrim(GUARD), false, false, true, true, true, false},
        {typePrim(CONSTRAINT), false, false, false, true, true, false},
        {typePrim(FORMULA), false, false, false, false, true, false},
        {typePrim(CLOCK), false, false, false, false, false, true},
        {typePrim(DOUBLE), false, false, false, false, false, true},
        {typePrim(NUMBER), false, false, false, false, false, true},
        {typePrim(VOID), false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toString());
        EXPECT_EQ(c.type.isIntegral(), c.integral);
        EXPECT_EQ(c.type.isInvariant(), c.invariant);
        EXPECT_EQ(c.type.isGuard(), c.guard);
        EXPECT_EQ(c.type.isConstraint(), c.constraint);
        EXPECT_EQ(c.type.isFormula(), c.formula);
        EXPECT_EQ(c.type.isClockOrNumber(), c.clockOrNumber);
    }
}

TEST(Type, ConstantAndAssignable)
{
    type_t constInt = typePrim(INT).createPrefix(CONSTANT);
    struct Case
    {
        const char* name;
        type_t type;
        bool constant, assignable;
    } cases[] = {
        {"int", typePrim(INT), false, true},
        {"const label range int", boundedInt(0, 5).createLabel("T").createPrefix(CONSTANT), true, false},
        {"array of const", type_t::createArray(constInt, boundedInt(0, 2)), true, false},
        {"range over const", constInt.createRange(typeNum(0), typeNum(1)), true, false},
        {"record without fields", type_t::createRecord({}, {}), true, true},
        {"record mixed", type_t::createRecord({constInt, typePrim(INT)}, {"a", "b"}), false, false},
        {"record of consts", type_t::createRecord({constInt, constInt}, {"a", "b"}), true, false},
        {"process", type_t::createProcess(frame_t::createFrame()), false, false},
        {"function", type_t::createFunction(typePrim(INT), {}, {}), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.isConstant(), c.constant) << c.name;
        EXPECT_EQ(c.type.isAssignable(), c.assignable) << c.name;
    }
}

TEST(Type, PrefixGroup)
{
    for (kind_t k : {CONSTANT, URGENT, COMMITTED, BROADCAST, HYBRID, META, NUMBER, LIST, PROCESS_VAR, PLUS})
        EXPECT_TRUE(typePrim(k).isPrefix()) << kindName(k);
    for (kind_t k : {RATE, FRACTION, ARRAY, UNKNOWN, INT, BRANCHPOINT, INSTANCE_LINE, REF, LABEL, RECORD, TYPEDEF,
                     PROCESS, PROCESS_SET, INSTANCE, FUNCTION, EXTERNAL_FUNCTION, LSC_INSTANCE})
        EXPECT_FALSE(typePrim(k).isPrefix()) << kindName(k);
}

TEST(Type, StripAndArrays)
{
    type_t inner = type_t::createArray(typePrim(INT), boundedInt(0, 3));
    type_t outer = type_t::createArray(inner, boundedInt(0, 1)).createPrefix(CONSTANT, position_t{1, 2});
    EXPECT_EQ(outer.stripArray().getKind(), INT);
    EXPECT_EQ(outer.strip().getKind(), ARRAY);
    EXPECT_EQ(outer.stripPrefixes().getKind(), ARRAY);

    type_t sub = outer.getSub();
    EXPECT_EQ(sub.getKind(), CONSTANT);
    EXPECT_TRUE(sub.getPosition().isUnknown());
    EXPECT_EQ(sub[0], inner);
    EXPECT_EQ(outer.getArraySize().getKind(), RANGE);
    EXPECT_EQ(outer.indexType().getRange().second.getValue(), 1);

    // getSub drops LABEL and REF.
    type_t labelled = inner.createLabel("A");
    EXPECT_EQ(labelled.getSub().getKind(), INT);
    EXPECT_EQ(labelled.createPrefix(REF).getSub(1).getKind(), RANGE);
}

// LIST, PROCESS_VAR and DYNAMIC_SUM_TYPE types fall into the prefix group by
// number but have no child; looking through them would read a child that is
// not there.
TEST(Type, ChildlessPrefixKindsAreLeaves)
{
    for (kind_t k : {LIST, PROCESS_VAR, DYNAMIC_SUM_TYPE}) {
        type_t leaf = typePrim(k);
        SCOPED_TRACE(kindName(k));
        EXPECT_EQ(leaf.strip(), leaf);
        EXPECT_EQ(leaf.stripPrefixes(), leaf);
        EXPECT_EQ(leaf.stripArray(), leaf);
        EXPECT_TRUE(leaf.getSub().empty());
        EXPECT_EQ(leaf.getRecordSize(), 0u);
        EXPECT_EQ(leaf.getRecordLabel(0), "");
        EXPECT_EQ(leaf.findIndexOf("x"), -1);
        EXPECT_FALSE(leaf.isConstant());
        EXPECT_TRUE(leaf.isAssignable());
        // Under a real prefix the leaf still stops the walk.
        type_t wrapped = leaf.createPrefix(CONSTANT);
        EXPECT_EQ(wrapped.strip(), leaf);
        EXPECT_EQ(wrapped.getRecordSize(), 0u);
        EXPECT_EQ(wrapped.getSub().getKind(), CONSTANT);
        EXPECT_TRUE(wrapped.getSub()[0].empty());
    }
}

TEST(Type, RecordFields)
{
    type_t record = type_t::createRecord({typePrim(INT), typePrim(BOOL), typePrim(CLOCK)}, {"a", "b", "b"}).createPrefix(CONSTANT);
    EXPECT_EQ(record.getRecordSize(), 3u);
    EXPECT_EQ(record.getRecordLabel(1), "b");
    EXPECT_EQ(record.getRecordLabel(2147483647u), "location");
    EXPECT_EQ(record.findIndexOf("b"), 1);
    EXPECT_EQ(record.findIndexOf("z"), -1);
}

TEST(Type, GetRangeFollowsFirstChildren)
{
    type_t t = boundedInt(2, 9).createLabel("T").createPrefix(CONSTANT);
    auto [lo, hi] = t.getRange();
    EXPECT_EQ(lo.getValue(), 2);
    EXPECT_EQ(hi.getValue(), 9);
    auto [none1, none2] = typePrim(INT).getRange();
    EXPECT_TRUE(none1.empty() && none2.empty());
}

TEST(Type, RangeOfAPlainIntAnswersItsBoundsLikeAnyOther)
{
    // Bounds that nothing else holds, of every shape a plain int may be
    // confused with; the answers must be as if each range kept its own.
    const position_t at{40, 43};
    const position_t elsewhere{50, 53};
    struct Case
    {
        const char* name;
        int32_t lowerValue;
        int32_t upperValue;
        position_t boundsAt;
        kind_t upperType;
        const char* text;
    };
    const Case cases[] = {
        {"the default bounds", -32768, 32767, at, INT, "const int"},
        {"bounds elsewhere", -32768, 32767, elsewhere, INT, "const int"},
        {"other values", -32768, 32766, at, INT, "const int[-32768,32766]"},
        {"a bound of another type", -32768, 32767, at, BOOL, "const int[-32768,true]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expression_t upper = expression_t::createConstant(c.upperValue, c.boundsAt);
        if (c.upperType != INT)
            upper.setType(typePrim(c.upperType));
        type_t range = type_t::createRange(type_t::createPrimitive(INT, at),
                                           expression_t::createConstant(c.lowerValue, c.boundsAt), std::move(upper),
                                           at)
                           .createPrefix(CONSTANT, at);
        for (int ask = 0; ask < 2; ++ask) {
            auto [lower, upper] = range.getRange();
            EXPECT_EQ(lower.getKind(), CONSTANT);
            EXPECT_EQ(lower.getValue(), c.lowerValue);
            EXPECT_EQ(upper.getValue(), c.upperType == BOOL ? 1 : c.upperValue);
            EXPECT_EQ(lower.getPosition(), c.boundsAt);
            EXPECT_EQ(upper.getPosition(), c.boundsAt);
            EXPECT_EQ(lower.getType().getKind(), INT);
            EXPECT_EQ(upper.getType().getKind(), c.upperType);
            EXPECT_EQ(lower.getSize(), 0u);
            EXPECT_EQ(lower.getDepth(), 1u);
        }
        // The children (the base and two bound holders) say the same.
        type_t bare = range[0];
        ASSERT_EQ(bare.size(), 3u);
        EXPECT_EQ(bare[0].getKind(), INT);
        EXPECT_EQ(bare[0].getPosition(), at);
        EXPECT_EQ(bare[1].getExpression().getValue(), c.lowerValue);
        EXPECT_EQ(bare[1].getExpression().getPosition(), c.boundsAt);
        EXPECT_EQ(bare[2].getExpression().getPosition(), c.boundsAt);
        EXPECT_EQ(range.toDeclarationString(), c.text);
        EXPECT_EQ(range.getDepth(), 3u);
        EXPECT_EQ(range.getNodeCount(), 5u);
    }
}

// A range keeps its base in the room a node keeps its counts in, and works
// its node count out from the base: for every form of range (a plain int,
// constant bounds, stored bounds) over bases of one, two and four nodes,
// the count is the base's and three (the range and two bound holders), the
// depth one above the base's (at least two), and the base is the very node
// given, still there once the caller's handle to it has gone.
TEST(Type, RangesCountTheirBaseAndHoldItAlone)
{
    const position_t at{70, 73};
    const type_t leaf = type_t::createPrimitive(INT, at);
    const type_t prefixed = type_t::createPrefix(CONSTANT, type_t::createPrimitive(INT, at), at);
    const type_t array = type_t::createArray(prefixed, type_t::createPrimitive(BOOL, at), at);
    struct Base
    {
        const type_t* type;
        uint64_t nodes;
        uint32_t depth;
    };
    const Base bases[] = {{&leaf, 1, 1}, {&prefixed, 2, 2}, {&array, 4, 3}};
    symbol_t n = frame_t::createFrame().add("n", typePrim(INT), position_t{});
    const std::vector<std::pair<const char*, std::pair<expression_t, expression_t>>> bounds = {
        {"plain int", {expression_t::createConstant(-32768, at), expression_t::createConstant(32767, at)}},
        {"constant bounds", {expression_t::createConstant(0, position_t{1, 2}), expression_t::createConstant(5, at)}},
        {"stored bounds", {expression_t::createConstant(0, at), expression_t::createIdentifier(n, at)}},
    };
    for (const Base& b : bases) {
        for (const auto& [form, pair] : bounds) {
            SCOPED_TRACE(std::string(form) + ", base of " + std::to_string(b.nodes) + " nodes");
            type_t base = *b.type;
            type_t range = type_t::createRange(base, pair.first, pair.second, at);
            base = type_t();
            EXPECT_EQ(range.getNodeCount(), b.nodes + 3);
            EXPECT_EQ(range.getDepth(), std::max<uint32_t>(b.depth, 1) + 1);
            EXPECT_EQ(range.size(), 3u);
            EXPECT_TRUE(range[0] == *b.type);
            EXPECT_EQ(range[0].getNodeCount(), b.nodes);
            const type_t outer = type_t::createPrefix(CONSTANT, range, at);
            EXPECT_EQ(outer.getNodeCount(), b.nodes + 4);
            EXPECT_EQ(outer.getDepth(), std::max<uint32_t>(b.depth, 1) + 2);
        }
    }
}

TEST(Type, RangeOfConstantBoundsKeepsEachBoundsValueAndPosition)
{
    // As a select's `int[0,3]`: each bound at a place of its own.
    const position_t lowAt{60, 61};
    const position_t highAt{63, 64};
    type_t range = type_t::createRange(type_t::createPrimitive(INT, position_t{58, 65}),
                                       expression_t::createConstant(0, lowAt), expression_t::createConstant(3, highAt),
                                       position_t{58, 65});
    for (int ask = 0; ask < 2; ++ask) {
        auto [lower, upper] = range.getRange();
        EXPECT_EQ(lower.getValue(), 0);
        EXPECT_EQ(upper.getValue(), 3);
        EXPECT_EQ(lower.getPosition(), lowAt);
        EXPECT_EQ(upper.getPosition(), highAt);
        EXPECT_EQ(upper.getType().getKind(), INT);
    }
    EXPECT_EQ(range[1].getExpression().getPosition(), lowAt);
    EXPECT_EQ(range[2].getExpression().getValue(), 3);
    EXPECT_EQ(range.getPosition(), (position_t{58, 65}));
    EXPECT_EQ(range.toDeclarationString(), "int[0,3]");
    type_t renamed = range.createLabel("R").rename("R", "S");
    EXPECT_EQ(renamed.getRange().second.getPosition(), highAt);
}

TEST(Type, BoundHeldElsewhereStaysTheSameNode)
{
    // A bound that its maker still holds is the very node the range answers:
    // a change through one handle is seen through the other.
    const position_t at{1, 4};
    expression_t lower = expression_t::createConstant(-32768, at);
    expression_t upper = expression_t::createConstant(32767, at);
    type_t range = typePrim(INT).createRange(lower, upper, at);
    auto [l, u] = range.getRange();
    EXPECT_TRUE(u.equal(upper));
    u.setType(typePrim(BOOL));
    EXPECT_EQ(upper.getType().getKind(), BOOL);
    EXPECT_EQ(l.getPosition(), at);
}

TEST(Type, RenameChangesOnlyLabelNodes)
{
    type_t field = typePrim(INT).createLabel("from");
    type_t record = type_t::createRecord({field, typePrim(INT)}, {"from", "other"});
    type_t renamed = record.rename("from", "to");
    EXPECT_NE(renamed, record);
    EXPECT_EQ(renamed.getLabel(0), "from");
    EXPECT_EQ(renamed[0].getKind(), LABEL);
    EXPECT_EQ(renamed[0].getLabel(0), "to");
    EXPECT_EQ(record[0].getLabel(0), "from");  // the source is unchanged
}

TEST(Type, SubstReplacesTheSymbolInBounds)
{
    frame_t f = frame_t::createFrame();
    symbol_t n = f.add("N", typePrim(INT), position_t());
    type_t t = typePrim(INT).createRange(typeNum(0), expression_t::createIdentifier(n)).createPrefix(CONSTANT);
    type_t s = t.subst(n, typeNum(7));
    EXPECT_EQ(s.getRange().second.getKind(), CONSTANT);
    EXPECT_EQ(s.getRange().second.getValue(), 7);
    EXPECT_EQ(t.getRange().second.getKind(), IDENTIFIER);
    EXPECT_EQ(s.getKind(), CONSTANT);
}

TEST(Type, FramesBecomeLabelledChildren)
{
    frame_t params = frame_t::createFrame();
    params.add("a", typePrim(INT), position_t());
    params.add("c", typePrim(CHANNEL), position_t());
    for (type_t t : {type_t::createInstance(params), type_t::createProcess(params), type_t::createLscInstance(params)}) {
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t.getLabel(1), "c");
        EXPECT_EQ(t[1].getKind(), CHANNEL);
        EXPECT_EQ(t.getChild(0).label, "a");
    }
    type_t set = type_t::createProcessSet(type_t::createProcess(params));
    EXPECT_EQ(set.getKind(), PROCESS_SET);
    EXPECT_EQ(set.getLabel(0), "a");

    type_t fn = type_t::createFunction(typePrim(VOID), {typePrim(INT), typePrim(BOOL)}, {"x", "y"});
    ASSERT_EQ(fn.size(), 3u);
    EXPECT_EQ(fn[0].getKind(), VOID);
    EXPECT_EQ(fn.getLabel(2), "y");
    EXPECT_EQ(type_t::createExternalFunction(typePrim(VOID), {}, {}).getKind(), EXTERNAL_FUNCTION);
}

}  // namespace
}  // namespace QOVA
