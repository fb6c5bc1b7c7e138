/*
 * Checks which table indices, locations and processes ReadWriteVisitor records for each kind of
 * expression. Most tests build a Fixture, whose order of declarations fixes the table indices
 * written as literals below, run one visitor over hand-made expressions and compare its public
 * sets. Stub classes supply read and write sets or complete abstract expression kinds, since
 * expressions are visited here and their values do not matter. A second visitor that logs its
 * calls shows the order in which service expressions reach their operands.
 */
#include "model/analysis/read_write.h"

#include "model/expr/clock_expressions.h"
#include "model/expr/program_expression.h"
#include "model/expr/service_expressions.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace
{
using test_systems::constant;
using test_systems::SystemBuilder;

/** Compiled code with given read and write sets. */
class TestProgram : public ProgramExpression
{
public:
    // Fills the sets inherited from ProgramExpression, which the visitor reads back through
    // getReads and getWrites; no real code stands behind them.
    TestProgram(IntervalSet r, IntervalSet w)
    {
        reads = std::move(r);
        writes = std::move(w);
    }
    int32_t evaluate(EvaluationContext&) override { return 0; }
    std::ostream& print(std::ostream& out) const override { return out << "code"; }
};

/** A System with the table entries, in this order:
 *  0 t0 (clock 0), 1 x (clock 1), 2 y (clock 2), 3 h1 and 4 h2 (hybrid clocks,
 *  clock indices 4 and 3), 5..9 integers a0..a4, 10 meta m, 11 double d,
 *  then the location variables of P (A, B) and Q (X). */
struct Fixture
{
    // Must be declared before system, which is bound to the builder's object while members are
    // initialised in declaration order.
    SystemBuilder builder;
    System& system = *builder.system;
    std::shared_ptr<Variable> clock[3], h1, h2, a[5], m, d;
    Process* p;
    Process* q;

    // The order of the add calls decides every table index, so a variable inserted in the middle
    // shifts the literals in the tests that follow.
    Fixture()
    {
        // With base 5 the hybrid clocks are numbered downwards, h1 as 4 and h2 as 3, while their
        // list positions go up. That mismatch is what the clock lookup tests need.
        system.setHybridClockBase(5);
        clock[0] = system.addClock("t0", false, false, 0.0);
        clock[1] = system.addClock("x", false, false, 0.0);
        clock[2] = system.addClock("y", false, false, 0.0);
        h1 = system.addClock("h1", false, true, 0.0);
        h2 = system.addClock("h2", false, true, 0.0);
        for (int n = 0; n < 5; ++n)
            a[n] = system.addIntVariable("a" + std::to_string(n), 0, 9, 0, false);
        m = system.addMetaVariable("m", 0, 9, 0);
        d = system.addFPVariable("d", false, 0.0);
        // Processes come last so that their location variables follow the plain variables in the
        // table.
        p = &builder.addProcess("P", {{"A"}, {"B"}});
        q = &builder.addProcess("Q", {{"X"}});
    }

    int32_t table(const std::shared_ptr<Variable>& v) const { return v->getIndex(); }

    /** Table index of the n-th location variable (P.A, P.B, Q.X). */
    int32_t locationVariable(int n) const
    {
        // Counts n down over the location variables in ascending order. For n = 2, P.A lowers it
        // to 1, P.B to 0, and Q.X is returned; an n past the last one ends at -1, which callers
        // must not use as an index.
        for (const auto& interval : system.locationVariableIndices)
            for (int32_t v = interval.lo; v <= interval.hi; ++v)
                if (n-- == 0)
                    return v;
        return -1;
    }
};

// Pins the numbers other tests take for granted, above all the crossed clock indices of h1 and h2,
// so a change in numbering shows up here first.
TEST(ReadWriteTest, FixtureNumbering)
{
    Fixture f;
    EXPECT_EQ(f.table(f.clock[1]), 1);
    EXPECT_EQ(f.table(f.h1), 3);
    EXPECT_EQ(static_cast<ClockVariable&>(*f.h1).getClockIndex(), 4);
    EXPECT_EQ(static_cast<ClockVariable&>(*f.h2).getClockIndex(), 3);
    EXPECT_EQ(f.table(f.a[0]), 5);
    EXPECT_EQ(f.table(f.d), 11);
}

TEST(ReadWriteTest, GuardOnIntegersUsesNoClocks)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    // a[0] has table index 5 and m has 10. Product and NotExpression record nothing themselves, so
    // both indices must arrive through their operands.
    auto guard = std::make_shared<Product>(f.a[0], std::make_shared<NotExpression>(f.m));
    EXPECT_FALSE(rw.usesClocks(*guard));
    EXPECT_EQ(rw.readVariables, (IntervalSet{{5, 5}, {10, 10}}));
    EXPECT_TRUE(rw.stopAtFirstClock);
}

TEST(ReadWriteTest, IntervalsMergeAsIndicesArrive)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    // Table indices 5, 6 and 8, then 7.
    TestProgram first(IntervalSet{{5, 6}, {8, 8}}, IntervalSet());
    first.accept(rw);
    EXPECT_EQ(rw.readVariables, (IntervalSet{{5, 6}, {8, 8}}));
    // a[2] is table index 7, the gap between 5..6 and 8, so the three pieces must join into one
    // interval.
    f.a[2]->accept(rw);
    EXPECT_EQ(rw.readVariables, (IntervalSet{{5, 8}}));
    // Checks that adjacent indices are really fused, not merely listed side by side.
    EXPECT_EQ(rw.readVariables.intervalCount(), 1u);
}

TEST(ReadWriteTest, ClockExprRecordsItsReadSet)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    // x <= a[i]: the compiler's read set holds every element i can reach (5..9),
    // the clock x (1) and the location variable of P.B.
    const int32_t locationB = f.locationVariable(1);
    IntervalSet reads{{1, 1}, {5, 9}};
    reads.insert(locationB);
    // The bound expression names only a[0], index 5. Seeing 5..9 afterwards proves that the read
    // set was used and the bound not visited.
    ClockExpr guard(ClockExpr::Constraint(constant(1), constant(0), f.a[0], false, IntervalSet{{1, 1}}, IntervalSet(),
                                          0, 9, reads));
    EXPECT_EQ(rw.collectClocks(guard), (IntervalSet{{1, 1}}));
    EXPECT_EQ(rw.readVariables, (IntervalSet{{5, 9}}));
    EXPECT_EQ(rw.locations, (IntervalSet{{1, 1}}));  // global index of P.B
}

TEST(ReadWriteTest, ClockIndicesAreNotListPositions)
{
    // Hybrid clocks: h1 has clock index 4 at list position 3, h2 index 3 at
    // position 4. A constraint on clock 3 reads h2 (table index 4), not h1.
    Fixture f;
    ReadWriteVisitor rw(f.system);
    SimpleConstraintExpr onH2(3, 0, dbm::boundLe(2));
    EXPECT_EQ(rw.collectClocks(onH2), (IntervalSet{{4, 4}}));
    SimpleConstraintExpr onH1(0, 4, dbm::boundLe(0));
    EXPECT_EQ(rw.collectClocks(onH1), (IntervalSet{{3, 3}}));
    // The range 3..4 is in clock indices and maps to h2 at table index 4 and h1 at 3. The result
    // looks the same as the input only because the two swap places.
    ClockSupExpr sup(constant(3), IntervalSet{{3, 4}});
    EXPECT_EQ(rw.collectClocks(sup), (IntervalSet{{3, 4}}));
    // Clock index 4 is h1, table index 3; the bound d is visited as an ordinary variable and gives
    // 11.
    DoubleClockExpr dbl(constant(4), constant(0), f.d, false, false);
    EXPECT_EQ(rw.collectClocks(dbl), (IntervalSet{{3, 3}}));
    EXPECT_EQ(rw.readVariables, (IntervalSet{{11, 11}}));
}

TEST(ReadWriteTest, SimpleConstraintSkipsTheReferenceClock)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    // For x and y the clock index equals the table index, so the expected sets can be read
    // directly.
    SimpleConstraintExpr diagonal(1, 2, dbm::boundLt(3));
    EXPECT_EQ(rw.collectClocks(diagonal), (IntervalSet{{1, 2}}));
    SimpleConstraintExpr upper(2, 0, dbm::boundLt(3));
    EXPECT_EQ(rw.collectClocks(upper), (IntervalSet{{2, 2}}));
}

TEST(ReadWriteTest, DoubleClockExprRecordsOnlyConstantClocks)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    struct Case
    {
        const char* name;
        std::shared_ptr<Expression> i, j;
        IntervalSet clocks;
    } cases[] = {
        {"variable first", f.a[0], constant(2), IntervalSet{{2, 2}}},
        {"reference second", constant(1), constant(0), IntervalSet{{1, 1}}},
        {"reference only", constant(0), constant(0), IntervalSet{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubleClockExpr e(c.i, c.j, f.d, true, false);
        // In the first row a[0] stands where a clock index belongs. It is neither resolved to a
        // clock nor recorded, so index 5 is missing from the variables too.
        EXPECT_EQ(rw.collectClocks(e), c.clocks);
        EXPECT_EQ(rw.readVariables, (IntervalSet{{11, 11}}));  // the bound; a clock index expression is not visited
    }
    // usesClocks stops before the bound once a clock is known.
    DoubleClockExpr e(constant(1), constant(0), f.d, true, false);
    EXPECT_TRUE(rw.usesClocks(e));
    EXPECT_TRUE(rw.readVariables.empty());
}

TEST(ReadWriteTest, ProcessesOfTestedLocations)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    // Takes the position among location variables, not a table index, and returns the variable so
    // that it can be visited directly.
    auto location = [&](int n) { return f.system.variableAt(static_cast<size_t>(f.locationVariable(n))); };
    // P.A and P.B tested: one process.
    location(0)->accept(rw);
    location(1)->accept(rw);
    // Global indices 0 and 1 both belong to process 0, so two locations collapse into one process.
    EXPECT_EQ(rw.locations, (IntervalSet{{0, 1}}));
    EXPECT_EQ(rw.getProcesses(), (IntervalSet{{0, 0}}));
    // Added later: not reflected until clear.
    location(2)->accept(rw);
    // Location 2 is already in the set, but the processes were computed by the call before and are
    // returned unchanged.
    EXPECT_EQ(rw.getProcesses(), (IntervalSet{{0, 0}}));
    EXPECT_TRUE(rw.processesKnown);
    rw.clear();
    EXPECT_FALSE(rw.processesKnown);
    location(2)->accept(rw);
    EXPECT_EQ(rw.getProcesses(), (IntervalSet{{1, 1}}));
}

TEST(ReadWriteTest, ProgramCodeReadsAndWrites)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    const int32_t locationX = f.locationVariable(2);
    // One read set mixes a clock, an integer and a location variable, and the write set mixes y
    // (2) with a1 and a2 (6..7); each index must land in exactly one result set.
    TestProgram code(IntervalSet{{1, 1}, {5, 5}, {locationX, locationX}}, IntervalSet{{2, 2}, {6, 7}});
    code.accept(rw);
    EXPECT_EQ(rw.readClocks, (IntervalSet{{1, 1}}));
    EXPECT_EQ(rw.readVariables, (IntervalSet{{5, 5}}));
    EXPECT_EQ(rw.writtenClocks, (IntervalSet{{2, 2}}));
    EXPECT_EQ(rw.writtenVariables, (IntervalSet{{6, 7}}));
    EXPECT_EQ(rw.locations, (IntervalSet{{2, 2}}));
}

TEST(ReadWriteTest, VisitEdgeWithAndWithoutUpdate)
{
    Fixture f;
    auto edge = f.builder.addEdge(*f.p, 0, 1, f.a[1], 0);
    // The guard reads a1, table index 6, and the clock guard constrains clock 1.
    edge->setGuard(f.a[1], std::make_shared<SimpleConstraintExpr>(1, 0, dbm::boundLe(3)), QOVA::expression_t());
    // The update reads a4 (9) and writes y (2) and a3 (8), none of which may appear when
    // withUpdate is false.
    edge->setUpdate(std::make_shared<TestProgram>(IntervalSet{{9, 9}}, IntervalSet{{2, 2}, {8, 8}}),
                    QOVA::expression_t());
    ReadWriteVisitor rw(f.system);
    rw.visitEdge(*edge, false);
    EXPECT_EQ(rw.readClocks, (IntervalSet{{1, 1}}));
    EXPECT_EQ(rw.readVariables, (IntervalSet{{6, 6}}));
    EXPECT_TRUE(rw.writtenVariables.empty());
    EXPECT_TRUE(rw.writtenClocks.empty());
    // This call clears first, so index 6 is there because the guard is visited again, not left
    // over from the previous call.
    rw.visitEdge(*edge, true);
    EXPECT_EQ(rw.readVariables, (IntervalSet{{6, 6}, {9, 9}}));
    EXPECT_EQ(rw.writtenVariables, (IntervalSet{{8, 8}}));
    EXPECT_EQ(rw.writtenClocks, (IntervalSet{{2, 2}}));
}

TEST(ReadWriteTest, ClockFormulasReachOperandsThroughAccept)
{
    Fixture f;
    ReadWriteVisitor rw(f.system);
    auto sum = std::make_shared<SumExpr>();
    // The packed bound 1 means "<= 0"; its value plays no part here, only the clocks named do.
    sum->add(std::make_shared<SimpleConstraintExpr>(1, 0, 1));
    sum->add(f.a[3]);
    // Four leaves sit at different depths: a0 (5) and clock 2 under the conjunction, clock 1 and
    // a3 (8) under the sum. All must be reached although the visits for the composite nodes are
    // empty.
    OrExpr formula(std::make_shared<AndExpr>(f.a[0], std::make_shared<SimpleConstraintExpr>(0, 2, 1)), sum);
    EXPECT_EQ(rw.collectClocks(formula), (IntervalSet{{1, 2}}));
    EXPECT_EQ(rw.readVariables, (IntervalSet{{5, 5}, {8, 8}}));
    // A ValueClockExpr forwards to its formula.
    ValueClockExpr value(std::make_shared<SimpleConstraintExpr>(0, 2, 1));
    EXPECT_TRUE(rw.usesClocks(value));
}

}  // namespace

// ---- expression kinds completed by other subsystems ------------------------------

namespace
{
// Completes the abstract node just enough to create one; the null from negate is never used by the
// tests.
class TestDeadlock : public DeadlockExpr
{
public:
    std::shared_ptr<Expression> negate() override { return nullptr; }
    int32_t evaluate(EvaluationContext&) override { return 0; }
    std::ostream& print(std::ostream& out) const override { return out << "deadlock"; }
};

// Keeps an operand that a visit is expected not to reach, so a variable turning up in a result
// would reveal a change in how the node is traversed.
class TestMitl : public MitlExpr
{
public:
    explicit TestMitl(std::shared_ptr<Expression> atom): atom(std::move(atom)) {}
    std::shared_ptr<Expression> negate() override { return nullptr; }
    int32_t evaluate(EvaluationContext&) override { return 0; }
    std::ostream& print(std::ostream& out) const override { return out << "mitl"; }
    std::shared_ptr<Expression> atom;
};

class TestProgress : public ProgressExpression
{
public:
    using ProgressExpression::ProgressExpression;
    int32_t evaluate(EvaluationContext&) override { return 0; }
    std::ostream& print(std::ostream& out) const override { return out << "progress"; }
};

/** Logs the visitor operations that are reached. */
class LoggingVisitor : public ExpressionVisitor
{
public:
    // Each call appends a word, so order and repetition stay visible, which index sets would hide.
    void visitVariable(Variable&) override { log += "var "; }
    void visitConstant(Constant&) override { log += "const "; }
    void visitDeadlockExpr(DeadlockExpr&) override { log += "deadlock "; }
    void visitNotDeadlockExpr(NotDeadlockExpr&) override { log += "notdeadlock "; }
    void visitSimpleConstraintExpr(SimpleConstraintExpr&) override { log += "simple "; }
    std::string log;
};

TEST(ReadWriteTest, ServiceExpressionsDriveTheVisitor)
{
    Fixture f;
    LoggingVisitor logging;
    // The constraint must be logged before the variable, matching the order of the constructor
    // arguments.
    TestProgress progress(std::make_shared<SimpleConstraintExpr>(1, 0, 1), f.a[0]);
    progress.accept(logging);
    EXPECT_EQ(logging.log, "simple var ");
    TestDeadlock deadlock;
    deadlock.accept(logging);
    // The log is never reset, so each expected string repeats the previous one plus whatever the
    // latest expression added.
    EXPECT_EQ(logging.log, "simple var deadlock ");
    TestMitl mitl(f.a[1]);
    mitl.accept(logging);
    EXPECT_EQ(logging.log, "simple var deadlock ");  // MITL nodes visit nothing

    ReadWriteVisitor rw(f.system);
    // The clock comes from the constraint inside the progress node, reached through accept.
    EXPECT_TRUE(rw.usesClocks(progress));
    EXPECT_FALSE(rw.usesClocks(deadlock));
    EXPECT_FALSE(rw.usesClocks(mitl));
    // Every usesClocks call clears first, so this covers only the last one and shows that a1
    // inside the MITL node was not recorded.
    EXPECT_TRUE(rw.readVariables.empty());
}
}  // namespace
