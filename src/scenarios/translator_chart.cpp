// The translator's readers of the chart and of the model: the regions that may
// follow a cut, the names of the observer locations, the negation of guards
// into alternatives, the search for an observer edge, the instantiation of
// expressions with a process's arguments, the channels the chart observes, the
// commit guards on the model's sending edges and the collection of the
// model's synchronisations.

#include "scenarios/translator.h"

#include "compiler/compiler_visitor.h"
#include "compiler/expression_analyser.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace QOVA;

namespace {

/** The negation of a comparison kind; UNKNOWN for other kinds. */
kind_t negatedComparison(kind_t kind)
{
    switch (kind) {
    case LT: return GE;
    case LE: return GT;
    case EQ: return NEQ;
    case NEQ: return EQ;
    case GE: return LT;
    case GT: return LE;
    default: return UNKNOWN;
    }
}

bool isCommitted(const location_t* location)
{
    return location != nullptr && location->uid.getType().is(COMMITTED);
}

/** Negated alternatives beyond this many are not multiplied out any further
 * (a disjunction of conjunctions grows the product exponentially). */
constexpr std::size_t maxAlternatives = 256;

}  // namespace

// ---- successor regions ---------------------------------------------------------

std::vector<simregion_t> Translator::nextRegions(cut_t cut)
{
    std::vector<simregion_t> remaining;
    for (const simregion_t& region : regions)
        if (!cut.contains(region.nr))
            remaining.push_back(region);

    std::vector<std::vector<simregion_t>> lines;
    for (const instanceLine_t& line : chart().instances)
        lines.push_back(line.getSimregions(remaining));

    auto holdsNumber = [](const std::vector<simregion_t>& list, int32_t nr) {
        return std::any_of(list.begin(), list.end(), [nr](const simregion_t& r) { return r.nr == nr; });
    };

    std::vector<simregion_t> candidates;
    for (const auto& line : lines)
        if (!line.empty() && !holdsNumber(candidates, line.front().nr))
            candidates.push_back(line.front());

    // A region still waits for an earlier one on any line it lies on.
    std::erase_if(candidates, [&](const simregion_t& candidate) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::vector<simregion_t>& line) {
            for (std::size_t i = 1; i < line.size(); ++i)
                if (line[i].nr == candidate.nr)
                    return true;
            return false;
        });
    });

    // The prechart is passed before the main chart begins.
    if (std::any_of(candidates.begin(), candidates.end(), [](const simregion_t& r) { return r.isInPrechart(); }))
        std::erase_if(candidates, [](const simregion_t& r) { return !r.isInPrechart(); });

    // Local regions (conditions and updates alone) come before messages.
    if (std::any_of(candidates.begin(), candidates.end(), [](const simregion_t& r) { return !r.hasMessage(); }))
        std::erase_if(candidates, [](const simregion_t& r) { return r.hasMessage(); });

    return candidates;
}

// ---- location names ------------------------------------------------------------

std::string Translator::newLocationName(bool prechartEnd, bool final, int32_t& number)
{
    number = currentTemplate == nullptr ? 0 : static_cast<int32_t>(currentTemplate->locations.size());
    if (final) {
        lmaxNumber = number;
        return "lmax";
    }
    if (prechartEnd) {
        lminNumber = number;
        return "lmin";
    }
    return "id" + std::to_string(number);
}

std::string Translator::locationName(int32_t number)
{
    if (number == 0)
        return chart().hasPrechart ? "lpmin" : "lmin";
    if (number == lminNumber)
        return "lmin";
    if (number == lmaxNumber)
        return "lmax";
    if (number == errNumber)
        return "Err";
    return "id" + std::to_string(number);
}

void Translator::commitBeforeLocalRegion(const simregion_t& region, int32_t sourceNumber,
                                         const std::vector<simregion_t>& next)
{
    if (!next.empty() && next.front().nr == region.nr && !region.hasMessage())
        procStateCommit(locationName(sourceNumber).c_str());
}

// ---- guard negation --------------------------------------------------------------

namespace {

/** The negation of a guard as alternatives (a disjunction of the returned
 * expressions). Comparisons are negated over the shared operands, typed like
 * the comparison; a conjunction gives the alternatives of both sides; a
 * disjunction gives every conjunction of one alternative of the left side
 * and one of the right side (at the position, typed like the disjunction).
 * A negation cancels a negation; a constant is true or false; anything else
 * (a boolean variable, a call) is negated with NOT. */
class GuardNegation
{
public:
    explicit GuardNegation(position_t position): position(position) {}

    std::vector<expression_t> alternatives(const expression_t& guard) const
    {
        const kind_t kind = guard.getKind();
        if (const kind_t negated = negatedComparison(kind); negated != UNKNOWN)
            return {expression_t::createBinary(negated, guard.get(0), guard.get(1), position_t(), guard.getType())};
        switch (kind) {
        case AND: {
            std::vector<expression_t> result = alternatives(guard.get(0));
            std::vector<expression_t> right = alternatives(guard.get(1));
            result.insert(result.end(), right.begin(), right.end());
            return result;
        }
        case OR: {
            const std::vector<expression_t> right = alternatives(guard.get(1));
            const std::vector<expression_t> left = alternatives(guard.get(0));
            if (left.size() * right.size() > maxAlternatives)
                return {negation(guard)};
            std::vector<expression_t> result;
            for (const expression_t& l : left)
                for (const expression_t& r : right)
                    result.push_back(expression_t::createBinary(AND, l, r, position, guard.getType()));
            return result;
        }
        case NOT:
            return {guard.get(0)};
        case CONSTANT:
            // A true guard cannot fail; a false one always does.
            if (guard.getValue() != 0)
                return {};
            return {expression_t::createConstant(1, position)};
        default:
            return {negation(guard)};
        }
    }

private:
    static expression_t negation(const expression_t& guard) { return expression_t::createUnary(NOT, guard); }

    position_t position;
};

}  // namespace

expression_t Translator::negateGuard(const expression_t& guard, bool record)
{
    if (guard.empty())
        return {};
    std::vector<expression_t> alternatives = GuardNegation(position).alternatives(guard);
    if (record)
        negatedGuards.insert(negatedGuards.end(), alternatives.begin(), alternatives.end());
    // A negation with several alternatives has no single expression.
    return alternatives.size() == 1 ? alternatives.front() : expression_t();
}

// ---- edge search ---------------------------------------------------------------

bool Translator::hasEdge(const std::string& source, const std::string& target, const expression_t& sync)
{
    const symbol_t from = resolveOrThrow(source);
    const symbol_t to = resolveOrThrow(target);
    if (currentTemplate == nullptr)
        return false;
    for (const edge_t& edge : currentTemplate->edges) {
        if (edge.src == nullptr || edge.dst == nullptr || edge.src->uid != from || edge.dst->uid != to)
            continue;
        if (sync.empty())
            return true;
        if (!edge.sync.empty() && edge.sync.equal(sync) && edge.guard.getKind() == CONSTANT &&
            edge.guard.getValue() == 1)
            return true;
    }
    return false;
}

// ---- parameter instantiation -------------------------------------------------

void Translator::instantiateParameters(expression_t& e, const instance_t& instance)
{
    if (e.empty())
        return;
    if (e.getSize() > 0) {
        for (uint32_t i = 0; i < e.getSize(); ++i)
            instantiateParameters(e[i], instance);
        return;
    }
    const symbol_t symbol = e.getSymbol();
    if (symbol.empty())
        return;
    for (const auto& [parameter, argument] : instance.mapping) {
        if (parameter.getName() != symbol.getName())
            continue;
        // A reference parameter (a channel or variable passed by reference)
        // stands for the storage it is bound to, which has no value to
        // compute: it is replaced by the argument itself.
        if (parameter.getType().is(REF))
            e = argument.deepClone();
        else
            e = makeConstant(compiler->evaluate(argument));
        return;
    }
}

expression_t Translator::instantiatedCopy(const expression_t& e, const instance_t& instance)
{
    expression_t copy = e.deepClone();
    instantiateParameters(copy, instance);
    return copy;
}

// ---- observed channels ---------------------------------------------------------

bool Translator::isObservedChannel(const expression_t& channel)
{
    const symbol_t symbol = channel.getSymbol();
    const bool isArray = !symbol.empty() && symbol.getType().is(ARRAY);
    const std::string text = channel.toString();
    for (const message_t& message : chart().messages) {
        if (message.label.empty())
            continue;
        const symbol_t carried = message.label.getSymbol();
        if (isArray && !carried.empty() && carried.getName() == symbol.getName())
            return true;
        if (message.label.getSize() > 0 && message.label.get(0).toString() == text)
            return true;
    }
    return false;
}

// ---- commit guards -------------------------------------------------------------

void Translator::addCommitGuards()
{
    declareBoolVariable(nxtCmtName, false);

    // The observer raises the flag while it sits in a committed location.
    if (observerInstance != nullptr && observerInstance->templ != nullptr) {
        for (edge_t& edge : observerInstance->templ->edges) {
            if (isCommitted(edge.dst))
                edge.assign = addBoolAssignment(edge.assign, nxtCmtName, true);
            else if (isCommitted(edge.src))
                edge.assign = addBoolAssignment(edge.assign, nxtCmtName, false);
        }
    }

    // A committed model location may not send on an observed channel while the
    // observer has a committed step of its own to take first.
    for (instance_t& process : document.processes) {
        if (process.templ == nullptr)
            continue;
        for (edge_t& edge : process.templ->edges) {
            if (edge.sync.empty() || usesChannelCopy(edge.sync))
                continue;
            if (!isCommitted(edge.src) || edge.sync.getSync() != 1)
                continue;
            if (isObservedChannel(instantiatedCopy(edge.sync.get(0), process)))
                edge.guard = addToGuard(edge.guard, makeFlagTest(nxtCmtName, false));
        }
    }
}

// ---- synchronisation collection --------------------------------------------------

std::deque<expression_t> Translator::collectSyncs()
{
    std::deque<expression_t> result;
    std::unordered_set<std::string> channels;
    auto append = [&](const expression_t& sync) {
        if (channels.insert(sync.get(0).toString()).second)
            result.push_back(sync);
    };

    for (instance_t& process : document.processes) {
        if (process.templ == nullptr)
            continue;
        for (const edge_t& edge : process.templ->edges) {
            if (edge.sync.empty())
                continue;
            const expression_t sync = instantiatedCopy(edge.sync, process);
            const expression_t channel = sync.get(0);
            if (channel.getSize() <= 1 || !channel.get(1).getType().is(RANGE)) {
                append(sync);
                continue;
            }
            // One entry per index the subscript can take. Indices outside the
            // array are dropped: no run can synchronise on them, and an index
            // of a wide integer type would otherwise give tens of thousands.
            ExpressionAnalyser& analyser = *compiler->getAnalyser();
            ExpressionAnalyser::range_t range = analyser.getRange(channel.get(1));
            const type_t arrayType = channel.get(0).getType();
            if (arrayType.is(ARRAY)) {
                try {
                    const ExpressionAnalyser::range_t size = analyser.getRange(arrayType.getArraySize());
                    range = {std::max(range.low, size.low), std::min(range.high, size.high)};
                } catch (const UndefinedRangeException&) {
                    // An array over a set without integer bounds: the index range stands.
                }
            }
            for (int64_t i = range.low; i <= range.high; ++i) {
                expression_t copy = sync.deepClone();
                copy[0][1] = makeConstant(static_cast<int32_t>(i));
                append(copy);
            }
        }
    }
    return result;
}
