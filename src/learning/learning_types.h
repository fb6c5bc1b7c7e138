#pragma once
// The small records strategy learning passes between its parts: the key of a
// discrete state, the candidate actions of a state with their values, the
// samples a run filter keeps, and the learning options the learners read.
//
// An action is named by its representative edge (the first edge of its
// process with the same action name; an edge without action name stands for
// itself); null is the wait action. Regressors and learners key actions by
// the place of that edge in the model as an unsigned 64-bit number (0 for
// waiting), so that keys, and every order and choice that follows them, are
// the same in every process that loads the model.

#include "learning/qlib/qlib.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Edge;

/** The action key of a representative edge: 0 for the wait action; for an edge of a process
 * (its place set by the process analysis) (process index + 1) x 2^32 + (place in the process's
 * edges + 1), which orders keys as the model lists its edges; an edge without a place (one
 * made outside a System) is keyed by its address with the top bit set, apart from every
 * model key. */
uint64_t edgeKey(const Edge* edge) noexcept;

/** The representative edge of the action the edge belongs to: the first edge of its process
 * with the same action name, or the edge itself when it has none; null stays null. */
const Edge* actionRepresentative(const Edge* edge) noexcept;

/** The values of a strategy's state variables in one state. The array is shared: a key put
 * into a table keeps the array it was given, so its owner must not change it afterwards. */
struct StateKey
{
    std::shared_ptr<double[]> values;
    uint64_t length = 0;

    /** Equal lengths and every element equal as a double (NaN never matches). */
    friend bool operator==(const StateKey& a, const StateKey& b) noexcept;
    /** 0 for an empty key, else XXH3-64 with seed 9001 over the length x 8 bytes. */
    uint64_t hash() const noexcept;
    /** A key with a new array holding a copy of the values. */
    StateKey clone() const;
};

struct StateKeyHash
{
    size_t operator()(const StateKey& key) const noexcept { return static_cast<size_t>(key.hash()); }
};

/** One action the controller could take in a state. */
struct ActionCandidate;
/** The action key of a candidate: that of its edge's representative, so that every edge of
 * one action finds what was learned for the action. */
uint64_t candidateKey(const ActionCandidate& candidate) noexcept;

struct ActionCandidate
{
    double delay = 0;            ///< lower end of the action's delay window
    const Edge* edge = nullptr;  ///< the edge to take; null for the wait action
    double value = 0;            ///< 1.0 when listed; then the strategy's value for it
    uint64_t samples = 0;        ///< how many samples back `value` (larger wins among equal values)
    double spread = 0;           ///< spread of `value` when the learner reports one
    int32_t channel = 0;         ///< channel id the edge synchronises on (0 for none and waiting)
};

/** The candidates of a state in order of discovery, with the largest upper delay of the
 * listed edges (0 when none was listed). */
struct ActionCandidates
{
    std::vector<ActionCandidate> list;
    double maxUpper = 0;
    /** Waiting is listed and a wait would last to the end of the run: nothing can happen on the
     * way and the goal cannot begin to hold (see AbstractLearningStrategy::settleWaitThatEndsRun). */
    bool waitEndsRun = false;
};

/** One sample a run filter keeps: the point features of a step, the action taken there and
 * the value of the run from that step. */
struct FilterSample
{
    std::shared_ptr<const double[]> features;  ///< shared with the trainer's step records
    uint64_t count = 0;                        ///< number of features
    const Edge* action = nullptr;              ///< representative edge; null for waiting
    double value = 0;
};

/** Collects the samples of one discrete state over a batch and selects the best ones. */
class FilterBase
{
public:
    virtual ~FilterBase() = default;
    /** Selects the kept samples at the end of a batch. */
    virtual void finish(uint64_t keep, bool minimise) = 0;
    /** Offers one sample. */
    virtual void add(std::shared_ptr<const double[]> features, uint64_t count, const Edge* action,
                     uint64_t capacity, bool minimise, double value) = 0;
    /** The kept samples (after finish: the selected ones). */
    virtual const std::vector<FilterSample>& samples() const = 0;
};

/** The learning options the learners read (the tail of the learning block of the options,
 * from --qlearning-alpha on, in that order): the learning library's own option record, so
 * that the options reach the learners as they are. */
using LearningOptions = vostrel::propts_t;
