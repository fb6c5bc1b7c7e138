#pragma once
// The top stages of the game search. A control query is solved by one
// pipeline whose top stage receives the initial symbolic state; its put runs
// the whole search and answers whether the controller wins from the initial
// state. Its integer output receives a null pointer once the game is decided
// (the checker's stop sink then broadcasts "verifier:STOP").
//
//   KoluFilter         reachability and until objectives (A<> g, A[p U q]) and,
//                      with weakObjective, safety and weak-until objectives
//                      (A[] s, A[p W q]);
//   KoluBuchiFilter    Büchi objectives (A[] A<> g, A[] (s && A<> g)): repeats
//                      back-propagation until the goal states met are all winning;
//   KoluTestingFilter  cooperative queries (E<> control: ...): when the
//                      controller cannot win alone, asks whether it can win when
//                      the opponent helps.
//
// KoluFilter makes and wires the chain of the search; the registry gives the
// stages "transition-filter", "copy-filter", "successor-filter", "delay-filter",
// "kolu-extrapolation-filter", "kolu-waiting-list" and the backward stage
// ("kolu-auntil-backward", or "kolu-aweak-backward" for weak objectives), the
// others are made here:
//
//   [progress] -> reuse-forward -> waiting list
//   key-to-state -> transition -> copy -> successor -> delay -> extrapolation
//                -> Serializer -> forward -> waiting list
//   [progress] -> backward -> waiting list
//
// and runs the waiting-list loop: forward keys to the reuse-forward stage,
// backward keys to the backward stage, each key given back to the state set
// once handled (also when a stage throws). finish gives every key still
// waiting back to the state set (and the Büchi stage withdraws its counters);
// put runs finish itself when the search throws, so that the state set is
// reusable by a later query even when the caller does not finish the stage.

#include "base/pointer_set.h"
#include "games/state_set.h"
#include "pipeline/pipeline.h"

#include <memory>
#include <vector>

class Expression;
class FilterConfiguration;
class KoluForwardFilter;
class KoluReuseForwardFilter;
class KoluKey2SymbolicState;
class Serializer;
class Successor;
class SymbolicState;
class System;

namespace kolu {
class KoluBackwardFilter;
class Strategy;
class WaitingList;
} // namespace kolu

/** Registry names of the game stages that the checker registers. */
namespace stage_name {
inline constexpr const char* KOLU_WAITING_LIST = "kolu-waiting-list";
inline constexpr const char* KOLU_AUNTIL_BACKWARD = "kolu-auntil-backward";
inline constexpr const char* KOLU_AWEAK_BACKWARD = "kolu-aweak-backward";
} // namespace stage_name

class KoluFilter : public pipeline::CompoundFilter<SymbolicState, int>
{
public:
    /** Makes the chain's stages (registry stages that are absent, or of another type, stay
     * null). The state set must be held by a shared pointer (std::bad_weak_ptr otherwise). */
    KoluFilter(FilterConfiguration& configuration, kolu::KoluStateSet& stateSet, bool weakObjective,
               bool buchi = false);
    ~KoluFilter() override;

    /** Wires the chain, gives every child "kolu:KOLUSTATESET" and, for Büchi objectives or forced
     * exploration, "kolu:KOLUBUCHI" and "kolu:KOLUFORCE_EXPLORE_ALL", then prepares the children.
     * Throws std::logic_error when a stage the search cannot do without is missing. */
    void prepare() override;
    /** Finishes the children (the waiting list gives its keys back); runs once per prepare. */
    void finish() override;
    /** "verifier:SYSTEM", "kolu:STORESTRATEGY", "verifier:STOP", "verifier:SILENT",
     * "kolu:BACKPROPAGATEALL", "verifier:JOB", "kolu:KOLUWIN", "kolu:KOLULOSE",
     * "kolu:KOLUFORCE_EXPLORE_ALL"; every key then goes to the state set and to every child. */
    void setProperty(const char* key, void* value) override;
    /** Solves the game from the initial state (not taken over: the stage works on a clone);
     * true when the controller wins (weak objectives: when the initial state is not losing).
     * When the search throws, finish runs before the exception passes on. */
    bool put(SymbolicState* initial) final;
    void connect(pipeline::Sink<int>* sink) override { next = sink; }

    /** The cooperative stage's switch: collections take every edge, a loss keeps the rules. */
    void setCooperate(bool value) noexcept { cooperate = value; }
    bool isCooperate() const noexcept { return cooperate; }
    bool isWeakObjective() const noexcept { return weakObjective; }
    bool isStopped() const noexcept { return stopped; }
    bool isForceExploreAll() const noexcept { return forceExploreAll; }
    bool isSilent() const noexcept { return silent; }
    bool getPropagateWinning() const noexcept { return propagateWinning; }
    bool getPropagateLosing() const noexcept { return propagateLosing; }
    kolu::WaitingList* getWaitingList() const noexcept { return waitingList; }
    kolu::Strategy* getStrategy() const noexcept { return strategy; }
    const std::shared_ptr<Expression>& getWinPredicate() const noexcept { return winPredicate; }
    const std::shared_ptr<Expression>& getLosePredicate() const noexcept { return losePredicate; }
    kolu::KoluStateSet& getStateSet() const noexcept { return *stateSet; }

    /** The waiting-list loop: takes keys until the list is empty or the stage is stopped. With
     * early termination answers true as soon as the stored initial state is decided; false when
     * the list ran empty or the stage was stopped. */
    bool runLoop(bool early);
    /** Back-propagates what is left: hands the backward keys to the backward stage until the
     * list is empty or the stage is stopped; forward keys are only given back, except in a
     * cooperative search, which puts them back on the list for its complete exploration. */
    void drain();

protected:
    /** The drain; forward keys go to kept when it is given, else they are given back. */
    void drainKeeping(std::vector<kolu::waitingkey_t>* kept);
    /** The search and the verdict (put without the clean-up on exceptions). */
    virtual bool solve(SymbolicState& initial);
    /** The initial record's winning federation holds the zero valuation. */
    bool initialWinning() const;
    /** The initial record's losing federation holds the zero valuation. */
    bool initialLosing() const;
    /** A null pointer to the output: the game is decided. */
    void signalDecided();
    /** Rule-set operations that do nothing without a strategy. */
    void collectController(bool all);
    void collectOpponent(bool all);
    void clearControllerRules();
    void clearOpponentRules();
    /** The last verdict step of a lost (or stopped) game: false, the controller's rules
     * cleared unless cooperative. */
    bool lose();

    pipeline::Sink<int>* next = nullptr;
    bool stopped = false;
    bool weakObjective;
    bool silent = false;
    bool cooperate = false;
    bool forceExploreAll = false;
    bool buchi;
    bool finished = false;
    bool trueValue = true;  ///< the value of the flags this stage broadcasts as true
    std::shared_ptr<kolu::KoluStateSet> stateSet;
    System* system = nullptr;
    kolu::waitingkey_t current;  ///< the key being expanded (record null for the initial state)
    kolu::Strategy* strategy = nullptr;
    pipeline::Sink<kolu::waitingkey_t>* forwardEntry = nullptr;
    pipeline::Sink<void const*>* backwardEntry = nullptr;

    // The chain (owned through the child list).
    pipeline::Filter<kolu::waitingkey_t, kolu::waitingkey_t>* forwardProgress = nullptr;
    pipeline::Filter<void const*, void const*>* backwardProgress = nullptr;
    pipeline::Filter<Successor, Successor>* successor = nullptr;
    pipeline::Filter<Successor, Successor>* delay = nullptr;
    pipeline::Filter<Successor, Successor>* extrapolation = nullptr;
    pipeline::Filter<Successor, Successor>* copy = nullptr;
    Serializer* serializer = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transition = nullptr;
    kolu::WaitingList* waitingList = nullptr;
    pipeline::Filter<void const*, kolu::waitingkey_t>* backward = nullptr;
    KoluForwardFilter* forward = nullptr;
    KoluReuseForwardFilter* reuseForward = nullptr;
    KoluKey2SymbolicState* key2state = nullptr;

    std::shared_ptr<Expression> winPredicate;
    std::shared_ptr<Expression> losePredicate;
    bool propagateWinning;
    bool propagateLosing;

private:
    /** Puts a clone of the initial state through the chain and remembers its stored record. */
    void storeInitial(const SymbolicState& initial);
    void writePropagation();
};

class KoluBuchiFilter : public KoluFilter
{
public:
    KoluBuchiFilter(FilterConfiguration& configuration, kolu::KoluStateSet& stateSet);
    ~KoluBuchiFilter() override;

    /** KoluFilter's prepare, then "kolu:KOLUGOALCOUNTER" and "kolu:KOLUWINCOUNTER" with the two
     * counters. */
    void prepare() override;
    /** KoluFilter's finish, then both counters withdrawn (null) from the state set. */
    void finish() override;

    const base::PointerSet& getGoalStates() const noexcept { return goalStates; }
    const base::PointerSet& getWinningGoalStates() const noexcept { return winningGoalStates; }

protected:
    /** The first search, then Büchi iterations until the goal states met are all winning. */
    bool solve(SymbolicState& initial) override;

private:
    bool countersEqual() const;
    bool fail();
    /** Queues every goal state met for its own evaluation in the next iteration: where its goal
     * holds for ever as time passes it wins by waiting, whether or not an edge leads back into
     * it. */
    void queueGoalStates();

    base::PointerSet goalStates;         ///< goal states met
    base::PointerSet winningGoalStates;  ///< goal states known winning
};

class KoluTestingFilter : public pipeline::CompoundFilter<SymbolicState, int>
{
public:
    /** Takes ownership of the inner stage (its only child; deleted also when the constructor
     * throws); its output goes nowhere: only this stage signals the decision. The state set
     * must be held by a shared pointer (std::bad_weak_ptr otherwise). */
    KoluTestingFilter(kolu::KoluStateSet& stateSet, KoluFilter* inner);
    ~KoluTestingFilter() override;

    /** "verifier:STOP" and "kolu:STORESTRATEGY", then every key to the inner stage. */
    void setProperty(const char* key, void* value) override;
    void prepare() override;
    /** Finishes the inner stage; runs once per prepare. */
    void finish() override;
    /** True when the controller wins, alone or with the opponent's help. */
    bool put(SymbolicState* initial) override;
    void connect(pipeline::Sink<int>* sink) override { next = sink; }

    KoluFilter& getInner() const noexcept { return *inner; }

private:
    bool search(SymbolicState& initial);

    /** Receives the inner stage's output and drops it. */
    class Discard : public pipeline::Sink<int>
    {
    public:
        bool put(int*) override { return true; }
    };

    pipeline::Sink<int>* next = nullptr;
    std::shared_ptr<kolu::KoluStateSet> stateSet;
    KoluFilter* inner;
    kolu::Strategy* strategy = nullptr;
    bool stopped = false;
    bool finished = false;
    bool trueValue = true;
    Discard discard;
};

namespace kolu {

/** Reachability and until objectives (kinds 14, 15; the inner stage of 20, 21). The caller owns
 * the new stage; the state set must be held by a shared pointer. */
KoluFilter* makeUntilFilter(FilterConfiguration& configuration, KoluStateSet& stateSet);
/** Safety and weak-until objectives (kinds 16, 17; the inner stage of 22, 23). */
KoluFilter* makeWeakUntilFilter(FilterConfiguration& configuration, KoluStateSet& stateSet);
/** Büchi objectives (kinds 18, 19). */
KoluBuchiFilter* makeBuchiFilter(FilterConfiguration& configuration, KoluStateSet& stateSet);
/** Cooperative queries (kinds 20-23) over an inner stage made by one of the two first factories;
 * the new stage owns the inner one. */
KoluTestingFilter* makeTestingFilter(KoluStateSet& stateSet, KoluFilter* inner);

/** The top stage of a control query kind: 14, 15 until; 16, 17 weak until; 18, 19 Büchi; 20, 21
 * cooperative over until; 22, 23 cooperative over weak until; null for any other kind. */
pipeline::CompoundFilter<SymbolicState, int>* makeGameTopStage(int kind, FilterConfiguration& configuration,
                                                               KoluStateSet& stateSet);

} // namespace kolu
