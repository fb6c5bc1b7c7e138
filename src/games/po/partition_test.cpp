// The observation stages on a small model with clocks x, y and an integer v = 1:
// zones are written as constraint texts over the clocks and built by tightening
// the universal zone with them; every expected part below is derived by hand in
// the comment of its case.

#include "games/po/partition.h"

#include "games/test_harness.h"
#include "model/errors.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using kolu::harness::GameModel;

const char* const observedModel = R"(
clock x, y;
int v = 1;
process P() {
  state A { x <= 5 }, B;
  init A;
  trans A -> B { };
}
system P;
)";

/** A part as a test expects it: zone text and mask. */
struct Part
{
    std::string zone;
    uint32_t mask;
};

/** Downstream of SimpleDelayFilter: keeps the zone it receives and answers as told. */
class ZoneSink : public pipeline::Sink<Successor>
{
public:
    bool put(Successor* item) override
    {
        ++puts;
        zone = item->state->zone;
        item->state->release();
        return answer;
    }
    dbm::fed_t zone;
    int puts = 0;
    bool answer = true;
};

class ObservationStages : public ::testing::Test
{
protected:
    ObservationStages(): model(observedModel), system(*model.system) {}

    std::vector<std::shared_ptr<Expression>> predicates(const std::vector<std::string>& texts)
    {
        std::vector<std::shared_ptr<Expression>> list;
        for (const auto& t : texts)
            list.push_back(model.predicate(t));
        return list;
    }

    /** The clock valuations satisfying the constraint text ("true": all). */
    dbm::fed_t zone(const std::string& text)
    {
        SymbolicState* s = system.newSymbolicState();
        s->zone.setUniversal();
        SymbolicEvalContext context(s);
        if (model.predicate(text)->evaluate(context) == 0)
            s->zone.setEmpty();
        dbm::fed_t z = s->zone;
        s->release();
        return z;
    }
    /** The clocks equal to one another (no reset has happened) and the constraint text. */
    dbm::fed_t diagonal(const std::string& text)
    {
        SymbolicState* s = system.initialSymbolicState();
        s->zone.up();
        SymbolicEvalContext context(s);
        if (model.predicate(text)->evaluate(context) == 0)
            s->zone.setEmpty();
        dbm::fed_t z = s->zone;
        s->release();
        return z;
    }

    /** A pooled state at the location with the zone and the tag. */
    SymbolicState* state(const std::string& location, const dbm::fed_t& z, int32_t tag = 0)
    {
        SymbolicState* s = system.initialSymbolicState();
        s->setLocation(0, model_testing::locationOf(system, "P", location));
        s->zone = z;
        s->tag = tag;
        return s;
    }

    ::testing::AssertionResult sameZone(const dbm::fed_t& got, const dbm::fed_t& want)
    {
        if (got.getDimension() == want.getDimension() && got.isIncludedIn(want) && want.isIncludedIn(got))
            return ::testing::AssertionSuccess();
        SymbolicState* s = system.newSymbolicState();
        const std::string gotText = model_testing::detail::zoneText(*s, got);
        const std::string wantText = model_testing::detail::zoneText(*s, want);
        s->release();
        return ::testing::AssertionFailure() << "zone " << gotText << " expected " << wantText;
    }

    /** Takes every part of the buffer in order and compares them with the expected list
     * (zones built by `make`); every part must come with the discrete part of location. */
    template <typename Buffer, typename Make>
    void expectParts(Buffer& buffer, const std::vector<Part>& want, Make make, const std::string& location = "B")
    {
        EXPECT_EQ(buffer.size(), want.size());
        SymbolicState* target = system.newSymbolicState();
        for (size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE("part " + std::to_string(k));
            ASSERT_TRUE(buffer.get(*target));
            EXPECT_EQ(static_cast<uint32_t>(target->tag), want[k].mask);
            EXPECT_TRUE(sameZone(target->zone, make(want[k].zone)));
            EXPECT_EQ(target->getLocation(0), model_testing::locationOf(system, "P", location));
            EXPECT_EQ(buffer.size(), want.size() - k - 1);
        }
        EXPECT_FALSE(buffer.get(*target));
        target->release();
    }

    GameModel model;
    System& system;
};

// ---------------------------------------------------------------- POPartitionFilter

struct PartitionCase
{
    const char* name;
    const char* zone;
    std::vector<std::string> predicates;
    std::vector<Part> parts;  // in the order get hands them out
};

TEST_F(ObservationStages, PartitionSplitsZonesByThePredicates)
{
    // Predicates are taken in order; a part where predicate i holds is cut off its part and
    // put in front of the list (unless it is the whole part, which then just gains the bit).
    std::vector<std::string> thirtyThree(33, "v == 0");
    thirtyThree[0] = "x >= 3";
    thirtyThree[32] = "x <= 1";
    const std::vector<PartitionCase> cases = {
        // x >= 3 and v == 0 hold nowhere in x <= 2.
        {"nothing holds", "x <= 2", {"x >= 3", "v == 0"}, {{"x <= 2", 0}}},
        // x >= 2 cuts x <= 4: [2,4] with bit 0 in front of [0,2).
        {"one cut", "x <= 4", {"x >= 2"}, {{"x >= 2 && x <= 4", 1}, {"x < 2", 0}}},
        // x >= 2 gives [H = {x in [2,4], y <= 4}: 1, L = {x < 2, y <= 4}: 0]. Then y >= 2 is
        // taken up in list order: H yields {x >= 2, y >= 2}: 3 in front and keeps y < 2; L
        // then yields {x < 2, y >= 2}: 2 in front of that and keeps y < 2.
        {"two clock predicates",
         "x <= 4 && y <= 4",
         {"x >= 2", "y >= 2"},
         {{"x < 2 && y >= 2 && y <= 4", 2},
          {"x >= 2 && x <= 4 && y >= 2 && y <= 4", 3},
          {"x >= 2 && x <= 4 && y < 2", 1},
          {"x < 2 && y < 2", 0}}},
        // v == 1 holds on the whole zone: no cut, bit 0. x >= 2 cuts: [2,4]: 3 before [0,2): 1.
        // v == 0 holds nowhere.
        {"discrete tests do not cut",
         "x <= 4",
         {"v == 1", "x >= 2", "v == 0"},
         {{"x >= 2 && x <= 4", 3}, {"x < 2", 1}}},
        // x >= 3 gives [{3..4}: 1, [0,3): 0]; predicates 1..31 hold nowhere; predicate 32
        // (x <= 1) cuts [0,1] off [0,3) in front, with bit 32 % 32 = 0.
        {"33 predicates: 0 and 32 share a bit",
         "x <= 4",
         thirtyThree,
         {{"x <= 1", 1}, {"x >= 3 && x <= 4", 1}, {"x > 1 && x < 3", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kolu::POPartitionFilter partition;
        partition.predicates().set(predicates(c.predicates));
        ASSERT_TRUE(partition.put(state("B", zone(c.zone), 77)));
        expectParts(partition, c.parts, [&](const std::string& t) { return zone(t); });
        partition.finish();
    }
    EXPECT_EQ(kolu::ObservationPredicates::bit(32), kolu::ObservationPredicates::bit(0));
    EXPECT_EQ(kolu::ObservationPredicates::bit(31), 0x80000000u);
}

TEST_F(ObservationStages, PartitionReadsThePredicatesFromTheJob)
{
    // Every argument of the job, in order: v == 0 (bit 0) and x >= 2 (bit 1).
    PropertyRecord record;
    record.kind = 30;
    kolu::harness::TickingJob job(std::move(record));
    job.addArgument(QOVA::expression_t(), model.predicate("v == 0"));
    job.addArgument(QOVA::expression_t(), model.predicate("x >= 2"));
    kolu::POPartitionFilter partition;
    partition.setProperty(pipeline::key::JOB, &job);
    ASSERT_EQ(partition.predicates().size(), 2u);
    ASSERT_TRUE(partition.put(state("B", zone("x <= 4"))));
    expectParts(partition, {{"x >= 2 && x <= 4", 2}, {"x < 2", 0}}, [&](const std::string& t) { return zone(t); });
    partition.finish();
    EXPECT_EQ(partition.predicates().size(), 0u);
}

TEST_F(ObservationStages, PartitionGetClearAndANewPut)
{
    kolu::POPartitionFilter partition;
    partition.predicates().set(predicates({"x >= 2", "y >= 2"}));
    SymbolicState* target = system.newSymbolicState();
    EXPECT_FALSE(partition.get(*target));  // nothing put yet

    // Four parts (see the case "two clock predicates"); one taken, then cleared.
    ASSERT_TRUE(partition.put(state("B", zone("x <= 4 && y <= 4"))));
    EXPECT_EQ(partition.size(), 4u);
    ASSERT_TRUE(partition.get(*target));
    EXPECT_EQ(partition.size(), 3u);
    partition.clear();
    EXPECT_EQ(partition.size(), 0u);
    EXPECT_FALSE(partition.get(*target));

    // A put after parts were left over starts afresh, with the new state's discrete part:
    // y >= 2 holds on all of {x <= 1, y in [2,3]} and x >= 2 nowhere.
    ASSERT_TRUE(partition.put(state("B", zone("x <= 4 && y <= 4"))));
    ASSERT_TRUE(partition.put(state("A", zone("x <= 1 && y >= 2 && y <= 3"))));
    target->release();
    expectParts(partition, {{"x <= 1 && y >= 2 && y <= 3", 2}}, [&](const std::string& t) { return zone(t); }, "A");
    partition.finish();
}

TEST_F(ObservationStages, EvaluationErrorsLeaveThePutAndTheStateIsGivenBack)
{
    // 10 / (v - 1) divides by zero with v = 1.
    kolu::POPartitionFilter partition;
    partition.predicates().set(predicates({"x >= 2", "10 / (v - 1) == 1"}));
    SymbolicState* input = state("B", zone("x <= 4"));
    EXPECT_THROW(partition.put(input), CannotEvaluateExpression);
    // The pool hands out the state released last: the input went back.
    SymbolicState* next = system.newSymbolicState();
    EXPECT_EQ(next, input);
    next->release();
    // The parts of the first predicate stay until cleared.
    EXPECT_EQ(partition.size(), 2u);
    partition.clear();
    EXPECT_EQ(partition.size(), 0u);

    kolu::PostDelayFilter post;
    post.predicates().set(predicates({"x >= 2", "10 / (v - 1) == 1"}));
    input = state("B", diagonal("true"));
    Successor item(input, Transition::empty());
    EXPECT_THROW(post.put(&item), CannotEvaluateExpression);
    next = system.newSymbolicState();
    EXPECT_EQ(next, input);
    next->release();
    post.finish();
    partition.finish();
}

// ---------------------------------------------------------------- SimpleDelayFilter

TEST_F(ObservationStages, SimpleDelayLetsTimePassUnderTheInvariants)
{
    kolu::SimpleDelayFilter delay;
    ZoneSink sink;
    delay.connect(&sink);
    // From x = y = 0 at A time passes up to the invariant x <= 5; at B without bound.
    const std::vector<std::pair<std::string, std::string>> cases = {{"A", "x <= 5"}, {"B", "true"}};
    for (const auto& [location, expected] : cases) {
        SCOPED_TRACE(location);
        Successor item(state(location, diagonal("x == 0")), Transition::empty());
        EXPECT_TRUE(delay.put(&item));
        EXPECT_TRUE(sameZone(sink.zone, diagonal(expected)));
    }
    // The answer is the downstream stage's.
    sink.answer = false;
    Successor item(state("A", diagonal("x <= 1")), Transition::empty());
    EXPECT_FALSE(delay.put(&item));
    EXPECT_EQ(sink.puts, 3);
}

// ---------------------------------------------------------------- PostDelayFilter

struct PostDelayCase
{
    const char* name;
    const char* location;
    const char* delayed;  // the delayed zone (clocks equal)
    int32_t sourceMask;
    std::vector<std::string> predicates;
    std::vector<Part> parts;  // zones with the clocks equal
};

TEST_F(ObservationStages, PostDelayCutsWhereTheObservationChanges)
{
    // The source zone is x = y in [0,1]; time has passed in it (x = y >= 0, cut at 5 by A's
    // invariant). The first part keeps the source's mask.
    const std::vector<PostDelayCase> cases = {
        // v == 1 holds everywhere and the source has its bit; v == 0 and x < 0 hold nowhere:
        // nothing changes.
        {"no change", "B", "true", 1, {"v == 1", "v == 0", "x < 0"}, {{"true", 1}}},
        // y >= 0 holds on the whole zone and in the source: it never becomes false.
        {"always true", "A", "x <= 5", 1, {"y >= 0"}, {{"x <= 5", 1}}},
        // x >= 3 becomes true: its region up(x >= 3) leaves x < 3 with mask 0; of the region
        // the lower facet x == 3 remains, with bit 0.
        {"becomes true", "B", "true", 0, {"x >= 3"}, {{"x < 3", 0}, {"x == 3", 1}}},
        // The same under A's invariant: x < 3 with mask 0, then x == 3.
        {"becomes true under an invariant", "A", "x <= 5", 0, {"x >= 3"}, {{"x < 3", 0}, {"x == 3", 1}}},
        // x < 2 holds in the source (bit 0) and becomes false from x == 2 on: x < 2 keeps
        // mask 1, the facet x == 2 has mask 0.
        {"becomes false", "B", "true", 1, {"x < 2"}, {{"x < 2", 1}, {"x == 2", 0}}},
        // Two predicates that change at the same point: x >= 3 makes up(x >= 3) with bit 0;
        // y >= 3 is the same region (x = y), so at x == 3 both have changed: mask 3.
        {"simultaneous changes", "B", "true", 0, {"x >= 3", "y >= 3"}, {{"x < 3", 0}, {"x == 3", 3}}},
        // x < 3 (bit 0, held in the source) becomes false and y >= 3 (bit 1) true at the same
        // point: x >= 3 first gets mask 0; y >= 3's region is the same, so the facet x == 3
        // gets mask 0 with bit 1 set: 2 (bit 0 must stay cleared).
        {"a change to false with a change to true", "B", "true", 1, {"x < 3", "y >= 3"}, {{"x < 3", 1}, {"x == 3", 2}}},
        // Changes one after the other: x >= 3 first (facet x == 3, bit 0); x >= 4 changes
        // only inside that region, to be found again when time passes from x == 3. Bit 2
        // comes from v == 1 (held, unchanged).
        {"a later change waits", "B", "true", 4, {"x >= 3", "x >= 4", "v == 1"}, {{"x < 3", 4}, {"x == 3", 5}}},
        // x >= 4 (bit 0) and x >= 2 (bit 1): the region x >= 2 contains x >= 4; what x >= 4
        // reaches first is nothing, so its region gives way: x < 2 keeps 0, facet x == 2: 2.
        {"an earlier change taken later", "B", "true", 0, {"x >= 4", "x >= 2"}, {{"x < 2", 0}, {"x == 2", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kolu::PostDelayFilter post;
        post.predicates().set(predicates(c.predicates));
        Successor item(state(c.location, diagonal(c.delayed), c.sourceMask), Transition::empty());
        ASSERT_TRUE(post.put(&item));
        expectParts(post, c.parts, [&](const std::string& t) { return diagonal(t); }, c.location);
        post.finish();
    }
}

TEST_F(ObservationStages, PostDelayHandsOutNoEmptyPart)
{
    // x <= 2 holds in the source and becomes false after x == 2: the region x > 2 has no
    // point where the change happens on a closed bound, so no part is made for it (an empty
    // zone must not reach the exploration); x <= 2 keeps the source's mask.
    kolu::PostDelayFilter post;
    post.predicates().set(predicates({"x <= 2"}));
    Successor item(state("B", diagonal("true"), 1), Transition::empty());
    ASSERT_TRUE(post.put(&item));
    expectParts(post, {{"x <= 2", 1}}, [&](const std::string& t) { return diagonal(t); });
    post.finish();
}

TEST_F(ObservationStages, PostDelaySizeGetAndClear)
{
    kolu::PostDelayFilter post;
    post.predicates().set(predicates({"x >= 3", "y >= 1"}));
    SymbolicState* target = system.newSymbolicState();
    EXPECT_FALSE(post.get(*target));
    // x >= 3 (bit 0) and y >= 1 (bit 1) both become true (x = y). y >= 1's region x >= 1
    // begins before x >= 3's, which gives way: parts {x < 1: 0} and the facet {x == 1: 2}.
    Successor item(state("A", diagonal("x <= 5")), Transition::empty());
    ASSERT_TRUE(post.put(&item));
    EXPECT_EQ(post.size(), 2u);
    ASSERT_TRUE(post.get(*target));
    EXPECT_EQ(target->tag, 0);
    EXPECT_TRUE(sameZone(target->zone, diagonal("x < 1")));
    post.clear();
    EXPECT_EQ(post.size(), 0u);
    EXPECT_FALSE(post.get(*target));
    target->release();
    post.finish();
}

// ---------------------------------------------------------------- brute-force oracle

TEST_F(ObservationStages, EveryPartCarriesTheObservationOfItsPoints)
{
    // Seeded random source boxes and predicates over x, y and x - y. The partition must cut
    // the box into disjoint parts covering it; the delay stages then cut each part's delayed
    // zone (under A's invariant x <= 5). Every part handed out by either stage is checked
    // against the predicates themselves: a predicate whose bit is set holds on the whole part,
    // one whose bit is clear holds nowhere in it. The delayed parts lie in the delayed zone,
    // and the first one keeps the source's mask.
    std::mt19937 rng(20261213);
    const char* const operators[] = {">=", ">", "<=", "<"};
    const char* const clocks[] = {"x", "y", "x - y"};
    int delayedParts = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> texts;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < count; ++k) {
            const int c = static_cast<int>(rng() % 3);
            const int constant = static_cast<int>(rng() % 7) - (c == 2 ? 3 : 0);
            texts.push_back(std::string(clocks[c]) + " " + operators[rng() % 4] + " " + std::to_string(constant));
        }
        const int a = static_cast<int>(rng() % 4), b = static_cast<int>(rng() % 4);
        const std::string box = "x >= " + std::to_string(a) + " && x <= " + std::to_string(a + 1) +
                                " && y >= " + std::to_string(b) + " && y <= " + std::to_string(b + 1);
        SCOPED_TRACE("box " + box + " predicates " + ::testing::PrintToString(texts));
        const auto list = predicates(texts);

        /** The failures of the part's mask against the predicates. */
        auto checkMask = [&](const SymbolicState& part) {
            for (size_t i = 0; i < list.size(); ++i) {
                SymbolicState* probe = part.clone();
                SymbolicEvalContext context(probe);
                const bool somewhere = list[i]->evaluate(context) != 0 && !probe->zone.isEmpty();
                dbm::fed_t rest = part.zone;
                rest -= probe->zone;
                const bool everywhere = somewhere && rest.isEmpty();
                probe->release();
                const bool bit = (static_cast<uint32_t>(part.tag) >> i) & 1u;
                EXPECT_TRUE(bit ? everywhere : !somewhere)
                    << "predicate " << i << " mask " << part.tag << " zone "
                    << model_testing::detail::zoneText(part, part.zone);
            }
        };

        const dbm::fed_t source = zone(box);
        kolu::POPartitionFilter partition;
        partition.predicates().set(list);
        ASSERT_TRUE(partition.put(state("A", source)));
        dbm::fed_t covered(source.getDimension());
        SymbolicState* part = system.newSymbolicState();
        while (partition.get(*part)) {
            ASSERT_FALSE(part->zone.isEmpty());
            EXPECT_FALSE(covered.intersects(part->zone));
            covered |= part->zone;
            checkMask(*part);

            kolu::SimpleDelayFilter delay;
            kolu::PostDelayFilter post;
            post.predicates().set(list);
            delay.connect(&post);
            dbm::fed_t delayed = part->zone;
            delayed.up();
            delayed &= zone("x <= 5");
            Successor item(part->clone(), Transition::empty());
            ASSERT_TRUE(delay.put(&item));
            SymbolicState* piece = system.newSymbolicState();
            bool first = true;
            while (post.get(*piece)) {
                if (first)
                    EXPECT_EQ(piece->tag, part->tag);
                first = false;
                EXPECT_TRUE(piece->zone.isIncludedIn(delayed));
                if (!piece->zone.isEmpty())
                    checkMask(*piece);
                ++delayedParts;
            }
            EXPECT_FALSE(first);
            piece->release();
            post.finish();
        }
        part->release();
        EXPECT_TRUE(sameZone(covered, source));
        partition.finish();
    }
    EXPECT_GT(delayedParts, 300);
}

} // namespace
