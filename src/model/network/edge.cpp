/*
 * Stores the parts of an edge, evaluates its two guards and prints it. The setters keep each
 * compiled expression together with the model text it came from; evaluation uses the former and
 * printing the latter. Both guard checks go through evaluateAt, so an evaluation error leaves with
 * the position of the expression that was being evaluated.
 */
#include "model/network/edge.h"

#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "qova/document/kind.h"

#include <ostream>

Edge::Edge() = default;
Edge::~Edge() = default;

void Edge::accept(ModelVisitor& visitor) { visitor.visitEdge(*this); }

void Edge::setGuard(std::shared_ptr<Expression> guardExpression, std::shared_ptr<Expression> clockGuardExpression,
                    QOVA::expression_t sourceExpression)
{
    guard = std::move(guardExpression);
    clockGuard = std::move(clockGuardExpression);
    guardSource = std::move(sourceExpression);
}

void Edge::setSync(std::shared_ptr<Expression> syncExpression, const IntervalSet& values,
                   QOVA::expression_t sourceExpression)
{
    sync = std::move(syncExpression);
    syncValues = values;
    syncSource = std::move(sourceExpression);
}

void Edge::setUpdate(std::shared_ptr<Expression> updateExpression, QOVA::expression_t sourceExpression)
{
    update = std::move(updateExpression);
    updateSource = std::move(sourceExpression);
}

void Edge::setProbability(std::shared_ptr<Expression> probabilityExpression, QOVA::expression_t sourceExpression)
{
    probability = std::move(probabilityExpression);
    probabilitySource = std::move(sourceExpression);
}

namespace {
/** Evaluates e; an evaluation error of model code is given e's position (its
 * dynamic type, message, context and process index are kept). */
int32_t evaluateAt(Expression& e, EvaluationContext& context)
{
    try {
        return e.evaluate(context);
    } catch (CannotEvaluateExpression& error) {
        // The error is caught by reference and rethrown with a bare throw, so the same object
        // travels on and a derived type is not sliced.
        error.setPosition(e.position);
        throw;
    }
}
} // namespace

// Needs a guard stored by setGuard beforehand, as the pointer is dereferenced unchecked.
bool Edge::evalGuard(EvaluationContext& context) const { return evaluateAt(*guard, context) != 0; }

bool Edge::evalClockGuard(EvaluationContext& context) const { return evaluateAt(*clockGuard, context) != 0; }

std::ostream& Edge::print(std::ostream& out, int indentation) const
{
    // A negative indentation counts as 0; cast directly to size_t it would ask for a huge string.
    const std::string tabs(static_cast<size_t>(indentation > 0 ? indentation : 0), '\t');
    const std::string& processName = process != nullptr ? process->name : std::string();
    out << tabs << processName << "." << source->name << "->" << processName << "." << target->name << " { " << tabs;
    out << guardSource.toString(true) << ", ";
    // Emptiness is tested first, so kind and value are read only from an expression that is
    // present.
    bool tau = syncSource.empty() ||
               (syncSource.getKind() == QOVA::kind_t::CONSTANT && syncSource.getValue() == 0);
    if (tau)
        out << "tau";
    else
        out << syncSource.toString(true);
    out << ", " << updateSource.toString(true) << " }";
    return out;
}
