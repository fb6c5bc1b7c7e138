// CovarianceCloud and CovarianceRecord: fits, distances and weights worked out by hand,
// the inverse judged by multiplying it back with a covariance computed here.

#include "learning/covariance_cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "learning/filter_test_util.h"
#include "model/network/edge.h"

namespace
{
using learning_testing::FixedFilter;
using learning_testing::sample;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNoWeight = 1e-100;

CovarianceRecord fitted(std::vector<FilterSample> samples)
{
    CovarianceRecord record(samples.front().count);
    record.fit(samples.data(), samples.size());
    return record;
}

ActionCandidate candidate(const Edge* edge, double preset)
{
    ActionCandidate c;
    c.edge = edge;
    c.value = preset;
    return c;
}

class CovarianceCloudTest : public ::testing::Test
{
protected:
    Edge a, b, c;
};

// ---------------------------------------------------------------------------
// Fitting one record

TEST(CovarianceRecord, OneSampleSetsTheMeanAndMeasuresEuclideanOverFeaturesOneOn)
{
    CovarianceRecord record = fitted({sample(nullptr, {7, 1, 2})});
    EXPECT_TRUE(record.valid);
    EXPECT_EQ(record.count, 1u);
    EXPECT_EQ(record.mean[0], 7);
    EXPECT_EQ(record.mean[1], 1);
    EXPECT_EQ(record.mean[2], 2);
    EXPECT_TRUE(record.inverse.empty());
    // Feature 0 takes no part: (4-1, 6-2) = (3, 4), length 5.
    const double point[] = {-100, 4, 6};
    EXPECT_DOUBLE_EQ(record.distance(point), 5);
    EXPECT_DOUBLE_EQ(record.weight(point), std::exp(-5.0));
}

TEST(CovarianceRecord, FourFeaturesNeedMoreThanThreeSamples)
{
    // Features 1..3 at the corners of a regular tetrahedron around 0: every coordinate squares
    // to 1 at each corner and every product of two coordinates sums to 0 over the corners,
    // so the covariance of all four is (4/3) I and its inverse (3/4) I.
    std::vector<FilterSample> corners = {sample(nullptr, {5, 1, 1, 1}), sample(nullptr, {5, 1, -1, -1}),
                                         sample(nullptr, {5, -1, 1, -1}), sample(nullptr, {5, -1, -1, 1})};
    CovarianceRecord three(4);
    three.fit(corners.data(), 3);
    EXPECT_TRUE(three.inverse.empty()) << "3 <= 3*2/2 samples";
    // Mean of the first three corners: (1/3, 1/3, -1/3); without an inverse the distance is
    // Euclidean: from (1/3, 1/3, -1/3) to (1/3, 1/3, 5/3) is 2.
    const double above[] = {0, 1.0 / 3, 1.0 / 3, 5.0 / 3};
    EXPECT_NEAR(three.distance(above), 2, 1e-12);

    CovarianceRecord four(4);
    four.fit(corners.data(), 4);
    ASSERT_EQ(four.inverse.size(), 9u);
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(four.inverse[i * 3 + j], i == j ? 0.75 : 0, 1e-12) << i << "," << j;
    // q = (3/4) * 2^2 = 3 at (2, 0, 0); weight 4 e^-sqrt(3).
    const double point[] = {0, 2, 0, 0};
    EXPECT_NEAR(four.distance(point), std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(four.weight(point), 4 * std::exp(-std::sqrt(3.0)), 1e-12);
}

TEST(CovarianceRecord, CorrelatedFeaturesGiveTheInverseWithOffDiagonalTerms)
{
    // Points (0,0), (2,0), (0,2): mean (2/3, 2/3); deviation sums S11 = S22 = 24/9, S12 = -12/9;
    // divided by n-1 = 2: C = [[4/3, -2/3], [-2/3, 4/3]], det 4/3, inverse [[1, 1/2], [1/2, 1]].
    CovarianceRecord record =
        fitted({sample(nullptr, {0, 0, 0}), sample(nullptr, {0, 2, 0}), sample(nullptr, {0, 0, 2})});
    ASSERT_EQ(record.inverse.size(), 4u);
    EXPECT_NEAR(record.inverse[0], 1, 1e-12);
    EXPECT_NEAR(record.inverse[1], 0.5, 1e-12);
    EXPECT_NEAR(record.inverse[2], 0.5, 1e-12);
    EXPECT_NEAR(record.inverse[3], 1, 1e-12);
    struct Case
    {
        double d1, d2, q;  // offset from the mean and the form's value there
    } cases[] = {{1, 0, 1}, {1, -1, 1}, {1, 1, 3}, {0, 2, 4}, {20, 0, kInf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d1 << "," << c.d2);
        const double point[] = {9, 2.0 / 3 + c.d1, 2.0 / 3 + c.d2};
        EXPECT_NEAR(record.distance(point), c.q > 100 ? 10 : std::sqrt(c.q), 1e-12);
    }
}

TEST(CovarianceRecord, InverseNeedingARowSwapMultipliesBackToTheIdentity)
{
    // Feature 1 varies little, feature 2 much and with it: the second row of C has the larger
    // entry in column 0, so the elimination swaps rows. C is computed here from its definition.
    std::vector<FilterSample> samples = {sample(nullptr, {0, 0, 0}), sample(nullptr, {0, 1, 10}),
                                         sample(nullptr, {0, 2, 30}), sample(nullptr, {0, 0.5, 4})};
    CovarianceRecord record = fitted(samples);
    ASSERT_EQ(record.inverse.size(), 4u);
    double m[2] = {0, 0};
    for (const auto& s : samples)
        for (int i = 0; i < 2; ++i) m[i] += s.features[i + 1] / 4;
    double cov[2][2] = {};
    for (const auto& s : samples)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) cov[i][j] += (s.features[i + 1] - m[i]) * (s.features[j + 1] - m[j]) / 3;
    ASSERT_GT(std::fabs(cov[1][0]), std::fabs(cov[0][0]));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double product = cov[i][0] * record.inverse[0 * 2 + j] + cov[i][1] * record.inverse[1 * 2 + j];
            EXPECT_NEAR(product, i == j ? 1 : 0, 1e-9) << i << "," << j;
        }
}

TEST(CovarianceRecord, TwoFeaturesUseTheVarianceOfFeatureOne)
{
    // Feature 1 at 1, 1, 3, 3: mean 2, variance (1+1+1+1)/3 = 4/3, inverse 3/4.
    // At feature 1 = 4: q = (3/4) * 4 = 3.
    CovarianceRecord record = fitted({sample(nullptr, {0, 1}), sample(nullptr, {0, 1}), sample(nullptr, {8, 3}),
                                      sample(nullptr, {8, 3})});
    EXPECT_EQ(record.mean[0], 4);
    EXPECT_EQ(record.mean[1], 2);
    ASSERT_EQ(record.inverse.size(), 1u);
    EXPECT_NEAR(record.inverse[0], 0.75, 1e-12);
    const double point[] = {0, 4};
    EXPECT_NEAR(record.distance(point), std::sqrt(3.0), 1e-12);
}

TEST(CovarianceRecord, IdenticalSamplesHaveNoInverseAndWeighTheirCountAtTheMean)
{
    std::vector<FilterSample> same(5, sample(nullptr, {1, 3, 4}));
    CovarianceRecord record = fitted(same);
    EXPECT_TRUE(record.inverse.empty()) << "zero covariance: first pivot below 1e-6";
    const double atMean[] = {1, 3, 4};
    EXPECT_EQ(record.distance(atMean), 0);
    EXPECT_EQ(record.weight(atMean), 5);
    // (23-3)^2 = 400 > 100: the distance is capped at 10.
    const double far[] = {1, 23, 4};
    EXPECT_EQ(record.distance(far), 10);
    EXPECT_DOUBLE_EQ(record.weight(far), 5 * std::exp(-10.0));
}

TEST(CovarianceRecord, DistanceForms)
{
    // Mean 0; point (3, 4) over features 1 and 2, Euclidean length 5.
    struct Case
    {
        const char* name;
        std::vector<double> inverse;
        double expected;
    } cases[] = {
        {"no inverse", {}, 5},
        {"scaled identity: q = 0.25 * 25", {0.25, 0, 0, 0.25}, 2.5},
        {"q exactly 100 is not capped", {4, 0, 0, 4}, 10},
        {"q above 100 is capped", {5, 0, 0, 5}, 10},
        {"negative form falls back to Euclidean", {-1, 0, 0, -1}, 5},
        {"indefinite form, q = 9 - 16 < 0", {1, 0, 0, -1}, 5},
        {"indefinite form, q = 16 - 9 = 7 >= 0", {-1, 0, 0, 1}, std::sqrt(7.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CovarianceRecord record(3);
        record.fit(nullptr, 0);
        record.inverse = c.inverse;
        const double point[] = {0, 3, 4};
        EXPECT_NEAR(record.distance(point), c.expected, 1e-12);
    }
    CovarianceRecord single(1);
    const double point[] = {50};
    EXPECT_EQ(single.distance(point), 0) << "a single feature has no distance";
}

TEST(CovarianceRecord, WeightWithoutSamplesIsTiny)
{
    CovarianceRecord record(2);
    const double point[] = {0, 0};
    EXPECT_EQ(record.weight(point), kNoWeight) << "never fitted";
    record.fit(nullptr, 0);
    EXPECT_TRUE(record.valid);
    EXPECT_EQ(record.weight(point), kNoWeight) << "fitted with no samples";
}

TEST(CovarianceRecord, CopiesAreDeep)
{
    CovarianceRecord record = fitted({sample(nullptr, {0, 0, 0}), sample(nullptr, {0, 2, 0}), sample(nullptr, {0, 0, 2})});
    CovarianceRecord copy(record);
    CovarianceRecord assigned(7);
    assigned = record;
    EXPECT_NE(copy.mean.get(), record.mean.get());
    EXPECT_NE(assigned.mean.get(), record.mean.get());
    record.fit(std::vector<FilterSample>{sample(nullptr, {9, 9, 9})}.data(), 1);
    for (const CovarianceRecord* r : {&copy, &assigned}) {
        EXPECT_EQ(r->dim, 3u);
        EXPECT_EQ(r->count, 3u);
        EXPECT_NEAR(r->mean[1], 2.0 / 3, 1e-12);
        EXPECT_EQ(r->inverse.size(), 4u);
    }
}

// ---------------------------------------------------------------------------
// The cloud

TEST_F(CovarianceCloudTest, GroupsSamplesByActionAndValuesCandidates)
{
    CovarianceCloud cloud;
    // a: three samples at (0, 1); b: one at (0, 5); waiting: two at (0, 1) and (0, 3).
    FixedFilter filter({sample(&a, {0, 1}), sample(&b, {0, 5}), sample(nullptr, {0, 1}), sample(&a, {0, 1}),
                        sample(nullptr, {0, 3}), sample(&a, {0, 1})});
    cloud.update(filter);
    ASSERT_EQ(cloud.records.size(), 3u);
    EXPECT_EQ(cloud.records.at(edgeKey(&a)).count, 3u);
    EXPECT_EQ(cloud.records.at(edgeKey(&b)).count, 1u);
    EXPECT_EQ(cloud.records.at(0).count, 2u);

    // At (0, 1): a at its mean weighs 3; b is 4 away: e^-4; waiting (mean 2, variance 2,
    // inverse 1/2): q = 1/2, weight 2 e^-sqrt(1/2).
    std::vector<ActionCandidate> list = {candidate(&a, -kInf), candidate(&b, -kInf), candidate(nullptr, -kInf)};
    const double point[] = {0, 1};
    auto [smallest, largest] = cloud.lookup(list, 2, point);
    EXPECT_EQ(list[0].value, 3);
    EXPECT_DOUBLE_EQ(list[1].value, std::exp(-4.0));
    EXPECT_NEAR(list[2].value, 2 * std::exp(-std::sqrt(0.5)), 1e-12);
    EXPECT_DOUBLE_EQ(smallest, std::exp(-4.0));
    EXPECT_EQ(largest, 3);
}

TEST_F(CovarianceCloudTest, AnUnknownActionKeepsItsPresetValueWhichStillCounts)
{
    CovarianceCloud cloud;
    FixedFilter filter({sample(&a, {0, 1}), sample(&a, {0, 1})});
    cloud.update(filter);
    const double point[] = {0, 1};
    struct Case
    {
        double preset;
        double smallest, largest;
    } cases[] = {{-kInf, -kInf, 2}, {kInf, 2, kInf}, {0.5, 0.5, 2}, {7, 2, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        std::vector<ActionCandidate> list = {candidate(&a, 0), candidate(&b, c.preset)};
        auto [smallest, largest] = cloud.lookup(list, 2, point);
        EXPECT_EQ(list[0].value, 2);
        EXPECT_EQ(list[1].value, c.preset);
        EXPECT_EQ(smallest, c.smallest);
        EXPECT_EQ(largest, c.largest);
    }
    std::vector<ActionCandidate> none;
    EXPECT_EQ(cloud.lookup(none, 2, point), std::make_pair(kInf, -kInf));
}

TEST_F(CovarianceCloudTest, AnActionMissingFromTheLatestBatchWeighsNothingAndKeepsItsMean)
{
    CovarianceCloud cloud;
    FixedFilter first({sample(&a, {0, 1}), sample(&b, {0, 4}), sample(&b, {0, 6})});
    cloud.update(first);
    FixedFilter second({sample(&a, {0, 2})});
    cloud.update(second);
    const CovarianceRecord& gone = cloud.records.at(edgeKey(&b));
    EXPECT_FALSE(gone.valid);
    EXPECT_EQ(gone.count, 0u);
    EXPECT_TRUE(gone.inverse.empty());
    EXPECT_EQ(gone.mean[1], 5);
    std::vector<ActionCandidate> list = {candidate(&a, 0), candidate(&b, 0)};
    const double atB[] = {0, 5};
    cloud.lookup(list, 2, atB);
    EXPECT_DOUBLE_EQ(list[0].value, std::exp(-3.0));
    EXPECT_EQ(list[1].value, kNoWeight);

    // It weighs again once it occurs again.
    FixedFilter third({sample(&b, {0, 5})});
    cloud.update(third);
    cloud.lookup(list, 2, atB);
    EXPECT_EQ(list[0].value, kNoWeight);
    EXPECT_EQ(list[1].value, 1);
}

TEST_F(CovarianceCloudTest, AnEmptyBatchChangesNothing)
{
    CovarianceCloud cloud;
    FixedFilter first({sample(&a, {0, 1})});
    cloud.update(first);
    FixedFilter empty;
    cloud.update(empty);
    EXPECT_TRUE(cloud.records.at(edgeKey(&a)).valid);
    EXPECT_EQ(cloud.records.at(edgeKey(&a)).count, 1u);
}

TEST_F(CovarianceCloudTest, CopiesAreDeep)
{
    CovarianceCloud cloud;
    FixedFilter first({sample(&a, {0, 1}), sample(&a, {0, 3})});
    cloud.update(first);
    CovarianceCloud copy(cloud);
    CovarianceCloud assigned;
    assigned = cloud;
    FixedFilter second({sample(&a, {0, 10}), sample(&b, {0, 0})});
    cloud.update(second);
    EXPECT_EQ(cloud.records.size(), 2u);
    for (const CovarianceCloud* c : {&copy, &assigned}) {
        ASSERT_EQ(c->records.size(), 1u);
        const CovarianceRecord& r = c->records.at(edgeKey(&a));
        EXPECT_EQ(r.mean[1], 2);
        EXPECT_EQ(r.count, 2u);
        ASSERT_EQ(r.inverse.size(), 1u);
        EXPECT_NEAR(r.inverse[0], 0.5, 1e-12);  // variance (1+1)/1 = 2
    }
}

// A point with fewer values than an action's samples had cannot be placed in its cloud: it
// gets the weight of an action without samples instead of reading past the point.
TEST_F(CovarianceCloudTest, AShortPointIsNotReadPastItsEnd)
{
    CovarianceCloud cloud;
    FixedFilter filter({sample(&a, {0, 1, 2}), sample(&b, {0})});
    cloud.update(filter);
    std::vector<ActionCandidate> list = {candidate(&a, 0), candidate(&b, 0)};
    auto shortPoint = std::make_unique<double[]>(1);
    cloud.lookup(list, 1, shortPoint.get());
    EXPECT_EQ(list[0].value, kNoWeight);
    EXPECT_EQ(list[1].value, 1) << "the single-feature cloud places the point";
}

// A record's dimension is fixed by the first samples of its action; a later sample with fewer
// features takes no part in the fit instead of being read past its end.
TEST_F(CovarianceCloudTest, ASampleWithFewerFeaturesThanItsRecordIsLeftOut)
{
    CovarianceCloud cloud;
    FixedFilter first({sample(&a, {0, 1, 1})});
    cloud.update(first);
    FixedFilter second({sample(&a, {0, 3, 5}), sample(&a, {0}), sample(&a, {2, 5, 7})});
    cloud.update(second);
    const CovarianceRecord& r = cloud.records.at(edgeKey(&a));
    EXPECT_EQ(r.dim, 3u);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.mean[0], 1);
    EXPECT_EQ(r.mean[1], 4);
    EXPECT_EQ(r.mean[2], 6);
}
}  // namespace
