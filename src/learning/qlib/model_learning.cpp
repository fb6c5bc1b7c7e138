// The model learners: per action the running record of the rewards and the
// frequencies of the successor learners, with the successors' best values as
// last seen; an action's value is backed up after each of its samples.

#include "learning/qlib/qlib.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace vostrel {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

struct Successor
{
    uint64_t seen = 0;  ///< how often the action led to this learner
    double value = 0;   ///< its best value when last seen (0 when it knew nothing)
};

struct ActionModel
{
    qvar_t reward;  ///< the sample values, count = samples before (plain mean)
    uint64_t samples = 0;
    std::map<size_t, Successor> successors;  ///< by learner index; 0 is the end of a run
    double value = not_a_number;                      ///< the backed-up value after the last sample
};

struct Model
{
    std::map<uint64_t, ActionModel> actions;

    /** `skipped` (when not null) is left out: see successorValue. */
    double bestValue(const uint64_t* list, size_t count, bool minimise, const uint64_t* skipped = nullptr) const
    {
        double best = not_a_number;
        auto consider = [&](uint64_t action, double v) {
            if (skipped && action == *skipped)
                return;
            if (std::isfinite(v) && (std::isnan(best) || (minimise ? v < best : v > best)))
                best = v;
        };
        if (!list || count == 0) {
            for (const auto& [key, model] : actions)
                consider(key, model.value);
        } else {
            for (size_t i = 0; i < count; ++i) {
                auto it = actions.find(list[i]);
                if (it != actions.end())
                    consider(it->first, it->second.value);
            }
        }
        return best;
    }

    /** `future` is the successor's best value, read before this learner changes (the
     * successor may be this learner). */
    void add(uint64_t action, size_t nextIndex, double future, double value, const propts_t& options)
    {
        ActionModel& model = actions[action];
        model.reward.count = static_cast<double>(model.samples);
        model.samples += 1;
        model.reward += value;
        Successor& next = model.successors[nextIndex];
        next.seen += 1;
        next.value = nextIndex != 0 && std::isfinite(future) ? future : 0;
        double backup = 0;
        double discount = options.discount;
        if (discount != 0 && std::isfinite(discount)) {
            for (const auto& [index, successor] : model.successors)
                backup += static_cast<double>(successor.seen) / static_cast<double>(model.samples) * successor.value;
            backup *= discount;
        }
        model.value = model.reward.mean + backup;
    }

    qvar_t lookup(uint64_t action) const
    {
        auto it = actions.find(action);
        if (it == actions.end())
            return qvar_t{not_a_number, 0, 0};
        return qvar_t{it->second.value, static_cast<double>(it->second.samples), it->second.reward.spread};
    }

    void print(std::ostream& out, int indentation, action_numbers_t& numbers) const
    {
        std::string tabs(static_cast<size_t>(std::max(indentation, 0)), '\t');
        out << tabs << "{";
        bool first = true;
        for (const auto& [number, model] : byActionNumber(actions, numbers)) {
            out << (first ? "\n" : ",\n") << tabs << "\t\"" << number << "\":{\"mean\":";
            first = false;
            printNumber(out, model->value);
            out << ",\"count\":" << model->samples << ",\"spread\":";
            printNumber(out, model->reward.spread);
            out << ",\"reward\":";
            printNumber(out, model->reward.mean);
            out << "}";
        }
        out << "\n" << tabs << "}";
    }
};

/** The largest difference of two point values that still counts as the same point: time that
 * adds up to next to nothing, as a run under the strategy counts one moment. */
constexpr double same_point_span = 1e-6;

bool samePoint(size_t pointCount, const double* point, const double* nextPoint)
{
    if (pointCount == 0)
        return true;  // a learner without a point cannot tell points apart
    if (point == nullptr || nextPoint == nullptr)
        return false;
    for (size_t i = 0; i < pointCount; ++i)
        if (point[i] != nextPoint[i] && !(std::fabs(point[i] - nextPoint[i]) <= same_point_span))
            return false;
    return true;
}

/** The successor's best value over the listed actions, NaN for the end of a run (index 0) or
 * an index outside the list.
 *
 * An edge (not waiting) that led back to this very learner at the same point changed nothing
 * that the learner reads: a self-loop at one moment. A run under the strategy that took it
 * leaves it out of its next choice there (it is no progress), so the successor is worth the
 * best of its other actions. Valued through its own value instead, a minimising learner would
 * make the loop worth its discount times itself, shrinking to 0 (from a first sample whose
 * successor knew nothing, at once), and every action that leads into this learner (a wait
 * that ends at a later decision here) would inherit that 0: waiting would look better than it
 * is. */
template <class Learner>
double successorValue(const Learner& self, const std::vector<Learner>& learners, size_t nextIndex,
                      const uint64_t* actions, size_t actionCount, uint64_t action, size_t pointCount,
                      const double* point, const double* nextPoint, bool minimise)
{
    if (nextIndex == 0 || nextIndex >= learners.size())
        return not_a_number;
    const Learner& next = learners[nextIndex];
    const bool noProgress = action != 0 && &next == &self && samePoint(pointCount, point, nextPoint);
    return next.bestValue(actions, actionCount, minimise, noProgress ? &action : nullptr);
}

}  // namespace

struct MLearning::Impl : Model
{
};
struct SimpleMLearning::Impl : Model
{
};

MLearning::MLearning() : impl(std::make_unique<Impl>()) {}
MLearning::MLearning(const MLearning& other) :
    impl(other.impl ? std::make_unique<Impl>(*other.impl) : std::make_unique<Impl>())
{
}
MLearning& MLearning::operator=(const MLearning& other)
{
    if (this != &other)
        impl = other.impl ? std::make_unique<Impl>(*other.impl) : std::make_unique<Impl>();
    return *this;
}
MLearning::MLearning(MLearning&& other) noexcept = default;
MLearning& MLearning::operator=(MLearning&& other) noexcept = default;
MLearning::~MLearning() = default;

void MLearning::addSample(size_t pointCount, const double* point, const double* nextPoint,
                          const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex, double value,
                          std::vector<MLearning>& learners, bool minimise, double /*mean*/, const propts_t& options)
{
    double future = successorValue(*this, learners, nextIndex, actions, actionCount, action, pointCount, point,
                                   nextPoint, minimise);
    impl->add(action, nextIndex, future, value, options);
}

qvar_t MLearning::lookup(uint64_t action, const double* /*point*/, size_t /*pointCount*/) const
{
    return impl->lookup(action);
}

void MLearning::print(std::ostream& out, int indentation, action_numbers_t& numbers,
                      const std::vector<MLearning>& /*learners*/) const
{
    impl->print(out, indentation, numbers);
}

double MLearning::bestValue(const uint64_t* actions, size_t actionCount, bool minimise, const uint64_t* skipped) const
{
    return impl->bestValue(actions, actionCount, minimise, skipped);
}

SimpleMLearning::SimpleMLearning() : impl(std::make_unique<Impl>()) {}
SimpleMLearning::SimpleMLearning(const SimpleMLearning& other) :
    impl(other.impl ? std::make_unique<Impl>(*other.impl) : std::make_unique<Impl>())
{
}
SimpleMLearning& SimpleMLearning::operator=(const SimpleMLearning& other)
{
    if (this != &other)
        impl = other.impl ? std::make_unique<Impl>(*other.impl) : std::make_unique<Impl>();
    return *this;
}
SimpleMLearning::SimpleMLearning(SimpleMLearning&& other) noexcept = default;
SimpleMLearning& SimpleMLearning::operator=(SimpleMLearning&& other) noexcept = default;
SimpleMLearning::~SimpleMLearning() = default;

void SimpleMLearning::addSample(size_t pointCount, const double* point, const double* nextPoint,
                                const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex,
                                double value, std::vector<SimpleMLearning>& learners, bool minimise,
                                double /*mean*/, const propts_t& options)
{
    double future = successorValue(*this, learners, nextIndex, actions, actionCount, action, pointCount, point,
                                   nextPoint, minimise);
    impl->add(action, nextIndex, future, value, options);
}

qvar_t SimpleMLearning::lookup(uint64_t action, const double* /*point*/, size_t /*pointCount*/) const
{
    return impl->lookup(action);
}

void SimpleMLearning::print(std::ostream& out, int indentation, action_numbers_t& numbers,
                            const std::vector<SimpleMLearning>& /*learners*/) const
{
    impl->print(out, indentation, numbers);
}

double SimpleMLearning::bestValue(const uint64_t* actions, size_t actionCount, bool minimise,
                                  const uint64_t* skipped) const
{
    return impl->bestValue(actions, actionCount, minimise, skipped);
}

}  // namespace vostrel
