#pragma once
// The controller's view of zones under partial observability. In every state
// the controller sees which of the query's predicates hold (the job's
// arguments: the observation predicates, then the losing and the winning
// predicate); predicate i gives bit i % 32 of the 32-bit observation mask,
// which a state carries in its `tag`. With more than 32 predicates bits are
// shared (predicates 0 and 32 set the same bit); the checker refuses such
// queries, so the modulo only keeps the shift defined.
//
// A predicate is evaluated on a state through a SymbolicEvalContext: a clock
// constraint leaves in the zone the part where it holds, a discrete test
// answers its truth and leaves the zone alone. Errors of the evaluation
// (CannotEvaluateExpression) leave put: the input state is still given back
// to its pool, the parts made so far stay until the next clear or put.
//
//   POPartitionFilter  splits a zone into parts on which every predicate is
//                      either true or false, each labelled with its mask;
//   SimpleDelayFilter  lets time pass in a successor's zone under the
//                      invariants;
//   PostDelayFilter    cuts a delayed zone at the points where the observation
//                      changes while time passes: the first part handed out
//                      keeps the source's mask, the others are the lower
//                      facets of the regions with a new mask.

#include "dbm/fed.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class Expression;
class SymbolicState;

namespace kolu {

/** The predicate list shared by the two splitting stages. */
class ObservationPredicates
{
public:
    /** Predicate i = job argument i, for every argument. */
    void readJob(void* job);
    void set(std::vector<std::shared_ptr<Expression>> predicates) { list = std::move(predicates); }
    void clear() noexcept { list.clear(); }
    size_t size() const noexcept { return list.size(); }
    Expression& operator[](size_t i) const noexcept { return *list[i]; }
    /** Bit of predicate i: 1 << (i % 32). */
    static uint32_t bit(size_t i) noexcept { return uint32_t{1} << (i % 32); }

private:
    std::vector<std::shared_ptr<Expression>> list;
};

struct ObservationPart
{
    dbm::fed_t zone;
    uint32_t mask = 0;
};

class POPartitionFilter : public pipeline::Buffer<SymbolicState, SymbolicState>
{
public:
    POPartitionFilter() = default;
    POPartitionFilter(const POPartitionFilter&) = delete;
    POPartitionFilter& operator=(const POPartitionFilter&) = delete;
    /** Gives the template state back to its pool. */
    ~POPartitionFilter() override;
    /** Drops the predicates and the template state. */
    void finish() override;
    /** "verifier:JOB": the predicates. */
    void setProperty(const char* key, void* value) override;
    /** Splits the state's zone by the predicates (the parts of an earlier put are dropped);
     * consumes (releases) the state, also when an evaluation throws. True. The part where a
     * predicate holds goes in front of the part it was cut from. */
    bool put(SymbolicState* state) override;
    /** The next part into the state (discrete part of the input, the part's zone, its mask in
     * `tag`); false when none is left. */
    bool get(SymbolicState& state) override;
    size_t size() const override { return parts.size(); }
    /** Drops every part. */
    void clear();
    ObservationPredicates& predicates() noexcept { return observed; }

private:
    ObservationPredicates observed;
    std::list<ObservationPart> parts;
    SymbolicState* templateState = nullptr;
};

class SimpleDelayFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** Delays the state, cuts it to the current invariants, passes the successor on. */
    bool put(Successor* successor) override;
};

class PostDelayFilter : public pipeline::Buffer<Successor, SymbolicState>
{
public:
    PostDelayFilter() = default;
    PostDelayFilter(const PostDelayFilter&) = delete;
    PostDelayFilter& operator=(const PostDelayFilter&) = delete;
    /** Gives the template state back to its pool. */
    ~PostDelayFilter() override;
    /** Drops the predicates and the template state. */
    void finish() override;
    /** "verifier:JOB": the predicates. */
    void setProperty(const char* key, void* value) override;
    /** Splits the delayed zone of the successor's state (the source's mask in its `tag`);
     * consumes the state, also when an evaluation throws. True. The first part is what is
     * left of the delayed zone with the source's mask (possibly empty); the others are the
     * lower facets of the regions where the observation changes.
     * A changed region without a closed lower facet (it begins at a strict bound, as the
     * region past x <= 2 does) yields no part. */
    bool put(Successor* successor) override;
    /** The next part (first the one keeping the source's mask); false when none is left. */
    bool get(SymbolicState& state) override;
    size_t size() const override { return parts.size(); }
    void clear();
    ObservationPredicates& predicates() noexcept { return observed; }

private:
    ObservationPredicates observed;
    std::list<ObservationPart> parts;
    SymbolicState* templateState = nullptr;
};

} // namespace kolu
