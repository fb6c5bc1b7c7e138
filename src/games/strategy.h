#pragma once
// kolu::Strategy: the game strategy. The forward and backward stages of the
// game search write its rules through addZones: per discrete state (the state
// set's locations id, integers id and key hash) and per action, the zones in
// which the controller takes that action. The action key is the address of
// the interned transition divided by 4; 0 means waiting (or, when forward
// exploration writes it, a goal zone). Rule set 1 is the main (winning) set,
// 0 the second (the opponent's counter-strategy) set.
//
// Once the game is solved the strategy answers the symbolic stages (delay,
// restrictSuccessor) and the concrete simulators (delayBounds, nextMove,
// chooseDelay, transitionWindow), and prints itself as the result text of the
// control query. This class holds what both kinds of rule storage share: the
// flags the game checker sets, the objective predicates, the random generator
// of the concrete answers, the concrete move choice and the result text. The
// kinds (FedStrategy, CDDStrategy) keep the rule tables.
//
// Deriving a recording fake (tests of the stages): call the protected default
// constructor (no state set, no System) and override addZones, delay and
// restrictSuccessor; everything else has a working default.

#include "base/errors.h"
#include "base/random_generator.h"
#include "dbm/fed.h"
#include "model/strategy_interface.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

class Expression;
class System;
class DiscreteState;
class Location;

namespace storage {
class DiscreteStorage;
}

/** A concrete simulator asked a game strategy for a controllable move from a
 * valuation outside the winning zones. */
class ReachedLosing : public Bug
{
public:
    static constexpr const char* message = "Strategies only work from winning states.";
    ReachedLosing(): Bug(message) {}
};

namespace kolu {

class KoluStateSet;

class Strategy : public StrategyInterface
{
public:
    /** Text of the error for an unknown store kind. */
    static constexpr const char* unknown_type = "Unknown strategy type.";

    /** A new empty strategy: storeKind 0 keeps rule zones as federations (FedStrategy), 1 as
     * clock decision diagrams (CDDStrategy); anything else throws Bug "Unknown strategy type.".
     * allowOverlap lets the zones of different transitions overlap (generate-strategy not 0).
     * The System must be owned by a shared pointer (std::bad_weak_ptr otherwise). */
    static std::shared_ptr<Strategy> create(uint8_t storeKind, bool allowOverlap,
                                            std::shared_ptr<KoluStateSet> stateSet, System& system,
                                            uint8_t generateMode, bool buchi);

    ~Strategy() override;

    // ---- recording ---------------------------------------------------------------------
    /** Unites the zones into the rules of the discrete state for the action in rule set 1 (main)
     * or 0 (second). */
    virtual void addZones(uint32_t locations, uint32_t integers, uint32_t keyHash, const dbm::fed_t& zones,
                          uintptr_t action, int ruleSet) = 0;
    /** The backward stage begins an evaluation of a stored state: the moves it records next
     * all lead to valuations won before it. */
    virtual void beginEvaluation() {}
    /** The union of the main rules of the discrete state in the current table into out; false
     * (out untouched) when the state has none. */
    virtual bool coveredZones(uint32_t /*locations*/, uint32_t /*integers*/, uint32_t /*keyHash*/,
                              dbm::fed_t& /*out*/) const
    {
        return false;
    }
    /** Empties the main (true) or the second (false) rule set of every state of the current table. */
    virtual void clearZones(bool /*main*/) {}
    /** Empties both rule sets of every state of the current table. */
    virtual void freeZones() {}
    /** The game is decided and its flags set (winning, cooperative): the kinds build what
     * plays under the strategy follow (a won cooperative strategy combines its two tables). */
    virtual void completeRules() {}
    /** Exchanges the current table and the cooperative table; marks the strategy swapped. */
    virtual void swapTables() { swapped = true; }
    /** Writes the rules of the current table (the rule set the verdict selects). */
    virtual void printRules(std::ostream& out) const { printTable(out, false); }
    /** Copies the actions of every stored game state (KoluStateSet::actions) into the current
     * table: mode 1 the opponent's actions (uncontrollable edges outside the winning zones,
     * winningSide true) into the second rule set, the one shown when the game is lost; any
     * other mode the controller's actions (controllable edges outside the losing zones) into
     * the main rule set. all: every edge of the chosen side (the cooperative collection);
     * without overlap each action only keeps what earlier actions left (exclusive). Records
     * that this search did not reach (stored by an earlier query and left stale) add nothing. */
    void fillFromStateSet(int mode, bool all);

    // ---- answers of the concrete simulators -------------------------------------------
    /** The delays [lower, upper] in which the strategy waits (null edge) or takes the edge from
     * the concrete state, whichever store holds its rules: the window the store reads from its
     * rules (ruleWindow), and where time cannot pass (timeStands) only the moment now. There a
     * wait is no wait ([lower, lower], lower 0 or the rounding a valuation lies short of its
     * rule's bound), and a move is the strategy's only when it is due now (its window opens now,
     * or a rounding after now: [lower, lower]); false for one that opens later. Every answer of
     * the concrete simulators (chooseDelay, nextMove, timeInZones) and of a learning query over
     * the strategy reads its windows here. */
    bool delayBounds(ConcreteState& state, Edge* edge, double& lower, double& upper) final;
    std::pair<Edge*, double> nextMove(ConcreteState& state, double maxDelay) override;
    /** The wait the strategy imposes, within its wait window [lower, upper] (delayBounds with
     * no edge; a single moment where time cannot pass): the window's end at once where no edge
     * of the environment can be taken before it (environmentMovesWithin), else the least of the
     * draws (drawDelay) of the processes the controller can move, so that the environment's
     * moves during a wait come as drawn. */
    double chooseDelay(ConcreteState& state) override;
    /** A won safety strategy: the end of its wait window (delayBounds with no edge), +infinity
     * where the valuation lies outside its zones or the state has no rules; +infinity for any
     * other strategy. */
    double timeInZones(ConcreteState& state) override;
    void resetRun() override {}
    void reseedRandom(uint32_t seed) override { random.reseed(seed); }
    bool goalReached(ConcreteState& state) override;
    bool repeatsGoal(ConcreteState& state) override;
    double goalDelay(ConcreteState& state, const std::vector<double>& rates) override;
    bool isZoneStable() const override { return true; }
    /** The result text of the control query; printing leaves the strategy unchanged. */
    void print(std::ostream& out) const override;

    // ---- what the game stages and the checker set ------------------------------------
    /** The goal and losing predicates of the game; safety: weak-until or safety objective. */
    void setObjective(std::shared_ptr<Expression> win, std::shared_ptr<Expression> lose, bool safety);
    void setWinning(bool value) noexcept { winning = value; }
    bool isWinning() const noexcept { return winning; }
    void setCooperativeQuery(bool value) noexcept { cooperativeQuery = value; }
    bool isCooperativeQuery() const noexcept { return cooperativeQuery; }
    void setHasInitialState(bool value) noexcept { hasInitialState = value; }
    bool getHasInitialState() const noexcept { return hasInitialState; }
    bool isSwapped() const noexcept { return swapped; }
    bool isBuchi() const noexcept { return buchi; }
    bool allowsOverlap() const noexcept { return allowOverlap; }
    uint8_t getGenerateMode() const noexcept { return generateMode; }
    const std::shared_ptr<Expression>& getWinPredicate() const noexcept { return winPredicate; }
    const std::shared_ptr<Expression>& getLosePredicate() const noexcept { return losePredicate; }
    bool isSafetyObjective() const noexcept { return safetyObjective; }

    /** Tolerance of the tests on delays read at a concrete valuation (its rounding). */
    static constexpr double delaySlack = 2e-6;

    /** The delay rule of the zone strategies: the union over the members z of zone of up(z)
     * minus up(E), where E = (up(W intersected with z) minus W) minus z for the union W of the
     * state's main rules. Time passes from z until the first points outside W that delaying
     * from W's part of z reaches, so it reaches every point of W that waiting leads to, the
     * first points of the move rules included; with W empty it passes without bound. */
    static dbm::fed_t allowedDelay(const dbm::fed_t& zone, const dbm::fed_t& winning);

    /** The key hash of a discrete state, the one the game state set files it under:
     * h1 = XXH3-64 of the location vector (the global location ids as 32-bit words, all bits
     * set for an inactive process) with seed 0, h2 = XXH3-64 of the integer variables with seed
     * fold(h1), result fold(h2); fold(h) = high word XOR low word. */
    static uint32_t keyHash(const DiscreteState& state);
    /** The rule key of a transition: its interned address divided by 4 (the empty transition
     * too; only the null transition gives 0). */
    static uintptr_t transitionKey(Transition transition);

protected:
    /** A strategy without state set or System (test fakes that only record). */
    Strategy();
    Strategy(std::shared_ptr<KoluStateSet> stateSet, System& system, bool allowOverlap, uint8_t generateMode,
             bool buchi);

    /** Writes the rules of the current table (alternate false) or of the cooperative table
     * (true) as printRules does; the kinds implement it. */
    virtual void printTable(std::ostream& /*out*/, bool /*alternate*/) const {}

    /** The delay drawn for a window [lower, upper] in a location: lower + an exponential
     * sample modulo the width when the location's invariant holds no clock constraint (the
     * window's end for a zero rate), otherwise a uniform sample in [lower, upper); a draw that
     * names the same moment as a finite upper (simulation::sameMoment at the valuation's
     * momentScale) ends at upper itself. */
    double drawDelay(const Location& location, ConcreteState& state, double lower, double upper);
    /** The draw of drawDelay before it lands on the window's end. */
    double drawInWindow(const Location& location, ConcreteState& state, double lower, double upper);

    /** The window of the edge (null: waiting) as the store reads it from its rules at the
     * valuation, whether time can pass there or not (delayBounds cuts it where it cannot);
     * false when the rules name none. The stores implement it; a strategy without rules has
     * none. */
    virtual bool ruleWindow(ConcreteState& /*state*/, Edge* /*edge*/, double& /*lower*/, double& /*upper*/)
    {
        return false;
    }
    /** Time cannot pass in the run's state: a committed or urgent location, or an enabled
     * synchronisation on an urgent channel (simulation::urgentSyncEnabled). */
    bool timeStands(ConcreteState& state) const;
    /** timeStands of one state, read at the first question and kept: the windows of every edge
     * of one decision are asked in one state, and each would otherwise scan every current edge
     * for an urgent synchronisation again. */
    class StandsOnce
    {
    public:
        bool operator()(const Strategy& strategy, ConcreteState& state);

    private:
        int8_t known = 0;  ///< 0: not read yet; 1: time stands; -1: time passes
    };
    /** delayBounds, reading whether time stands through `stands` (one per state). */
    bool delayBounds(ConcreteState& state, Edge* edge, double& lower, double& upper, StandsOnce& stands);
    /** The valuation lies in the union, as keepingWindow reads it (within delaySlack of its
     * closed entry bound at most). */
    static bool insideUnion(const dbm::fed_t& rulesUnion, const double* v, uint32_t dim);
    /** The window of a strategy that keeps its plays inside the union of its rules (a safety
     * strategy), at the valuation v of dimension dim, read on v itself (fed_t::pointWindow).
     * Waiting (rule null): the delays along which v stays inside the union, so that a wait never
     * crosses valuations outside it, whether they form a location, a half-line or an open
     * window, and never nearer than delaySlack to an open end of the union (within the rounding
     * of the end the valuation would no longer read as inside); without bound when v lies
     * outside it. A move: the window of its rule, entered exactly at the rule's bound (a
     * valuation short of it by rounding waits the gap first), cut where waiting ends (at a
     * closed end of the union, or delaySlack before an open one), none when it opens only
     * beyond that: a move is made only inside the union; ReachedLosing when v lies outside the
     * union. Both stores answer through it. */
    static bool keepingWindow(const dbm::fed_t& rulesUnion, const dbm::fed_t* rule, const double* v, uint32_t dim,
                              double& lower, double& upper);

    /** Some edge of the environment can be taken within the delays [0, upper) from the state
     * (see simulation::nextEnvironmentOpening; an opening at upper itself, within rounding, is
     * no earlier than the wait's end). Without it nobody but the controller acts before upper:
     * a wait drawn short of it would only put off the controller's next decision, and a run
     * that must reach the end would approach it in ever shorter waits. */
    bool environmentMovesWithin(ConcreteState& state, double upper);
    /** The location has an outgoing edge of the controller's. */
    bool hasControllableEdge(const Location& location) const;

    /** The state set's discrete storage (taken from the state set when it first has one). */
    storage::DiscreteStorage* storage() const;

    std::shared_ptr<KoluStateSet> stateSet;
    mutable std::shared_ptr<storage::DiscreteStorage> discreteStorage;
    std::shared_ptr<System> system;
    bool allowOverlap = false;
    bool cooperativeQuery = false;
    bool hasInitialState = true;
    uint8_t generateMode = 0;
    std::shared_ptr<Expression> winPredicate;
    std::shared_ptr<Expression> losePredicate;
    bool safetyObjective = false;
    bool winning = false;
    bool swapped = false;
    bool buchi = false;
    base::RandomGenerator random;
    Transition::Lease lease;  ///< rule keys are interned transitions: keep them alive

private:
    struct MoveScratch;
    std::unique_ptr<MoveScratch> moveScratch;  ///< buffers of nextMove, kept between calls
};

/** The action key of a transition in the rules: its interned address divided by 4 (0: waiting,
 * for the null and the empty transition). */
uintptr_t actionKey(Transition transition);

} // namespace kolu
