#pragma once
// The game search wired by hand, for tests and benchmarks (header only; no test
// framework needed). It plays the part of the game checker's top stage for
// reachability objectives (A<> goal, avoiding avoid) and safety objectives
// (A[] not avoid), so that small timed games are solved inside the library:
//
//   reuse-forward -> waiting list
//   key-to-state -> transition -> copy -> successor -> delay -> extrapolation
//                -> Serializer -> forward -> waiting list
//   backward -> waiting list
//
// (with progress stages in front of the reuse-forward and backward stages when
// not silent) and runs the waiting-list loop: forward keys of stored states go to the
// reuse-forward stage (the forward stage is told which key is being
// expanded), backward keys to the backward stage (a key whose record comes
// back postponed, flag 0x80, is put back); every key handed out is released
// through the state set afterwards. The loop ends when the list is empty or,
// with early termination, as soon as the stored initial state is decided.
//
// GameModel compiles a model text and its predicates; GameSolver owns the
// state set and builds a fresh chain for every run, so that a second run
// reuses the game graph stored by the first.

#include "compiler/compiler_visitor.h"
#include "dbm/fed.h"
#include "games/allocator_test_util.h"
#include "games/adapters.h"
#include "games/backward_filter.h"
#include "games/forward_filter.h"
#include "games/keys.h"
#include "games/state_set.h"
#include "games/waiting_list.h"
#include "model/analysis/extrapolation_info.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/successor.h"
#include "qova/checking/model_loader.h"
#include "verifier/checker/model_checker.h"
#include "verifier/filter_configuration.h"

#include "base/data_allocator.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolu::harness {

/** A model text compiled into a System ready for the successor stages, with its compiler for
 * the predicates. Errors of the text throw std::runtime_error with the first message. */
class GameModel
{
public:
    /** The text form of a model. */
    explicit GameModel(const std::string& text): GameModel(text, false) {}
    /** An XML document: only that form names the edges' actions (the controller's choices of
     * the partial-observability games). */
    static GameModel fromXml(const std::string& xml) { return GameModel(xml, true); }
    GameModel(GameModel&&) = default;

private:
    GameModel(const std::string& text, bool xml)
        : document(std::make_unique<QOVA::Document>())
    {
        const bool loaded =
            xml ? QOVA::loadXMLBuffer(text, *document, true) == 0 : QOVA::loadXTA(text.c_str(), *document, true);
        if (!loaded || document->hasErrors())
            throw std::runtime_error("model: " + firstError());
        compiler = std::make_unique<CompilerVisitor>(document.get());
        system = compiler->compileSystem(0);
        if (!system || document->hasErrors())
            throw std::runtime_error("model: " + firstError());
        system->initialise();
    }

public:
    /** A state formula over the model (locations written P.l, clock constraints, integers). */
    std::shared_ptr<Expression> predicate(const std::string& text)
    {
        QOVA::expression_t e = QOVA::parseExpression(text.c_str(), *document, true);
        if (e.empty() || document->hasErrors())
            throw std::runtime_error("predicate " + text + ": " + firstError());
        auto compiled = compiler->compileConstraint(e, nullptr);
        if (!compiled)
            throw std::runtime_error("predicate " + text + " not compiled");
        return compiled;
    }

    std::unique_ptr<QOVA::Document> document;
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;

private:
    std::string firstError() const
    {
        return document->errors.empty() ? std::string("?") : document->errors[0].toString();
    }
};

enum class Objective { reachability, safety };

/** The options of one run. */
struct GameOptions
{
    Objective objective = Objective::reachability;
    int priority = 0;            ///< search priority 0-4 (the waiting list)
    int consumption = 1;         ///< statespace consumption: 0 propagates both sides
    bool forceExploreAll = false;
    uint8_t forwardOrder = 0;    ///< "kolu:KOLUFORWARDSEARCH" (1: depth first)
    uint8_t backwardOrder = 0;   ///< "kolu:KOLUBACKWARDSEARCH" (0: breadth first)
    bool silent = true;          ///< false: progress stages tick the job in front of both entries
};

/** What a run counted. */
struct RunCounters
{
    uint64_t forwardKeys = 0;       ///< forward keys handed to the forward entry
    uint64_t backwardKeys = 0;      ///< backward keys handed to the backward stage
    uint64_t postponed = 0;         ///< backward keys put back (record came back with 0x80)
    uint64_t skipped = 0;           ///< keys of records no longer stored
    uint64_t peakLoad = 0;          ///< largest waiting-list size seen between keys
    bool earlyStop = false;         ///< the loop ended because the initial state was decided
    uint64_t ticks = 0;             ///< progress ticks of the job (not silent)
};

/** The job of the runs: carries the predicates and counts the progress ticks. */
class TickingJob : public BasicJob
{
public:
    using BasicJob::BasicJob;
    void tick() override { ++ticks; }
    uint64_t ticks = 0;
};

/** Owns the game state set; every run builds its own chain over it. */
class GameSolver
{
public:
    /** goal: the winning predicate of reachability objectives (null: none). avoid: the avoid
     * predicate of both objectives (null: none); never: the constant false standing for a
     * missing predicate. minimalGraph chooses the state set's zone storage. discrete: a discrete
     * storage of the System to share (null: a new one). */
    GameSolver(std::shared_ptr<System> system, std::shared_ptr<Expression> goal, std::shared_ptr<Expression> avoid,
               std::shared_ptr<Expression> never, bool minimalGraph = true,
               std::shared_ptr<storage::DiscreteStorage> discrete = nullptr)
        : system(std::move(system)), never(std::move(never))
    {
        setPredicates(std::move(goal), std::move(avoid));
        stateSet = minimalGraph ? makeMinimalGraphStateSet() : makeCopyStateSet();
        stateSet->setProperty(pipeline::key::SYSTEM, this->system.get());
        stateSet->createZoneStorage(kolu::testing::sharedAllocator());
        stateSet->setDiscreteStorage(discrete ? std::move(discrete) : storage::createDiscreteStorage(this->system, 1));
    }

    /** The predicates of the next runs (null: none). The stored graph stays: a later run
     * re-evaluates it against them, as a second query over a kept state set does. Its zones
     * were extrapolated with the bounds of the predicates given before, so new predicates
     * must not compare clocks with larger constants. */
    void setPredicates(std::shared_ptr<Expression> goalPredicate, std::shared_ptr<Expression> avoidPredicate)
    {
        // A missing predicate is the constant false: the stages then find no goal or avoid part.
        goal = goalPredicate ? std::move(goalPredicate) : never;
        avoid = avoidPredicate ? std::move(avoidPredicate) : never;
        bounds = ExtrapolationInfo();
        if (goal)
            goal->accept(bounds);
        if (avoid)
            avoid->accept(bounds);
        // The stages read the predicates from the job: argument 0 avoid, argument 1 goal.
        PropertyRecord record;
        record.kind = 14;
        job = std::make_shared<TickingJob>(std::move(record));
        job->addArgument(QOVA::expression_t(), avoid);
        job->addArgument(QOVA::expression_t(), goal);
    }

    /** Solves the game from the initial state: reachability answers whether the initial state
     * is winning, safety whether it is not losing. The state set is reset for reuse first. */
    bool run(const GameOptions& options)
    {
        counters = RunCounters();
        job->ticks = 0;
        Chain chain(*this, options);
        bool verdict = false;
        try {
            verdict = chain.solve();
        } catch (...) {
            chain.finish();
            throw;
        }
        chain.finish();
        counters.ticks = job->ticks;
        return verdict;
    }

    KoluStateSet& getStateSet() { return *stateSet; }
    const std::shared_ptr<KoluStateSet>& getStateSetPointer() const { return stateSet; }
    const RunCounters& getCounters() const { return counters; }
    System& getSystem() { return *system; }

    /** Federation members (winning, losing, accepting) over all stored records. */
    uint64_t storedMembers() const
    {
        uint64_t members = 0;
        ChainedHashTable::Iterator it(stateSet->getTable());
        ChainedHashTable::Node* node = nullptr;
        while (it.next(node)) {
            auto* record = static_cast<KoluStateSet::state_t*>(node);
            members += record->winning.size() + record->losing.size() + record->accepting.size();
        }
        return members;
    }

private:
    /** One run's stages, owned here, wired and prepared by the constructor. */
    class Chain
    {
    public:
        Chain(GameSolver& solver, const GameOptions& options)
            : solver(solver), options(options), set(*solver.stateSet)
        {
            const bool weak = options.objective == Objective::safety;
            const bool all = options.consumption == 0;
            // Forward stages: both sides under consumption 0, else the side of the objective.
            const bool propagateWinning = all || !weak;
            const bool propagateLosing = all || weak;

            FilterConfiguration registry;
            auto* key2state = own(new KoluKey2SymbolicState(&set));
            reuse = own(new KoluReuseForwardFilter(key2state));
            auto* transition = take<pipeline::Filter<SymbolicState, Successor>>(registry, stage_name::TRANSITION);
            auto* copy = take<pipeline::Filter<Successor, Successor>>(registry, stage_name::COPY);
            auto* successor = take<pipeline::Filter<Successor, Successor>>(registry, stage_name::SUCCESSOR);
            delay = take<pipeline::Filter<Successor, Successor>>(registry, stage_name::DELAY);
            auto* extrapolation =
                take<pipeline::Filter<Successor, Successor>>(registry, stage_name::KOLU_EXTRAPOLATION);
            auto* serializer = own(new Serializer());
            forward = own(new KoluForwardFilter());
            waiting = own(makeWaitingList(options.priority));
            if (waiting == nullptr)
                throw std::invalid_argument("search priority out of range");
            // Consumption 0: both sides; otherwise reachability propagates winning zones and
            // safety losing zones.
            backward = own(makeBackPropagationFilter(all || !weak, all || weak));
            if (transition == nullptr || copy == nullptr || successor == nullptr || delay == nullptr ||
                extrapolation == nullptr)
                throw std::logic_error("the registry lacks a successor stage");

            // Not silent: the progress stages stand in front of the two entries.
            if (options.silent) {
                forwardEntry = reuse;
                backwardEntry = backward;
            } else {
                auto* forwardProgress = own(new WaitingKeyProgressFilter());
                auto* backwardProgress = own(new BackwardItemProgressFilter());
                forwardProgress->connect(reuse);
                backwardProgress->connect(backward);
                forwardEntry = forwardProgress;
                backwardEntry = backwardProgress;
            }

            forward->setPropagation(propagateWinning, propagateLosing);
            reuse->setPropagation(propagateWinning, propagateLosing);
            forward->setCurrent(&current);

            reuse->connect(waiting);
            key2state->connect(transition);
            transition->connect(copy);
            copy->connect(successor);
            successor->connect(delay);
            delay->connect(extrapolation);
            extrapolation->connect(serializer);
            serializer->connect(forward);
            forward->connect(waiting);
            backward->connect(waiting);

            int32_t defaultSearch = weak ? 1 : 0;
            bool force = options.forceExploreAll;
            uint8_t forwardOrder = options.forwardOrder;
            uint8_t backwardOrder = options.backwardOrder;
            bool silent = options.silent;
            broadcast(pipeline::key::SYSTEM, solver.system.get());
            broadcast(pipeline::key::SILENT, &silent);
            broadcast(kolu::key::STATESET, &set);
            broadcast(pipeline::key::EXPRESSION_INFO, &solver.bounds);
            broadcast(pipeline::key::JOB, solver.job.get());
            broadcast(kolu::key::FORCE_EXPLORE_ALL, &force);
            broadcast(kolu::key::FORWARDSEARCH, &forwardOrder);
            broadcast(kolu::key::BACKWARDSEARCH, &backwardOrder);
            broadcast(kolu::key::DEFAULTSEARCH, &defaultSearch);
            for (auto& stage : stages)
                stage->prepare();
        }

        ~Chain()
        {
            // Newest first, like a compound stage's children.
            while (!stages.empty())
                stages.pop_back();
        }

        /** The search from the initial state and its verdict. */
        bool solve()
        {
            set.resetForReuse();
            if (KoluStateSet::state_t* initial = set.getInitial()) {
                // The graph of an earlier run: explore again from the stored initial record.
                if (KoluStateSet::requestForward(initial)) {
                    waitingkey_t key{initial, FORWARD_ENTRY, {}};
                    waiting->put(&key);
                }
            } else {
                SymbolicState* start = solver.system->initialSymbolicState();
                start->traceIndex = -1;
                current = waitingkey_t{};
                Successor first(start, Transition::empty());
                delay->put(&first);
                set.setInitial(findInitialRecord());
            }
            solver.counters.peakLoad = std::max<uint64_t>(solver.counters.peakLoad, waiting->size());
            loop(!options.forceExploreAll);
            KoluStateSet::state_t* initial = set.getInitial();
            if (options.objective == Objective::safety)
                return initial == nullptr || !set.losing(initial).containsZero();
            return initial != nullptr && set.winning(initial).containsZero();
        }

        void finish()
        {
            for (auto& stage : stages)
                stage->finish();
        }

    private:
        /** Takes keys until the list is empty; with early termination stops as soon as the
         * stored initial state is decided. */
        void loop(bool early)
        {
            RunCounters& c = solver.counters;
            waitingkey_t key;
            while (waiting->get(key)) {
                KoluStateSet::state_t* record = key.state;
                if (key.direction == FORWARD_ENTRY) {
                    if (record->has(flag::STORED)) {
                        ++c.forwardKeys;
                        current = key;  // the forward stage may redirect it to an absorbing record
                        forwardEntry->put(&key);
                    } else {
                        ++c.skipped;
                    }
                    set.releaseForward(record);
                } else if (!record->has(flag::STORED)) {
                    ++c.skipped;
                    set.releaseBackward(record);
                } else {
                    ++c.backwardKeys;
                    const void* item = &key;
                    backwardEntry->put(&item);
                    if (record->has(flag::POSTPONED)) {
                        // Still referenced by the key, which goes back on the list.
                        ++c.postponed;
                        waiting->put(&key);
                    } else {
                        set.releaseBackward(record);
                    }
                }
                c.peakLoad = std::max<uint64_t>(c.peakLoad, waiting->size());
                if (early && set.getInitial() != nullptr && set.initialDecided()) {
                    c.earlyStop = true;
                    return;
                }
            }
        }

        /** After the first put: the stored record of the initial state (the one whose zone
         * holds the zero valuation; before it the set held nothing). */
        KoluStateSet::state_t* findInitialRecord()
        {
            ChainedHashTable::Iterator it(set.getTable());
            ChainedHashTable::Node* node = nullptr;
            while (it.next(node)) {
                auto* record = static_cast<KoluStateSet::state_t*>(node);
                if (set.zoneOf(record).containsZero())
                    return record;
            }
            return nullptr;
        }

        template <typename T>
        T* own(T* stage)
        {
            if (stage != nullptr)
                stages.emplace_back(stage);
            return stage;
        }
        template <typename T>
        T* take(FilterConfiguration& registry, const char* name)
        {
            std::unique_ptr<pipeline::Connectable> stage(registry.get(name));
            auto* typed = dynamic_cast<T*>(stage.get());
            if (typed != nullptr)
                stages.push_back(std::move(stage));
            return typed;
        }
        /** Every key goes to the state set and to every stage. */
        void broadcast(const char* key, void* value)
        {
            set.setProperty(key, value);
            for (auto& stage : stages)
                stage->setProperty(key, value);
        }

        GameSolver& solver;
        GameOptions options;
        KoluStateSet& set;
        std::vector<std::unique_ptr<pipeline::Connectable>> stages;
        KoluReuseForwardFilter* reuse = nullptr;
        KoluForwardFilter* forward = nullptr;
        KoluBackwardFilter* backward = nullptr;
        pipeline::Sink<waitingkey_t>* forwardEntry = nullptr;   ///< the reuse stage or its progress stage
        pipeline::Sink<const void*>* backwardEntry = nullptr;  ///< the backward stage or its progress stage
        pipeline::Filter<Successor, Successor>* delay = nullptr;
        WaitingList* waiting = nullptr;
        waitingkey_t current;  ///< the key being expanded (record null for the initial state)
    };

    std::shared_ptr<System> system;
    std::shared_ptr<Expression> never;
    std::shared_ptr<Expression> goal;
    std::shared_ptr<Expression> avoid;
    ExtrapolationInfo bounds;  ///< the constants of the predicates
    std::shared_ptr<TickingJob> job;
    std::shared_ptr<KoluStateSet> stateSet;
    RunCounters counters;
};

/** A compiled model with its goal and avoid predicates (texts; empty: none) and one discrete
 * storage that all its solvers share. */
struct GameSetup
{
    GameSetup(const std::string& text, const std::string& goalText, const std::string& avoidText)
        : model(text),
          goal(goalText.empty() ? nullptr : model.predicate(goalText)),
          avoid(avoidText.empty() ? nullptr : model.predicate(avoidText)),
          never(model.predicate("false")),
          discrete(storage::createDiscreteStorage(model.system, 1))
    {}

    /** A solver over a new state set. */
    std::unique_ptr<GameSolver> solver(bool minimalGraph = true)
    {
        return std::make_unique<GameSolver>(model.system, goal, avoid, never, minimalGraph, discrete);
    }

    GameModel model;
    std::shared_ptr<Expression> goal;
    std::shared_ptr<Expression> avoid;
    std::shared_ptr<Expression> never;
    std::shared_ptr<storage::DiscreteStorage> discrete;
};

} // namespace kolu::harness
