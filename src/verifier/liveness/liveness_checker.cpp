#include "verifier/liveness/liveness_checker.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/lists/passed_list.h"
#include "pipeline/pooled_state.h"
#include "verifier/filter_configuration.h"
#include "verifier/liveness/liveness_delay.h"
#include "verifier/liveness/search_stack.h"
#include "verifier/liveness/waiting_stack.h"
#include "verifier/liveness/witness_detectors.h"
#include "verifier/liveness/successor_to_state.h"
#include "verifier/stages/stop_sinks.h"

#include <utility>

namespace {

/** The fan-out stage; prepare empties its sink list before connecting again. */
class FanOut final : public pipeline::While<Successor>
{
public:
    void clearSinks() noexcept { sinks.clear(); }
};

/** A new stage of the registry when it is of the wanted kind, else null (the rest deleted). */
template <typename T>
T* stageOf(FilterConfiguration* configuration, const char* name)
{
    if (configuration == nullptr)
        return nullptr;
    pipeline::Connectable* stage = configuration->get(name);
    if (stage == nullptr)
        return nullptr;
    if (auto* typed = dynamic_cast<T*>(stage))
        return typed;
    delete stage;
    return nullptr;
}

const SymbolicState* stackTop(const void* context)
{
    return static_cast<const DFSStack*>(context)->topState();
}

} // namespace

LivenessChecker::LivenessChecker(FilterConfiguration* configuration)
{
    using Stage = pipeline::Filter<Successor, Successor>;
    passed = stageOf<PassedList>(configuration, stage_name::PASSED_LIST);
    successors = stageOf<Stage>(configuration, stage_name::SUCCESSOR_LIVENESS);
    traceStoreStage = stageOf<Stage>(configuration, stage_name::TRACESTORE);
    extrapolation = stageOf<Stage>(configuration, stage_name::EXTRAPOLATION);
    transitions = stageOf<pipeline::Filter<SymbolicState, Successor>>(configuration, stage_name::TRANSITION_LIVENESS);

    if (passed == nullptr || transitions == nullptr) {
        // The search cannot run without them; nothing is a child yet.
        delete passed;
        delete successors;
        delete traceStoreStage;
        delete extrapolation;
        delete transitions;
        throw Bug(liveness_text::MISSING_STAGE);
    }

    waiting = new WaitingStack();
    restrictedDelay = new RestrictedDelayFilter();
    convexDelay = new ConvexDelayFilter();
    searchStack = new DFSStack(*passed);
    toState = new SuccessorToSymbolicStateFilter(&stackTop, searchStack);
    deadlocks = new DeadlockDetector(*configuration);
    unbounded = new UnboundednessDetector();
    fanOut = new FanOut();
    progress = new JobProgressFilter<Successor>();

    children.add(passed);
    children.add(successors);
    children.add(traceStoreStage);
    children.add(extrapolation);
    children.add(transitions);
    children.add(toState);
    children.add(waiting);
    children.add(restrictedDelay);
    children.add(convexDelay);
    children.add(searchStack);
    children.add(deadlocks);
    children.add(unbounded);
    children.add(fanOut);
    children.add(progress);
}

LivenessChecker::~LivenessChecker()
{
    // The search stack hands states to the passed list when it pops; empty it while the
    // list still exists (the children are deleted newest first).
    if (searchStack != nullptr)
        searchStack->clear();
}

void LivenessChecker::setProperty(const char* key, void* value)
{
    children.setProperty(key, value);
    if (key == pipeline::key::STOP) {
        stop = true;
    } else if (key == pipeline::key::EXPRESSION) {
        hasExpression = value != nullptr;
        const auto* expression = static_cast<const Expression*>(value);
        if (expression != nullptr && expression->convex)
            delay = convexDelay;
        else
            delay = restrictedDelay;
    } else if (key == pipeline::key::TRACESTORE) {
        traceStoreWanted = value != nullptr;
    } else if (key == pipeline::key::SILENT) {
        silent = value != nullptr && *static_cast<bool*>(value);
    } else if (key == pipeline::key::JOB) {
        hasJob = value != nullptr;
    }
}

void LivenessChecker::connect(pipeline::Sink<trace_t>* sink)
{
    next = sink;
}

void LivenessChecker::prepare()
{
    head = silent ? static_cast<pipeline::Sink<Successor>*>(successors) : progress;
    auto* fan = static_cast<FanOut*>(fanOut);
    fan->clearSinks();

    // The chain from the head to the fan-out, skipping absent stages.
    pipeline::Generator<Successor>* tail = progress;
    auto link = [&tail](pipeline::Filter<Successor, Successor>* stage) {
        if (stage == nullptr)
            return;
        tail->connect(stage);
        tail = stage;
    };
    link(successors);
    if (traceStoreWanted)
        link(traceStoreStage);
    link(delay);
    link(extrapolation);
    tail->connect(fanOut);
    if (head == nullptr)
        head = fanOut;

    if (passed != nullptr)
        fanOut->connect(passed);
    fanOut->connect(deadlocks);
    fanOut->connect(unbounded);
    fanOut->connect(toState);

    if (passed != nullptr)
        passed->connect(searchStack);
    searchStack->connect(next);
    toState->connect(transitions);
    if (transitions != nullptr)
        transitions->connect(waiting);
    unbounded->connect(next);
    deadlocks->connect(next);

    children.prepare();
}

void LivenessChecker::requireRunnable() const
{
    if (!hasExpression || delay == nullptr)
        throw Bug(liveness_text::NO_EXPRESSION);
    if (!silent && !hasJob)
        throw Bug(liveness_text::NO_JOB);
}

bool LivenessChecker::put(Successor* root)
{
    {
        // The root is ours: the owner gives it back when the search refuses to run or is
        // stopped (an interrupt, or the witness found: the leads-to checker may still hand
        // over p-states of the reachability step it was in; none starts a search).
        pipeline::PooledState rootState(root != nullptr ? std::exchange(root->state, nullptr) : nullptr);
        if (!hasExpression || (!silent && !hasJob))
            requireRunnable();
        if (stop)
            return true;
        // The root is a state already (recorded by the caller): it skips the job-progress,
        // successor and trace-store stages.
        if (root != nullptr)
            root->state = rootState.release();
    }
    delay->put(root);

    Successor pending(nullptr, Transition::empty());
    while (!stop) {
        if (!waiting->get(pending)) {
            if (!stop)
                while (!searchStack->empty())
                    searchStack->pop();
            return true;
        }
        // Backtrack to the pair's source: it is on the stack (its pairs were pushed while
        // it was on top, and the stack order takes them before any pair of a state below).
        while (!searchStack->empty() && searchStack->topState() != pending.state)
            searchStack->pop();
        if (searchStack->empty())
            throw Bug(liveness_text::LOST_SOURCE);
        pending.state = searchStack->topState()->clone();
        head->put(&pending);
        pending.state = nullptr;
        pending.constraint.reset();
    }
    searchStack->clear();
    waiting->clear();
    return true;
}

void LivenessChecker::finish()
{
    searchStack->clear();
    waiting->clear();
    if (passed != nullptr)
        passed->clear();
}
