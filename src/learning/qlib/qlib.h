#pragma once
// The learning library of the Q-learning and model-learning methods: value
// records, the option record, and the per-state learners (a refinement tree
// over the point, two model learners). Actions are unsigned 64-bit keys (0 is
// waiting); a point is (values, count). A learner that holds no value for an
// action answers a record whose mean is NaN.
//
// Everything here is deterministic: no learner draws random numbers, so the
// same samples in the same order give the same learners.
//
// JSON printing: numbers use the stream's current formatting; a number that is
// not finite is written as the quoted text "inf", "-inf" or "nan", so that the
// text stays JSON. An action missing from the numbering map is entered with
// number 0 and written as 0.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

namespace vostrel {

/** A value estimate: running mean, the number of values behind it, and their spread.
 *
 * The spread is a running standard deviation: with w = 1 / (count + 1) and d = value - mean,
 * mean += w d and spread^2 becomes (1 - w)(spread^2 + w d^2). When count is the number of
 * values absorbed so far this is Welford's recurrence for the population standard deviation
 * of the values; a count held at a cap weighs recent values more, for mean and spread alike.
 * The first value (count 0) has spread 0, even an infinite one. */
struct qvar_t
{
    double mean = 0;
    double count = 0;
    double spread = 0;

    /** Absorbs one value as the (count + 1)-th: the caller sets count first (a count held
     * fixed makes the mean a moving average); count moves on by one. A negative or NaN
     * count is taken as 0 (the value replaces the record). */
    qvar_t& operator+=(double value);
};

/** Writes the number as JSON: the stream's formatting, or "inf", "-inf", "nan" quoted. */
void printNumber(std::ostream& out, double value);

/** The library's options: the learning options from --qlearning-alpha on, copied. */
struct propts_t
{
    uint64_t qlearningAlpha = 2;
    double splitUpperT = 1.75;
    double splitLowerT = 0.15;
    double splitKs = 0.25;
    double splitFilterRate = 0.02;
    double splitFilterVal = 0.99;
    double discount = 0.99;
    double indifferenceScale = 0.005;
};

/** A list of action keys that is not owned: `count` keys from `keys` (none when count is 0). */
struct action_span_t
{
    const uint64_t* keys = nullptr;
    size_t count = 0;

    bool holds(uint64_t action) const noexcept { return std::find(keys, keys + count, action) != keys + count; }
};

/** Whether a sample that comes back to a state at one moment leaves the state's open action out
 * of that state's value, `taken` being the actions the run took from there at that moment (the
 * trainer's returnActions). An edge it took is left out: the run does not take it there again at
 * that moment (a learned strategy leaves it out of its choices there), so the state is worth
 * what its other actions give. Waiting (0) never is: the run may always wait
 * again where it waited before (only moves are left out of its choices), and it does, after each
 * round of another process's loop that changes nothing of the state, say. Left out, a state
 * visited again a strict bound's margin after a wait would be worth only its edges: a late edge
 * worth 1 would make every such wait worth 1 to a minimiser. Every learner that values a
 * returning sample's successor asks here. */
inline bool leftOutOnReturn(action_span_t taken, uint64_t action) noexcept
{
    return action != 0 && taken.holds(action);
}

/** Action key -> action number, as the strategy document numbers actions. */
using action_numbers_t = std::map<uint64_t, uint64_t>;

/** The number of the action: its listed number, or, for an action the list does not hold
 * yet, a number no listed action has (one above the largest), which is then listed. */
uint64_t actionNumber(action_numbers_t& numbers, uint64_t key);

/** The entries of a map keyed by action key, ordered by their action numbers (the order of
 * the keys is not the document's numbering: waiting has key 0 and the last number). */
template <typename Map>
std::vector<std::pair<uint64_t, const typename Map::mapped_type*>> byActionNumber(const Map& entries,
                                                                               action_numbers_t& numbers)
{
    std::vector<std::pair<uint64_t, const typename Map::mapped_type*>> ordered;
    ordered.reserve(entries.size());
    for (const auto& [key, value] : entries)
        ordered.emplace_back(actionNumber(numbers, key), &value);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return ordered;
}

/** Per action, a binary tree over the point whose leaves hold value records; starts as one
 * record per action and splits a leaf once its values spread widely.
 *
 * update finds the action's leaf of the point (a feature below the node's bound goes low,
 * anything else high; a feature beyond the point's count reads as 0), sets the leaf record's
 * count to min(leaf updates, qlearningAlpha), absorbs the target, and keeps the sample (point
 * and target; the newest `kept_samples`). Then the leaf may split: once it keeps at least
 * `split_samples` samples, lies less than `max_depth` levels deep and some feature varies
 * among its kept points, take the first feature of largest range and its midpoint; when both
 * sides get samples and the standard deviation of the kept targets exceeds splitUpperT times
 * the pooled standard deviation within the two sides (the split explains most of the
 * spread), the leaf becomes an inner node over that feature and midpoint, and each child
 * absorbs its side's kept samples in order, by the same count rule. The mean argument is
 * not used. */
class RefinementTree
{
public:
    RefinementTree();
    RefinementTree(const RefinementTree& other);
    RefinementTree& operator=(const RefinementTree& other);
    /** Moves leave the source fit only for destruction or assignment (lists of learners grow
     * without copying them). */
    RefinementTree(RefinementTree&& other) noexcept;
    RefinementTree& operator=(RefinementTree&& other) noexcept;
    ~RefinementTree();

    /** Adds the target value for the action at the point. */
    void update(uint64_t action, const double* point, size_t pointCount, double target, double mean,
                const propts_t& options);
    /** The best (smallest when minimising) finite mean over the listed actions at the point
     * (a null list: every known action; a list of length 0: none); NaN when there is none. The
     * point has as many values as the action's first update had. */
    double getBestQ(const double* point, bool minimise, const uint64_t* actions, size_t actionCount) const;
    /** The record of the action's leaf of the point, its count being the leaf's number of
     * updates; NaN mean when the action was never updated. */
    qvar_t lookup(uint64_t action, const double* point, size_t pointCount) const;
    /** JSON text of the tree: `indentation` tabs and an object with one member per action
     * (its number), each the action's tree: an inner node {"var":i,"bound":b,"low":..,
     * "high":..}, a leaf {"mean":m,"count":c,"spread":s} (count: the leaf's updates). */
    void print(std::ostream& out, int indentation, action_numbers_t& numbers) const;

    static constexpr size_t kept_samples = 64;
    static constexpr size_t split_samples = 16;
    static constexpr uint32_t max_depth = 16;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

/** A model learner: learns rewards and successor statistics per action and values an action
 * by a one-step backup through the next states' learners.
 *
 * Per action it keeps the running record of the sample values (the rewards; count = samples
 * before, so the plain mean and the population standard deviation) and, per successor
 * learner index, how often it followed and that learner's best value when last seen
 * (its bestValue over the listed next actions; index 0, the end of a run, and
 * a successor that knows nothing count as 0). A sample that closes a cycle of the run's own
 * moves at one moment leaves the edges the run took from the successor at that moment out of
 * that best (leftOutOnReturn: never waiting): `returnActions` (the caller tracks the run's
 * path); an edge (not waiting) back
 * to this very learner leaves itself out as well, at any point (a loop that resets a clock comes
 * back at another point). A run that went round takes another choice there, so the successor is
 * worth its other actions; a move to another learner (a loop that changes a variable) is valued
 * through all of them. After every sample of the action its value is backed up: reward mean +
 * sum over successors of (times seen / samples) x their value x the discount (the discount of
 * that sample; no future part when it is 0 or not finite), the discount left out for a
 * successor the last sample to it came back to (going round took no step). lookup answers
 * {that value, samples, reward spread}: a successor's value is refreshed only when the
 * transition to it is sampled again.
 *
 * The point is not used: this learner keeps one model per action for every point, as the
 * point-less model learner does. */
class MLearning
{
public:
    MLearning();
    MLearning(const MLearning& other);
    MLearning& operator=(const MLearning& other);
    /** Moves leave the source fit only for destruction or assignment (lists of learners grow
     * without copying them). */
    MLearning(MLearning&& other) noexcept;
    MLearning& operator=(MLearning&& other) noexcept;
    virtual ~MLearning();

    virtual void addSample(size_t pointCount, const double* point, const double* nextPoint,
                           const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex,
                           double value, std::vector<MLearning>& learners, bool minimise, double mean,
                           const propts_t& options, action_span_t returnActions = {});
    virtual qvar_t lookup(uint64_t action, const double* point, size_t pointCount) const;
    /** JSON text: `indentation` tabs and an object with one member per action (its number):
     * {"mean":value,"count":samples,"spread":s,"reward":reward mean}. */
    virtual void print(std::ostream& out, int indentation, action_numbers_t& numbers,
                       const std::vector<MLearning>& learners) const;
    /** The best (smallest when minimising) finite value over the listed actions (a null list:
     * every known action; a list of length 0: none), leaving out the `skipped` ones; NaN when
     * none. */
    double bestValue(const uint64_t* actions, size_t actionCount, bool minimise, action_span_t skipped = {}) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

/** The model learner without a point (the same model as MLearning). */
class SimpleMLearning
{
public:
    SimpleMLearning();
    SimpleMLearning(const SimpleMLearning& other);
    SimpleMLearning& operator=(const SimpleMLearning& other);
    /** Moves leave the source fit only for destruction or assignment (lists of learners grow
     * without copying them). */
    SimpleMLearning(SimpleMLearning&& other) noexcept;
    SimpleMLearning& operator=(SimpleMLearning&& other) noexcept;
    virtual ~SimpleMLearning();

    virtual void addSample(size_t pointCount, const double* point, const double* nextPoint,
                           const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex,
                           double value, std::vector<SimpleMLearning>& learners, bool minimise, double mean,
                           const propts_t& options, action_span_t returnActions = {});
    virtual qvar_t lookup(uint64_t action, const double* point, size_t pointCount) const;
    virtual void print(std::ostream& out, int indentation, action_numbers_t& numbers,
                       const std::vector<SimpleMLearning>& learners) const;
    double bestValue(const uint64_t* actions, size_t actionCount, bool minimise, action_span_t skipped = {}) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

/** A table of value records per action without a point, sorted by action key. */
class SimpleRegressor
{
public:
    struct Entry
    {
        uint64_t action = 0;
        qvar_t value;
        uint64_t updates = 0;
    };

    /** The entry of the action, or null. */
    const Entry* find(uint64_t action) const;
    /** The entry of the action, inserted zero at its sorted place when missing. */
    Entry& findOrInsert(uint64_t action);

    std::vector<Entry> entries;
};

/** The Q-learning learner over a regressor R: R's operations, learned sample by sample. */
template <class R>
class QLearning : public R
{
public:
    using R::R;
};

}  // namespace vostrel
