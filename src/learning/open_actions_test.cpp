// A state is worth the best of the actions open in it, as the run that comes there sees them,
// for every learner that values a step through the state after it: the SMC trainer gives each
// step the list of what was open (openActionKeys), for every learning method, and every learner
// reads the next state's value over that list and over no action that was closed on arrival.
// The same recorded runs are given to each learner of methods 4 and 5, with and without points.

#include "learning/trainers.h"

#include "learning/learned_strategy_test_util.h"
#include "learning/learning_strategy.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/state/concrete_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace learning_testing;

// Start (urgent, i = 0): the controller goes to R (x = 0, i = 1) or to N. R (x <= 8): Goal at
// once (x <= 0), Fail late (x >= 6), and the environment's edge to Goal from x >= 2. A run that
// comes to R finds the late edge closed (x = 0).
const char* const arrival_model =
    "clock x;\nint i;\n"
    "process P() {\n state Start, N, R { x <= 8 }, Goal, Fail;\n urgent Start, N;\n init Start;\n"
    " trans Start -> N { assign x = 0, i = 2; }, Start -> R { assign x = 0, i = 1; },"
    " N -u-> Goal {}, N -u-> Fail {},"
    " R -> Goal { guard x <= 0; }, R -> Fail { guard x >= 6; }, R -u-> Goal { guard x >= 2; };\n}\n"
    "system P;\n";

class OpenActionsTest : public ModelFixture
{
protected:
    void SetUp() override
    {
        load(arrival_model);
        toR = edge("P", "Start", "R");
        atOnce = edge("P", "R", "Goal");
        late = edge("P", "R", "Fail");
        for (Location* l : system->getProcess("P")->locations)
            if (l->name == "R")
                r = l;
        ASSERT_NE(r, nullptr);
    }

    /** P in Start (i = 0) or in R (i = 1), with x (and `#time`) at x. */
    std::unique_ptr<ConcreteState> stateAt(bool inR, double x) const
    {
        auto s = ConcreteState::makeInitial(*system);
        if (inR) {
            s->setLocation(0, r);
            s->intValues[sim_testing::intSlotOf(*system, "i")] = 1;
        }
        // Time passes with x: each state is a moment of its own.
        s->clockValues()[sim_testing::clockOf(*system, "x")] = x;
        s->clockValues()[static_cast<size_t>(system->timeClock)] = x;
        return s;
    }

    /** The run strategy decides to take the edge, which is announced in the state. */
    void move(Trainer& trainer, AbstractLearningStrategy& runner, Edge* e, bool inR, double x) const
    {
        runner.lastChoice = ActionCandidate{};
        runner.lastChoice.edge = e;
        runner.noChoice = false;
        Edge* edges[2] = {e, nullptr};
        trainer.onTransition(edges, *stateAt(inR, x));
    }

    /** The run strategy decides to wait in the state, and time starts to pass. */
    void wait(Trainer& trainer, AbstractLearningStrategy& runner, bool inR, double x) const
    {
        runner.lastChoice = ActionCandidate{};
        runner.noChoice = true;
        trainer.beforeDelay(*stateAt(inR, x), std::vector<double>(system->clocks.size(), 1.0), 1.0);
    }

    Edge* toR = nullptr;
    Edge* atOnce = nullptr;
    Edge* late = nullptr;
    Location* r = nullptr;
};

}  // namespace

TEST_F(OpenActionsTest, EveryLearnerValuesAStateByTheActionsOpenOnArrival)
{
    // minPr-like runs (run value 1 when Goal was reached, no cost), discount 0.99:
    //   run A: R at x = 0 waits; at x = 6 it goes late to Fail: value 0;
    //   run C: R at x = 0 waits; the environment goes to Goal: value 1;
    //   run D: Start goes to R; R at x = 0 goes to Goal at once: value 1.
    // R's actions: late 0 (run A); waiting: run A's sample is 0 + 0.99 x (the best at x = 6 of
    // what is open there, late and waiting: late, 0) = 0, run C's is 1, so 1/2 (the tables: a
    // moving average of the two, count 1; the model: reward mean 1/2, its successor R worth 0);
    // at once 1. Start -> R, sampled once, in run D: 0.99 x the best of R over what is open at
    // x = 0 (at once and waiting; late is closed) = 0.99 x min(1, 1/2) = 0.495. Valued by every
    // action R ever sampled, late included, it would be 0.99 x 0 = 0: the learner would take
    // Start -> R for a sure way to keep away from Goal.
    const uint64_t waitKey = 0, onceKey = edgeKey(atOnce), lateKey = edgeKey(late), rKey = edgeKey(toR);
    const struct
    {
        int method;
        bool points;
    } learners[] = {{4, false}, {4, true}, {5, false}, {5, true}};
    for (const auto& l : learners) {
        SCOPED_TRACE(std::to_string(l.method) + (l.points ? " with points" : " without points"));
        TrainerOptions options;
        options.learningMethod = l.method;
        SMCTrainer trainer(options, true);
        auto strategy = make(l.method, true, {"i"}, l.points ? std::vector<std::string>{"x"} : std::vector<std::string>{});
        ASSERT_TRUE(strategy);
        trainer.setStrategy(strategy);
        trainer.setRunStrategy(strategy);

        wait(trainer, *strategy, true, 0);  // run A
        move(trainer, *strategy, late, true, 6);
        // What the trainer recorded as open: at x = 0 waiting and Goal at once, at x = 6
        // waiting and late.
        ASSERT_EQ(trainer.recordedSteps().size(), 2u);
        std::vector<uint64_t> atZero = {waitKey, onceKey}, atSix = {waitKey, lateKey};
        std::sort(atZero.begin(), atZero.end());
        std::sort(atSix.begin(), atSix.end());
        EXPECT_EQ(trainer.recordedSteps()[0].candidates, atZero);
        EXPECT_EQ(trainer.recordedSteps()[1].candidates, atSix);
        trainer.acceptRun(*stateAt(true, 6), 0, 0, 0);
        wait(trainer, *strategy, true, 0);  // run C
        trainer.acceptRun(*stateAt(true, 3), 0, 0, 1);
        move(trainer, *strategy, toR, false, 0);  // run D (R is a new state: i changed)
        move(trainer, *strategy, atOnce, true, 0);
        trainer.acceptRun(*stateAt(true, 0), 0, 0, 1);

        // The value of the action in the state, from the learner of the state (i).
        auto valueIn = [&](bool inR, double x, uint64_t action) {
            const StateKey key = keyOf({inR ? 1.0 : 0.0});
            const double point[] = {x};
            double value = std::nan("");
            // Look the action up through the strategy's own regressor of the state.
            if (l.method == 4 && !l.points) {
                auto& table = dynamic_cast<LearningStrategy<vostrel::QLearning<vostrel::SimpleRegressor>>&>(*strategy);
                const auto* entry = table.regressor(key).find(action);
                value = entry != nullptr ? entry->value.mean : std::nan("");
            } else if (l.method == 4) {
                auto& tree = dynamic_cast<LearningStrategy<vostrel::QLearning<vostrel::RefinementTree>>&>(*strategy);
                value = tree.regressor(key).lookup(action, point, 1).mean;
            } else if (!l.points) {
                auto& model = dynamic_cast<LearningStrategy<vostrel::SimpleMLearning>&>(*strategy);
                value = model.regressor(key).lookup(action, nullptr, 0).mean;
            } else {
                auto& model = dynamic_cast<LearningStrategy<vostrel::MLearning>&>(*strategy);
                value = model.regressor(key).lookup(action, point, 1).mean;
            }
            return value;
        };
        EXPECT_DOUBLE_EQ(valueIn(true, 6, lateKey), 0);
        EXPECT_DOUBLE_EQ(valueIn(true, 0, waitKey), 0.5);
        EXPECT_DOUBLE_EQ(valueIn(true, 0, onceKey), 1);
        EXPECT_DOUBLE_EQ(valueIn(false, 0, rKey), 0.99 * 0.5);
    }
}

TEST_F(OpenActionsTest, AStateWhoseOpenActionsWereAllTakenThereAtTheMomentIsWorthTheirBest)
{
    // Minimising, discount 0.99. R (i = 1) learns Goal at once 0.6, Fail late 0.7 and waiting
    // 0.8 (each the last step of a run). Then a step in Start (i = 0) comes to R at a moment where
    // the run had taken actions from R already (returnActions), and R's open actions are listed:
    //   - open at once and late, both taken there: R has no other choice, the run goes on among
    //     them, so the step is worth their best, 0.6, undiscounted (going round took no step).
    //     Counted as worth none of them, it was worth its reward alone, 0: the best a minimiser
    //     knows.
    //   - open at once and waiting, both taken there: the run does not take the move again at
    //     that moment, but it may wait again (a wait is never left out), so R is worth the wait,
    //     0.8, undiscounted.
    //   - open at once, late and waiting, the move at once and waiting taken: the best of late
    //     and waiting, 0.7.
    const uint64_t onceKey = edgeKey(atOnce), lateKey = edgeKey(late), rKey = edgeKey(toR);
    const StateKey start = keyOf({0.0}), inR = keyOf({1.0});
    struct Case
    {
        const char* name;
        std::vector<uint64_t> open, taken;  ///< ascending: waiting is 0
        double value;
    };
    std::vector<uint64_t> onceAndLate{onceKey, lateKey};
    std::sort(onceAndLate.begin(), onceAndLate.end());
    std::vector<uint64_t> all{0, onceKey, lateKey};
    std::sort(all.begin(), all.end());
    const Case cases[] = {
        {"every open edge taken", onceAndLate, onceAndLate, 0.6},
        {"the move and waiting taken", {0, onceKey}, {0, onceKey}, 0.8},
        {"the move and waiting taken, late open", all, {0, onceKey}, 0.7},
    };
    LearningOptions options;
    for (const Case& c : cases) {
        for (int method : {4, 5}) {
            SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(method));
            auto strategy = make(method, true, {"i"}, {});
            ASSERT_TRUE(strategy);
            strategy->addSample(inR, StateKey{}, nullptr, 0, nullptr, nullptr, 0, 0.6, 0, onceKey, onceKey, options);
            strategy->addSample(inR, StateKey{}, nullptr, 0, nullptr, nullptr, 0, 0.7, 0, lateKey, lateKey, options);
            strategy->addSample(inR, StateKey{}, nullptr, 0, nullptr, nullptr, 0, 0.8, 0, 0, 0, options);
            strategy->addSample(start, inR, nullptr, 0, nullptr, c.open.data(), c.open.size(), 0, 0, rKey, rKey,
                                options, vostrel::action_span_t{c.taken.data(), c.taken.size()});
            double value = std::nan("");
            if (method == 4) {
                const auto* entry =
                    dynamic_cast<LearningStrategy<vostrel::QLearning<vostrel::SimpleRegressor>>&>(*strategy)
                        .regressor(start)
                        .find(rKey);
                value = entry != nullptr ? entry->value.mean : value;
            } else {
                value = dynamic_cast<LearningStrategy<vostrel::SimpleMLearning>&>(*strategy)
                            .regressor(start)
                            .lookup(rKey, nullptr, 0)
                            .mean;
            }
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
}

TEST_F(OpenActionsTest, AWaitTheEnvironmentsMoveEndsAtOnceIsAStep)
{
    // Where time cannot pass, the controller may let the environment's forced move come: a
    // decision to wait that no delay follows. The environment's transition records it as a step
    // of its own (waiting, in the state it was decided in), in the SMC trainer and in a filter
    // trainer alike; an environment's transition without a pending wait records nothing.
    Edge* environment = nullptr;
    for (const auto& e : system->getProcess("P")->edges)
        if (!e->controllable && e->source == r)
            environment = e.get();
    ASSERT_NE(environment, nullptr);
    for (int method : {4, 0}) {
        SCOPED_TRACE(method);
        TrainerOptions options;
        options.learningMethod = method;
        const std::shared_ptr<Trainer> trainer = makeTrainer(options, true);
        auto strategy = make(method, true, {"i"}, {"x"});
        ASSERT_TRUE(strategy);
        trainer->setStrategy(strategy);
        trainer->setRunStrategy(strategy);
        Edge* edges[2] = {environment, nullptr};
        trainer->onTransition(edges, *stateAt(true, 3));  // no decision pending
        strategy->lastChoice = ActionCandidate{};
        strategy->noChoice = true;  // waiting
        trainer->onTransition(edges, *stateAt(true, 4));
        if (method == 4) {
            const auto& steps = dynamic_cast<SMCTrainer&>(*trainer).recordedSteps();
            ASSERT_EQ(steps.size(), 1u);
            EXPECT_EQ(steps[0].chosen, nullptr);
            ASSERT_EQ(steps[0].point.length, 1u);
            EXPECT_EQ(steps[0].point.values[0], 4);
        } else {
            const auto& steps = dynamic_cast<FilterTrainer<HeapFilter>&>(*trainer).recordedSteps();
            ASSERT_EQ(steps.size(), 1u);
            EXPECT_EQ(steps[0].action, nullptr);
            ASSERT_EQ(steps[0].point.length, 1u);
            EXPECT_EQ(steps[0].point.values[0], 4);
        }
    }
}
