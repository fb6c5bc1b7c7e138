#include "pipeline/store/css.h"

#include "base/errors.h"
#include "model/strategy_interface.h"
#include "pipeline/storage/zone_storage.h"
#include "pipeline/store/store_test_util.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace store_testing;
using dbm::boundLe;
using dbm::boundLt;
using PointSet = dbm::oracle::PointSet;

/** Every entry of the key's discrete part with an admitted colour, decoded into states. */
std::vector<CSS::Reference> entriesOf(CSS& css, const SymbolicState& s, const ColourSet& colours)
{
    std::vector<CSS::Reference> refs;
    for (CSS::Iterator it = css.find(CSS::makeKey(s), colours); it; css.findNext(it))
        refs.push_back(it.reference());
    return refs;
}

/** Inserts every zone of the state with the colour and lets each entry go (no holder). */
void insertAll(CSS& css, SymbolicState& s, uint32_t colour)
{
    const CSS::Key key = CSS::makeKey(s);
    for (const dbm::dbm_t& z : s.zone)
        css.letGo(css.insert(key, z, colour, false));
}

// ---- round trips against a naive list of zones -------------------------------------

using Matrix = dbm::oracle::Matrix;

/** Inclusion of closed, non-empty zones read off their matrices: every bound of a at most b's. */
bool within(const Matrix& a, const Matrix& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] > b[k])
            return false;
    return true;
}

Matrix matrixOf(const dbm::dbm_t& z)
{
    return Matrix(z.getMatrix(), z.getMatrix() + size_t{z.getDimension()} * z.getDimension());
}

/** The naive store: per discrete part (location, a) the stored closed matrices with the meta
 * value of the state that stored them. */
struct NaiveStore
{
    struct Stored
    {
        Matrix zone;
        int32_t meta;
    };
    std::map<std::pair<int, int32_t>, std::vector<Stored>> parts;
    size_t total() const
    {
        size_t n = 0;
        for (const auto& [key, zones] : parts)
            n += zones.size();
        return n;
    }
};

class StoreRoundTrip : public ::testing::TestWithParam<bool>
{};

TEST_P(StoreRoundTrip, putFindAndInclusionMatchANaiveListOfZones)
{
    ModelFixture fx(GetParam());
    CSS& css = *fx.store;
    const uint32_t colour = css.newColour();
    const ColourSet own{colour};

    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        NaiveStore naive;
        css.recolourAll(own, 0);
        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE(::testing::Message() << "minimal " << GetParam() << " seed " << seed << " step " << step);
            const int location = std::uniform_int_distribution<int>(0, 1)(rng);
            const int32_t a = std::uniform_int_distribution<int32_t>(0, 2)(rng);
            const int32_t meta = std::uniform_int_distribution<int32_t>(0, 50)(rng);
            // A federation of 1 to 3 zones, none inside another (as the searches hand them in).
            std::vector<dbm::dbm_t> zones;
            std::vector<Matrix> matrices;
            const int wanted = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int k = 0; k < wanted; ++k) {
                Matrix m = dbm::oracle::randomClosedZone(rng, fx.dim, ModelFixture::kMaxConstant);
                bool related = false;
                for (const Matrix& q : matrices)
                    related = related || within(m, q) || within(q, m);
                if (related)
                    continue;
                zones.emplace_back(m.data(), fx.dim);
                matrices.push_back(std::move(m));
            }
            StateGuard s(fx.state(location, a, meta, zones));

            // The oracle's answer.
            std::vector<NaiveStore::Stored>& stored = naive.parts[{location, a}];
            std::vector<Matrix> uncovered;
            for (const Matrix& m : matrices) {
                bool covered = false;
                for (const auto& e : stored)
                    covered = covered || within(m, e.zone);
                if (!covered)
                    uncovered.push_back(m);
            }
            std::sort(uncovered.begin(), uncovered.end());

            const bool included = css.isIncluded(CSS::makeKey(*s), s->zone, own, own, own);
            ASSERT_EQ(included, uncovered.empty());
            std::vector<Matrix> left;
            for (const dbm::dbm_t& z : s->zone)
                left.push_back(matrixOf(z));
            std::sort(left.begin(), left.end());
            ASSERT_EQ(left, uncovered);
            if (!included) {
                std::erase_if(stored, [&](const NaiveStore::Stored& e) {
                    for (const Matrix& m : matrices)
                        if (e.zone != m && within(e.zone, m))
                            return true;
                    return false;
                });
                for (const Matrix& m : uncovered)
                    stored.push_back({m, meta});
                insertAll(css, *s, colour);
            }

            // Sometimes remove one stored entry of this part.
            if (!stored.empty() && std::uniform_int_distribution<int>(0, 5)(rng) == 0) {
                const std::vector<CSS::Reference> refs = entriesOf(css, *s, own);
                ASSERT_FALSE(refs.empty());
                StateGuard scratch(fx.system().newSymbolicState());
                css.read(refs.front(), *scratch);
                const Matrix removed = matrixOf(scratch->zone.front());
                auto at = std::find_if(stored.begin(), stored.end(),
                                       [&](const NaiveStore::Stored& e) { return e.zone == removed; });
                ASSERT_NE(at, stored.end());
                stored.erase(at);
                css.setColour(refs.front(), 0);
            }

            // The part's entries decode to the oracle's zones, with the discrete part and the meta
            // value of the state that stored each.
            std::vector<std::pair<Matrix, int32_t>> expected, actual;
            for (const auto& e : stored)
                expected.emplace_back(e.zone, e.meta);
            for (CSS::Reference r : entriesOf(css, *s, own)) {
                StateGuard back(fx.system().newSymbolicState());
                css.read(r, *back);
                ASSERT_EQ(back->zone.size(), 1u);
                ASSERT_EQ(fx.locationOf(*back), location);
                ASSERT_EQ(back->intValues[0], a);
                actual.emplace_back(matrixOf(back->zone.front()), back->metaValues[0]);
            }
            std::sort(expected.begin(), expected.end());
            std::sort(actual.begin(), actual.end());
            ASSERT_EQ(actual, expected);
            ASSERT_EQ(css.count(colour), naive.total());
        }
    }
    css.recolourAll(own, 0);
    EXPECT_EQ(css.size(), 0u);
    EXPECT_EQ(css.pool().bytesInUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ZoneKinds, StoreRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "minimalGraphs" : "fullCopies"; });

// ---- hand-made cases ---------------------------------------------------------------------

class StoreCases : public ::testing::Test
{
protected:
    ModelFixture fx;
    CSS& css = *fx.store;
};

TEST_F(StoreCases, coloursAreHandedOutInOrderAndColourZeroIsNeverCounted)
{
    EXPECT_EQ(css.newColour(), 1u);
    EXPECT_EQ(css.newColour(), 2u);
    EXPECT_EQ(css.newColour(), 3u);
    StateGuard s(fx.state(0, 0, 0, {fx.xBetween(0, 1)}));
    insertAll(css, *s, 2);
    css.setColour(entriesOf(css, *s, {}).front(), 0);
    EXPECT_EQ(css.count(0), 4294967295u);
    EXPECT_EQ(css.count(2), 0u);
    EXPECT_EQ(css.insert(CSS::makeKey(*s), s->zone.front(), 0, true), nullptr) << "colour 0 stores nothing";
    EXPECT_EQ(css.size(), 0u);
    // Counts are kept in 64 bits: a long search may store more than 2^32 entries of one colour.
    static_assert(std::is_same_v<decltype(css.count(1)), uint64_t>);
}

TEST_F(StoreCases, aFederationOfThreeZonesTakesThreeEntriesOfOneDiscreteKey)
{
    const uint32_t c = css.newColour();
    StateGuard s(fx.state(1, 5, 0, {fx.xBetween(0, 0), fx.xBetween(2, 2), fx.xBetween(4, 4)}));
    insertAll(css, *s, c);
    EXPECT_EQ(css.count(c), 3u);
    EXPECT_EQ(entriesOf(css, *s, {c}).size(), 3u);
    StateGuard other(fx.state(1, 6, 0, {fx.xBetween(0, 0)}));
    EXPECT_TRUE(entriesOf(css, *other, {}).empty()) << "another integer value is another key";
}

TEST_F(StoreCases, findAdmitsEveryColourWithAnEmptySetAndOnlyTheSetOtherwise)
{
    const uint32_t c1 = css.newColour(), c2 = css.newColour(), c3 = css.newColour();
    StateGuard s1(fx.state(0, 1, 0, {fx.xBetween(0, 1)}));
    StateGuard s2(fx.state(0, 1, 0, {fx.xBetween(2, 3)}));
    insertAll(css, *s1, c1);
    insertAll(css, *s2, c2);
    struct Case
    {
        ColourSet colours;
        size_t found;
    } cases[] = {{{}, 2}, {{c1}, 1}, {{c2}, 1}, {{c1, c2}, 2}, {{c3}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colours.size());
        EXPECT_EQ(entriesOf(css, *s1, c.colours).size(), c.found);
        size_t walked = 0;
        for (CSS::Iterator it = css.first(c.colours); it; css.next(it))
            ++walked;
        EXPECT_EQ(walked, c.colours.empty() ? 2 : c.found) << "first/next";
    }
    const ColourSet none;
    css.recolourAll(none, 0);
    EXPECT_EQ(css.size(), 2u) << "an empty set matches no entry when recolouring";
    css.recolourAll({c1}, c3);
    EXPECT_EQ(css.count(c1), 0u);
    EXPECT_EQ(css.count(c3), 1u);
}

// A store that goes as a whole with its storages (the throw-away checker of a chart query)
// keeps the entries a list empties (recolouring to colour 0), while moving entries between
// colours still works; its destructor frees nothing entry by entry, and nothing leaks: the
// storages and the record pool it alone holds free their memory as they go (the sanitizer
// build checks for leaks).
TEST_F(StoreCases, aStoreThatGoesAsAWholeKeepsTheEntriesListsEmpty)
{
    std::shared_ptr<CSS> whole = fx.makeStore(false);
    const uint32_t c1 = whole->newColour(), c2 = whole->newColour();
    for (int32_t a = 0; a < 40; ++a) {
        StateGuard s(fx.state(a % 2, a, 0, {fx.xBetween(0, a)}));
        insertAll(*whole, *s, a < 30 ? c1 : c2);
    }
    whole->goesAsAWhole();
    EXPECT_TRUE(whole->goesWholesale());
    whole->recolourAll({c1}, 0);
    EXPECT_EQ(whole->size(), 40u);
    EXPECT_EQ(whole->count(c1), 30u);
    whole->recolourAll({c2}, c1);
    EXPECT_EQ(whole->count(c1), 40u);
    EXPECT_EQ(whole->count(c2), 0u);
    StateGuard probe(fx.state(1, 31, 0, {fx.xBetween(0, 31)}));
    EXPECT_EQ(entriesOf(*whole, *probe, {c1}).size(), 1u);
    whole.reset();
    // The store of the fixture, which does not go as a whole, empties a colour as before.
    EXPECT_FALSE(css.goesWholesale());
    const uint32_t own = css.newColour();
    StateGuard s(fx.state(0, 0, 0, {fx.xBetween(0, 1)}));
    insertAll(css, *s, own);
    css.recolourAll({own}, 0);
    EXPECT_EQ(css.size(), 0u);
}

// The walks over the whole table (first/next, recolourAll, the destructor) end once
// they have met every entry; entries spread over many buckets and removed during a
// walk must all still be met. 303 entries: locations 0-2 times a = 0-100, colour c1
// for even a, c2 for odd a (3 * 51 = 153 of c1, 3 * 50 = 150 of c2).
TEST_F(StoreCases, walksOverTheTableMeetEveryEntryWhileEntriesGo)
{
    const uint32_t c1 = css.newColour(), c2 = css.newColour(), c3 = css.newColour();
    for (int location = 0; location < 3; ++location)
        for (int32_t a = 0; a <= 100; ++a) {
            StateGuard s(fx.state(location, a, 0, {fx.xBetween(0, a)}));
            insertAll(css, *s, a % 2 == 0 ? c1 : c2);
        }
    ASSERT_EQ(css.size(), 303u);
    auto walked = [&](const ColourSet& colours) {
        size_t n = 0;
        for (CSS::Iterator it = css.first(colours); it; css.next(it))
            ++n;
        return n;
    };
    EXPECT_EQ(walked({c2}), 150u);
    css.recolourAll({c1}, 0);  // each entry of c1 leaves the table as the walk meets it
    EXPECT_EQ(css.size(), 150u);
    EXPECT_EQ(css.count(c1), 0u);
    css.recolourAll({c2}, c3);
    EXPECT_EQ(css.count(c2), 0u);
    EXPECT_EQ(css.count(c3), 150u);
    EXPECT_EQ(walked({c3}), 150u);
    // One entry left, wherever its bucket lies: first still finds it.
    css.recolourAll({c3}, 0);
    StateGuard last(fx.state(2, 100, 0, {fx.xBetween(0, 1)}));
    insertAll(css, *last, c1);
    EXPECT_EQ(walked({c1}), 1u);
    EXPECT_EQ(walked({c2}), 0u);
}

// A store emptied a slice at a time (after a search, while the server serves requests)
// stays whole between slices: every entry not yet removed is found by its key and walked,
// counts agree, entries stored meanwhile are removed too, and a held entry waits for its
// holder. 303 entries as above, removed 50 at a time with lookups between the slices.
TEST_F(StoreCases, aStoreEmptiedInSlicesStaysWholeBetweenThem)
{
    const uint32_t c1 = css.newColour(), c2 = css.newColour();
    auto insertPart = [&](int location, int32_t a) {
        StateGuard s(fx.state(location, a, 0, {fx.xBetween(0, a)}));
        insertAll(css, *s, a % 2 == 0 ? c1 : c2);
    };
    for (int location = 0; location < 3; ++location)
        for (int32_t a = 0; a <= 100; ++a)
            insertPart(location, a);
    StateGuard heldState(fx.state(0, 500, 0, {fx.xBetween(0, 1)}));
    const CSS::Reference held = css.insert(CSS::makeKey(*heldState), heldState->zone.front(), c1, false);
    ASSERT_EQ(css.size(), 304u);

    int slices = 0;
    while (!css.removeSome(50)) {
        ++slices;
        SCOPED_TRACE(slices);
        // What stays is found: every part of the table is looked up by its key.
        size_t found = 0;
        for (int location = 0; location < 3; ++location)
            for (int32_t a = 0; a <= 100; ++a) {
                StateGuard probe(fx.state(location, a, 0, {fx.xBetween(0, a)}));
                found += entriesOf(css, *probe, {}).size();
            }
        found += entriesOf(css, *heldState, {}).size();
        StateGuard late(fx.state(1, 1000, 0, {fx.xBetween(0, 1000)}));
        found += entriesOf(css, *late, {}).size();
        ASSERT_EQ(found, css.size());
        const ColourSet every;
        size_t walked = 0;
        for (CSS::Iterator it = css.first(every); it; css.next(it))
            ++walked;
        ASSERT_EQ(walked, css.size());
        ASSERT_EQ(css.count(c1) + css.count(c2), css.size());
        if (slices == 2)
            insertPart(1, 1000);  // stored meanwhile, wherever its slot lies
    }
    EXPECT_EQ(slices, 6);  // 305 entries, 50 a slice
    EXPECT_EQ(css.size(), 0u);
    EXPECT_EQ(css.count(c1), 0u);
    EXPECT_EQ(css.count(c2), 0u);
    EXPECT_GT(css.pool().bytesInUse(), 0u);  // the held entry's record waits for its holder
    css.letGo(held);
    EXPECT_EQ(css.pool().bytesInUse(), 0u);
}

TEST_F(StoreCases, metaVariablesAreNotPartOfTheKey)
{
    const uint32_t c = css.newColour();
    StateGuard first(fx.state(2, 7, 11, {fx.xBetween(0, 1)}));
    StateGuard second(fx.state(2, 7, 42, {fx.xBetween(2, 3)}));
    insertAll(css, *first, c);
    const std::vector<CSS::Reference> found = entriesOf(css, *second, {c});
    ASSERT_EQ(found.size(), 1u);
    StateGuard back(fx.system().newSymbolicState());
    css.read(found.front(), *back);
    EXPECT_EQ(back->metaValues[0], 11) << "the first state's entry";
    // A state whose every zone is covered by the first state's entry is included.
    EXPECT_FALSE(css.isIncluded(CSS::makeKey(*second), second->zone, {}, {c}, {c}));
    StateGuard inside(fx.state(2, 7, 42, {fx.xBetween(1, 1)}));
    EXPECT_TRUE(css.isIncluded(CSS::makeKey(*inside), inside->zone, {}, {c}, {c}));
}

// A play that met its strategy's goal (tag StrategyInterface::freeTag) allows more plays than a
// bound one in the same discrete state and zone: neither covers the other, each is found only
// by its own kind, reading an entry gives the mark back, and walks keep the two apart.
TEST_F(StoreCases, aFreePlaysStateIsNotABoundOnesState)
{
    const uint32_t c = css.newColour();
    StateGuard bound(fx.state(2, 7, 0, {fx.xBetween(0, 3)}));
    StateGuard free(fx.state(2, 7, 0, {fx.xBetween(1, 2)}));
    free->tag = StrategyInterface::freeTag;
    insertAll(css, *bound, c);
    EXPECT_TRUE(entriesOf(css, *free, {c}).empty()) << "a bound entry is no free state's";
    EXPECT_FALSE(css.isIncluded(CSS::makeKey(*free), free->zone, {}, {c}, {c}));
    insertAll(css, *free, c);
    EXPECT_EQ(css.count(c), 2u);
    const std::vector<CSS::Reference> found = entriesOf(css, *free, {c});
    ASSERT_EQ(found.size(), 1u);
    StateGuard back(fx.system().newSymbolicState());
    back->tag = 0;
    css.read(found.front(), *back);
    EXPECT_EQ(back->tag, StrategyInterface::freeTag);
    ASSERT_EQ(back->zone.size(), 1u);
    EXPECT_EQ(matrixOf(back->zone.front()), matrixOf(free->zone.front()));
    const std::vector<CSS::Reference> bounds = entriesOf(css, *bound, {c});
    ASSERT_EQ(bounds.size(), 1u);
    back->tag = StrategyInterface::freeTag;
    css.read(bounds.front(), *back);
    EXPECT_EQ(back->tag, 0);
    // The free entry's zone lies inside the bound one's, and still it is not covered by it.
    StateGuard inner(fx.state(2, 7, 0, {fx.xBetween(1, 1)}));
    inner->tag = StrategyInterface::freeTag;
    EXPECT_TRUE(css.isIncluded(CSS::makeKey(*inner), inner->zone, {}, {c}, {c})) << "covered by the free entry";
}

TEST_F(StoreCases, relateAndEliminateDropsCoveredZonesAndStopsAtADominatedEntry)
{
    const uint32_t c = css.newColour();
    StateGuard stored(fx.state(0, 0, 0, {fx.xBetween(1, 3)}));
    insertAll(css, *stored, c);
    const CSS::Reference r = entriesOf(css, *stored, {c}).front();

    // Every zone inside the entry's zone (equal values): federation emptied, answer 2.
    StateGuard inside(fx.state(0, 0, 0, {fx.xBetween(1, 2), fx.xBetween(1, 3), fx.xBetween(3, 3)}));
    EXPECT_EQ(css.relateAndEliminate(inside->zone, 0, r), 2);
    EXPECT_TRUE(inside->zone.isEmpty());

    // A zone strictly containing the entry's: answer 1 at once, later zones not examined.
    StateGuard wider(fx.state(0, 0, 0, {fx.xBetween(0, 4), fx.xBetween(2, 2)}));
    EXPECT_EQ(css.relateAndEliminate(wider->zone, 0, r), 1);
    EXPECT_EQ(wider->zone.size(), 2u);

    // Disjoint and overlapping zones stay: answer 0.
    StateGuard apart(fx.state(0, 0, 0, {fx.xBetween(2, 2), fx.xBetween(0, 0), fx.xBetween(2, 4)}));
    EXPECT_EQ(css.relateAndEliminate(apart->zone, 0, r), 0);
    ASSERT_EQ(apart->zone.size(), 2u);
    std::vector<PointSet> left{fx.points(fx.xBetween(0, 0)), fx.points(fx.xBetween(2, 4))};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(fx.pointsOf(apart->zone), left);

    // An empty federation counts as covered.
    dbm::fed_t empty(fx.dim);
    EXPECT_EQ(css.relateAndEliminate(empty, 0, r), 2);
}

int32_t metaAsValue(const SymbolicState& s)
{
    return s.metaValues[0];
}

TEST_F(StoreCases, optimalityValuesDecideCoverage)
{
    OptimalityHook hook(metaAsValue);
    const uint32_t c = css.newColour();
    StateGuard stored(fx.state(0, 0, 5, {fx.xBetween(1, 3)}));  // value 5
    insertAll(css, *stored, c);
    const CSS::Reference r = entriesOf(css, *stored, {c}).front();
    struct Case
    {
        const char* name;
        int32_t lo, hi, value;
        int answer;
        uint64_t zonesLeft;
    } cases[] = {
        {"inside, better state: the worse entry does not cover", 2, 2, 4, 0, 1},
        {"inside, equal value: covered", 2, 2, 5, 2, 0},
        {"inside, worse state: covered", 2, 2, 6, 2, 0},
        {"equal zone, better state: entry dominated", 1, 3, 4, 1, 1},
        {"equal zone, equal value: covered", 1, 3, 5, 2, 0},
        {"wider, worse state: entry not dominated", 0, 3, 6, 0, 1},
        {"wider, equal value: entry dominated", 0, 3, 5, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StateGuard s(fx.state(0, 0, k.value, {fx.xBetween(k.lo, k.hi)}));
        EXPECT_EQ(css.relateAndEliminate(s->zone, k.value, r), k.answer);
        EXPECT_EQ(s->zone.size(), k.zonesLeft);
        StateGuard again(fx.state(0, 0, k.value, {fx.xBetween(k.lo, k.hi)}));
        EXPECT_EQ(css.relationWithNode(again->zone, k.value, r), k.zonesLeft == 0);
    }
}

TEST_F(StoreCases, isIncludedRemovesOnlyRemovableDominatedEntries)
{
    const uint32_t mine = css.newColour(), theirs = css.newColour();
    StateGuard a(fx.state(0, 0, 0, {fx.xBetween(1, 1)}));
    StateGuard b(fx.state(0, 0, 0, {fx.xBetween(2, 2)}));
    insertAll(css, *a, mine);
    insertAll(css, *b, theirs);
    // A check-only lookup (empty removable set) leaves the dominated entry.
    StateGuard wide(fx.state(0, 0, 0, {fx.xBetween(0, 3)}));
    EXPECT_FALSE(css.isIncluded(CSS::makeKey(*wide), wide->zone, {}, {mine}, {mine}));
    EXPECT_EQ(css.count(mine), 1u);
    // Removing among own colours: the own entry goes, the other list's entry stays.
    EXPECT_FALSE(css.isIncluded(CSS::makeKey(*wide), wide->zone, {mine}, {mine}, {mine}));
    EXPECT_EQ(css.count(mine), 0u);
    EXPECT_EQ(css.count(theirs), 1u);
    EXPECT_EQ(wide->zone.size(), 1u);
    // Entries looked up outside the own colours are removed when they cover a zone of the state.
    StateGuard cover(fx.state(0, 0, 0, {fx.xBetween(0, 3)}));
    insertAll(css, *cover, theirs);
    StateGuard narrow(fx.state(0, 0, 0, {fx.xBetween(1, 1)}));
    EXPECT_FALSE(css.isIncluded(CSS::makeKey(*narrow), narrow->zone, {mine}, {mine}, {}));
    EXPECT_EQ(css.count(theirs), 1u) << "the covering entry went, the unrelated one stayed";
    EXPECT_EQ(narrow->zone.size(), 1u);
}

TEST_F(StoreCases, aRemovedHeldEntryLeavesTheTableAndIsFreedByItsHolder)
{
    const uint32_t c = css.newColour();
    StateGuard s(fx.state(0, 3, 0, {fx.xBetween(0, 1)}));
    const CSS::Reference held = css.insert(CSS::makeKey(*s), s->zone.front(), c, true);
    EXPECT_TRUE(CSS::entry(held).held());
    const size_t inUse = css.pool().bytesInUse();
    css.setColour(held, 0);
    EXPECT_EQ(CSS::colourOf(held), 0u);
    EXPECT_TRUE(CSS::entry(held).held());
    EXPECT_TRUE(entriesOf(css, *s, {}).empty());
    EXPECT_EQ(css.pool().bytesInUse(), inUse) << "kept until its holder lets it go";
    css.setColour(held, c);
    EXPECT_EQ(CSS::colourOf(held), 0u) << "a removed entry stays removed";
    css.letGo(held);
    EXPECT_EQ(css.pool().bytesInUse(), 0u);
}

TEST_F(StoreCases, joinZoneWidensTheFederationByTheEntry)
{
    const uint32_t c = css.newColour();
    StateGuard stored(fx.state(0, 0, 0, {fx.xBetween(3, 4)}));
    insertAll(css, *stored, c);
    StateGuard s(fx.state(0, 0, 0, {fx.xBetween(0, 0), fx.xBetween(1, 1)}));
    css.joinZone(s->zone, entriesOf(css, *stored, {c}).front());
    ASSERT_EQ(s->zone.size(), 1u);
    EXPECT_EQ(fx.points(s->zone.front()), fx.points(fx.xBetween(0, 4)));
}

TEST_F(StoreCases, removedEntriesAreReusedWithoutNewBlocks)
{
    const uint32_t c = css.newColour();
    auto fill = [&](int32_t offset) {
        for (int32_t a = 0; a < 100; ++a) {
            StateGuard s(fx.state(a % 3, a, 0, {fx.xBetween(offset, offset + 1)}));
            insertAll(css, *s, c);
        }
    };
    fill(0);
    const size_t blocks = css.pool().blockCount();
    const size_t bytes = css.pool().bytesInUse();
    for (int round = 1; round < 20; ++round) {
        css.recolourAll({c}, 0);
        fill(round % 3);
        EXPECT_EQ(css.pool().blockCount(), blocks);
        EXPECT_EQ(css.pool().bytesInUse(), bytes);
    }
}

TEST(EntryPool, recordsAreCutFromBlocksAndReusedBySize)
{
    pdalloc::state_t pool;
    void* a = pool.allocate(56);
    void* b = pool.allocate(64);
    EXPECT_EQ(pool.blockCount(), 1u);
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 56);
    pool.deallocate(a, 56);
    EXPECT_EQ(pool.allocate(64), static_cast<char*>(b) + 64) << "another size does not take the freed record";
    EXPECT_EQ(pool.allocate(56), a);
    // Filling the first block starts a second one; the first block's tail serves its own size.
    size_t records = 0;
    while (pool.blockCount() == 1) {
        pool.allocate(248);
        ++records;
    }
    // The first block has 32 KiB: 184 bytes went to the records above, 131 more of 248 fit.
    EXPECT_EQ(records, 131u + 1);
    const size_t tail = 32768 - 184 - 131 * 248;
    ASSERT_EQ(tail, 96u);
    ASSERT_GE(tail, 8u);
    void* fromTail = pool.allocate(tail);
    EXPECT_EQ(pool.blockCount(), 2u);
    EXPECT_NE(fromTail, nullptr);
}

// A search of a few hundred states takes one small block; the blocks double up to 1 MiB and
// stay at that size, and a record never straddles two of them.
TEST(EntryPool, blocksDoubleUpToOneMebibyte)
{
    pdalloc::state_t pool;
    // 256-byte records divide every block size, so each block is filled exactly.
    const size_t expected[] = {128, 256, 512, 1024, 2048, 4096, 4096, 4096};
    char* first = static_cast<char*>(pool.allocate(256));
    size_t inBlock = 1;
    char* previous = first;
    std::vector<size_t> perBlock;
    while (perBlock.size() < std::size(expected)) {
        const size_t blocks = pool.blockCount();
        char* record = static_cast<char*>(pool.allocate(256));
        if (pool.blockCount() != blocks) {
            perBlock.push_back(inBlock);
            inBlock = 1;
        } else {
            EXPECT_EQ(record - previous, 256) << "records of one block are cut in order";
            ++inBlock;
        }
        previous = record;
    }
    EXPECT_EQ(perBlock, std::vector<size_t>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(pool.bytesInUse(), (128 + 256 + 512 + 1024 + 2048 + 4096 * 3) * 256 + 256 * inBlock);
}

// Handles name records in four bytes: every record handed out, in any block and of any size,
// comes back from its handle, and no two live records share one.
TEST(EntryPool, handlesNameEveryRecordAcrossBlocks)
{
    pdalloc::state_t pool;
    std::vector<std::pair<void*, size_t>> records;
    const size_t sizes[] = {40, 48, 8, 263, 56};
    for (size_t k = 0; pool.blockCount() < 8; ++k) {  // past the doubling blocks
        const size_t bytes = sizes[k % 5];
        records.emplace_back(pool.allocate(bytes), bytes);
        if (k % 7 == 3) {  // some go back and are handed out again
            pool.deallocate(records.back().first, bytes);
            records.pop_back();
        }
    }
    std::map<uint32_t, void*> named;
    for (const auto& [record, bytes] : records) {
        const uint32_t h = pool.handleOf(record);
        EXPECT_NE(h, 0u);
        EXPECT_EQ(pool.at(h), record);
        EXPECT_TRUE(named.emplace(h, record).second) << "handle " << h << " names two records";
    }
}

} // namespace
