/*
 * Exercises expression trees through their public handles: building nodes, reading values, sizes
 * and depths, copying and substituting, and the analyses of symbols, reads, writes and feature
 * use. Small helpers build constants, identifiers and binary nodes. A fixture supplies a frame
 * with a few variables, and a second fixture derived from it adds a function symbol whose record
 * lists what the function reads and changes. Many cases are table driven, with the row's name in
 * the failure message. Handles share nodes, so several tests check identity with sameData
 * separately from structural equality with equal.
 */
#include "qova/document/document.h"
#include "qova/document/expression.h"

#include <gtest/gtest.h>

namespace QOVA {
namespace {

type_t prim(kind_t k)
{
    return type_t::createPrimitive(k);
}

expression_t num(int32_t v)
{
    return expression_t::createConstant(v);
}

// setType works on the node in place, which is harmless here because num has just made it. The
// stored integer stays the same; only the way getValue reads it changes.
expression_t typedConstant(int32_t v, kind_t type)
{
    expression_t e = num(v);
    e.setType(prim(type));
    return e;
}

// GoogleTest builds a new fixture for each test, so symbols added in one test are not visible in
// another. The frame must stay declared before the symbols, since members are initialised in
// declaration order and the symbols' initialisers add to it.
class ExpressionTest : public ::testing::Test
{
protected:
    frame_t frame = frame_t::createFrame();
    symbol_t x = frame.add("x", prim(INT), position_t());
    symbol_t y = frame.add("y", prim(INT), position_t());
    symbol_t z = frame.add("z", prim(INT), position_t());
    symbol_t c = frame.add("c", prim(BOOL), position_t());

    expression_t id(const symbol_t& s) { return expression_t::createIdentifier(s); }
    expression_t bin(kind_t k, expression_t a, expression_t b) { return expression_t::createBinary(k, a, b); }
};

TEST(Expression, EmptyHandle)
{
    expression_t e;
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(e.getSize(), 0u);
    EXPECT_TRUE(e.sameData(expression_t()));
    // The empty handle is ordered neither before nor after a constant, so both directions are
    // checked.
    EXPECT_FALSE(e < num(1));
    EXPECT_FALSE(num(1) < e);
    EXPECT_EQ(e.toString(), "");
    EXPECT_TRUE(e.getType().empty());
}

TEST(Expression, FactoriesSetKindValueAndType)
{
    struct Case
    {
        const char* name;
        expression_t e;
        kind_t kind;
        kind_t type;
    } cases[] = {
        {"constant", expression_t::createConstant(5, position_t{1, 2}), CONSTANT, INT},
        {"var index", expression_t::createVarIndex(3), VAR_INDEX, INT},
        {"double", expression_t::createDouble(0.25), CONSTANT, DOUBLE},
        {"exit", expression_t::createExit(), EXIT, VOID},
        {"deadlock", expression_t::createDeadlock(), DEADLOCK, CONSTRAINT},
        {"identifier of nothing", expression_t::createIdentifier(symbol_t()), IDENTIFIER, UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.getKind(), c.kind) << c.name;
        EXPECT_EQ(c.e.getType().getKind(), c.type) << c.name;
        // An identifier of the empty symbol has an empty type, which reports UNKNOWN and has no
        // position to check. That the type is really empty is checked after the loop.
        if (c.type != UNKNOWN) {
            EXPECT_TRUE(c.e.getType().getPosition().isUnknown()) << c.name;
        }
    }
    EXPECT_TRUE(expression_t::createIdentifier(symbol_t()).getType().empty());
    EXPECT_EQ(expression_t::createConstant(5, position_t{1, 2}).getPosition(), (position_t{1, 2}));
    EXPECT_EQ(expression_t::createDouble(position_t{3, 4}, 1.5).getDoubleValue(), 1.5);
}

// The depth of an empty handle is 0 and that of a leaf 1; any other node is one deeper than its
// deepest operand.
TEST(Expression, DepthCountsTheLongestPathToALeaf)
{
    EXPECT_EQ(expression_t().getDepth(), 0u);
    const expression_t leaf = num(1);
    EXPECT_EQ(leaf.getDepth(), 1u);
    // (1 + (1 + 1)) with a unary minus on top: four levels.
    const expression_t sum = expression_t::createBinary(PLUS, leaf, expression_t::createBinary(PLUS, leaf, leaf));
    EXPECT_EQ(sum.getDepth(), 3u);
    EXPECT_EQ(expression_t::createUnary(UNARY_MINUS, sum).getDepth(), 4u);
    // The deep operand sits in the middle, so looking at just the first or last one would give 2
    // instead of 1 + 3 = 4.
    EXPECT_EQ(expression_t::createTernary(INLINE_IF, leaf, sum, leaf).getDepth(), 4u);
    EXPECT_EQ(expression_t::createNary(LIST, {leaf, sum, leaf}).getDepth(), 4u);
    // Substituting a deeper tree for a name deepens the copy.
    symbol_t s = frame_t::createFrame().add("s", prim(INT), position_t(), nullptr);
    const expression_t name = expression_t::createIdentifier(s);
    const expression_t negated = expression_t::createUnary(UNARY_MINUS, name);
    EXPECT_EQ(negated.getDepth(), 2u);
    // The minus had depth 2 above a name. With the three-level sum in the name's place, the copy
    // must record 1 + 3 = 4, not carry over the old 2.
    EXPECT_EQ(negated.subst(s, sum).getDepth(), 4u);
}

// INT and STRING give back the stored integer, while BOOL and CLOCK reduce it to 0 or 1, so -4
// typed CLOCK reads as 1.
TEST(Expression, GetValueByType)
{
    struct Case
    {
        int32_t stored;
        kind_t type;
        int32_t value;
    } cases[] = {{5, INT, 5}, {5, BOOL, 1}, {3, STRING, 3}, {0, BOOL, 0}, {-4, INT, -4}, {-4, CLOCK, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(typedConstant(c.stored, c.type).getValue(), c.value) << c.stored << " " << kindName(c.type);
    // An int constant under a constant prefix is still INT.
    expression_t e = num(9);
    // CONSTANT serves here as a type prefix; elsewhere in these tests it is the kind of a literal
    // node.
    e.setType(prim(INT).createPrefix(CONSTANT));
    EXPECT_EQ(e.getValue(), 9);
}

// A double constant must be read as a double; its integer view is unrelated
// bits of the value slot.
TEST(Expression, DoubleConstantsAreReadAndComparedAsDoubles)
{
    expression_t one = expression_t::createDouble(1.0);
    expression_t two = expression_t::createDouble(2.0);
    EXPECT_FALSE(one.equal(two));
    EXPECT_TRUE(one.equal(expression_t::createDouble(1.0)));
    EXPECT_FALSE(expression_t::createDouble(0.5).equal(expression_t::createDouble(0.25)));
    EXPECT_FALSE(one.equal(num(1)));  // a double and an integer are different constants

    // Read as an integer, a double gives 0 for zero and 1 for anything else, without truncation:
    // 0.5 gives 1, and so does -3.0.
    EXPECT_EQ(expression_t::createDouble(0.0).getValue(), 0);
    EXPECT_EQ(expression_t::createDouble(0.5).getValue(), 1);
    EXPECT_EQ(expression_t::createDouble(-3.0).getValue(), 1);
    // getValue would give 1 here, so the answer false comes from the type, which is not integral.
    EXPECT_FALSE(expression_t::createDouble(1.0).isTrue());
    EXPECT_EQ(num(3).getDoubleValue(), 3.0);
}

TEST_F(ExpressionTest, SizesComeFromTheKindOrTheStoredCount)
{
    expression_t list = expression_t::createNary(LIST, {num(1), num(2), num(3)});
    EXPECT_EQ(list.getSize(), 3u);
    EXPECT_EQ(list.getIndex(), 3);
    // The size of a LIST is the count createNary records, as getIndex shows above. Made by
    // createUnary, the list reports size 0 despite the operand passed in.
    EXPECT_EQ(expression_t::createUnary(LIST, num(1)).getSize(), 0u);
    EXPECT_EQ(expression_t::createNary(FUNCALL, {}).getSize(), 0u);
    EXPECT_EQ(expression_t::createDot(id(x), 0).getSize(), 1u);
    EXPECT_EQ(bin(PLUS, id(x), num(1)).getSize(), 2u);
    // The kind PROCESS_VAR counts no operands, even when createUnary was given one.
    EXPECT_EQ(expression_t::createUnary(PROCESS_VAR, id(x)).getSize(), 0u);
    // A node made by kind alone has the slots its kind counts.
    expression_t sum(PLUS, position_t());
    // An assertion rather than an expectation, because the next lines index both slots.
    ASSERT_EQ(sum.getSize(), 2u);
    sum[0] = id(x);
    sum[1] = num(2);
    EXPECT_EQ(sum.toString(), "x + 2");
}

TEST_F(ExpressionTest, SharingAndCopies)
{
    expression_t e = bin(PLUS, id(x), num(1));
    expression_t shared = e;
    EXPECT_TRUE(shared.sameData(e));
    // Both handles point to one node, so assigning an operand through either is seen through the
    // other. Code that needs its own tree must clone first.
    shared[1] = num(2);
    EXPECT_EQ(e.toString(), "x + 2");

    // clone makes a new top node that shares its operand nodes with the original; deepClone below
    // makes new nodes all the way down, while identifiers go on naming the same symbols.
    expression_t shallow = e.clone();
    EXPECT_FALSE(shallow.sameData(e));
    EXPECT_TRUE(shallow[0].sameData(e[0]));

    expression_t deep = e.deepClone();
    EXPECT_FALSE(deep[0].sameData(e[0]));
    EXPECT_TRUE(deep.equal(e));
    EXPECT_EQ(deep[0].getSymbol(), x);

    // setType on a node shared by two trees is seen by both.
    expression_t leaf = id(y);
    expression_t t1 = bin(PLUS, leaf, num(1));
    expression_t t2 = bin(MINUS, leaf, num(1));
    t1[0].setType(prim(BOOL));
    EXPECT_EQ(t2[0].getType().getKind(), BOOL);
}

TEST_F(ExpressionTest, Substitution)
{
    expression_t replacement = bin(MULT, id(y), num(2));
    // When the whole expression is the name being replaced, the result is the replacement's own
    // node, not a copy.
    EXPECT_TRUE(id(x).subst(x, replacement).sameData(replacement));

    expression_t e = bin(PLUS, id(x), bin(MINUS, id(z), id(x)));
    expression_t s = e.subst(x, replacement);
    EXPECT_EQ(s.toString(), "y * 2 + (z - y * 2)");
    EXPECT_EQ(e.toString(), "x + (z - x)");
    EXPECT_TRUE(s[1][0].sameData(e[1][0]));  // unchanged leaves are shared

    // Even when the symbol does not occur, the operator nodes are made anew, so the result is
    // equal to the original but shares neither the top node nor the inner MINUS.
    expression_t without = e.subst(c, replacement);
    EXPECT_TRUE(without.equal(e));
    EXPECT_FALSE(without.sameData(e));
    EXPECT_FALSE(without[1].sameData(e[1]));
    EXPECT_TRUE(expression_t().subst(x, replacement).empty());
}

// Two ways of rebinding names in a copy: one swaps a given symbol for another, the other looks
// each name up in a frame and then in a fallback frame.
TEST_F(ExpressionTest, DeepCloneWithSymbolAndInFrames)
{
    expression_t e = bin(PLUS, id(x), id(y));
    expression_t r = e.deepCloneWithSymbol(x, z);
    EXPECT_EQ(r.toString(), "z + y");
    EXPECT_EQ(e.toString(), "x + y");

    frame_t other = frame_t::createFrame();
    symbol_t otherX = other.add("x", prim(INT), position_t());
    frame_t child = frame_t::createFrame(other);
    frame_t fallback = frame_t::createFrame();
    symbol_t fallbackY = fallback.add("y", prim(INT), position_t());

    // The name x is missing from child itself but present in its parent, and y is in neither, so
    // it comes from the fallback. Both differ from the fixture's symbols of the same names.
    expression_t rebound = e.deepCloneInFrames(child, fallback);
    EXPECT_EQ(rebound[0].getSymbol(), otherX);  // found through the child's parent
    EXPECT_EQ(rebound[1].getSymbol(), fallbackY);

    expression_t onlyFirst = e.deepCloneInFrames(child, frame_t());
    EXPECT_EQ(onlyFirst[0].getSymbol(), otherX);
    // A name found in neither frame leaves an identifier with the empty symbol; the node and its
    // kind stay.
    EXPECT_TRUE(onlyFirst[1].getSymbol().empty());
    EXPECT_EQ(onlyFirst[1].getKind(), IDENTIFIER);
}

// Nodes keep their value, symbol and operands side by side in one block whose
// size depends on what the node holds: every copy must carry each field over.
TEST_F(ExpressionTest, CopiesCarryEveryFieldOfEveryNodeShape)
{
    const position_t at{10, 14};
    struct Row
    {
        const char* name;
        expression_t node;
        kind_t kind;
        double value;
        bool isDouble;
        symbol_t symbol;  ///< what getSymbol answers
        std::size_t size;
        const char* text;
    };
    // The rows cover different block layouts: a double slot, an integer slot, a symbol alone, an
    // integer with one operand, two operands with neither, and a list of three, whose count no
    // longer fits the short field.
    const Row rows[] = {
        {"double", expression_t::createDouble(-2.75, at), CONSTANT, -2.75, true, {}, 0, "-2.750000"},
        {"integer", expression_t::createConstant(41, at), CONSTANT, 41, false, {}, 0, "41"},
        {"identifier", expression_t::createIdentifier(y, at), IDENTIFIER, 0, false, y, 0, "y"},
        {"sync", expression_t::createSync(id(c), 1, at), SYNC, 1, false, c, 1, "c!"},
        {"assignment", bin(ASSIGN, id(x), num(3)), ASSIGN, 0, false, x, 2, "x = 3"},
        {"list", expression_t::createNary(LIST, {num(1), id(z), num(3)}, at), LIST, 3, false, {}, 3, ""},
    };
    for (const Row& row : rows) {
        for (const char* how : {"clone", "deepClone", "deepCloneWithSymbol", "deepCloneInFrames"}) {
            SCOPED_TRACE(std::string(row.name) + " " + how);
            // Held as a std::string so that == compares the text; comparing the const char
            // pointers would compare addresses.
            const std::string way = how;
            const expression_t copy = way == "clone"       ? row.node.clone()
                                      : way == "deepClone" ? row.node.deepClone()
                                      : way == "deepCloneWithSymbol"
                                          ? row.node.deepCloneWithSymbol(symbol_t(), symbol_t())
                                          : row.node.deepCloneInFrames(frame, frame_t());
            EXPECT_FALSE(copy.sameData(row.node));
            EXPECT_EQ(copy.getKind(), row.kind);
            EXPECT_EQ(copy.getPosition(), row.node.getPosition());
            EXPECT_EQ(copy.holdsDouble(), row.isDouble);
            // getDoubleValue also widens integer slots, which lets one column serve all rows: 1
            // for the sync, 3 for the list's count, 0 where there is no value.
            EXPECT_EQ(copy.getDoubleValue(), row.value);
            EXPECT_EQ(copy.getSymbol(), row.symbol);
            EXPECT_EQ(copy.getSize(), row.size);
            // The operands in these rows are leaves, so a node with operands has depth 2 and one
            // without has depth 1.
            EXPECT_EQ(copy.getDepth(), row.size == 0 ? 1u : 2u);
            EXPECT_TRUE(copy.getType() == row.node.getType());
            EXPECT_TRUE(copy.equal(row.node));
            if (row.kind != LIST) {
                EXPECT_EQ(copy.toString(), row.text);
            }
        }
    }

    // Replacing the empty symbol names every node that names none: the
    // constants of a sum then differ from the originals, the identifier not.
    const expression_t sum = bin(PLUS, expression_t::createDouble(0.5), id(x));
    const expression_t named = sum.deepCloneWithSymbol(symbol_t(), z);
    // The PLUS node had no symbol either, so it is named z as well and the tops already differ.
    // Only the identifier, which names x, is left alone.
    EXPECT_FALSE(named.equal(sum));
    EXPECT_FALSE(named[0].equal(sum[0]));
    EXPECT_EQ(named[0].getDoubleValue(), 0.5);
    EXPECT_TRUE(named[1].equal(sum[1]));
    EXPECT_EQ(named[1].getSymbol(), x);
    // ... and back again.
    EXPECT_TRUE(named.deepCloneWithSymbol(z, symbol_t()).equal(sum));

    // A node with every part: its operand count, four operands, a symbol and
    // a value.
    const expression_t list =
        expression_t::createNary(LIST, {num(7), id(x), expression_t::createDouble(1.25), num(-4)}, at);
    // The list node and its constants had the empty symbol and now name c, which forces new blocks
    // with room for a symbol between operands and value. The entry naming x keeps it.
    const expression_t full = list.deepCloneWithSymbol(symbol_t(), c);
    // Asserted because the operands are indexed below. Four operands are above the short field's
    // limit, so the count is read from the head of the block.
    ASSERT_EQ(full.getSize(), 4u);
    EXPECT_EQ(full.getIndex(), 4);
    EXPECT_EQ(full.getPosition(), at);
    EXPECT_EQ(full[0].getValue(), 7);
    EXPECT_EQ(full[1].getSymbol(), x);
    EXPECT_EQ(full[2].getDoubleValue(), 1.25);
    EXPECT_EQ(full[3].getValue(), -4);
    EXPECT_FALSE(full.equal(list));
    EXPECT_TRUE(full.deepCloneWithSymbol(c, symbol_t()).equal(list));
    EXPECT_TRUE(full.clone().equal(full));
}

// getSymbol gives a single symbol for an expression, collectLvalueSymbols the whole set of
// candidates; the two part ways at a conditional.
TEST_F(ExpressionTest, DesignatedSymbols)
{
    expression_t arr = bin(ARRAY, id(x), id(y));
    // Two steps down the first operand, from the assignment to the array and on to x; the index y
    // is ignored.
    EXPECT_EQ(bin(ASSIGN, arr, num(3)).getSymbol(), x);
    // A postfix increment designates nothing, unlike the prefix form below, which stands for its
    // operand.
    EXPECT_TRUE(expression_t::createUnary(POSTINCREMENT, id(x)).getSymbol().empty());
    EXPECT_EQ(expression_t::createUnary(PREINCREMENT, id(x)).getSymbol(), x);
    expression_t choice = expression_t::createTernary(INLINE_IF, id(c), id(x), id(y));
    EXPECT_EQ(choice.getSymbol(), x);
    EXPECT_EQ(bin(COMMA, id(y), id(z)).getSymbol(), z);
    EXPECT_TRUE(num(1).getSymbol().empty());

    expression_t::symbol_set lvalues;
    bin(ASSIGN, choice, num(1)).collectLvalueSymbols(lvalues);
    EXPECT_EQ(lvalues, (expression_t::symbol_set{x, y}));
    EXPECT_TRUE(bin(ASSIGN, choice, num(1)).refersToAny({y}));
    EXPECT_FALSE(bin(ASSIGN, choice, num(1)).refersToAny({c}));
}

// The function symbol is created with a pointer to the record, which the analyses read back
// through getData. Keeping the record in the fixture lets it live as long as the expressions a
// test builds.
class CallTest : public ExpressionTest
{
protected:
    // The fixture's frame and z are already constructed when this runs. The global is both changed
    // and read by the function, z only read.
    void SetUp() override
    {
        global = frame.add("g", prim(INT), position_t());
        record.changes = {global};
        record.depends = {global, z};
    }

    // Each call adds another symbol f with its own function type, all pointing to the one record.
    // record.uid holds the latest, so expectations using it apply to the last call built.
    expression_t call(type_t parameter, expression_t argument)
    {
        type_t fnType = type_t::createFunction(prim(VOID), {parameter}, {"p"});
        symbol_t f = frame.add("f", fnType, position_t(), &record);
        record.uid = f;
        return expression_t::createNary(FUNCALL, {id(f), argument});
    }

    symbol_t global;
    function_t record;
};

// The global is written in each row because the record lists it. The argument z is added only for
// a non-constant reference parameter, which is the one case where the callee could assign to it.
TEST_F(CallTest, WritesThroughCallsAndReferenceParameters)
{
    struct Case
    {
        const char* name;
        type_t parameter;
        bool writesArgument;
    } cases[] = {
        {"reference", prim(INT).createPrefix(REF), true},
        {"constant reference", prim(INT).createPrefix(CONSTANT).createPrefix(REF), false},
        {"value", prim(INT), false},
    };
    for (const Case& c : cases) {
        expression_t e = call(c.parameter, id(z));
        expression_t::symbol_set w;
        e.collectPossibleWrites(w);
        expression_t::symbol_set expected{global};
        if (c.writesArgument)
            expected.insert(z);
        EXPECT_EQ(w, expected) << c.name;
        EXPECT_TRUE(e.changesAnyVariable()) << c.name;
        EXPECT_EQ(e.changesVariable({z}), c.writesArgument) << c.name;
    }
}

// The argument is a plain constant, so nothing read here comes from it. The callee's own symbol is
// included because operand 0 is an identifier, and z comes only from the record.
TEST_F(CallTest, ReadsIncludeTheCalleeAndItsDependencies)
{
    expression_t e = call(prim(INT), num(1));
    expression_t::symbol_set r;
    e.collectPossibleReads(r);
    EXPECT_EQ(r, (expression_t::symbol_set{record.uid, global, z}));
    EXPECT_TRUE(e.dependsOn({z}));
    EXPECT_FALSE(e.dependsOn({y}));
}

TEST_F(ExpressionTest, WritesAndReads)
{
    expression_t e = bin(ASSIGN, id(x), expression_t::createUnary(POSTINCREMENT, id(y)));
    expression_t::symbol_set w;
    e.collectPossibleWrites(w);
    EXPECT_EQ(w, (expression_t::symbol_set{x, y}));

    expression_t::symbol_set r;
    bin(ASSIGN, id(x), bin(PLUS, id(y), id(z))).collectPossibleReads(r);
    // The assigned x is among the reads because each identifier in the tree counts, wherever it
    // stands.
    EXPECT_EQ(r, (expression_t::symbol_set{x, y, z}));

    EXPECT_FALSE(bin(PLUS, id(x), num(1)).changesAnyVariable());
    EXPECT_TRUE(bin(ASSIGN, id(x), num(1)).changesAnyVariable());
    EXPECT_TRUE(bin(ASSPLUS, id(x), num(1)).changesVariable({x}));
    EXPECT_FALSE(bin(ASSPLUS, id(x), num(1)).changesVariable({y}));
}

// The marker appears only if the caller asks for it and the draw is the outermost node. In 1 +
// draw the request is not passed down, so the set stays empty.
TEST(Expression, RandomMarkerOnlyForATopLevelRandomCall)
{
    expression_t draw = expression_t::createUnary(RANDOM, num(3));
    expression_t::symbol_set marked;
    draw.collectPossibleReads(marked, true);
    EXPECT_EQ(marked, (expression_t::symbol_set{symbol_t()}));

    expression_t::symbol_set unmarked;
    expression_t::createBinary(PLUS, num(1), draw).collectPossibleReads(unmarked, true);
    EXPECT_TRUE(unmarked.empty());
    expression_t::symbol_set off;
    draw.collectPossibleReads(off, false);
    EXPECT_TRUE(off.empty());
}

TEST_F(ExpressionTest, FeatureUse)
{
    symbol_t d = frame.add("d", prim(DOUBLE), position_t());
    symbol_t clk = frame.add("t", prim(CLOCK), position_t());
    // A CLOCK under a HYBRID prefix answers to both kinds, so the last row expects clock and
    // hybrid use together.
    symbol_t h = frame.add("h", prim(CLOCK).createPrefix(HYBRID), position_t());
    struct Case
    {
        const char* name;
        expression_t e;
        bool fp, clock, hybrid;
    } cases[] = {
        {"abs of int", expression_t::createUnary(ABS, id(x)), false, false, false},
        {"fabs of int", expression_t::createUnary(FABS, id(x)), true, false, false},
        {"double below", bin(LT, id(x), id(d)), true, false, false},
        {"clock guard", bin(LT, id(clk), num(3)), false, true, false},
        {"hybrid clock", bin(LT, id(h), num(3)), false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.usesFP(), c.fp) << c.name;
        EXPECT_EQ(c.e.usesClock(), c.clock) << c.name;
        EXPECT_EQ(c.e.usesHybrid(), c.hybrid) << c.name;
    }
    EXPECT_FALSE(expression_t().usesFP());
}

TEST_F(ExpressionTest, DynamicKindsAndDeadlock)
{
    EXPECT_TRUE(expression_t::createExit().isDynamic());
    // FOREACH_DYNAMIC lies outside the range of kinds isDynamic accepts, despite its name.
    EXPECT_FALSE(expression_t::createTernary(FOREACH_DYNAMIC, id(x), id(y), id(z)).isDynamic());
    expression_t numof = expression_t::createUnary(NUMOF, id(x));
    EXPECT_TRUE(bin(GT, numof, num(0)).hasDynamicSub());
    EXPECT_FALSE(numof.hasDynamicSub());
    EXPECT_TRUE(bin(AND, expression_t::createDeadlock(), bin(GT, id(x), num(1))).containsDeadlock());
    EXPECT_FALSE(bin(GT, id(x), num(1)).containsDeadlock());
}

TEST_F(ExpressionTest, IsTrue)
{
    EXPECT_TRUE(expression_t().isTrue());
    EXPECT_FALSE(num(2).isTrue());
    EXPECT_TRUE(num(1).isTrue());
    EXPECT_TRUE(typedConstant(1, BOOL).isTrue());
    // A BOOL constant reads as 1 for any stored value but 0, so 7 is true here, while the INT
    // constant 2 above is not.
    EXPECT_TRUE(typedConstant(7, BOOL).isTrue());
    EXPECT_FALSE(typedConstant(0, BOOL).isTrue());
    // A variable is not a constant, so isTrue says false whatever the variable may hold; it does
    // not evaluate.
    EXPECT_FALSE(id(c).isTrue());
}

TEST_F(ExpressionTest, StructuralEquality)
{
    expression_t a = bin(PLUS, id(x), num(1));
    struct Case
    {
        const char* name;
        expression_t other;
        bool equal;
    } cases[] = {
        {"separately built", bin(PLUS, id(x), num(1)), true},
        {"other constant", bin(PLUS, id(x), num(2)), false},
        {"other symbol", bin(PLUS, id(y), num(1)), false},
        {"other kind", bin(MINUS, id(x), num(1)), false},
        {"empty", expression_t(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.equal(c.other), c.equal) << c.name;
        // Compared in both directions, so that an answer depending on which side is empty or
        // differs would show up.
        EXPECT_EQ(c.other.equal(a), c.equal) << c.name;
    }
    expression_t retyped = id(x);
    retyped.setType(prim(BOOL));
    // The two identifiers are separate nodes with the same symbol; their types, INT and BOOL, play
    // no part in equality.
    EXPECT_TRUE(id(x).equal(retyped));
    EXPECT_TRUE(expression_t().equal(expression_t()));
}

}  // namespace
}  // namespace QOVA
