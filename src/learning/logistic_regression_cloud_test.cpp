// LogisticRegressionCloud: labels by first occurrence, values between 1 and 100, preset
// values of unknown actions, models shared by copies, and a silent library.

#include "learning/logistic_regression_cloud.h"

#include <gtest/gtest.h>
#include <linear.h>

#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "learning/filter_test_util.h"
#include "model/network/edge.h"

namespace
{
using learning_testing::FixedFilter;
using learning_testing::sample;

constexpr double logisticInf = std::numeric_limits<double>::infinity();

ActionCandidate logisticCandidate(const Edge* edge, double preset)
{
    ActionCandidate c;
    c.edge = edge;
    c.value = preset;
    return c;
}

class LogisticRegressionCloudTest : public ::testing::Test
{
protected:
    /** `left` taken at x = -3 .. -1, `right` at x = 1 .. 3 (ten samples each, interleaved,
     * `left` first), with the point's other feature copied from `other`. */
    FixedFilter separated(const Edge* left, const Edge* right, double other = 0)
    {
        std::vector<FilterSample> samples;
        for (int i = 0; i < 10; ++i) {
            const double x = 1 + 0.2 * i;
            samples.push_back(sample(left, {-x, other}));
            samples.push_back(sample(right, {x, other}));
        }
        return FixedFilter(std::move(samples));
    }

    Edge a, b, c;
};

TEST_F(LogisticRegressionCloudTest, LabelsFollowTheFirstOccurrenceOfEachAction)
{
    LogisticRegressionCloud cloud;
    FixedFilter filter({sample(&b, {-2}), sample(&a, {2}), sample(&b, {-1}), sample(&a, {1})});
    cloud.update(filter);
    EXPECT_EQ(cloud.actions, (std::vector<uint64_t>{edgeKey(&b), edgeKey(&a)}));
    ASSERT_NE(cloud.model, nullptr);
    ASSERT_NE(cloud.model->trained, nullptr);
    EXPECT_EQ(get_nr_class(cloud.model->trained), 2);
    EXPECT_EQ(cloud.model->trained->label[0], 1) << "b: label 1";
    EXPECT_EQ(cloud.model->trained->label[1], 2) << "a: label 2";
    EXPECT_EQ(get_nr_feature(cloud.model->trained), 1);
    EXPECT_EQ(cloud.model->trained->bias, 1);

    // b was taken on the left, a on the right: the values say so.
    std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
    const double right[] = {2};
    cloud.lookup(list, 1, right);
    EXPECT_GT(list[0].value, list[1].value);
}

TEST_F(LogisticRegressionCloudTest, AFarClassIsRaisedToOneAndTheNearOneIsNearAHundred)
{
    LogisticRegressionCloud cloud;
    FixedFilter filter = separated(&a, &b);
    cloud.update(filter);
    // Deep on b's side: the two probabilities sum to 1 and a's is far below 1/100, so a's
    // value is raised to exactly 1 and b's is 100 (1 - p(a)), within a hair of 100.
    std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
    const double point[] = {10, 0};
    auto [smallest, largest] = cloud.lookup(list, 2, point);
    EXPECT_EQ(list[0].value, 1);
    EXPECT_GT(list[1].value, 99.9);
    EXPECT_LE(list[1].value, 100);
    EXPECT_EQ(smallest, 1);
    EXPECT_EQ(largest, list[1].value);
}

TEST_F(LogisticRegressionCloudTest, ACandidateOfAnActionNotInTheBatchKeepsItsPresetValue)
{
    LogisticRegressionCloud cloud;
    FixedFilter filter = separated(&a, &b);
    cloud.update(filter);
    const double point[] = {10, 0};
    for (double preset : {-logisticInf, logisticInf, 1000.0, 0.5}) {
        SCOPED_TRACE(preset);
        std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&c, preset), logisticCandidate(&b, 0)};
        auto [smallest, largest] = cloud.lookup(list, 2, point);
        EXPECT_EQ(list[1].value, preset);
        EXPECT_EQ(list[0].value, 1);
        EXPECT_EQ(smallest, std::min(preset, 1.0));
        EXPECT_EQ(largest, std::max(preset, list[2].value));
    }
}

TEST_F(LogisticRegressionCloudTest, WithoutAModelLookupsAnswerZeroAndLeaveCandidates)
{
    LogisticRegressionCloud cloud;
    const double point[] = {10, 0};
    std::vector<ActionCandidate> list = {logisticCandidate(&a, 7), logisticCandidate(nullptr, -logisticInf)};
    EXPECT_FALSE(cloud.updated);
    EXPECT_EQ(cloud.lookup(list, 2, point), std::make_pair(0.0, 0.0)) << "never updated";
    EXPECT_EQ(list[0].value, 7);
    EXPECT_EQ(list[1].value, -logisticInf);

    FixedFilter filter = separated(&a, &b);
    cloud.update(filter);
    FixedFilter empty;
    cloud.update(empty);
    EXPECT_TRUE(cloud.updated);
    EXPECT_EQ(cloud.model, nullptr);
    EXPECT_EQ(cloud.lookup(list, 2, point), std::make_pair(0.0, 0.0)) << "updated without samples";
    EXPECT_EQ(list[0].value, 7);
    EXPECT_EQ(list[1].value, -logisticInf);
}

TEST_F(LogisticRegressionCloudTest, ACopyKeepsTheModelItWasMadeWith)
{
    LogisticRegressionCloud cloud;
    FixedFilter first = separated(&a, &b);  // b on the right
    cloud.update(first);
    LogisticRegressionCloud copy(cloud);
    LogisticRegressionCloud assigned;
    assigned = cloud;
    EXPECT_EQ(copy.model, cloud.model) << "copies share the trained model";

    FixedFilter second = separated(&b, &a);  // now a on the right, and labelled first
    cloud.update(second);
    EXPECT_NE(copy.model, cloud.model);
    const double point[] = {10, 0};
    for (const LogisticRegressionCloud* old : {&copy, &assigned}) {
        std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
        old->lookup(list, 2, point);
        EXPECT_EQ(list[0].value, 1);
        EXPECT_GT(list[1].value, 99.9);
    }
    std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
    cloud.lookup(list, 2, point);
    EXPECT_GT(list[0].value, 99.9);
    EXPECT_EQ(list[1].value, 1);
}

TEST_F(LogisticRegressionCloudTest, OneActionGivesAOneClassModel)
{
    LogisticRegressionCloud cloud;
    FixedFilter filter({sample(nullptr, {1}), sample(nullptr, {2})});
    cloud.update(filter);
    EXPECT_EQ(cloud.actions, std::vector<uint64_t>{0});
    ASSERT_NE(cloud.model, nullptr);
    EXPECT_EQ(get_nr_class(cloud.model->trained), 1);
    std::vector<ActionCandidate> list = {logisticCandidate(nullptr, 0)};
    const double point[] = {5};
    cloud.lookup(list, 1, point);
    EXPECT_GE(list[0].value, 1);
    EXPECT_LE(list[0].value, 100);
}

TEST_F(LogisticRegressionCloudTest, TrainingWritesNothingToStandardOutput)
{
    LogisticRegressionCloud cloud;
    FixedFilter filter = separated(&a, &b);
    testing::internal::CaptureStdout();
    cloud.update(filter);
    const double point[] = {0.5, 0};
    std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
    cloud.lookup(list, 2, point);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The samples of a state may differ in length (the widest decides here, and the last one is
// the shortest): the problem spans the widest sample with the bias after it, rather than the
// last sample's length, which would let the library index past its weights.
TEST_F(LogisticRegressionCloudTest, TheProblemSpansTheWidestSample)
{
    LogisticRegressionCloud cloud;
    std::vector<FilterSample> samples;
    for (int i = 0; i < 10; ++i) {
        const double y = 1 + 0.2 * i;
        samples.push_back(sample(&a, {0, -y}));
        samples.push_back(sample(&b, {0, y}));
    }
    samples.push_back(sample(&a, {0}));
    FixedFilter filter(std::move(samples));
    cloud.update(filter);
    ASSERT_NE(cloud.model, nullptr);
    EXPECT_EQ(get_nr_feature(cloud.model->trained), 2);
    std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
    const double high[] = {0, 10};
    cloud.lookup(list, 2, high);
    EXPECT_EQ(list[0].value, 1);
    EXPECT_GT(list[1].value, 99);
}

// A point with more values than the model has features: the extra values are not read as the
// bias feature, so the answer is that of the point cut to the model's features.
TEST_F(LogisticRegressionCloudTest, ExtraPointValuesDoNotStandInForTheBias)
{
    LogisticRegressionCloud cloud;
    // Both classes on the positive side, so that the bias carries weight.
    std::vector<FilterSample> samples;
    for (int i = 0; i < 10; ++i) {
        samples.push_back(sample(&a, {1 + 0.1 * i}));
        samples.push_back(sample(&b, {3 + 0.1 * i}));
    }
    FixedFilter filter(std::move(samples));
    cloud.update(filter);
    ASSERT_NE(get_decfun_bias(cloud.model->trained, 0), 0) << "the case needs a bias weight";
    std::vector<ActionCandidate> cut = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
    const double point[] = {2, 1000};
    cloud.lookup(cut, 1, point);
    std::vector<ActionCandidate> longer = {logisticCandidate(&a, 0), logisticCandidate(&b, 0)};
    cloud.lookup(longer, 2, point);
    EXPECT_EQ(longer[0].value, cut[0].value);
    EXPECT_EQ(longer[1].value, cut[1].value);
    EXPECT_GT(cut[0].value, 1) << "the point lies between the classes";
    EXPECT_GT(cut[1].value, 1);
}
// Overlapping classes, where the solver stops before the optimum and its result depends on the
// order it visits the instances in: three actions, each favouring one of four noisy features.
FixedFilter overlapping(const Edge* const (&actions)[3])
{
    std::mt19937 generator(5);
    std::normal_distribution<double> noise;
    std::vector<FilterSample> samples;
    for (int i = 0; i < 300; ++i) {
        const int k = i % 3;
        auto values = std::make_shared<double[]>(4);
        for (int j = 0; j < 4; ++j) values[j] = noise(generator) + (j == k ? 1.0 : 0.0);
        samples.push_back(FilterSample{values, 4, actions[k], 0.0});
    }
    return FixedFilter(std::move(samples));
}

// The solver shuffles with the C library's rand(): a fit must not depend on what was drawn from
// it before (the process seeds it from the clock), nor draw from it itself.
TEST_F(LogisticRegressionCloudTest, AFitDependsOnItsSamplesAloneAndLeavesRandAlone)
{
    const Edge* const actions[3] = {&a, &b, &c};
    FixedFilter filter = overlapping(actions);
    const double point[] = {0.3, 0.1, -0.2, 0.5};
    auto valuesAfterFit = [&] {
        LogisticRegressionCloud cloud;
        cloud.update(filter);
        std::vector<ActionCandidate> list = {logisticCandidate(&a, 0), logisticCandidate(&b, 0), logisticCandidate(&c, 0)};
        cloud.lookup(list, 4, point);
        return std::vector<double>{list[0].value, list[1].value, list[2].value};
    };
    std::srand(7);
    const int first = std::rand();
    const int second = std::rand();
    std::srand(7);
    EXPECT_EQ(std::rand(), first);
    const std::vector<double> once = valuesAfterFit();
    EXPECT_EQ(std::rand(), second) << "training drew from rand()";
    for (int draws : {1, 5, 12}) {
        for (int i = 0; i < draws; ++i) std::rand();
        EXPECT_EQ(valuesAfterFit(), once) << "after " << draws << " more draws";
    }
}
}  // namespace
