#include "games/kolu_property_builder.h"

#include "model/network/system.h"
#include "qova/document/kind.h"
#include "qova/document/type_exception.h"

#include <cassert>
#include <cstring>

using QOVA::Document;
using QOVA::duplicateDefinitionError;
using QOVA::expression_t;
using QOVA::strategyNotDeclaredError;
using QOVA::TypeException;
using enum QOVA::kind_t;

namespace {

/** True when the expression holds a path quantifier anywhere. */
bool holdsPathQuantifier(const expression_t& e)
{
    if (e.empty())
        return false;
    switch (e.getKind()) {
    case EF:
    case EG:
    case AF:
    case AG:
    case LEADSTO:
    case A_UNTIL:
    case A_WEAKUNTIL:
    case AG_AND_AF:
        return true;
    default:
        break;
    }
    for (uint32_t i = 0; i < e.getSize(); ++i)
        if (holdsPathQuantifier(e[i]))
            return true;
    return false;
}

/** The checker kind of a path formula from the four kinds of one query form, -1 for
 * any other path formula. A formula whose state predicates hold a path quantifier
 * again (which the grammar lets through for the Büchi forms of A[]) is no game any
 * engine solves and gets -1 as well. */
int32_t byPath(const expression_t& path, int32_t af, int32_t until, int32_t ag, int32_t weakUntil)
{
    int32_t kind = -1;
    switch (path.getKind()) {
    case AF: kind = af; break;
    case A_UNTIL: kind = until; break;
    case AG: kind = ag; break;
    case A_WEAKUNTIL: kind = weakUntil; break;
    default: return -1;
    }
    for (uint32_t i = 0; i < path.getSize(); ++i)
        if (holdsPathQuantifier(path[i]))
            return -1;
    return kind;
}

/** The rewrite of a control query over A[] s: A[] A<> g is the Büchi game over A<> g
 * (kind 18); a conjunction of a predicate and A<> g, in either order, is the game
 * over AG_AND_AF(p, g) (kind 19); anything else stays a safety game (kind 16). */
int32_t controlOverBox(const expression_t& box, expression_t& formula)
{
    const expression_t inner = box[0];
    if (inner.getKind() == AF) {
        formula = inner;
        return checker_kind::CONTROL_BUCHI;
    }
    if (inner.getKind() == AND && inner.getSize() == 2) {
        const bool rightLive = inner[1].getKind() == AF;
        const bool leftLive = inner[0].getKind() == AF;
        if (rightLive != leftLive) { // exactly one side is the liveness objective
            const expression_t predicate = rightLive ? inner[0] : inner[1];
            const expression_t goal = rightLive ? inner[1][0] : inner[0][0];
            formula = expression_t::createBinary(AG_AND_AF, predicate, goal, inner.getPosition(), inner.getType());
            return checker_kind::CONTROL_AG_AND_AF;
        }
    }
    formula = box;
    return checker_kind::CONTROL_AG;
}

} // namespace

KoluPropertyBuilder::KoluPropertyBuilder(Document& document, std::shared_ptr<System> system)
    : PropertyBuilder(document, std::move(system))
{}

KoluPropertyBuilder::~KoluPropertyBuilder() = default;

void KoluPropertyBuilder::parse(const char* text)
{
    // A syntax error may end a text between an under clause and the end of its query.
    pendingUnders.clear();
    pendingImitation = nullptr;
    accepted = nullptr;
    PropertyBuilder::parse(text);
}

void KoluPropertyBuilder::property()
{
    accepted = nullptr;
    // The clause references read for this query belong to it alone, also when the
    // base refuses the query before propertyKind has taken them.
    struct DropPending
    {
        KoluPropertyBuilder& self;
        ~DropPending()
        {
            self.pendingUnders.clear();
            self.pendingUnderPositions.clear();
            self.pendingImitation = nullptr;
        }
    } dropPending{*this};
    PropertyBuilder::property();
}

void KoluPropertyBuilder::exprOptimize() {}

void KoluPropertyBuilder::strategyDeclaration(const char* name)
{
    // A refused query has no strategy to name; its refusal has been reported already.
    if (accepted == nullptr)
        return;
    PropertyRecord& record = *accepted;
    accepted = nullptr; // one name per query
    if (strategies.erase(name) > 0)
        handleWarning(duplicateDefinitionError(name));
    record.strategyName = name;
    declared.push_back(record);
    strategies[name] = &declared.back();
}

const PropertyRecord* KoluPropertyBuilder::lookUpStrategy(const char* name)
{
    const auto found = strategies.find(name);
    if (found == strategies.end()) {
        handleError(strategyNotDeclaredError(name));
        return nullptr;
    }
    return found->second;
}

void KoluPropertyBuilder::subjection(const char* name)
{
    if (const PropertyRecord* record = lookUpStrategy(name)) {
        pendingUnders.push_back(record);
        pendingUnderPositions.push_back(position);
    }
}

void KoluPropertyBuilder::imitation(const char* name)
{
    if (const PropertyRecord* record = lookUpStrategy(name)) {
        pendingImitation = record;
        // The clause's range runs from its keyword to the name, which ends it.
        const auto length = static_cast<uint32_t>(std::strlen(name));
        pendingImitationPosition = position.end >= position.start + length
                                       ? QOVA::position_t(position.end - length, position.end)
                                       : position;
    }
}

const PropertyRecord* KoluPropertyBuilder::findStrategy(const std::string& name) const
{
    const auto found = strategies.find(name);
    return found == strategies.end() ? nullptr : found->second;
}

void KoluPropertyBuilder::propertyKind(const expression_t& e)
{
    assert(!properties.empty() && "propertyKind without a record");
    PropertyRecord& record = properties.back();
    record.underStrategies = pendingUnders;
    record.underPositions = pendingUnderPositions;
    record.imitation = pendingImitation;
    record.imitationPosition = pendingImitationPosition;
    pendingUnders.clear();
    pendingUnderPositions.clear();
    pendingImitation = nullptr;

    const Document& document = getDocument();
    int32_t kind = -1;
    const char* invalid = kolu_property_text::INVALID_CONTROL;
    bool strictInvariantsMatter = true;
    bool needsBroadcast = false;

    switch (e.getKind()) {
    case CONTROL: {
        const expression_t path = e[0];
        record.formula = path;
        if (path.getKind() == AG) {
            expression_t formula;
            kind = controlOverBox(path, formula);
            record.formula = formula;
            // What is left of the predicates must be state predicates: A[] over a
            // formula that still holds A<> (A[] (A<> p && A<> q), for one) is no
            // safety game.
            for (uint32_t i = 0; i < formula.getSize(); ++i)
                if (holdsPathQuantifier(formula[i]))
                    kind = -1;
        } else {
            kind = byPath(path, checker_kind::CONTROL_AF, checker_kind::CONTROL_AU, -1, checker_kind::CONTROL_AW);
        }
        break;
    }
    case PO_CONTROL:
        kind = byPath(e[1], checker_kind::PO_CONTROL_AF, checker_kind::PO_CONTROL_AU, checker_kind::PO_CONTROL_AG,
                      checker_kind::PO_CONTROL_AW);
        break;
    case EF_CONTROL:
        record.formula = e[0];
        kind = byPath(e[0], checker_kind::EF_CONTROL_AF, checker_kind::EF_CONTROL_AU, checker_kind::EF_CONTROL_AG,
                      checker_kind::EF_CONTROL_AW);
        break;
    case CONTROL_T2:
        invalid = kolu_property_text::INVALID_TIME_OPTIMAL;
        kind = byPath(e[2], checker_kind::CONTROL_T2_AF, checker_kind::CONTROL_T2_AU, -1, -1);
        break;
    case CONTROL_T1:
        invalid = kolu_property_text::INVALID_TIME_OPTIMAL;
        kind = byPath(e[1], checker_kind::CONTROL_T1_AF, checker_kind::CONTROL_T1_AU, -1, -1);
        break;
    case CONTROL_T0:
        invalid = kolu_property_text::INVALID_TIME_OPTIMAL;
        record.formula = e[0];
        kind = byPath(e[0], checker_kind::CONTROL_T0_AF, checker_kind::CONTROL_T0_AU, -1, -1);
        break;
    case CONTROL_BOUNDED:
        kind = byPath(e[2], checker_kind::CONTROL_BOUNDED_AF, checker_kind::CONTROL_BOUNDED_AU, -1, -1);
        strictInvariantsMatter = false;
        needsBroadcast = true;
        break;
    case MIN_EXP:
        kind = checker_kind::MIN_EXP;
        strictInvariantsMatter = false;
        needsBroadcast = true;
        break;
    case MAX_EXP:
        kind = checker_kind::MAX_EXP;
        strictInvariantsMatter = false;
        needsBroadcast = true;
        break;
    case SAVE_STRAT: kind = checker_kind::SAVE_STRATEGY; break;
    case LOAD_STRAT: kind = checker_kind::LOAD_STRATEGY; break;
    default:
        PropertyBuilder::propertyKind(e);
        accepted = &record;
        return;
    }

    if (kind < 0)
        throw TypeException(invalid);
    record.kind = kind;

    if (e.getKind() == PO_CONTROL && document.hasStrictLowerBoundOnControllableEdges())
        throw TypeException(kolu_property_text::STRICT_LOWER_BOUNDS);
    if (strictInvariantsMatter && document.hasStrictInvariants())
        throw TypeException(kolu_property_text::STRICT_INVARIANTS);
    if (e.getKind() == PO_CONTROL && e[0].getSize() > kMaxObservations) {
        // Refused at the observation list rather than at the whole query: that is the part
        // to change. The error discards the record; a record kept another way is refused
        // again by the checker.
        getDocument().addError(e[0].getPosition(), kolu_property_text::TOO_MANY_OBSERVATIONS, "");
        return;
    }
    if (needsBroadcast && system)
        for (const ChannelLibrary::Channel& channel : system->channels)
            if (!channel.broadcast)
                throw TypeException(property_text::ALL_BROADCAST);
    // The game engine works on zones: a double or a hybrid clock in a game's
    // objective cannot be decided symbolically.
    if (kind >= checker_kind::CONTROL_AF && kind <= checker_kind::PO_CONTROL_AW && (e.usesHybrid() || e.usesFP()))
        throw TypeException(property_text::NO_DOUBLES);
    accepted = &record;
}
