#include "learning/trainers.h"

#include "base/double_limits.h"
#include "base/errors.h"
#include "base/memory_release.h"
#include "learning/learning_strategy.h"
#include "model/network/edge.h"
#include "model/state/concrete_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

using base::not_a_number;
constexpr uint64_t alwaysGreedy = std::numeric_limits<uint64_t>::max();  // a threshold no count reaches

template <typename F>
constexpr bool is_split = std::is_same_v<F, SplitFilter<HeapFilter>> || std::is_same_v<F, SplitFilter<SweepFilter>>;

/** The strategy's last decision among two or more candidates was to wait, and no step took it yet. */
bool waitPending(const AbstractLearningStrategy& strategy)
{
    return strategy.noDecision() && strategy.lastDecision().edge == nullptr;
}

/** The action list of a sample: null when there is none to give. */
const uint64_t* listOf(const std::vector<uint64_t>& list) { return list.empty() ? nullptr : list.data(); }

}  // namespace

// ---- feature vectors ---------------------------------------------------------------------

StateKey FeatureVectors::intern(const double* values, uint64_t count)
{
    // Looked up through a key that views the caller's values; only a new vector is copied.
    StateKey probe{std::shared_ptr<double[]>(std::shared_ptr<double[]>{}, const_cast<double*>(values)), count};
    if (count == 0)
        probe.values = nullptr;
    const auto found = vectors.find(probe);
    if (found != vectors.end())
        return *found;
    StateKey stored = probe.clone();
    if (vectors.size() < limit)
        vectors.insert(stored);
    return stored;
}

StateKey FeatureVectors::read(const ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions)
{
    scratch.assign(expressions.size(), 0.0);
    if (!expressions.empty())
        readVariables(const_cast<ConcreteState&>(state), expressions, scratch.data());
    return intern(scratch.data(), scratch.size());
}

StateKey FeatureVectors::read(const ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions,
                              VariableReader& reader)
{
    scratch.assign(expressions.size(), 0.0);
    if (!expressions.empty())
        reader.read(const_cast<ConcreteState&>(state), expressions, scratch.data());
    return intern(scratch.data(), scratch.size());
}

// ---- the base ----------------------------------------------------------------------------

Trainer::Trainer(const TrainerOptions& options, bool minimise): options(options), minimise(minimise) {}

Trainer::~Trainer() = default;

void Trainer::reset()
{
    if (learned)
        learned->forget();
}

void Trainer::setCost(std::shared_ptr<Expression> expression)
{
    costList.clear();
    if (expression)
        costList.push_back(std::move(expression));
}

void Trainer::setDeterministic(bool value)
{
    if (learned)
        learned->setDeterministic(value);
}

double Trainer::costIn(const ConcreteState& state) const
{
    if (costList.empty())
        return 0;
    double value = 0;
    costReader.read(const_cast<ConcreteState&>(state), costList, &value);
    return value;
}

bool Trainer::takeDecision(const Edge*& chosen)
{
    if (!running)
        return false;
    if (running->lastDecision().edge == nullptr && !running->noDecision())
        return false;
    chosen = actionRepresentative(running->lastDecision().edge);
    running->clearDecision();
    return true;
}

// ---- SMC trainer -------------------------------------------------------------------------

void SMCTrainer::onTransition(Edge* const* transition, const ConcreteState& state)
{
    if (transition == nullptr || transition[0] == nullptr || !learned || !running)
        return;
    if (!transition[0]->controllable) {
        // A decision to wait that the environment's move ends at once (where time cannot pass,
        // the controller let the environment's forced move come) is a step of its own: no delay
        // announces it.
        if (waitPending(*running))
            recordStep(state, nullptr, nullptr);
        return;
    }
    if (running->lastDecision().edge == nullptr && !running->noDecision())
        return;
    const Edge* chosen = actionRepresentative(running->lastDecision().edge);
    const Edge* taken = actionRepresentative(transition[0]);
    // Two edges of one action (in different processes) count as the decided action.
    if (chosen != nullptr && taken != nullptr && chosen->actionGroup == taken->actionGroup && chosen->actionGroup != 0)
        taken = chosen;
    recordStep(state, chosen, taken);
}

void SMCTrainer::beforeDelay(const ConcreteState& state, const std::vector<double>& /*rates*/, double delay)
{
    // A decision to wait is recorded where it was made, as time starts to pass: the move that
    // ends the wait may be the environment's, and an uncontrollable transition records nothing.
    if (!(delay > 0) || !learned || !running || !waitPending(*running))
        return;
    recordStep(state, nullptr, nullptr);
}

void SMCTrainer::recordStep(const ConcreteState& state, const Edge* chosen, const Edge* taken)
{
    SMCStep step;
    step.state = features.read(state, learned->stateVariables, features.stateReader);
    step.point = features.read(state, learned->pointVariables, features.pointReader);
    step.cost = costIn(state);
    step.time = learned->momentOf(state);
    step.chosen = chosen;
    step.taken = taken;
    // What the step before it is worth through this state: the best of the actions open here,
    // for every learner (a model learner valued by every action it ever sampled in the state
    // would value an arrival at x = 0 by an edge that opens only at x = 6).
    openActionKeys(*learned, const_cast<ConcreteState&>(state), edgeKey(chosen), step.candidates);
    // The step before it gets its sample now that its successor is known.
    if (!steps.empty()) {
        SMCStep& previous = steps.back();
        if (step.time - momentStart > AbstractLearningStrategy::moment_span) {
            momentMoves.clear();  // time passed: a new moment
        } else {
            const auto earlier = momentMoves.find(step.state);
            if (earlier != momentMoves.end())
                previous.returnActions = earlier->second;
        }
        learned->addOnlineSample(previous.state, step.state, previous.point.values.get(), previous.point.length,
                                 step.point.values.get(), listOf(step.candidates), step.candidates.size(),
                                 step.cost - previous.cost, indifferenceMean, edgeKey(previous.chosen),
                                 edgeKey(previous.taken), options.library);
    }
    running->clearDecision();
    if (momentMoves.empty())
        momentStart = step.time;
    std::vector<uint64_t>& moves = momentMoves[step.state];
    const uint64_t action = edgeKey(chosen);
    if (std::find(moves.begin(), moves.end(), action) == moves.end())
        moves.push_back(action);
    steps.push_back(std::move(step));
}

void SMCTrainer::clearSteps()
{
    steps.clear();
    momentMoves.clear();
}

void SMCTrainer::onlineLast(double value)
{
    const SMCStep& last = steps.back();
    learned->addOnlineSample(last.state, StateKey{}, last.point.values.get(), last.point.length, nullptr,
                             listOf(last.candidates), last.candidates.size(), value, indifferenceMean,
                             edgeKey(last.chosen), edgeKey(last.taken), options.library);
}

void SMCTrainer::beginRun(const ConcreteState& /*start*/, uint64_t /*accepted*/, uint64_t /*totalRuns*/)
{
    clearSteps();
}

void SMCTrainer::acceptRun(const ConcreteState& /*finalState*/, uint64_t expected, uint64_t acceptedInReset,
                           double runValue)
{
    if (steps.empty() || !learned)
        return;
    const double lastCost = steps.back().cost;
    onlineLast(runValue - lastCost);

    // Indifference: how far apart the values still to come lie in this run, per step.
    const double l = runValue - lastCost;
    double hi = l, lo = l;
    uint64_t polled = 0;
    for (const SMCStep& s : steps) {
        if (polledStop(polled)) {
            releaseRecords();
            return;
        }
        const double d = lastCost - s.cost;
        hi = std::max(hi, d);
        lo = std::min(lo, d);
    }
    const double spread = (hi - lo) / static_cast<double>(steps.size());
    const double k = std::min(indifferenceCount, static_cast<double>(options.indifferenceSmoothing));
    if (k != 0) {
        indifferenceCount = k + 1;
        indifferenceMean += (spread - indifferenceMean) / (k + 1);
    } else {
        indifferenceMean = spread;
        indifferenceCount = 1;
    }

    // The chain, last step first: the last step ends the run, every other step leads to the
    // step after it.
    {
        SMCStep last = std::move(steps.back());
        steps.pop_back();
        learned->addSample(last.state, StateKey{}, last.point.values.get(), last.point.length, nullptr, nullptr, 0,
                           runValue - last.cost, indifferenceMean, edgeKey(last.chosen), edgeKey(last.taken),
                           options.library);
        SMCStep next = std::move(last);
        while (!steps.empty()) {
            if (polledStop(polled)) {
                releaseRecords();
                return;
            }
            SMCStep s = std::move(steps.back());
            steps.pop_back();
            learned->addSample(s.state, next.state, s.point.values.get(), s.point.length, next.point.values.get(),
                               listOf(next.candidates), next.candidates.size(), next.cost - s.cost,
                               indifferenceMean, edgeKey(s.chosen), edgeKey(s.taken), options.library,
                               vostrel::action_span_t{s.returnActions.data(), s.returnActions.size()});
            next = std::move(s);
        }
    }
    momentMoves.clear();

    schedule(expected, acceptedInReset);
}

void SMCTrainer::schedule(uint64_t expected, uint64_t acceptedInReset)
{
    const double e = static_cast<double>(learned->evaluationCount);
    if (explorationCount == 0) {
        explorationMean = e;
        explorationCount = 1;
    } else {
        explorationCount += 1;
        explorationMean += (e - explorationMean) / explorationCount;
    }
    if (running != learned) {
        // A run of the imitated strategy: the learned one decides greedily.
        learned->explorationThreshold = alwaysGreedy;
        return;
    }
    const double lo = options.randomSearchLimit * static_cast<double>(expected);
    const double hi = options.deterministicSearchLimit * static_cast<double>(expected);
    const double accepted = static_cast<double>(acceptedInReset);
    if (accepted < lo) {
        learned->explorationThreshold = 0;
    } else if (accepted <= hi) {
        // Equal limits reached exactly divide 0 by 0: no threshold then.
        const double t = explorationMean * (accepted - lo) / (hi - lo);
        if (!(t > 0))
            learned->explorationThreshold = 0;
        else if (t >= 18446744073709551616.0)
            learned->explorationThreshold = alwaysGreedy;
        else
            learned->explorationThreshold = static_cast<uint64_t>(t);
    } else {
        learned->explorationThreshold = alwaysGreedy;
    }
}

void SMCTrainer::rejectRun()
{
    if (!steps.empty() && learned)
        onlineLast(not_a_number);
    clearSteps();
}

void SMCTrainer::releaseRecords()
{
    momentMoves.clear();
    base::disposeInBackground(std::make_pair(std::exchange(steps, {}), features.take()));
}

void SMCTrainer::update()
{
    features.clear();
    if (learned)
        learned->updateDistribution();
    explorationMean = 0;
    explorationCount = 0;
}

void SMCTrainer::reset()
{
    Trainer::reset();
    features.clear();
    clearSteps();
    indifferenceCount = 0;
}

// ---- filter trainers ---------------------------------------------------------------------

template <typename F>
FilterTrainer<F>::FilterTrainer(const TrainerOptions& options, bool minimise): Trainer(options, minimise)
{
    usePoints = options.learningMethod != 3;
}

template <typename F>
double FilterTrainer<F>::stepValue(double runValue, double cost) const
{
    if constexpr (std::is_same_v<F, HeapFilter>)
        return options.filter == 2 ? runValue : runValue - cost;
    else if constexpr (std::is_same_v<F, SplitFilter<HeapFilter>>)
        return (options.filter == 2 ? 0 : runValue) - cost;
    else
        return runValue - cost;
}

template <typename F>
void FilterTrainer<F>::onTransition(Edge* const* transition, const ConcreteState& state)
{
    if (transition == nullptr || transition[0] == nullptr || !learned)
        return;
    const Edge* action = nullptr;
    if (!Transition::isControllable(transition)) {
        // As in the SMC trainer: a wait the environment's move ends at once is a step.
        if (running && waitPending(*running) && takeDecision(action))
            recordStep(state, nullptr);
        return;
    }
    if (takeDecision(action))
        recordStep(state, action);
}

template <typename F>
void FilterTrainer<F>::beforeDelay(const ConcreteState& state, const std::vector<double>& /*rates*/, double delay)
{
    // As in the SMC trainer: a decision to wait is a step of the state it was made in.
    const Edge* action = nullptr;
    if (!(delay > 0) || !learned || !running || !waitPending(*running) || !takeDecision(action))
        return;
    recordStep(state, nullptr);
}

template <typename F>
void FilterTrainer<F>::recordStep(const ConcreteState& state, const Edge* action)
{
    FilterStep step;
    step.state = features.read(state, learned->stateVariables, features.stateReader);
    if (usePoints)
        step.point = features.read(state, learned->pointVariables, features.pointReader);
    step.cost = options.filter == 2 ? 0 : costIn(state);
    step.action = action;
    if (step.state.length > 0)
        steps.push_back(std::move(step));
}

template <typename F>
void FilterTrainer<F>::acceptRun(const ConcreteState& /*finalState*/, uint64_t /*expected*/,
                                 uint64_t /*acceptedInReset*/, double runValue)
{
    uint64_t polled = 0;
    while (!steps.empty()) {
        if (polledStop(polled)) {
            releaseRecords();
            return;
        }
        FilterStep step = std::move(steps.back());
        steps.pop_back();
        auto& slot = filters[step.state];
        if (!slot)
            slot = std::make_unique<F>();
        const double value = stepValue(runValue, step.cost);
        if constexpr (is_split<F>) {
            auto* split = dynamic_cast<LearningStrategy<SplitCloud>*>(learned.get());
            if (split == nullptr)
                throw Bug("The splitting trainer needs a splitting strategy");
            SplitCloud& cloud = split->regressor(step.state);
            slot->add(&cloud, step.point.values, step.point.length, step.action, options.runsPrState, minimise,
                      value);
        } else {
            slot->add(step.point.values, step.point.length, step.action, options.runsPrState, minimise, value);
        }
    }
}

template <typename F>
void FilterTrainer<F>::rejectRun()
{
    steps.clear();
}

template <typename F>
void FilterTrainer<F>::releaseRecords()
{
    base::disposeInBackground(std::make_pair(std::exchange(steps, {}), features.take()));
}

template <typename F>
void FilterTrainer<F>::beginRun(const ConcreteState& /*start*/, uint64_t /*accepted*/, uint64_t /*totalRuns*/)
{
    steps.clear();
}

template <typename F>
void FilterTrainer<F>::update()
{
    if (!learned)
        return;
    if constexpr (is_split<F>) {
        using Leaf = std::conditional_t<std::is_same_v<F, SplitFilter<HeapFilter>>, HeapFilter, SweepFilter>;
        auto* split = dynamic_cast<LearningStrategy<SplitCloud>*>(learned.get());
        if (split == nullptr)
            throw Bug("The splitting trainer needs a splitting strategy");
        updateSplitTrees<Leaf>(filters, [split](const StateKey& key) -> SplitCloud& { return split->regressor(key); },
                               options.runsPrState, minimise, random);
    } else {
        uint64_t polled = 0;
        bool stopped = false;
        for (auto& [key, filter] : filters) {
            if (polledStop(polled)) {
                stopped = true;
                break;
            }
            filter->finish(options.runsPrState, minimise);
            learned->updateDistribution(key, *filter);
        }
        // A stopped learning answers at once: what the filters of millions of states held
        // is freed aside.
        if (stopped)
            base::disposeInBackground(std::exchange(filters, {}));
        filters.clear();
    }
    // The steps of the next batch build their vectors anew; kept samples hold their arrays.
    features.clear();
}

template <typename F>
void FilterTrainer<F>::reset()
{
    Trainer::reset();
    filters.clear();
    features.clear();
    steps.clear();
}

template class FilterTrainer<HeapFilter>;
template class FilterTrainer<SweepFilter>;
template class FilterTrainer<SplitFilter<HeapFilter>>;
template class FilterTrainer<SplitFilter<SweepFilter>>;

std::shared_ptr<Trainer> makeTrainer(const TrainerOptions& options, bool minimise)
{
    const bool sweep = options.filter == 1;
    switch (options.learningMethod) {
    case 0:
    case 2:
    case 3:
        if (sweep)
            return std::make_shared<FilterTrainer<SweepFilter>>(options, minimise);
        return std::make_shared<FilterTrainer<HeapFilter>>(options, minimise);
    case 1:
        if (sweep)
            return std::make_shared<FilterTrainer<SplitFilter<SweepFilter>>>(options, minimise);
        return std::make_shared<FilterTrainer<SplitFilter<HeapFilter>>>(options, minimise);
    default:
        return std::make_shared<SMCTrainer>(options, minimise);
    }
}
