// Compile-time evaluation and the run-time expression objects of guards,
// invariants and queries: plain values become program expressions, formulas
// over clocks become ClockExpr / DoubleClockExpr / AndExpr / OrExpr / SumExpr
// objects, sup and inf queries ClockSupExpr / ClockInfExpr.
//
// evaluate and evaluateDouble compile scratch code at the end of the program,
// run it in the default context and cut it away again; the program and the
// variable table are left as they were found, also when compiling or running
// the scratch code fails.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"

#include <utility>

using QOVA::expression_t;
using QOVA::kind_t;
using QOVA::position_t;

namespace {

/** An integral formula that still compares clocks: its connectives hold a quantifier over
 * dynamic instances whose body compares clocks (typed as a Boolean). Compiled as a clock
 * formula, connective by connective, so that the delays at which it holds unite, intersect
 * and complement its operands' whatever their order. */
bool holdsClockFormula(const expression_t& e)
{
    switch (e.getKind()) {
    case QOVA::AND:
    case QOVA::OR:
    case QOVA::NOT: return e.usesClock();
    default: return false;
    }
}

constexpr const char* kOutOfRangeClockConstraint = "$Out_of_range_clock_constraint";

/** The largest bound magnitude a clock constraint accepts (2^30 - 2). */
constexpr int32_t kLargestClockBound = 1073741822;

/** Constants come from process-wide caches and a variable is the System's own
 * object: marking one use on them (a position, a flag) would show in every
 * other use. */
bool sharedBeyondThisUse(const Expression& compiled)
{
    return dynamic_cast<const Constant*>(&compiled) != nullptr ||
           dynamic_cast<const DoubleConstant*>(&compiled) != nullptr ||
           dynamic_cast<const Variable*>(&compiled) != nullptr;
}

}  // namespace

// ---- compile-time evaluation ---------------------------------------------------------

int32_t CompilerVisitor::runScratchCode(const std::function<void()>& emitCode, const position_t& position,
                                        int32_t& cells)
{
    if (!program)
        throw Bug("Evaluation requested before compilation");
    const int32_t start = program->mark();
    cells = variableCount();
    int32_t top = 0;
    // A value computed now is a constant of the model: an integer result beyond 32 bits is
    // an error at its operation, not a wrapped value. A run in progress (a spawn compiling
    // code) gets its own mode back afterwards.
    const bool strictBefore = program->strictIntegers;
    program->strictIntegers = true;
    try {
        emitCode();
        program->emit(position, Opcode::halt);
        top = program->execute(defaultEvaluationContext(), start);
    } catch (...) {
        program->strictIntegers = strictBefore;
        program->rewind(start);
        dropScratchCells(cells);
        throw;
    }
    program->strictIntegers = strictBefore;
    program->rewind(start);
    return top;
}

void CompilerVisitor::dropScratchCells(int32_t cells)
{
    if (variableCount() != cells)
        system->truncateVariables(static_cast<size_t>(cells));
}

int32_t CompilerVisitor::evaluate(const expression_t& e)
{
    int32_t cells = 0;
    const int32_t top = runScratchCode(
        [&] {
            if (Symbol* r = emitExpression(e))
                program->emit(e.getPosition(), Opcode::loadN, r->size);
        },
        e.getPosition(), cells);
    dropScratchCells(cells);
    return program->getIntStack().at(static_cast<size_t>(top));
}

double CompilerVisitor::evaluateDouble(const expression_t& e)
{
    int32_t cells = 0;
    runScratchCode([&] { emitDouble(e, true); }, e.getPosition(), cells);
    dropScratchCells(cells);
    if (program->doubleResultTop == 0)
        throw Bug("Expression left no double value");
    return program->getDoubleStack().at(program->doubleResultTop - 1);
}

// ---- run-time expressions ----------------------------------------------------------------

void CompilerVisitor::stampPosition(Expression& compiled, const position_t& position)
{
    if (!sharedBeyondThisUse(compiled))
        compiled.position = position;
}

std::shared_ptr<Expression> CompilerVisitor::compileExpression(const expression_t& e, bool asDouble)
{
    const position_t position = e.getPosition();
    if (e.getKind() == QOVA::FOREACH_DYNAMIC || e.getKind() == QOVA::SUM_DYNAMIC)
        return compileDynamicQuery(e);
    const int32_t start = program->label();
    if (asDouble) {
        emitDouble(e, true);
        program->emit(position, Opcode::doubleRet);
    } else {
        emitValue(e);
    }
    program->emit(position, Opcode::halt);
    indexrange_t reads;
    indexrange_t writes;
    analyser->collectReads(e, reads);
    // The value of the expression is read: a variable or array element (a[i]) on its own
    // reads its own cells, which collectReads leaves to the caller (they are written, not
    // read, when the expression is an assignment's target).
    reads.insert(analyser->collectCells(e));
    analyser->collectWrites(e, writes);
    if (isRecordingLayout())
        recordExpressionLine(start, reads, writes, e);
    std::shared_ptr<Expression> result = program->makeExpression(start, reads, writes);
    if (e.getType().is(QOVA::DYNAMIC_SUM_TYPE) && !sharedBeyondThisUse(*result))
        result->clockDependent = true;
    stampPosition(*result, position);
    return result;
}

std::pair<int32_t, int32_t> CompilerVisitor::quantifierBounds(const expression_t& quantifier)
{
    const QOVA::type_t type = quantifier[0].getSymbol().getType();
    const auto [lower, upper] = type.getRange();
    if (lower.empty() || upper.empty())
        throw CompileError(compiler_messages::cannot_build_expression, quantifier.getPosition());
    const int32_t low = evaluate(lower);
    const int32_t high = evaluate(upper);
    if (int64_t{high} - low + 1 > compiler_messages::max_expanded_values)
        throw CompileError(compiler_messages::range_too_large, quantifier.getPosition());
    return {low, high};
}

std::shared_ptr<Expression> CompilerVisitor::compileConstraint(const expression_t& e,
                                                               const std::shared_ptr<Expression>& deadlock)
{
    const kind_t kind = e.getKind();
    std::shared_ptr<Expression> result;
    if (kind == QOVA::EXISTS_DYNAMIC || kind == QOVA::FORALL_DYNAMIC) {
        result = compileInstanceQuantifier(e);
    } else if (e.getType().isIntegral() && !holdsClockFormula(e)) {
        result = compileExpression(e);
    } else {
        switch (kind) {
        case QOVA::AND: {
            auto right = compileConstraint(e[1], deadlock);
            auto left = compileConstraint(e[0], deadlock);
            result = makeAndExpr(left, right);
            break;
        }
        case QOVA::OR: {
            auto right = compileConstraint(e[1], deadlock);
            auto left = compileConstraint(e[0], deadlock);
            result = std::make_shared<OrExpr>(left, right);
            break;
        }
        case QOVA::LT: case QOVA::LE: case QOVA::EQ: case QOVA::NEQ: case QOVA::GE: case QOVA::GT:
            result = compileComparison(e);
            break;
        case QOVA::NOT:
            result = compileConstraint(e[0], deadlock)->negate();
            break;
        case QOVA::FORALL:
        case QOVA::EXISTS:
        case QOVA::SUM: {
            const auto [low, high] = quantifierBounds(e);
            const QOVA::symbol_t bound = e[0].getSymbol();
            const expression_t& body = e[1];
            if (high < low) {
                result = constantExpression(kind == QOVA::FORALL ? 1 : 0);
                break;
            }
            if (kind == QOVA::SUM) {
                auto sum = std::make_shared<SumExpr>();
                for (int64_t v = low; v <= high; ++v)
                    sum->add(compileConstraint(substitute(body, bound, static_cast<int32_t>(v)), deadlock));
                result = sum;
                break;
            }
            result = compileConstraint(substitute(body, bound, low), deadlock);
            for (int64_t v = static_cast<int64_t>(low) + 1; v <= high; ++v) {
                auto next = compileConstraint(substitute(body, bound, static_cast<int32_t>(v)), deadlock);
                result = kind == QOVA::FORALL ? makeAndExpr(result, next)
                                              : std::static_pointer_cast<Expression>(
                                                    std::make_shared<OrExpr>(result, next));
            }
            break;
        }
        case QOVA::DEADLOCK:
            // The caller's object: handed back as it is.
            if (!deadlock)
                throw CompileError(compiler_messages::cannot_build_expression, e.getPosition());
            return deadlock;
        default:
            // Whatever else a formula brings is refused at its place.
            throw CompileError(compiler_messages::cannot_build_expression, e.getPosition());
        }
    }
    stampPosition(*result, e.getPosition());
    return result;
}

IntervalSet CompilerVisitor::designatedClocks(const expression_t& e)
{
    IntervalSet cells;
    for (const auto& interval : analyser->collectCells(e)) cells.insert(interval.low, interval.high);
    return system->filterClockIndices(cells);
}

std::shared_ptr<Expression> CompilerVisitor::compileComparison(const expression_t& e)
{
    const kind_t kind = e.getKind();
    const position_t position = e.getPosition();
    const QOVA::type_t type = e.getType();
    if (kind == QOVA::EQ && type.is(QOVA::INVARIANT_WITH_RATE)) {
        const bool leftIsRate = e[0].getType().is(QOVA::RATE);
        const expression_t& rate = leftIsRate ? e[0] : e[1];
        const expression_t& value = leftIsRate ? e[1] : e[0];
        const expression_t clock = rate.getSize() > 0 ? rate[0] : expression_t();
        // A cost rate is the location's cost, not a clock rate.
        if (clock.empty() || clock.getType().is(QOVA::COST))
            return constantExpression(1);
        if (currentLocation == nullptr)
            throw CompileError(compiler_messages::cannot_build_expression, position);
        auto clockExpression = compileExpression(clock);
        auto rateExpression = compileExpression(value, true);
        currentLocation->addClockRate(clockExpression, rateExpression);
        if (value.usesFP() || value.usesClock() || value.usesHybrid())
            system->floatClockRates = true;
        return constantExpression(1);
    }
    if (kind == QOVA::EQ || kind == QOVA::NEQ) {
        const bool eq = kind == QOVA::EQ;
        const expression_t first = expression_t::createBinary(eq ? QOVA::LE : QOVA::LT, e[0], e[1], position, type);
        const expression_t second = expression_t::createBinary(eq ? QOVA::GE : QOVA::GT, e[0], e[1], position, type);
        const expression_t both =
            expression_t::createBinary(eq ? QOVA::AND : QOVA::OR, first, second, position, type);
        return compileConstraint(both, nullptr);
    }
    if (kind != QOVA::LT && kind != QOVA::LE && kind != QOVA::GE && kind != QOVA::GT)
        throw Bug("Cannot normalise constraint of this kind");

    DifferenceForm form;
    collectDifferenceTerm(e[0], true, form, e);
    collectDifferenceTerm(e[1], false, form, e);
    if (kind == QOVA::GE || kind == QOVA::GT) {
        std::swap(form.plus, form.minus);
        if (!form.bound.empty())
            form.bound = expression_t::createUnary(QOVA::UNARY_MINUS, form.bound, form.bound.getPosition(),
                                                   form.bound.getType());
    }
    const bool strict = kind == QOVA::LT || kind == QOVA::GT;

    std::shared_ptr<Expression> i = form.plus.empty() ? constantExpression(0) : compileExpression(form.plus);
    std::shared_ptr<Expression> j = form.minus.empty() ? constantExpression(0) : compileExpression(form.minus);
    IntervalSet iClocks = form.plus.empty() ? IntervalSet() : designatedClocks(form.plus);
    IntervalSet jClocks = form.minus.empty() ? IntervalSet() : designatedClocks(form.minus);
    indexrange_t readCells;
    // The clocks and variables the parts name are read too (not only those their index
    // expressions read): a plain "x <= n" reads x and n.
    for (const expression_t* part : {&form.plus, &form.minus, &form.bound}) {
        if (!part->empty()) {
            analyser->collectReads(*part, readCells);
            readCells.insert(analyser->collectCells(*part));
        }
    }
    IntervalSet reads;
    for (const auto& interval : readCells) reads.insert(interval.low, interval.high);

    std::shared_ptr<Expression> result;
    if (form.bound.getType().is(QOVA::DOUBLE)) {
        auto bound = compileExpression(form.bound, true);
        result = std::make_shared<DoubleClockExpr>(i, j, bound, strict, false);
    } else {
        std::shared_ptr<Expression> bound;
        ExpressionAnalyser::range_t range{0, 0};
        if (form.bound.empty()) {
            bound = constantExpression(0);
        } else {
            bound = compileExpression(form.bound);
            try {
                range = analyser->getRange(form.bound);
            } catch (const UndefinedRangeException&) {
                // Nothing bounds the value: it may lie beyond what a zone holds.
                range = ExpressionAnalyser::fullRange;
            }
        }
        if (range.low < -kLargestClockBound || range.high > kLargestClockBound)
            throw CompileError(kOutOfRangeClockConstraint, position);
        result = std::make_shared<ClockExpr>(
            ClockExpr::Constraint(i, j, bound, strict, iClocks, jClocks, range.low, range.high, reads));
    }
    result->position = position;
    return result;
}

std::shared_ptr<Expression> CompilerVisitor::compileSup(const expression_t& e)
{
    IntervalSet clocks = designatedClocks(e);
    auto value = compileExpression(e);
    auto result = std::make_shared<ClockSupExpr>(value, clocks);
    result->position = e.getPosition();
    return result;
}

std::shared_ptr<Expression> CompilerVisitor::compileInf(const expression_t& e)
{
    IntervalSet clocks = designatedClocks(e);
    auto value = compileExpression(e);
    auto result = std::make_shared<ClockInfExpr>(value, clocks);
    result->position = e.getPosition();
    result->clockDependent = true;
    return result;
}
