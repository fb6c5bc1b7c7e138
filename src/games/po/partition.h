#pragma once
// The controller's view of zones under partial observability. In every state
// the controller sees which of the query's predicates hold (the job's
// arguments: the observation predicates, then the losing and the winning
// predicate); predicate i gives bit i of the 32-bit observation mask, which a
// state carries in its `tag`.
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
    /** Drops the predicates and the template state. */
    void finish() override;
    /** "verifier:JOB": the predicates. */
    void setProperty(const char* key, void* value) override;
    /** Splits the state's zone by the predicates; consumes (releases) the state. True. */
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
    void finish() override;
    /** "verifier:JOB": the predicates. */
    void setProperty(const char* key, void* value) override;
    /** Splits the delayed zone of the successor's state (the source's mask in its `tag`);
     * consumes the state. True. */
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
