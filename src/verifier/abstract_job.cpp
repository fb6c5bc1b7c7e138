/*
 * Carries one query from its record to its verdict: the constructor empties a PropertyRecord into
 * the job, argument pairs are appended and later read by index or by a visitor, and the outcome is
 * kept as a status number. Two free functions turn that number into a name or a reply letter, and
 * three predicates sort the query by its kind number. The job owns its start state and releases it
 * on replacement or destruction.
 */
#include "verifier/abstract_job.h"

#include "model/expr/expression.h"
#include "model/state/symbolic_state.h"

#include <cassert>

const char* queryStatusName(int32_t status) noexcept
{
    // A name's position is its status number, so the order must follow QueryStatus; the range test
    // keeps 7 or -1 from indexing outside the seven entries.
    static constexpr const char* names[] = {"waiting",         "running",           "satisfied", "unsatisfied",
                                            "maybe satisfied", "maybe unsatisfied", "error"};
    return status >= 0 && status <= 6 ? names[status] : "unknown";
}

int32_t statusLetterIndex(int32_t status) noexcept
{
    return status >= QUERY_SATISFIED && status <= QUERY_ERROR ? status - QUERY_SATISFIED : 5;
}

AbstractJob::AbstractJob(PropertyRecord&& record)
{
    property.line = record.line;
    property.number = record.number;
    property.kind = record.kind;
    property.formula = std::move(record.formula);
    property.options = std::move(record.options);
    property.underStrategies = std::move(record.underStrategies);
    property.underPositions = std::move(record.underPositions);
    property.imitation = record.imitation;
    property.imitationPosition = record.imitationPosition;
    property.strategyName = std::move(record.strategyName);
    property.expectation = std::move(record.expectation);
    // Leave the record empty: a moved-from handle, vector or optional need not be.
    record.formula = QOVA::expression_t();
    record.options.clear();
    record.underStrategies.clear();
    record.underPositions.clear();
    record.imitation = nullptr;
    record.imitationPosition = QOVA::position_t::unknown();
    record.strategyName.clear();
    record.expectation.reset();

    auto collector = std::make_shared<DefaultStatisticsCollector>();
    statistics = collector;
    base::processStatisticsHook();
}

AbstractJob::~AbstractJob()
{
    if (startState != nullptr)
        startState->release();
}

void AbstractJob::setStatus(int32_t value)
{
    assert(value >= QUERY_WAITING && value <= QUERY_ERROR && "query status out of range");
    status = value;
}

void AbstractJob::addArgument(const QOVA::expression_t& source, const std::shared_ptr<Expression>& compiled)
{
    arguments.push_back(Argument{source, compiled});
}

// Only an index past the end yields the constant; a pair stored without a compiled expression
// returns its empty handle, so callers must still expect null.
std::shared_ptr<Expression> AbstractJob::getArgument(size_t index) const
{
    if (index >= arguments.size())
        return std::make_shared<Constant>(1);
    return arguments[index].compiled;
}

const QOVA::expression_t& AbstractJob::getSourceArgument(size_t index) const
{
    // Where NDEBUG removes the assert, at() still throws std::out_of_range.
    assert(index < arguments.size() && "AbstractJob::getSourceArgument past the end");
    return arguments.at(index).source;
}

// The reference points into the vector, so a later addArgument or reset may leave it dangling.
std::shared_ptr<Expression>& AbstractJob::lastArgument()
{
    assert(!arguments.empty() && "AbstractJob::lastArgument on an empty list");
    return arguments.back().compiled;
}

void AbstractJob::acceptArguments(ExpressionVisitor& visitor)
{
    for (Argument& a : arguments)
        if (a.compiled)
            a.compiled->accept(visitor);
}

void AbstractJob::reset()
{
    arguments.clear();
    simulation->expressions.clear();
}

bool AbstractJob::isReachability() const noexcept
{
    return property.kind == checker_kind::AG || property.kind == checker_kind::EF;
}

bool AbstractJob::isStatistical() const noexcept
{
    const int32_t k = property.kind;
    return (k >= 5 && k <= 13) || (k >= 36 && k <= 39);
}

bool AbstractJob::isControl() const noexcept
{
    const int32_t k = property.kind;
    return (k >= 14 && k <= 33) || k == 38 || k == 39;
}

// Setting the same pointer again releases nothing, because the job would otherwise keep a state
// already given back; null releases the old state and leaves none.
void AbstractJob::setStartState(SymbolicState* state)
{
    if (startState != nullptr && startState != state)
        startState->release();
    startState = state;
}
