#pragma once
// LivenessChecker: decides E[] phi from one state by a single depth-first
// search over the zone graph. A witness is a maximal run along which phi holds
// in every state and throughout every delay: a lasso (the search stack finds
// a cycle), a run that ends in a deadlock or time-lock, or a run in which time
// diverges. A witness goes to the downstream sink as a trace_t; nothing is
// reported when there is none. A<> p runs it with phi = not p, and p --> q
// runs it (inside the leads-to checker) with phi = not q from every p-state.
//
// Wiring (made at prepare; absent optional stages are skipped):
//
//   head = job-progress (or the successor stage when silent)
//     -> successor-filter-liveness -> tracestore-filter (with a trace store)
//     -> delay stage (convex or restricted, chosen by phi)
//     -> extrapolation-filter -> fan-out
//   fan-out, in order: passed list -> search stack -> downstream
//                      deadlock detector -> downstream
//                      unboundedness detector -> downstream
//                      successor-to-state -> transition-filter-liveness
//                                         -> waiting stack
//
// The waiting stack keeps (source, transition) pairs; a pair is turned into a
// successor only when it is taken: the source (the search stack's state) is
// cloned and the clone goes to the head. Every pair's source is on the search
// stack, so taking a pair first backtracks to its source.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "verifier/stages/trace_pair.h"

class ConvexDelayFilter;
class DeadlockDetector;
class DFSStack;
class FilterConfiguration;
class PassedList;
class RestrictedDelayFilter;
class SuccessorToSymbolicStateFilter;
class SymbolicState;
class UnboundednessDetector;
class WaitingStack;
template <typename T>
class JobProgressFilter;

/** Texts of the internal errors of the liveness search. */
namespace liveness_text {
inline constexpr const char* MISSING_STAGE =
    "The liveness search needs a passed list and a liveness transition stage";
inline constexpr const char* NO_EXPRESSION = "The liveness search was started without an expression";
inline constexpr const char* NO_JOB = "The liveness search was started without a job";
inline constexpr const char* LOST_SOURCE = "The liveness search lost the source of a pending successor";
} // namespace liveness_text

class LivenessChecker final : public pipeline::CompoundFilter<Successor, trace_t>
{
public:
    /** Takes its stages from the registry and makes the rest (see the file comment). */
    explicit LivenessChecker(FilterConfiguration* configuration);
    LivenessChecker(const LivenessChecker&) = delete;
    LivenessChecker& operator=(const LivenessChecker&) = delete;
    ~LivenessChecker() override;

    /** Forwards the key to every child, then handles "verifier:STOP", "verifier:EXPRESSION"
     * (chooses the delay stage), "verifier:TRACESTORE" and "verifier:SILENT". */
    void setProperty(const char* key, void* value) override;
    void connect(pipeline::Sink<trace_t>* sink) override;
    /** Wires the stages, then prepares the children. */
    void prepare() override;
    /** One whole search from the successor's state (which the checker takes over). True. */
    bool put(Successor* root) override;
    /** Empties the search stack, the waiting stack and the passed list (not forwarded). */
    void finish() override;

    PassedList* getPassedList() const noexcept { return passed; }
    DFSStack* getSearchStack() const noexcept { return searchStack; }
    WaitingStack* getWaitingStack() const noexcept { return waiting; }

private:
    void requireRunnable() const;

    bool silent = false;
    bool stop = false;
    bool traceStoreWanted = false;
    WaitingStack* waiting = nullptr;
    DFSStack* searchStack = nullptr;
    PassedList* passed = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitions = nullptr;
    SuccessorToSymbolicStateFilter* toState = nullptr;
    pipeline::Filter<Successor, Successor>* successors = nullptr;
    pipeline::Filter<Successor, Successor>* traceStoreStage = nullptr;
    pipeline::Filter<Successor, Successor>* extrapolation = nullptr;
    pipeline::Sink<Successor>* head = nullptr;
    JobProgressFilter<Successor>* progress = nullptr;
    DeadlockDetector* deadlocks = nullptr;
    UnboundednessDetector* unbounded = nullptr;
    pipeline::While<Successor>* fanOut = nullptr;
    pipeline::Filter<Successor, Successor>* delay = nullptr;
    RestrictedDelayFilter* restrictedDelay = nullptr;
    ConvexDelayFilter* convexDelay = nullptr;
    bool hasExpression = false;
    bool hasJob = false;
};
