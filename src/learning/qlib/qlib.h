#pragma once
// The learning library of the Q-learning and model-learning methods: value
// records, the option record, and the per-state learners (a refinement tree
// over the point, two model learners). Actions are unsigned 64-bit keys (0 is
// waiting); a point is (values, count). A learner that holds no value for an
// action answers a record whose mean is NaN.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

namespace vostrel {

/** A value estimate: running mean, the number of values behind it, and their spread. */
struct qvar_t
{
    double mean = 0;
    double count = 0;
    double spread = 0;

    /** Absorbs one value as the (count + 1)-th: the caller sets count first (a count held
     * fixed makes the mean a moving average); count moves on by one. */
    qvar_t& operator+=(double value);
};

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

/** Action key -> action number, as the strategy document numbers actions. */
using action_numbers_t = std::map<uint64_t, uint64_t>;

/** Per action, a tree over the point whose leaves hold value records; starts as one
 * record per action and splits a leaf once its values spread widely. */
class RefinementTree
{
public:
    RefinementTree();
    RefinementTree(const RefinementTree& other);
    RefinementTree& operator=(const RefinementTree& other);
    ~RefinementTree();

    /** Adds the target value for the action at the point. */
    void update(uint64_t action, const double* point, size_t pointCount, double target, double mean,
                const propts_t& options);
    /** The best (smallest when minimising) mean over the listed actions at the point (a null
     * list: every known action); NaN when none is known. */
    double getBestQ(const double* point, bool minimise, const uint64_t* actions, size_t actionCount) const;
    qvar_t lookup(uint64_t action, const double* point, size_t pointCount) const;
    /** JSON text of the tree. */
    void print(std::ostream& out, int indentation, action_numbers_t& numbers) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

/** A model learner over the point: learns rewards and successor statistics per action and
 * values an action by a one-step backup through the next state's learner. */
class MLearning
{
public:
    MLearning();
    MLearning(const MLearning& other);
    MLearning& operator=(const MLearning& other);
    virtual ~MLearning();

    virtual void addSample(size_t pointCount, const double* point, const double* nextPoint,
                           const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex,
                           double value, std::vector<MLearning>& learners, bool minimise, double mean,
                           const propts_t& options);
    virtual qvar_t lookup(uint64_t action, const double* point, size_t pointCount) const;
    virtual void print(std::ostream& out, int indentation, action_numbers_t& numbers,
                       const std::vector<MLearning>& learners) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

/** The model learner without a point. */
class SimpleMLearning
{
public:
    SimpleMLearning();
    SimpleMLearning(const SimpleMLearning& other);
    SimpleMLearning& operator=(const SimpleMLearning& other);
    virtual ~SimpleMLearning();

    virtual void addSample(size_t pointCount, const double* point, const double* nextPoint,
                           const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex,
                           double value, std::vector<SimpleMLearning>& learners, bool minimise, double mean,
                           const propts_t& options);
    virtual qvar_t lookup(uint64_t action, const double* point, size_t pointCount) const;
    virtual void print(std::ostream& out, int indentation, action_numbers_t& numbers,
                       const std::vector<SimpleMLearning>& learners) const;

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
