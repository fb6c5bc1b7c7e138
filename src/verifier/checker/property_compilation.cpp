// Property compilation: turns a job's type-checked formula into the argument
// list the engines read by position, the numbers of a statistical query, the
// data series of a simulation and the sup/inf table.
//
// Argument positions per checker kind (engines depend on them):
//   0, 3      0: negated F[0]            1, 2      0: F[0]
//   4, 43     0: F[0]; 1: negated F[1]
//   5, 6      0: F[3] (negated for 5); then the bound expression F[1]
//   7, 8      0: F[3] (negated for 7); 1: negated F[4]; then the bound expression F[1]
//   9         0: F[3]; 1: F[7]; then the bound expressions F[0] and F[4]
//   10        0: F[4]; then the bound expression F[1]
//   11, 12    the bound expression F[1] only
//   13        0: F[0]
//   40, 41    0: F[0]; 1..m: the expressions of F[1]
// A bound expression is appended only when its bound-kind operand is not a constant.

#include "verifier/checker/model_checker.h"

#include "base/errors.h"
#include "compiler/compiler_visitor.h"
#include "compiler/expression_analyser.h"
#include "base/exceptions.h"
#include "model/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "mitl/mitl_expr.h"
#include "model/expr/service_expressions.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "qova/document/kind.h"
#include "qova/document/type.h"
#include "verifier/stages/deadlock.h"

namespace {

constexpr int32_t kBoxQuantifier = 117; // path quantifier code of []
constexpr int32_t kForeachKind = 206;   // dynamic "foreach" of a simulation operand

bool isClockTyped(const QOVA::expression_t& e)
{
    return e.getType().is(QOVA::CLOCK);
}

/** The refusal of a constant bound below its limit, at the bound's own range: a bound in
 * steps (constant kind 0) must be 0 or more, a time bound above 0. The text says which
 * limit the value breaks; the query's own text is not repeated (the position shows it). */
CannotEvaluateExpression invalidBound(const QOVA::expression_t& bound, int32_t value, bool steps)
{
    std::string text = checker_text::INVALID_BOUND;
    text += steps ? checker_text::STEP_BOUND_LIMIT : checker_text::TIME_BOUND_LIMIT;
    text += std::to_string(value);
    CannotEvaluateExpression error(text, bound.getPosition());
    error.setTraceIndex(-1);
    return error;
}

} // namespace

void ModelChecker::compileArgument(AbstractJob& target, const QOVA::expression_t& operand,
                                   const std::shared_ptr<Expression>& deadlock)
{
    target.addArgument(operand, compiler->compileConstraint(operand, deadlock));
}

void ModelChecker::compileNegatedArgument(AbstractJob& target, const QOVA::expression_t& operand,
                                          const std::shared_ptr<Expression>& deadlock)
{
    target.addArgument(operand, compiler->compileConstraint(operand, deadlock)->negate());
}

void ModelChecker::compileBound(AbstractJob& target, uint32_t k, uint32_t b)
{
    const QOVA::expression_t& formula = target.getProperty().formula;
    const int32_t value = compiler->evaluate(formula[b]);
    if (formula[k].getKind() != QOVA::CONSTANT) {
        target.bound = value;
        target.boundKind = 2;
        target.addArgument(formula[k], compiler->compileExpression(formula[k], false));
        return;
    }
    const int32_t c = formula[k].getValue();
    const bool valid = c != 0 ? value > 0 : value >= 0;
    if (!valid)
        throw invalidBound(formula[b], value, c == 0);
    target.boundKind = c != 0 ? 1 : 0;
    target.bound = value;
}

void ModelChecker::compileProperty(std::shared_ptr<AbstractJob>& target)
{
    assert(target && "compileProperty needs a job");
    if (!compiler || !system)
        throw RuntimeException("%s", checker_text::SYSTEM_NOT_INITIALISED);
    AbstractJob& j = *target;
    const QOVA::expression_t& f = j.getProperty().formula;
    // The deadlock predicate of a state formula evaluates through this object. It builds
    // successor stages of its own, so it is made only for a formula that names deadlock;
    // the compiler asks for it at the deadlock keyword alone.
    std::shared_ptr<Expression> deadlock;
    if (f.containsDeadlock())
        deadlock = makeDeadlockExpression(configuration, *system);
    j.reset();
    const int32_t kind = j.getKind();
    switch (kind) {
    case checker_kind::AG:
    case checker_kind::AF:
        compileNegatedArgument(j, f[0], deadlock);
        break;
    case checker_kind::EF:
    case checker_kind::EG:
        compileArgument(j, f[0], deadlock);
        break;
    case checker_kind::LEADSTO:
        compileArgument(j, f[0], deadlock);
        compileNegatedArgument(j, f[1], deadlock);
        break;
    case checker_kind::PROBA_TEST_BOX:
    case checker_kind::PROBA_TEST_DIAMOND:
    case checker_kind::PROBA_BOX:
    case checker_kind::PROBA_DIAMOND: {
        j.requestedRuns = compiler->evaluate(f[0]);
        const bool box = kind == checker_kind::PROBA_TEST_BOX || kind == checker_kind::PROBA_BOX;
        if (box)
            compileNegatedArgument(j, f[3], deadlock);
        else
            compileArgument(j, f[3], deadlock);
        if (kind == checker_kind::PROBA_TEST_BOX || kind == checker_kind::PROBA_TEST_DIAMOND) {
            j.probabilityBound = f[4].getDoubleValue();
        } else {
            j.probabilityBound = -1;
            compileNegatedArgument(j, f[4], deadlock);
        }
        compileBound(j, 1, 2);
        break;
    }
    case checker_kind::PROBA_COMPARE: {
        const int32_t q1 = f[2].getValue();
        std::shared_ptr<Expression> c1 = compiler->compileExpression(f[3], false);
        if (q1 == kBoxQuantifier)
            c1 = c1->negate();
        const int32_t q2 = f[6].getValue();
        std::shared_ptr<Expression> c2 = compiler->compileExpression(f[7], false);
        if (q2 == kBoxQuantifier)
            c2 = c2->negate();
        j.addArgument(f[3], c1);
        j.addArgument(f[7], c2);
        j.firstQuantifier = q1;
        j.secondQuantifier = q2;
        compileBound(j, 0, 1);
        // The second bound: the stored value of F[5], judged like the first.
        const int32_t value = f[5].getValue();
        if (f[4].getKind() != QOVA::CONSTANT) {
            j.secondBound = value;
            j.secondBoundKind = 2;
            j.addArgument(f[4], compiler->compileExpression(f[4], false));
        } else {
            const int32_t c = f[4].getValue();
            const bool valid = c != 0 ? value > 0 : value >= 0;
            if (!valid)
                throw invalidBound(f[5], value, c == 0);
            j.secondBoundKind = c != 0 ? 1 : 0;
            j.secondBound = value;
        }
        break;
    }
    case checker_kind::EXPECTATION: {
        const int32_t runs = compiler->evaluate(f[0]);
        if (runs < 1)
            throw CannotEvaluateExpression(checker_text::POSITIVE_RUNS, f[0].getPosition());
        j.requestedRuns = runs;
        // Only an expression that designates a clock (x, c[i], P.x) is compiled to a clock
        // index whose clock the observer reads. Other clock-typed expressions (x + 1, x - 1)
        // are values computed from clock values, and their integer code is no clock index:
        // they are compiled as doubles like any other value.
        const bool clock = compiler->designatesClock(f[4]);
        j.clockValued = clock ? 1 : 0;
        // A Boolean formula over clocks (x == 4, x != 4, x < 4 || x > 4) is compiled as the
        // predicates of Pr are, so that the observer can find its truth inside a delay.
        const QOVA::type_t type = f[4].getType();
        if (!clock && !type.isIntegral() && type.isConstraint())
            j.addArgument(f[4], compiler->compileConstraint(f[4], {}));
        else
            j.addArgument(f[4], compiler->compileExpression(f[4], !clock));
        j.maximise = compiler->evaluate(f[3]);
        compileBound(j, 1, 2);
        break;
    }
    case checker_kind::SIMULATE:
    case checker_kind::SIMULATE_PREDICATE: {
        SimulationJob& data = *j.simulation;
        const int64_t runs = f[0].getValue();
        if (runs <= 0)
            throw CannotEvaluateExpression("Invalid query. Amount of simulations must be greater than zero",
                                           f[0].getPosition());
        data.runs = static_cast<uint64_t>(runs);
        compileBound(j, 1, 2);
        size_t n = f.getSize();
        if (kind == checker_kind::SIMULATE_PREDICATE) {
            n -= 2;
            data.predicate = compiler->compileConstraint(f[n], {});
            data.filtered = true;
            data.wanted = static_cast<uint64_t>(f[n + 1].getValue());
        }
        system->usesFloats = false;
        for (size_t i = 3; i < n; ++i) {
            const QOVA::expression_t& e = f[i];
            const QOVA::type_t type = e.getType();
            const uint8_t clock = isClockTyped(e) ? 1 : 0;
            if (e.getKind() != kForeachKind && (type.isGuard() || type.isInvariant())) {
                auto wrapper = std::make_shared<ValueClockExpr>(compiler->compileConstraint(e, {}));
                data.expressions.push_back({e.toString(false), wrapper, {}, -1, false, clock != 0});
            } else if (!type.is(QOVA::ARRAY) && !type.is(QOVA::RECORD)) {
                std::shared_ptr<Expression> c = compiler->compileExpression(e, true);
                if (c)
                    data.expressions.push_back({e.toString(false), c, {}, -1, false, clock != 0});
            } else {
                const std::string text = e.toString(false);
                for (size_t v = 0; v < system->variableCount(); ++v) {
                    Variable* variable = system->variableAt(v);
                    if (variable == nullptr)
                        continue;
                    const std::string& name = variable->getName();
                    if (name.size() > text.size() && name.compare(0, text.size(), text) == 0 &&
                        (name[text.size()] == '.' || name[text.size()] == '[')) {
                        const uint8_t isClock = dynamic_cast<ClockVariable*>(variable) != nullptr ? 1 : 0;
                        data.expressions.push_back({name,
                                                    std::static_pointer_cast<Expression>(variable->shared_from_this()),
                                                    {}, -1, false, isClock != 0});
                    }
                }
            }
        }
        system->propertyUsesFloats = system->usesFloats;
        break;
    }
    case checker_kind::MITL:
        j.addArgument(f[0], compiler->compileMitlFormula(f[0]));
        break;
    case checker_kind::SUP:
    case checker_kind::INF: {
        j.addArgument(f[0], compiler->compileConstraint(f[0], {}));
        supInf.clear();
        const QOVA::expression_t& list = f[1];
        for (size_t i = 0; i < list.getSize(); ++i) {
            const QOVA::expression_t& e = list[i];
            if (!isClockTyped(e)) {
                const auto range = compiler->getAnalyser()->getRange(e);
                supInf.push_back({0, range.high, range.low});
                j.addArgument(e, compiler->compileExpression(e, false));
            } else {
                supInf.push_back({0, sup_inf::noBound, sup_inf::zeroBound});
                j.addArgument(e, kind == checker_kind::SUP ? compiler->compileSup(e) : compiler->compileInf(e));
            }
        }
        break;
    }
    case checker_kind::SCENARIO:
        if (f.getKind() == QOVA::SCENARIO_BOUNDS) {
            compileArgument(j, f[0], deadlock);
            compileNegatedArgument(j, f[1], deadlock);
        }
        break;
    default:
        throw Bug(checker_text::INVALID_PROPERTY);
    }
}
