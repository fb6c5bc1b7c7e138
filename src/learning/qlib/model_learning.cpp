// The model learners: per action the running record of the rewards and the
// frequencies of the successor learners, with the successors' best values as
// last seen; an action's value is backed up after each of its samples.

#include "learning/qlib/qlib.h"

#include "base/double_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace vostrel {

namespace {

using base::not_a_number;

struct Successor
{
    uint64_t seen = 0;  ///< how often the action led to this learner
    double value = 0;   ///< its best value when last seen (0 when it knew nothing)
    bool returned = false;  ///< when last seen, the sample came back to it at one moment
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

    /** The `skipped` actions are left out: see successorValue. */
    double bestValue(const uint64_t* list, size_t count, bool minimise, action_span_t skipped) const
    {
        double best = not_a_number;
        auto consider = [&](uint64_t action, double v) {
            if (leftOutOnReturn(skipped, action))
                return;
            if (std::isfinite(v) && (std::isnan(best) || (minimise ? v < best : v > best)))
                best = v;
        };
        if (!list) {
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
     * successor may be this learner). A successor the sample `returned` to (a cycle at one
     * moment: see successorValue) is not discounted: going round took no step towards anything,
     * so the action is worth its reward and what the state's other actions give. Discounted,
     * every round would look cheaper to a minimiser than the choice it only puts off. */
    void add(uint64_t action, size_t nextIndex, double future, double value, const propts_t& options, bool returned)
    {
        ActionModel& model = actions[action];
        model.reward.count = static_cast<double>(model.samples);
        model.samples += 1;
        model.reward += value;
        Successor& next = model.successors[nextIndex];
        next.seen += 1;
        next.value = nextIndex != 0 && std::isfinite(future) ? future : 0;
        next.returned = returned;
        double backup = 0;
        double discount = options.discount;
        if (discount != 0 && std::isfinite(discount)) {
            for (const auto& [index, successor] : model.successors)
                backup += static_cast<double>(successor.seen) / static_cast<double>(model.samples) * successor.value *
                          (successor.returned ? 1.0 : discount);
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

/** The successor's best value and whether the sample returned to it. */
struct Future
{
    double value;
    bool returned;
};

/** The successor's best value over the listed actions, NaN for the end of a run (index 0) or
 * an index outside the list.
 *
 * A sample that closes a cycle of the run's own moves at one moment (the successor is a state
 * the run took moves from at that moment: `returnActions`, those moves; an edge back to this
 * very learner is one whatever the caller says) leads back to where the cycle began. A run that
 * went round it gained nothing it can use there, so the successor is worth the best of its other
 * actions, whatever its clock values now (a loop that resets a clock comes back at another
 * point). Valued through its own value instead, a minimising learner would make the cycle worth
 * its discount times itself, shrinking to 0 (from a first sample whose successor knew nothing,
 * at once), and every action that leads into the cycle would inherit that 0. A move to another
 * learner (a loop that changes a variable) is progress and is valued through every action of
 * the successor. */
template <class Learner>
Future successorValue(const Learner& self, const std::vector<Learner>& learners, size_t nextIndex,
                      const uint64_t* actions, size_t actionCount, uint64_t action, action_span_t returnActions,
                      bool minimise)
{
    if (nextIndex == 0 || nextIndex >= learners.size())
        return {not_a_number, false};
    const Learner& next = learners[nextIndex];
    action_span_t skipped = returnActions;
    bool returned = returnActions.count != 0;
    if (action != 0 && &next == &self && !returnActions.holds(action)) {
        // An edge back to this learner that the caller did not name: the edge and the named ones.
        thread_local std::vector<uint64_t> both;
        both.assign(returnActions.keys, returnActions.keys + returnActions.count);
        both.push_back(action);
        skipped = action_span_t{both.data(), both.size()};
        returned = true;
    }
    // Where every open action of the successor is left out (the run took each of them there
    // at this moment), it has no other choice: the run goes on among all of them, and so is
    // the successor valued (undiscounted all the same). Left out, the successor would be worth
    // nothing, which a minimiser takes for the best there is.
    if (actions != nullptr && std::all_of(actions, actions + actionCount,
                                          [&](uint64_t a) { return leftOutOnReturn(skipped, a); }))
        skipped = {};
    return {next.bestValue(actions, actionCount, minimise, skipped), returned};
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

void MLearning::addSample(size_t /*pointCount*/, const double* /*point*/, const double* /*nextPoint*/,
                          const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex, double value,
                          std::vector<MLearning>& learners, bool minimise, double /*mean*/, const propts_t& options,
                          action_span_t returnActions)
{
    const Future future =
        successorValue(*this, learners, nextIndex, actions, actionCount, action, returnActions, minimise);
    impl->add(action, nextIndex, future.value, value, options, future.returned);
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

double MLearning::bestValue(const uint64_t* actions, size_t actionCount, bool minimise, action_span_t skipped) const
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

void SimpleMLearning::addSample(size_t /*pointCount*/, const double* /*point*/, const double* /*nextPoint*/,
                                const uint64_t* actions, size_t actionCount, uint64_t action, size_t nextIndex,
                                double value, std::vector<SimpleMLearning>& learners, bool minimise,
                                double /*mean*/, const propts_t& options, action_span_t returnActions)
{
    const Future future =
        successorValue(*this, learners, nextIndex, actions, actionCount, action, returnActions, minimise);
    impl->add(action, nextIndex, future.value, value, options, future.returned);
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
                                  action_span_t skipped) const
{
    return impl->bestValue(actions, actionCount, minimise, skipped);
}

}  // namespace vostrel
