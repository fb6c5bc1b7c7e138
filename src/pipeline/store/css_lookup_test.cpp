// The store's lookups (find/findNext, first/next, count) against a brute-force model of
// the store under random inserts, recolourings, removals and lets-go.
//
// The model keeps, per discrete part, its live entries in the order a chained hash
// table starting with 4096 buckets would give them: a new entry in front, and each
// time the number of live entries (every colour) exceeds twice the bucket count the
// buckets double, which reverses every chain.

#include "pipeline/store/css.h"

#include "pipeline/store/store_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace css_lookup_testing {

using namespace store_testing;

constexpr int kLocations = 3;
constexpr int kValues = 101;  // a in 0..100
constexpr uint32_t kColours = 3;

struct ModelEntry
{
    int key;          ///< location * kValues + a
    uint32_t colour;  ///< 0: removed (still held)
    bool held;
};

class StoreModel
{
public:
    StoreModel(): chains(kLocations * kValues) {}

    void inserted(CSS::Reference r, int key, uint32_t colour)
    {
        entries[r] = ModelEntry{key, colour, true};
        chains[key].push_front(r);
        ++live;
        if (live > bucketLimit) {
            bucketLimit *= 2;
            ++doubled;
            for (auto& chain : chains)
                std::reverse(chain.begin(), chain.end());
        }
    }
    /** The store's setColour on an entry. */
    void setColour(CSS::Reference r, uint32_t colour)
    {
        ModelEntry& e = entries.at(r);
        if (e.colour == 0 || e.colour == colour)
            return;
        if (colour != 0) {
            e.colour = colour;
            return;
        }
        auto& chain = chains[e.key];
        chain.erase(std::find(chain.begin(), chain.end(), r));
        --live;
        e.colour = 0;
        if (!e.held)
            entries.erase(r);
    }
    void letGo(CSS::Reference r)
    {
        ModelEntry& e = entries.at(r);
        if (e.colour == 0)
            entries.erase(r);
        else
            e.held = false;
    }
    std::vector<CSS::Reference> lookup(int key, const ColourSet& colours) const
    {
        std::vector<CSS::Reference> out;
        for (CSS::Reference r : chains[key])
            if (colours.admits(entries.at(r).colour))
                out.push_back(r);
        return out;
    }
    /** Every live entry of an admitted colour, sorted by address. */
    std::vector<CSS::Reference> all(const ColourSet& colours) const
    {
        std::vector<CSS::Reference> out;
        for (const auto& [r, e] : entries)
            if (e.colour != 0 && colours.admits(e.colour))
                out.push_back(r);
        return out;
    }
    uint64_t count(uint32_t colour) const
    {
        uint64_t n = 0;
        for (const auto& [r, e] : entries)
            n += e.colour == colour ? 1 : 0;
        return n;
    }
    size_t liveCount() const { return live; }
    int doublings() const { return doubled; }

private:
    std::map<CSS::Reference, ModelEntry> entries;
    std::vector<std::deque<CSS::Reference>> chains;
    size_t live = 0;
    size_t bucketLimit = 8192;
    int doubled = 0;
};

std::vector<CSS::Reference> lookupOf(CSS& css, const SymbolicState& s, const ColourSet& colours)
{
    std::vector<CSS::Reference> out;
    for (CSS::Iterator it = css.find(CSS::makeKey(s), colours); it; css.findNext(it))
        out.push_back(it.reference());
    return out;
}

std::vector<CSS::Reference> walkOf(CSS& css, const ColourSet& colours)
{
    std::vector<CSS::Reference> out;
    for (CSS::Iterator it = css.first(colours); it; css.next(it))
        out.push_back(it.reference());
    std::sort(out.begin(), out.end());
    return out;
}

struct LookupCase
{
    const char* name;
    int operations;
    int keys;  ///< keys drawn from the first `keys` discrete parts
    uint32_t seed;
    int wholeStoreGoesAt;  ///< the step (if drawn as a rare operation) at which every colour goes
};

// Random operations; after each, lookups of random discrete parts under several colour sets
// are compared with the model (same entries, same order), and now and then the whole-store
// walk and the counters. The first case passes the doublings at 8193 and 16385 live entries.
TEST(StoreLookups, findAndWalksAgreeWithABruteForceModel)
{
    const LookupCase cases[] = {
        {"many entries, all discrete parts", 34000, kLocations * kValues, 11, -1},
        {"few discrete parts, long runs of one hash", 6000, 4, 12, -1},
        {"the whole store goes midway, held entries too", 6000, 40, 13, 4000},
    };
    const ColourSet colourSets[] = {{}, {1}, {2, 3}, {1, 2, 3}, {3}};
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fx;
        CSS& css = *fx.store;
        for (uint32_t k = 0; k < kColours; ++k)
            css.newColour();
        StoreModel model;
        std::vector<CSS::Reference> held;  // entries whose holder has not let go yet
        std::mt19937 random(c.seed);
        auto draw = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        auto pick = [&](const std::vector<CSS::Reference>& refs) { return refs[static_cast<size_t>(draw(static_cast<int>(refs.size())))]; };
        for (int step = 0; step < c.operations; ++step) {
            const int op = step == c.wholeStoreGoesAt ? 99 : draw(100);
            if (op < 70 || (model.liveCount() == 0 && step != c.wholeStoreGoesAt)) {
                const int key = draw(c.keys);
                const int lo = draw(3);
                StateGuard s(fx.state(key / kValues, key % kValues, draw(5), {fx.xBetween(lo, lo + draw(3))}));
                const uint32_t colour = 1 + static_cast<uint32_t>(draw(kColours));
                CSS::Reference r = css.insert(CSS::makeKey(*s), s->zone.front(), colour, draw(2) == 0);
                model.inserted(r, key, colour);
                if (draw(4) != 0) {  // most entries have no holder
                    css.letGo(r);
                    model.letGo(r);
                } else {
                    held.push_back(r);
                }
            } else if (op < 88 && step != c.wholeStoreGoesAt) {
                const std::vector<CSS::Reference> chain = model.lookup(draw(c.keys), {});
                if (!chain.empty()) {
                    const CSS::Reference r = pick(chain);
                    const uint32_t colour = static_cast<uint32_t>(draw(kColours + 1));  // 0 removes
                    css.setColour(r, colour);
                    model.setColour(r, colour);
                }
            } else if (op < 99 && step != c.wholeStoreGoesAt) {
                if (!held.empty()) {
                    const size_t at = static_cast<size_t>(draw(static_cast<int>(held.size())));
                    const CSS::Reference r = held[at];
                    held[at] = held.back();
                    held.pop_back();
                    css.letGo(r);
                    model.letGo(r);
                }
            } else if (step == c.wholeStoreGoesAt) {  // every entry at once, held ones too
                const ColourSet every{1, 2, 3};
                for (CSS::Reference r : model.all(every))
                    model.setColour(r, 0);
                css.recolourAll(every, 0);
                ASSERT_EQ(css.size(), 0u);
            } else if (draw(20) == 0) {  // rarely: a whole colour moves, or goes once in a while
                const ColourSet from{1 + static_cast<uint32_t>(draw(kColours))};
                const uint32_t to = draw(10) == 0 ? 0 : 1 + static_cast<uint32_t>(draw(kColours));
                for (CSS::Reference r : model.all(from))
                    model.setColour(r, to);
                css.recolourAll(from, to);
            }
            ASSERT_EQ(css.size(), model.liveCount()) << "step " << step;
            for (int k = 0; k < 3; ++k) {
                const int key = draw(c.keys);
                const ColourSet& colours = colourSets[draw(5)];
                StateGuard probe(fx.state(key / kValues, key % kValues, 0, {fx.xBetween(0, 0)}));
                ASSERT_EQ(lookupOf(css, *probe, colours), model.lookup(key, colours)) << "step " << step << " key " << key;
            }
            if (step % 500 == 0) {
                for (const ColourSet& colours : colourSets) {
                    ASSERT_EQ(walkOf(css, colours), model.all(colours)) << "step " << step;
                }
                for (uint32_t colour = 1; colour <= kColours; ++colour) {
                    ASSERT_EQ(css.count(colour), model.count(colour)) << "step " << step;
                }
            }
        }
        // Every discrete part once more, then the holders let go of the rest.
        for (int key = 0; key < c.keys; ++key) {
            StateGuard probe(fx.state(key / kValues, key % kValues, 0, {fx.xBetween(0, 0)}));
            ASSERT_EQ(lookupOf(css, *probe, {}), model.lookup(key, {}));
        }
        for (CSS::Reference r : held) {
            css.letGo(r);
            model.letGo(r);
        }
        if (c.keys == kLocations * kValues) {
            EXPECT_GE(model.doublings(), 2) << "the case reverses the chains twice";
        }
    }
}

// A walk that removes the entries it has passed (as the pruning pass does) still meets every
// entry once, whatever the removals shift in the table.
TEST(StoreLookups, walksThatRemovePassedEntriesMeetEveryEntryOnce)
{
    ModelFixture fx;
    CSS& css = *fx.store;
    const uint32_t c = css.newColour();
    std::mt19937 random(7);
    std::vector<CSS::Reference> inserted;
    // Few discrete parts: long runs of entries of one hash that removals shift back.
    for (int k = 0; k < 3000; ++k) {
        StateGuard s(fx.state(k % 3, k % 7, 0, {fx.xBetween(k % 3, 3)}));
        CSS::Reference r = css.insert(CSS::makeKey(*s), s->zone.front(), c, false);
        css.letGo(r);
        inserted.push_back(r);
    }
    std::sort(inserted.begin(), inserted.end());
    std::vector<CSS::Reference> met;
    const ColourSet colours{c};  // the iterator keeps a pointer to it
    CSS::Iterator it = css.first(colours);
    while (it) {
        CSS::Reference r = it.reference();
        css.next(it);  // before r may go
        met.push_back(r);
        if (random() % 2 == 0)
            css.setColour(r, 0);
    }
    std::sort(met.begin(), met.end());
    EXPECT_EQ(met, inserted);
}

} // namespace css_lookup_testing
