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
//                      facets of the regions with a new mask (or, where a
//                      region begins at a strict bound, its points that
//                      carry the new mask).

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

/** What the two splitting stages share: the predicates (from "verifier:JOB"), the parts a put
 * made and the template state holding the discrete part of its input. Parts are handed out
 * front first, each into a state with the template's discrete part, the part's zone and its
 * mask in `tag`. */
template <typename In>
class ObservationParts : public pipeline::Buffer<In, SymbolicState>
{
public:
    ObservationParts() = default;
    ObservationParts(const ObservationParts&) = delete;
    ObservationParts& operator=(const ObservationParts&) = delete;
    /** Gives the template state back to its pool. */
    ~ObservationParts() override;
    /** Drops the predicates, the parts and the template state. */
    void finish() override;
    /** "verifier:JOB": the predicates. */
    void setProperty(const char* key, void* value) override;
    /** The next part into the state; false when none is left. */
    bool get(SymbolicState& state) override;
    size_t size() const override { return parts.size(); }
    /** Drops every part. */
    void clear() { parts.clear(); }
    ObservationPredicates& predicates() noexcept { return observed; }

protected:
    /** Replaces the template by a pooled state with the source's discrete part. */
    void takeTemplate(const SymbolicState& source);

    ObservationPredicates observed;
    std::list<ObservationPart> parts;
    SymbolicState* templateState = nullptr;
};

class POPartitionFilter : public ObservationParts<SymbolicState>
{
public:
    /** Splits the state's zone by the predicates (the parts of an earlier put are dropped);
     * consumes (releases) the state, also when an evaluation throws. True. The part where a
     * predicate holds goes in front of the part it was cut from. */
    bool put(SymbolicState* state) override;
};

class SimpleDelayFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** Delays the state, cuts it to the current invariants, passes the successor on. */
    bool put(Successor* successor) override;
};

class PostDelayFilter : public ObservationParts<Successor>
{
public:
    /** Splits the delayed zone of the successor's state (the source's mask in its `tag`);
     * consumes the state, also when an evaluation throws. True. The first part is what is
     * left of the delayed zone with the source's mask (possibly empty); the others are the
     * lower facets of the regions where the observation changes. Where a changed region
     * begins at a strict bound (as the region past x <= 2 does) it has no first point: its
     * part also holds the region's points in the delayed zone that carry its mask and that
     * time does not reach from its facets. No empty part is handed out. */
    bool put(Successor* successor) override;
};

} // namespace kolu
