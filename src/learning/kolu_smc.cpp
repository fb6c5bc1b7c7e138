/*
 * Learns a strategy by repeated simulation and keeps the best one found. A job is read into a
 * query, whose goal, cost and features are shared out between a trainer, a trace generator and a
 * run observer. An iteration of learn() runs a batch, refits the strategy from it and evaluates
 * the refitted strategy; the result then decides whether to keep a copy, carry on or restart. The
 * observer holds the outcome of the latest run only, so it has to be read before the next run
 * starts. The system comes first, then the query, then prepare(), then learn(); the pipeline stage
 * at the end follows this order.
 */
#include "learning/kolu_smc.h"

#include "base/double_limits.h"
#include "base/errors.h"
#include "learning/learning_strategy.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "pipeline/keys.h"
#include "simulation/run_loop.h"
#include "simulation/trace_generator.h"
#include "verifier/abstract_job.h"
#include "verifier/verification_options.h"

#include <limits>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace learning {

namespace {

using base::infinity;

bool holdsIn(Expression& expression, const ConcreteState& state)
{
    // The context takes a mutable state pointer, hence the cast. Any nonzero value counts as true.
    ConcreteEvalContext context(const_cast<ConcreteState*>(&state));
    return expression.evaluate(context) != 0;
}

// The new shared pointer takes ownership of what copy() returns. An empty input gives an empty
// result, which learn() relies on when it sets a restart point before any best strategy exists.
std::shared_ptr<AbstractLearningStrategy> copyOf(const std::shared_ptr<AbstractLearningStrategy>& strategy)
{
    if (!strategy)
        return nullptr;
    return std::shared_ptr<AbstractLearningStrategy>(strategy->copy());
}

/** The shared handle of every variable of the system's table, by address. */
std::unordered_map<const Variable*, std::shared_ptr<Variable>> handles(const System& system)
{
    // The typed lists of the system hold raw pointers while a query stores shared ones. Looking up
    // the address finds the existing owner, so no second owner is ever created for the same
    // variable.
    std::unordered_map<const Variable*, std::shared_ptr<Variable>> map;
    for (const auto& v : system.variables)
        if (v)
            map.emplace(v.get(), v);
    for (const auto& v : system.dynamicVariables)
        if (v)
            map.emplace(v.get(), v);
    return map;
}

/** The variable of the system's global time clock. */
std::shared_ptr<Expression> timeVariable(const System& system)
{
    const ClockVariable* clock = system.getClock(static_cast<size_t>(system.timeClock));
    const auto map = handles(system);
    const auto it = map.find(clock);
    // Null entries are never put in the map, so a null clock ends up here as well as one that is
    // missing from the variable tables.
    if (it == map.end())
        throw Bug("the system has no global time clock");
    return it->second;
}

}  // namespace

EngineOptions engineOptionsOf(const VerificationOptions& o)
{
    EngineOptions e;
    e.learningMethod = o.learningMethod;
    e.goodRuns = o.goodRuns;
    e.totalRuns = o.totalRuns;
    e.evalRuns = o.evalRuns;
    e.maxIterations = o.maxIterations;
    e.resetNoBetter = o.resetNoBetter;
    e.maxImitation = o.maxImitation;
    e.maxResetLearning = o.maxResetLearning;
    // The method is stored twice because makeTrainer reads it from the trainer options and
    // makeLearningStrategy gets the engine's own field. The two must agree, or the trainer and its
    // strategy would follow different methods.
    e.trainer.learningMethod = o.learningMethod;
    e.trainer.filter = o.filter;
    e.trainer.runsPrState = o.runsPrState;
    e.trainer.randomSearchLimit = o.randomSearchLimit;
    e.trainer.deterministicSearchLimit = o.deterministicSearchLimit;
    e.trainer.indifferenceSmoothing = o.indifferenceSmoothing;
    e.trainer.library.qlearningAlpha = o.qlearningAlpha;
    e.trainer.library.splitUpperT = o.splitUpperT;
    e.trainer.library.splitLowerT = o.splitLowerT;
    e.trainer.library.splitKs = o.splitKs;
    e.trainer.library.splitFilterRate = o.splitFilterRate;
    e.trainer.library.splitFilterVal = o.splitFilterVal;
    e.trainer.library.discount = o.discount;
    e.trainer.library.indifferenceScale = o.indifferenceScale;
    return e;
}

// Expressions and names are parallel lists: entry i of one describes entry i of the other, so both
// must be extended together. The old lists are cleared first, and map.at throws when a listed
// variable is in neither variable table.
void defaultFeatures(const System& system, LearningQuery& query)
{
    query.stateVariables.clear();
    query.stateVariableNames.clear();
    query.pointVariables.clear();
    query.pointVariableNames.clear();
    const auto map = handles(system);
    for (const auto& process : system.processes) {
        query.stateVariables.push_back(process->locationExpression);
        query.stateVariableNames.push_back(process->name + ".location");
    }
    for (const Variable* v : system.intVariables) {
        if (v->getName().starts_with('#'))
            continue;
        query.stateVariables.push_back(map.at(v));
        query.stateVariableNames.push_back(v->getName());
    }
    auto addClocks = [&](const std::vector<ClockVariable*>& clocks) {
        for (const ClockVariable* c : clocks) {
            // The zero reference clock is 0 in every state: nothing to learn from.
            if (c->getName() == "#t(0)" || c->getName() == "t(0)")
                continue;
            query.pointVariables.push_back(map.at(c));
            query.pointVariableNames.push_back(c->getName());
        }
    };
    addClocks(system.clocks);
    addClocks(system.hybridClocks);
    addClocks(system.dynamicClocks);
    for (const Variable* v : system.doubleVariables) {
        query.pointVariables.push_back(map.at(v));
        query.pointVariableNames.push_back(v->getName());
    }
}

// All checks come before the first change, which is how a refused query stays untouched. For
// example, with first = 4, n = 2 and m = 1 the job needs at least 9 arguments: the lists at 4 and
// 5, the state features at 6 and 7, the point feature at 8.
bool featuresFromArguments(const AbstractJob& job, size_t first, LearningQuery& query)
{
    if (job.argumentCount() < first + 2)
        return false;
    const QOVA::expression_t& state = job.getSourceArgument(first);
    const QOVA::expression_t& point = job.getSourceArgument(first + 1);
    if (state.empty() || point.empty() || state.getKind() != QOVA::kind_t::LIST ||
        point.getKind() != QOVA::kind_t::LIST)
        return false;
    const size_t n = state.getSize();
    const size_t m = point.getSize();
    if (job.argumentCount() < first + 2 + n + m)
        return false;
    query.stateVariables.clear();
    query.stateVariableNames.clear();
    query.pointVariables.clear();
    query.pointVariableNames.clear();
    // Without this flag, setQuery() would take two empty lists for missing ones and fill in the
    // defaults.
    query.featuresGiven = true;
    for (size_t i = 0; i < n + m; ++i) {
        const size_t index = first + 2 + i;
        auto& expressions = i < n ? query.stateVariables : query.pointVariables;
        auto& names = i < n ? query.stateVariableNames : query.pointVariableNames;
        expressions.push_back(job.getArgument(index));
        // The name is the source text of the feature, while the expression beside it is the
        // compiled argument at the same index.
        names.push_back(job.getSourceArgument(index).toString());
    }
    return true;
}

LearningQuery queryFromJob(const AbstractJob& job)
{
    LearningQuery query;
    query.kind = job.getKind();
    query.goal = job.getArgument(1);
    query.goalText = job.getSourceArgument(1).toString();
    if (query.kind == kind_control_until)
        query.violation = job.getArgument(0);
    query.bound = job.bound;
    // A bound kind of 0 makes the bound count transitions; the other kinds bound time, and kind 2
    // brings its own clock.
    query.timeBounded = job.boundKind != 0;
    if (job.boundKind == 2)
        query.boundClock = job.getArgument(2);
    // The clock argument shifts what follows by one: with bound kind 2 the cost is argument 3 and
    // the feature lists start at 5, otherwise they are at 2 and 4.
    const size_t u = job.boundKind == 2 ? 3 : 2;
    if (query.kind == kind_minimise || query.kind == kind_maximise) {
        // A missing cost stays empty here, and setQuery() later replaces it with the global time.
        if (u < job.argumentCount())
            query.cost = job.getArgument(u);
        featuresFromArguments(job, u + 2, query);
    }
    return query;
}

// ---- the run observer --------------------------------------------------------------------

LearningRunObserver::LearningRunObserver(std::shared_ptr<System> system, const std::shared_ptr<Expression>& boundClock,
                                         std::shared_ptr<Expression> goal, std::shared_ptr<Expression> violation_,
                                         int32_t timeBound, uint64_t stepBound, std::shared_ptr<Expression> cost)
    : RunObserver(std::move(system), boundClock, std::move(goal), timeBound, stepBound),
      violation(std::move(violation_))
{
    // The reader works on a list, so the single cost is wrapped in one. An empty list means there
    // is no cost to read.
    if (cost)
        costList.push_back(std::move(cost));
}

// Sets the outcome fields for a new run and judges the start state itself, since the goal or the
// violation may already hold there. The value stays NaN until the first cost is read, so a value
// left from the previous run cannot be mistaken for this one's.
void LearningRunObserver::reset(ConcreteState& start)
{
    reached = false;
    runValue = std::numeric_limits<double>::quiet_NaN();
    // A[ p U q ] fails at once when p does not hold at the start and q does not either.
    violated = violation && holdsIn(*violation, start) && !holds(start);
    if (!violated && holds(start))
        reached = true;
    RunObserver::reset();
}

void LearningRunObserver::readCost(const ConcreteState& state)
{
    if (!costList.empty())
        costReader.read(const_cast<ConcreteState&>(state), costList, &runValue);
}

// Both flags are final for the run: once the goal is reached a later violation is ignored, and a
// violation once set stays until reset().
bool LearningRunObserver::judge(const ConcreteState& state)
{
    if (!violated && !reached && violation && holdsIn(*violation, state))
        violated = true;
    return !violated && !reached;
}

bool LearningRunObserver::afterDelay(const ConcreteState& state, int64_t process, double delay)
{
    // The cost is read before anything can end the run, so runValue belongs to the last state
    // seen, even when this step is the one that stops it.
    readCost(state);
    const bool cont = RunObserver::afterDelay(state, process, delay);
    // A settled outcome ends the run whatever the base class answered; otherwise the base class's
    // own decision stands.
    if (!judge(state))
        return false;
    return cont;
}

bool LearningRunObserver::afterTransition(const ConcreteState& state, Edge* const* edges)
{
    readCost(state);
    const bool cont = RunObserver::afterTransition(state, edges);
    if (!judge(state))
        return false;
    return cont;
}

// ---- the engine --------------------------------------------------------------------------

KoluSMC::KoluSMC(const EngineOptions& options_, const StatisticalParameters& smcOptions_,
                 std::shared_ptr<StrategyInterface>* result_, std::shared_ptr<StrategyInterface> under)
    : options(options_), smcOptions(&smcOptions_), result(result_), underStrategy(std::move(under))
{}

// Defined here because the header only declares TraceGenerator, and destroying the unique pointer
// to it needs the complete type.
KoluSMC::~KoluSMC() = default;

// The observer receives the job and the silent flag when learn() creates it, so a change made
// during learning does not reach its runs, while the trainer's poll reads the current values.
void KoluSMC::setJob(std::shared_ptr<AbstractJob> value, bool silentRuns)
{
    job = std::move(value);
    silent = silentRuns;
}

void KoluSMC::setImitated(const std::shared_ptr<StrategyInterface>& value)
{
    // Null leaves any strategy set earlier in place.
    if (!value)
        return;
    auto learned = std::dynamic_pointer_cast<AbstractLearningStrategy>(value);
    if (!learned)
        throw Bug("Imitation strategy type not supported");
    imitated = std::move(learned);
}

// The system must be set before this call: without it there are no default features and no time
// clock to serve as the cost.
void KoluSMC::setQuery(LearningQuery value)
{
    query = std::move(value);
    // Only a query without feature lists takes the defaults: lists given empty mean no feature.
    if (!query.featuresGiven && query.stateVariables.empty() && query.pointVariables.empty() && system != nullptr)
        defaultFeatures(*system, query);
    // The run value is the time at the end of the run unless the query prices otherwise.
    if (!query.cost || query.cost->isConstant())
        query.cost = system != nullptr ? timeVariable(*system) : nullptr;
    // This comes last so that it overrides both a given cost and the time: a probability query is
    // priced by the goal expression itself.
    if (query.probability)
        query.cost = query.goal;
}

// Reads the query's kind, goal and point variables, so a query set afterwards needs another
// prepare(). Whether there are point variables at all is passed on when the strategy is made.
void KoluSMC::prepare()
{
    const bool minimise = query.kind == kind_minimise;
    trainerPtr = makeTrainer(options.trainer, minimise);
    auto strategy =
        makeLearningStrategy(system, underStrategy, options.learningMethod, minimise, query.pointVariables.empty());
    if (!strategy)
        throw Bug("unknown learning method " + std::to_string(options.learningMethod));
    // What the runs are for: a wait that can only end the run is judged by it while learning
    // as in the runs under the strategy kept (AbstractLearningStrategy::settleWaitThatEndsRun).
    strategy->objectiveGoal = query.goal;
    strategy->avoidsGoal = minimisingProbability();
    trainerPtr->setStrategy(std::move(strategy));
    // The trainer's loops over a long run's steps report progress and end on a stop.
    trainerPtr->poll = [this] {
        if (job && !silent)
            job->tick();
        // Read after the tick, because the tick itself may call stop().
        return stopped;
    };
}

// Before learn() there is no generator yet; the flag is then handed to the generator when it is
// created. Nothing clears the flag, so a later learn() on the same engine runs no iteration.
void KoluSMC::stop()
{
    stopped = true;
    if (generator)
        generator->stopRequested = true;
}

// Fewer successes are better for minPr, so its worst count is the largest number; elsewhere it is
// 0. The infinite value loses a tie against any finite one.
EvaluationResult KoluSMC::worst() const
{
    if (minimisingProbability())
        return {std::numeric_limits<uint64_t>::max(), infinity};
    return {0, infinity};
}

bool KoluSMC::better(const EvaluationResult& a, const EvaluationResult& b) const
{
    if (a.successes != b.successes)
        return minimisingProbability() ? a.successes < b.successes : a.successes > b.successes;
    // Maximised means arrive negated, so lower is better in both directions: a mean of 7 beats 5
    // because -7 < -5. The comparison is strict, so an equal result never replaces the earlier
    // one.
    return a.value < b.value;
}

void KoluSMC::restart()
{
    if (!restartPoint)
        trainerPtr->reset();
    else
        trainerPtr->setStrategy(copyOf(restartPoint));
    noBetter = 0;
    acceptedInReset = 0;
    resets += 1;
    iterationsInReset = 0;
    resetBest = worst();
}

bool KoluSMC::runOne(const std::vector<const ConcreteState*>& starts, AbstractTraceRecorder* recorder)
{
    // With a single start state no random number is drawn.
    const ConcreteState& start =
        *starts[starts.size() == 1 ? 0 : random.uniformInt(static_cast<uint32_t>(starts.size()))];
    runs += 1;
    if (recorder != nullptr)
        trainerPtr->beginRun(start, 0, options.totalRuns);
    observer->recorder = recorder;
    simulation::generateRun(*generator, start, *observer);
    // Detached at once, so that later runs do not report to a recorder they were not meant for.
    observer->recorder = nullptr;
    return observer->reached && !observer->violated;
}

// Generates up to totalRuns training runs and stops early once goodRuns of them count. Answers how
// many counted; 0 makes learn() restart instead of refitting.
uint64_t KoluSMC::runBatch(const std::vector<const ConcreteState*>& starts)
{
    // Undoes the deterministic mode that learn() switched on for the last evaluation, so training
    // runs explore again. The imitated strategy is followed deterministically.
    trainerPtr->setDeterministic(false);
    if (imitated)
        imitated->setDeterministic(true);
    uint64_t remaining = options.totalRuns;
    uint64_t good = 0;
    if (stopped)
        return 0;
    // Estimates how many runs will be accepted in this stretch, for the trainer to set against
    // acceptedInReset. With 30 iterations, 200 good runs and resetNoBetter 10, iteration 0 gives
    // 200 * min(30, 11) = 2200 and iteration 25 gives 200 * min(5, 11) = 1000. Doubles keep the +
    // 1 from wrapping around on a huge limit.
    const double left = static_cast<double>(options.maxIterations) - static_cast<double>(iteration);
    const double window = std::min(left, static_cast<double>(options.resetNoBetter) + 1);
    const auto expected = static_cast<uint64_t>(static_cast<double>(options.goodRuns) * window);
    while (remaining > 0) {
        // Alternates on the parity of the runs left: with 500 to go the first run imitates, the
        // next at 499 follows the learned strategy, and so on.
        const bool imitate = imitated && iteration < options.maxImitation && remaining % 2 == 0;
        std::shared_ptr<AbstractLearningStrategy> runStrategy = imitate ? imitated : trainerPtr->strategy();
        // The trainer and the generator must both be told, so that the run is recorded under the
        // strategy that really drives it.
        trainerPtr->setRunStrategy(runStrategy);
        generator->strategy = runStrategy;
        const ConcreteState& start =
            *starts[starts.size() == 1 ? 0 : random.uniformInt(static_cast<uint32_t>(starts.size()))];
        runs += 1;
        trainerPtr->beginRun(start, good, options.totalRuns);
        observer->recorder = trainerPtr.get();
        simulation::generateRun(*generator, start, *observer);
        observer->recorder = nullptr;
        if (stopped) {
            // Nothing is learned from a run cut short: its records go without delaying the
            // reply.
            trainerPtr->releaseRecords();
            return good;
        }
        const bool success = observer->reached && !observer->violated;
        // A probability query values a run by its outcome: 1 when it reached the goal, 0
        // when it ended at the bound without it. minPr learns from every such run. maxPr
        // learns from the successes and, when the trainer's learners estimate each
        // action's value, from the misses too: from the successes alone every action that
        // ever led to the goal would look equally good, whatever the odds the environment
        // gave it. (A trainer that learns which actions the best runs took learns from the
        // successes alone: a miss is none of the best runs.) minPr counts every run it
        // learns from towards the batch; maxPr, as the other queries, counts the
        // successes: a batch without one cannot tell the actions apart and restarts.
        bool learnFrom = success;
        if (minimisingProbability())
            learnFrom = !observer->violated;
        else if (query.probability && trainerPtr->learnsFromEveryOutcome())
            learnFrom = !observer->violated;
        if (learnFrom) {
            const double value = query.probability ? (observer->reached ? 1.0 : 0.0) : observer->runValue;
            // Called before acceptedInReset is raised, so the trainer sees the number of runs
            // accepted before this one.
            trainerPtr->acceptRun(*generator->runState, expected, acceptedInReset, value);
            // A maxPr miss can get here as a sample but does not count as good; it still uses up
            // one of the remaining runs.
            if (minimisingProbability() || success) {
                good += 1;
                acceptedInReset += 1;
                if (good >= options.goodRuns)
                    return good;
            }
        } else {
            trainerPtr->rejectRun();
        }
        remaining -= 1;
        if (stopped)
            return good;
    }
    return good;
}

// Runs without a recorder, so nothing is learned from these runs. With 80 successes whose values
// add up to 400 the result is {80, 5}, or {80, -5} when maximising. The caller switches to
// deterministic mode first, and a stop leaves the figures of the runs done so far.
EvaluationResult KoluSMC::evaluate(const std::shared_ptr<AbstractLearningStrategy>& strategy,
                                   const std::vector<const ConcreteState*>& starts)
{
    generator->strategy = strategy;
    uint64_t successes = 0;
    double sum = 0;
    for (uint64_t i = 0; i < options.evalRuns && !stopped; ++i) {
        if (runOne(starts, nullptr)) {
            successes += 1;
            sum += query.probability ? 1.0 : observer->runValue;
        }
    }
    double value = successes > 0 ? sum / static_cast<double>(successes) : 0.0;
    if (query.kind == kind_maximise)
        value = -value;
    return {successes, value};
}

// Two results are tracked: best, over the whole learning, decides which copy is kept, while
// resetBest, since the last restart, decides whether learning has stalled. A restart that improves
// from a poor beginning is therefore not cut off for being below the overall best.
bool KoluSMC::learn(const ConcreteState& initial)
{
    const std::vector<const ConcreteState*> starts{&initial};
    best = {};
    hasBest = false;
    resets = 0;
    iterationsInReset = 0;
    reported = {0, 0, 1};
    uint64_t bestIteration = 0;
    std::shared_ptr<AbstractLearningStrategy> bestCopy;

    trainerPtr->setCost(query.cost);
    generator = std::make_unique<TraceGenerator>(*system, *smcOptions);
    // Carries over a stop that came before this generator existed.
    if (stopped)
        generator->stopRequested = true;
    // Just one of the two limits carries the bound: a time bound of 100 gives timeBound 100 and no
    // step bound, while a transition bound of 50 gives timeBound 0 and stepBound 50. A negative
    // transition bound means no step bound.
    const int32_t timeBound = query.timeBounded ? query.bound : 0;
    const uint64_t stepBound =
        query.timeBounded || query.bound < 0 ? smc::no_step_bound : static_cast<uint64_t>(query.bound);
    // shared_from_this() is why the system must be owned by a shared pointer.
    observer = std::make_unique<LearningRunObserver>(system->shared_from_this(), query.boundClock, query.goal,
                                                     query.kind == kind_control_until ? query.violation : nullptr,
                                                     timeBound, stepBound, query.cost);
    observer->job = job;
    observer->silent = silent;

    // Closes the imitation phase: the best strategy so far becomes the restart point, training
    // goes on from a separate copy of it, and the counters start afresh. Without a best, the
    // trainer keeps the strategy it has.
    auto endImitation = [&] {
        acceptedInReset = 0;
        iterationsInReset = 0;
        // Nothing evaluated well during imitation: there is nothing to restart from.
        restartPoint = copyOf(bestCopy);
        if (restartPoint)
            trainerPtr->setStrategy(copyOf(restartPoint));
        resetBest = worst();
        noBetter = 0;
    };

    iteration = 0;
    if (!stopped) {
        noBetter = 0;
        resetBest = worst();
        while (iteration < options.maxIterations) {
            const auto& learned = trainerPtr->strategy();
            // Repeated in each iteration because restart() and endImitation() can put another
            // strategy object into the trainer.
            learned->setStateVariables(query.stateVariables, query.stateVariableNames);
            learned->setPointVariables(query.pointVariables, query.pointVariableNames);
            iterationsInReset += 1;
            const uint64_t good = runBatch(starts);
            if (good == 0) {
                restart();
            } else {
                // The order matters: the batch is fitted first, then the strategy is made
                // deterministic, and only then is it measured.
                trainerPtr->update();
                trainerPtr->setDeterministic(true);
                const EvaluationResult r = evaluate(trainerPtr->strategy(), starts);
                // For minPr, never reaching the goal is the ideal result, so 0 successes count.
                // For the other queries such a strategy is no candidate and adds to the iterations
                // without improvement.
                const bool counts = minimisingProbability() || r.successes > 0;
                if (counts && (!hasBest || better(r, best))) {
                    best = r;
                    hasBest = true;
                    // The copy it replaces is held by nothing else: it is freed aside.
                    if (bestCopy)
                        forgetInBackground(*bestCopy);
                    // A copy is needed because the trainer goes on refitting its own strategy in
                    // later iterations.
                    bestCopy = copyOf(trainerPtr->strategy());
                    reported.resets = resets;
                    reported.iterationsInReset = iterationsInReset;
                    bestIteration = iteration;
                }
                if (!counts)
                    noBetter += 1;
                else if (better(r, resetBest)) {
                    resetBest = r;
                    noBetter = 0;
                } else {
                    noBetter += 1;
                }
                // With maxImitation 5 this is iteration 4, the last one in which runBatch() may
                // imitate.
                const bool last = iteration + 1 == options.maxImitation && imitated;
                if (noBetter < options.resetNoBetter) {
                    if (last)
                        endImitation();
                } else if (iteration + 1 > options.maxImitation || !imitated) {
                    restart();
                } else if (last) {
                    endImitation();
                }
            }
            // Checked after both kinds of restart, the empty batch and the stall, so with a limit
            // of 3 the third restart ends the learning.
            if (resets >= options.maxResetLearning)
                break;
            iteration += 1;
            if (stopped)
                break;
        }
    }
    reported.iterations = bestIteration + 1;
    if (stopped) {
        // An interrupted learning answers at once: the strategies it leaves behind (the one
        // under training, the restart point) may hold millions of states, freed aside.
        const std::shared_ptr<AbstractLearningStrategy>& current = trainerPtr->strategy();
        // The best copy must keep its contents, since it is still the answer of an interrupted
        // learning.
        if (current && current != bestCopy)
            forgetInBackground(*current);
        if (restartPoint)
            forgetInBackground(*restartPoint);
    }

    if (feedback != nullptr) {
        std::ostringstream text;
        // The run count includes evaluation runs and is not cleared between calls of learn(),
        // unlike the figures below it.
        text << "(" << runs << " runs)\n"
             << "Learning statistics for best strategy: \n"
             << "\tNumber of resets: " << reported.resets << "\n"
             << "\tNumber of iterations in last reset: " << reported.iterationsInReset << "\n"
             << "\tNumber of iterations in total: " << reported.iterations << "\n\n";
        *feedback = text.str();
    }
    const bool verdict = static_cast<bool>(bestCopy);
    if (verdict) {
        // The trainer and the result slot are given the same object, not separate copies.
        trainerPtr->setStrategy(bestCopy);
        trainerPtr->setDeterministic(true);
        // The kept strategy lets go of a run at the goal: nothing was learned past it.
        bestCopy->learningGoal = query.goal;
        bestCopy->learningGoalText = query.goalText;
        if (result != nullptr)
            *result = bestCopy;
    }
    // A further learn() imitates only if setImitated() is called again, and its restarts do not
    // return to this learning's restart point.
    imitated.reset();
    restartPoint.reset();
    trainerPtr->releaseRecords();
    return verdict;
}

// ---- the pipeline stage ------------------------------------------------------------------

KoluSMCStage::KoluSMCStage(const EngineOptions& options, const StatisticalParameters& smcOptions,
                           std::shared_ptr<StrategyInterface>* result, std::shared_ptr<StrategyInterface> under)
    : engine(options, smcOptions, result, std::move(under))
{}

// The silent flag and the job may arrive in either order, as each passes on both values. The
// system has to be there by the time prepare() runs.
void KoluSMCStage::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        engine.setSystem(static_cast<System*>(value));
    } else if (key == pipeline::key::SILENT) {
        silent = value != nullptr && *static_cast<bool*>(value);
        engine.setJob(job, silent);
    } else if (key == pipeline::key::JOB) {
        job = value != nullptr ? static_cast<AbstractJob*>(value)->shared_from_this() : nullptr;
        engine.setJob(job, silent);
        // Replaces the whole pending query, so changes made through query(), such as the
        // probability mark, must come after the job is set. A null job leaves the pending query as
        // it was.
        if (job)
            pending = queryFromJob(*job);
    } else if (key == pipeline::key::FEEDBACK) {
        engine.setFeedback(static_cast<std::string*>(value));
    } else if (key == pipeline::key::STRATEGY) {
        if (value != nullptr)
            engine.setImitated(static_cast<StrategyInterface*>(value)->shared_from_this());
    } else if (key == pipeline::key::STOP) {
        engine.stop();
    }
    children.setProperty(key, value);
}

void KoluSMCStage::prepare()
{
    children.prepare();
    // The query must be in place before the engine prepares, which reads it to choose the trainer
    // and strategy. It is passed as a copy, so the pending query remains for another prepare().
    engine.setQuery(pending);
    engine.prepare();
}

bool KoluSMCStage::put(ConcreteState* initial)
{
    bool verdict = engine.learn(*initial);
    // The verdict is a local variable, so the sink must read it during this call. The return value
    // is the sink's answer, not the verdict.
    return next != nullptr ? next->put(&verdict) : true;
}

}  // namespace learning
