// Compact zone encoding: word-exact encodings, round trips of random zones in
// every form, and relation/equality on encodings against the decoded zones.

#include "dbm/mindbm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "dbm/grid_oracle.h"
#include "dbm/zone_test_util.h"

namespace
{
using namespace dbm;
using oracle::Matrix;
using Words = std::vector<uint32_t>;

// encode compares the words before the offset with this pattern, so a writer that touches the
// caller's prefix is caught.
constexpr uint32_t kFill = 0xdeadbeefu;

/** Allocation callbacks that keep every block and remember its size; blocks
 * are filled with kFill so that words the writer leaves alone show. */
struct Recorder
{
    std::vector<std::unique_ptr<uint32_t[]>> blocks;
    std::vector<size_t> sizes;

    // The callback is a plain function pointer without captured state, so the Recorder travels
    // through context. The block stays owned by blocks; callers get a raw pointer that is valid
    // only while the Recorder lives.
    static uint32_t* allocate(size_t words, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        self->blocks.push_back(std::make_unique<uint32_t[]>(words));
        self->sizes.push_back(words);
        std::fill_n(self->blocks.back().get(), words, kFill);
        return self->blocks.back().get();
    }
    // Writers may allocate but must not free. The unique_ptr in blocks frees the memory, so a real
    // release here would also be a double delete.
    static void release(uint32_t*, size_t, void*) { ADD_FAILURE() << "release called"; }
    // The record holds this as its context, so the Recorder must neither move nor die while the
    // record is in use.
    mindbm::allocator_t record() { return {this, &allocate, &release}; }
};

/** An encoding held by the test: its words without the caller's offset. */
struct Encoded
{
    Words words;
    const uint32_t* data() const { return words.data(); }
};

// Writes m behind offset caller words, checks how the writer used its memory, and returns a copy
// of the encoding alone. The copy is needed because the Recorder and its block die on return.
Encoded encode(const Matrix& m, uint32_t dim, bool minimize, bool try16, size_t offset = 0)
{
    Recorder rec;
    const uint32_t* block = mindbm::write(m.data(), dim, minimize, try16, rec.record(), offset);
    EXPECT_EQ(rec.blocks.size(), 1u);
    // The writer returns the start of the block, not of the encoding, so callers add the offset
    // themselves.
    EXPECT_EQ(block, rec.blocks[0].get());
    const size_t size = rec.sizes[0] - offset;
    for (size_t k = 0; k < offset; ++k) EXPECT_EQ(block[k], kFill) << "caller's word " << k;
    // Two independent sizes must agree: the words requested from the allocator less the offset,
    // and the size computed back from the encoding.
    EXPECT_EQ(mindbm::getSizeInWords(block + offset), size);
    return Encoded{Words(block + offset, block + offset + size)};
}

// Builds a zone that meets the writers' precondition: start from the universal zone, intersect
// with cs, then close. Constraints that contradict each other make the closure fail, which is
// reported as a test failure.
Matrix closedFrom(uint32_t dim, std::initializer_list<clock_constraint_t> cs)
{
    Matrix m = oracle::universal(dim);
    oracle::applyConstraints(m, dim, cs);
    EXPECT_TRUE(oracle::referenceClose(m, dim));
    return m;
}

// Entries start at -7 so that one the decoder forgets differs from the expected matrix. The vector
// has at least one entry even for dimension 0.
Matrix decode(const Encoded& e)
{
    const uint32_t d = mindbm::getDimension(e.data());
    Matrix out(std::max<size_t>(1, static_cast<size_t>(d) * d), -7);
    EXPECT_EQ(mindbm::read(out.data(), e.data()), d);
    return out;
}

/** Dimension 34 and above: every clock in [5, 10] and every difference at most
 * 1 (for the first `tight` clocks). No entry follows from two others, so the
 * graph holds all of them; `relaxed` differences are loosened to 2, which makes
 * them redundant. */
Matrix tightZone(uint32_t dim, uint32_t tight, size_t relaxed)
{
    // tight counts the reference clock, so clocks 1 to tight-1 are constrained. For tight = 34
    // that gives 33 upper bounds, 33 lower bounds and 33*32 = 1056 differences, 1122 constraints
    // in all. Clocks from tight on stay unbounded and add nothing to the graph but implied lower
    // bounds.
    Matrix m = oracle::universal(dim);
    for (uint32_t i = 1; i < tight; ++i) {
        // Row i, column 0 bounds x_i from above; row 0, column i holds the negated lower bound.
        // Going through another clock gives only 10 + 1 = 11 or -5 + 1 = -4, both weaker, so
        // neither bound is redundant.
        m[i * dim] = boundLe(10);
        m[i] = boundLe(-5);
        for (uint32_t j = 1; j < tight; ++j)
            if (i != j) m[i * dim + j] = boundLe(1);
    }
    // Clock 1 keeps its tight differences, so x_i - x_1 + x_1 - x_j shows each
    // relaxed difference to be implied.
    for (uint32_t i = 2; i < tight && relaxed > 0; ++i)
        for (uint32_t j = 2; j < tight && relaxed > 0; ++j)
            if (i != j) {
                // The path through clock 1 gives 1 + 1 = 2, exactly this bound, so closure leaves
                // the entry at 2 and the minimal graph can drop it. Each relaxed entry therefore
                // lowers the constraint count by one.
                m[i * dim + j] = boundLe(2);
                --relaxed;
            }
    // Closure also fills in differences to the unconstrained clocks, such as x_i - x_j <= 10 for a
    // tight i and a free j. These are derived and do not enter the graph.
    EXPECT_TRUE(oracle::referenceClose(m, dim));
    return m;
}

// ---- word-exact encodings --------------------------------------------------

TEST(MinDBM, WordExactEncodings)
{
    // A bound is encoded as twice its constant, plus 1 when it is not strict: le(5) is 11, le(-3)
    // is -5 (0xfffb in 16 bits), and 1 stands for (0,<=).
    const auto le = boundLe;
    const Matrix dim3Bounded = closedFrom(3, {{1, 0, le(5)}, {2, 0, le(5)}});
    const Matrix dim2Bounded = closedFrom(2, {{1, 0, le(5)}});
    // Few constraints in a large dimension: x1 <= 5, x2 >= 3 as index pairs.
    const auto pairsZone = [&](uint32_t d) { return closedFrom(d, {{1, 0, le(5)}, {0, 2, le(-3)}}); };
    // Dimension 2 ignores both flags: it uses a full copy, 16-bit when the bound fits, and the
    // universal header when nothing is constrained. From dimension 3 on, minimize and try16 choose
    // the form.
    const struct
    {
        const char* name;
        Matrix m;
        uint32_t dim;
        bool minimize, try16;
        // In the bit matrix, entry (i,j) is bit i*d + j: (1,0) and (2,0) at d = 3 set bits 3 and
        // 6, hence 0x48. Index pairs store the row first, in the lower bits, so (0,2) then (1,0)
        // pack as 0, 2, 1, 0 with 4, 8 or 16 bits each. Bounds follow the same row-major order,
        // which is why -5 comes before 11.
        Words words;
    } cases[] = {
        {"dimension 0", Matrix{1}, 0, true, true, {0}},
        {"dimension 1", Matrix{1}, 1, false, false, {1}},
        {"universal dim 2", oracle::universal(2), 2, false, true, {0x60002}},
        {"universal dim 3", oracle::universal(3), 3, true, true, {0x60003}},
        {"dim 2 x1<=5 (flags ignored)", dim2Bounded, 2, false, false, {0x10002, 1 | (11 << 16)}},
        {"dim 2 x1<=5 minimized", dim2Bounded, 2, true, true, {0x10002, 1 | (11 << 16)}},
        {"dim 2 large bound", closedFrom(2, {{1, 0, le(20000)}}), 2, true, true, {2, 1, 40001}},
        {"dim 2 unbounded with x1>=1", closedFrom(2, {{0, 1, le(-1)}}), 2, false, false,
         {0x10002, 0xffffu | (32766u << 16)}},
        {"graph, bit matrix, 16-bit", dim3Bounded, 3, true, true,
         {0x50000 | (2 << 22) | 3, 11 | (11 << 16), 0x48}},
        {"graph, bit matrix, 32-bit", dim3Bounded, 3, true, false,
         {0x40000 | (2 << 22) | 3, 11, 11, 0x48}},
        {"full copy, 16-bit", dim3Bounded, 3, false, true,
         {0x10003, 1 | (1 << 16), 11 | (11 << 16), 11 | (11 << 16)}},
        {"full copy, 32-bit", dim3Bounded, 3, false, false, {3, 1, 1, 11, 11, 11, 11}},
        {"pairs, 4-bit indices", pairsZone(10), 10, true, true,
         {10 | 0x70000 | (2 << 22), 0xfffbu | (11u << 16), (0 | 2 << 4) | (1 << 8)}},
        {"pairs, 8-bit indices", pairsZone(20), 20, true, true,
         {20 | 0x70000 | (1 << 19) | (2 << 22), 0xfffbu | (11u << 16), 0x200 | (1 << 16)}},
        {"pairs, 16-bit indices, 32-bit bounds", pairsZone(300), 300, true, false,
         {300 | 0x60000 | (2 << 19) | (2 << 22), static_cast<uint32_t>(-5), 11, 2 << 16, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The offset of 5 shows that the expected words do not depend on where in the block the
        // encoding starts.
        const Encoded e = encode(c.m, c.dim, c.minimize, c.try16, 5);
        EXPECT_EQ(e.words, c.words);
        // Dimension 0 has no matrix entries to decode, so there is nothing to compare.
        if (c.dim > 0) {
            EXPECT_EQ(decode(e), c.m);
        }
    }
}

TEST(MinDBM, SixteenBitOnlyWhenEveryMagnitudeFits)
{
    // Each bound fits in 16 bits, but their magnitudes OR to 32767 (16384 | 16383),
    // which could meet the infinity mark: the writer keeps 32 bits.
    const Matrix orTooWide = closedFrom(3, {{1, 0, boundLt(8192)}, {2, 0, boundLe(8191)}});
    // Twice 16383 plus 1 is 32767, above kMax16, while 16382 gives 32765, the largest accepted
    // value. The unbounded x2 does not count against the limit, since fits still gets a 16-bit
    // header.
    const Matrix oneTooWide = closedFrom(3, {{1, 0, boundLe(16383)}});  // 32767
    const Matrix fits = closedFrom(3, {{1, 0, boundLe(16382)}});         // 32765
    EXPECT_EQ(encode(orTooWide, 3, false, true).words[0], 3u);
    EXPECT_EQ(encode(oneTooWide, 3, false, true).words[0], 3u);
    EXPECT_EQ(encode(fits, 3, false, true).words[0], 0x10003u);
    // The same width limit holds for the minimal-graph forms, where only the bit for 16-bit bounds
    // changes.
    EXPECT_EQ(encode(orTooWide, 3, true, true).words[0] & 0x70000, 0x40000u);
    EXPECT_EQ(encode(fits, 3, true, true).words[0] & 0x70000, 0x50000u);
    // The infinite entries of x2 are stored as 32766 and must come back as the full-width
    // infinity.
    EXPECT_EQ(decode(encode(fits, 3, false, true)), fits);
}

// Covers counts of 1024 and more. In the first case the graph form takes 2 header words, 1030/2 =
// 515 words of bounds and 37 words for 34*34 bits, 554 in all, against 1 + 1122/2 = 562 for the
// full copy. With all 1122 constraints it would need 600 words, so the last case falls back to the
// full copy.
TEST(MinDBM, LongHeaderCarriesTheCountInWordOne)
{
    const struct
    {
        uint32_t dim, tight;
        size_t relaxed;
        bool try16;
        // At dimension 200 the bit matrix needs 1250 words but 1122 pairs of 8-bit indices only
        // 561; at 300 it is 2813 against 1122 with 16-bit indices. Pairs win in both cases.
        uint32_t form;  // header bits 16-18
        // The count is 0 for the full copy because that form has none, and it is not compared
        // there.
        uint32_t count;
    } cases[] = {
        {34, 34, 1122 - 1030, true, 5, 1030},  // bit matrix just beats the full copy
        {40, 40, 1560 - 1100, true, 5, 1100},
        {40, 40, 1560 - 1100, false, 4, 1100},
        {200, 34, 0, true, 7, 1122},   // pairs of 8-bit indices
        {300, 34, 0, false, 6, 1122},  // pairs of 16-bit indices
        {34, 34, 0, true, 1, 0},       // all 1122 constraints: the full copy is smaller
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dim);
        const Matrix m = tightZone(c.dim, c.tight, c.relaxed);
        const Encoded e = encode(m, c.dim, true, c.try16, 2);
        EXPECT_EQ((e.words[0] >> 16) & 7, c.form);
        if (c.form >= 4) {
            EXPECT_EQ(e.words[0] & 0xffe00000u, 0x200000u);  // bit 21, bits 22-31 zero
            EXPECT_EQ(e.words[1], c.count);
        }
        EXPECT_EQ(decode(e), m);
        EXPECT_TRUE(mindbm::equals(m.data(), c.dim, e.data()));
        Matrix buffer(m.size(), 0);
        EXPECT_EQ(mindbm::relation(m.data(), c.dim, e.data(), buffer.data()), kEqual);
    }
}

// ---- round trips -------------------------------------------------------------

struct Variant
{
    bool minimize, try16;
};
constexpr Variant kVariants[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Round-trips zones through the four flag combinations. The seed is fixed, so the same zones, and
// with them the same set of forms, come up on each run with the same library.
TEST(MinDBM, RoundTripsOfRandomZonesInEveryForm)
{
    std::mt19937 rng(1234);
    // Collects getFormat results so that the final check fails if a change in the generator or the
    // size choice leaves a form untested. Format 7 marks invalid headers and must not appear.
    std::set<uint32_t> forms;
    const uint32_t dims[] = {0, 1, 2, 3, 4, 5, 7, 12, 17, 34, 60};
    for (uint32_t dim : dims) {
        const int rounds = dim <= 12 ? 150 : 25;
        for (int r = 0; r < rounds; ++r) {
            // Small constants give 16-bit forms, large ones 32-bit forms.
            const int32_t maxC = (r % 3 == 0) ? 40000 : 20;
            const Matrix m = oracle::randomClosedZone(rng, dim, maxC);
            for (const Variant& v : kVariants) {
                // The offset cycles through 0 to 3, so encodings start at different positions
                // within their blocks.
                const Encoded e = encode(m, dim, v.minimize, v.try16, r % 4);
                SCOPED_TRACE(::testing::Message() << "dim " << dim << " words " << e.words[0]);
                forms.insert(mindbm::getFormat(e.data()));
                if (dim > 0) {
                    ASSERT_EQ(decode(e), m);
                }
                EXPECT_EQ(mindbm::getDimension(e.data()), dim);
                const uint32_t h = e.words[0];
                // The flag checks begin at dimension 3, because at dimension 2 the universal zone
                // gets the minimal-graph header without minimize, and small bounds get 16 bits
                // without try16.
                if (dim > 2 && !v.minimize) {
                    EXPECT_EQ(h & 0x40000u, 0u);
                }
                if (!v.try16 && dim > 2) {
                    EXPECT_EQ(h & 0x10000u, 0u);
                }
                // When the magnitudes fit, 16 bits must be used. The one-word exception is the
                // universal zone, whose header carries no bounds and leaves bit 16 clear.
                if (v.try16 && dim > 2 && raw::boundMagnitudeBits(m.data(), dim) <= 32765) {
                    EXPECT_TRUE((h & 0x10000u) != 0 || e.words.size() == 1);
                }
                // Never larger than the full copy of the same width.
                const size_t w = (h >> 16) & 1, full = ((dim * (dim ? dim - 1 : 0) + w) >> w) + 1;
                // At dimension 3 the limit is 6 + 1 = 7 words with 32-bit bounds and (6 + 1)/2 + 1
                // = 4, rounded down, with 16-bit ones. The minimal-graph forms must meet it too,
                // so minimizing never costs space.
                EXPECT_LE(e.words.size(), full);
            }
        }
    }
    // Full copies 32/16-bit, bit matrices 32/16-bit, pairs 32/16-bit, header 1.
    EXPECT_EQ(forms, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(MinDBM, WritesThroughADataAllocatorWithoutOtherAllocations)
{
    auto owner = std::make_shared<base::DataAllocator>();
    // The record refers to *owner, so the allocator must outlive both the record and the blocks
    // written through it.
    const mindbm::allocator_t alloc = mindbm::allocatorOf(*owner);
    std::mt19937 rng(7);
    for (uint32_t dim : {3u, 10u, 34u}) {
        const Matrix m = oracle::randomClosedZone(rng, dim, 20);
        // Allocated before counting starts; inside the counted section its own heap allocation
        // would break the check for zero.
        Matrix buffer(m.size());
        for (const Variant& v : kVariants) {
            // Only the write and the two reading operations lie in the counted section. Their
            // results are kept in variables and checked after it, so the assertions cannot disturb
            // the count.
            dbm::testing::startCountingAllocations();
            uint32_t* block = mindbm::write(m.data(), dim, v.minimize, v.try16, alloc, 5);
            const uint32_t* e = block + 5;
            const bool same = mindbm::equals(m.data(), dim, e);
            const relation_t rel = mindbm::relation(m.data(), dim, e, buffer.data());
            EXPECT_EQ(dbm::testing::stopCountingAllocations(), 0u);
            EXPECT_TRUE(same);
            EXPECT_EQ(rel, kEqual);
            // isAllocated gets the size in pairs of 32-bit words, rounded up: 5 + 3 = 8 words give
            // 4, and 9 words give 5.
            EXPECT_TRUE(owner->isAllocated(block, (5 + mindbm::getSizeInWords(e) + 1) / 2));
            // The size must cover the 5 offset words as well, since the writer requested offset
            // plus encoding. It is read from the encoding before the block is given back.
            owner->deallocate(block, 5 + mindbm::getSizeInWords(e));
        }
    }
}

TEST(MinDBM, DefaultAllocatorRoundTrip)
{
    const Matrix m = closedFrom(4, {{1, 2, boundLe(3)}, {3, 0, boundLt(7)}});
    uint32_t* block = mindbm::write(m.data(), 4, true, true, mindbm::defaultAllocator, 0);
    Matrix out(16);
    EXPECT_EQ(mindbm::read(out.data(), block), 4u);
    EXPECT_EQ(out, m);
    // With offset 0 the block is the encoding itself, so getSizeInWords gives the full allocated
    // size. This allocator takes a null context.
    mindbm::defaultAllocator.release(block, mindbm::getSizeInWords(block), nullptr);
}

// ---- operations on encodings against the decoded zones -------------------------

/** A zone related to b in one of several ways: b itself, b cut by a constraint,
 * the hull of b and another zone, or an unrelated zone. */
Matrix relatedZone(std::mt19937& rng, const Matrix& b, uint32_t dim, int32_t maxC)
{
    const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
    if (kind == 0 || dim < 2) return b;
    if (kind == 1) {
        // A random constraint may empty the zone, and an empty one cannot be encoded or compared.
        // Each try starts again from an untouched b.
        for (;;) {
            Matrix a = b;
            oracle::applyConstraints(a, dim, oracle::randomConstraints(rng, dim, 1, maxC));
            if (oracle::referenceClose(a, dim)) return a;
        }
    }
    Matrix other = oracle::randomClosedZone(rng, dim, maxC);
    // The hull is written into other, which then contains b. It takes the looser bound per entry,
    // so it remains closed.
    if (kind == 2) raw::convexHull(other.data(), b.data(), dim);
    return other;
}

// Checks the operations on encodings of b against the same operations on plain matrices, with a as
// the other operand, in the four flag combinations.
TEST(MinDBM, OperationsAgreeWithTheDecodedZone)
{
    std::mt19937 rng(99);
    std::set<relation_t> seen;
    for (uint32_t dim : {1u, 2u, 3u, 4u, 6u, 20u}) {
        for (int r = 0; r < 120; ++r) {
            const int32_t maxC = r % 4 == 0 ? 40000 : 8;
            const Matrix b = oracle::randomClosedZone(rng, dim, maxC);
            const Matrix a = relatedZone(rng, b, dim, maxC);
            const relation_t truth = dbm_t(a.data(), dim).relation(dbm_t(b.data(), dim));
            seen.insert(truth);
            for (const Variant& v : kVariants) {
                const Encoded e = encode(b, dim, v.minimize, v.try16);
                const bool graphForm = (e.words[0] & 0x40000u) != 0;
                SCOPED_TRACE(::testing::Message() << "dim " << dim << " header " << e.words[0]);
                Matrix buffer(a.size(), 0);
                EXPECT_EQ(mindbm::relation(a.data(), dim, e.data(), buffer.data()), truth);
                // Without a buffer only the inclusion bit survives: equal and subset both answer
                // kSubset, superset and different both answer 0.
                EXPECT_EQ(mindbm::relation(a.data(), dim, e.data(), nullptr), truth & kSubset);
                // A full copy has all bounds at hand and still gives the exact relation. A graph
                // form stops at inclusion, so equal becomes kSubset and superset becomes
                // kDifferent.
                EXPECT_EQ(mindbm::relationUpToSubset(a.data(), dim, e.data(), buffer.data()),
                          graphForm ? (truth & kSubset) : truth);
                EXPECT_EQ(mindbm::equals(a.data(), dim, e.data()), truth == kEqual);
                EXPECT_EQ(mindbm::equalsByDecoding(a.data(), dim, e.data(), buffer.data()),
                          truth == kEqual);

                std::vector<uint32_t> graph(raw::graphWords(dim));
                uint64_t count = raw::computeMinimalGraph(a.data(), dim, graph.data());
                // equalsUsingGraph may change graph and count in place, so the expected reduced
                // count is computed on a copy beforehand.
                std::vector<uint32_t> reduced = graph;
                const uint64_t reducedCount =
                    raw::dropImpliedLowerBounds(a.data(), dim, reduced.data(), count);
                EXPECT_EQ(mindbm::equalsUsingGraph(a.data(), dim, graph.data(), count, e.data()),
                          truth == kEqual);
                if (graphForm) {
                    // The count must be written back whether or not the zones are equal.
                    EXPECT_EQ(count, reducedCount);
                }

                Matrix hull = a, expected = a;
                raw::convexHull(expected.data(), b.data(), dim);
                mindbm::convexHullInto(hull.data(), dim, e.data(), buffer.data());
                EXPECT_EQ(hull, expected);

                // An encoding of dimension 1 answers false by definition, so it is not compared
                // with the matrix version.
                if (dim >= 2) {
                    EXPECT_EQ(mindbm::containsZero(e.data()), raw::containsZero(b.data(), dim));
                }

                std::vector<uint32_t> want(raw::graphWords(dim)), got(raw::graphWords(dim));
                // The expected graph keeps the implied lower bounds. The encoding leaves them out,
                // so readGraph has to restore them to match.
                const uint64_t wantCount = raw::computeMinimalGraph(b.data(), dim, want.data());
                Matrix present = b, absent(b.size(), 0);
                // With matrixPresent the matrix is input only; the check that present still equals
                // b guards that.
                EXPECT_EQ(mindbm::readGraph(got.data(), e.data(), true, present.data()), wantCount);
                EXPECT_EQ(got, want);
                EXPECT_EQ(present, b);
                // All bits are set first so that the second call has to clear stale ones, not just
                // add its own.
                std::fill(got.begin(), got.end(), 0xffffffffu);
                EXPECT_EQ(mindbm::readGraph(got.data(), e.data(), false, absent.data()), wantCount);
                EXPECT_EQ(got, want);
                if (dim >= 2) {
                    EXPECT_EQ(absent, b);
                }
            }
        }
    }
    // Guards the test itself: if relatedZone stopped producing one of the four relations, the
    // checks above would pass without covering it.
    EXPECT_EQ(seen, (std::set<relation_t>{kDifferent, kSuperset, kSubset, kEqual}));
}

// A buffer that starts at 0 tells whether decoding happened, because the diagonal entry of a
// decoded zone is (0,<=), encoded as 1.
TEST(MinDBM, RelationWithAGraphFormDecodesOnlyWhenUndecided)
{
    const Matrix m = closedFrom(3, {{1, 0, boundLe(5)}, {2, 0, boundLe(5)}});
    const Encoded e = encode(m, 3, true, true);
    ASSERT_EQ(e.words[0] & 0x40000u, 0x40000u);
    Matrix buffer(9, 0);
    // Both stored bounds, 11 and 11, equal those of m. That proves inclusion, but a graph form
    // does not store the remaining entries, so equality needs the decoded matrix.
    EXPECT_EQ(mindbm::relation(m.data(), 3, e.data(), nullptr), kSubset);
    EXPECT_EQ(mindbm::relationUpToSubset(m.data(), 3, e.data(), buffer.data()), kSubset);
    EXPECT_EQ(buffer[0], 0);  // not decoded
    EXPECT_EQ(mindbm::relation(m.data(), 3, e.data(), buffer.data()), kEqual);
    EXPECT_EQ(buffer, m);  // decoded copy, entry (0,0) = (0,<=)

    // A matrix that contains the encoded zone: the stored test sees a tighter
    // stored bound and no looser one, so only the decoded zone can tell
    // "superset" from "different" (the stored test alone answered 0).
    const Matrix looser = closedFrom(3, {{1, 0, boundLe(6)}, {2, 0, boundLe(5)}});
    // The matrix holds 13 and 11 against the stored 11 and 11, so inclusion is ruled out while the
    // reverse is still open.
    EXPECT_EQ(mindbm::relation(looser.data(), 3, e.data(), buffer.data()), kSuperset);
    EXPECT_EQ(mindbm::relation(looser.data(), 3, e.data(), nullptr), kDifferent);
    EXPECT_EQ(mindbm::relationUpToSubset(looser.data(), 3, e.data(), buffer.data()), kDifferent);
    // Here the matrix holds 13 and 9 against 11 and 11: one bound is looser and the other tighter.
    // Each direction is refuted by a stored bound, so the answer is final without decoding.
    const Matrix crossing = closedFrom(3, {{1, 0, boundLe(6)}, {2, 0, boundLe(4)}});
    Matrix notDecoded(9, 0);
    EXPECT_EQ(mindbm::relation(crossing.data(), 3, e.data(), notDecoded.data()), kDifferent);
    EXPECT_EQ(notDecoded[0], 0);

    // A stored bound looser than the matrix decides "subset" without decoding.
    const Matrix tighter = closedFrom(3, {{1, 0, boundLe(4)}, {2, 0, boundLe(5)}});
    Matrix untouched(9, 0);
    // With 9 and 11 against 11 and 11, inclusion holds and the tighter first bound rules out
    // equality.
    EXPECT_EQ(mindbm::relation(tighter.data(), 3, e.data(), untouched.data()), kSubset);
    EXPECT_EQ(untouched[0], 0);
}

TEST(MinDBM, DimensionOneAndMismatchedDimensions)
{
    const Encoded one = encode(Matrix{1}, 1, true, true);
    const Matrix unit{1};
    // Sized for the 4 x 4 encodings below, although the matrices compared with them are smaller.
    Matrix buffer(16, 0);
    EXPECT_EQ(mindbm::relation(unit.data(), 1, one.data(), buffer.data()), kEqual);
    EXPECT_EQ(mindbm::relation(unit.data(), 1, one.data(), nullptr), kSubset);
    EXPECT_TRUE(mindbm::equals(unit.data(), 1, one.data()));
    EXPECT_FALSE(mindbm::containsZero(one.data()));
    EXPECT_EQ(mindbm::getFormat(one.data()), 0u);

    const Matrix z3 = closedFrom(3, {{1, 0, boundLe(5)}});
    const Matrix z4 = closedFrom(4, {{1, 0, boundLe(5)}});
    for (const Variant& v : kVariants) {
        const Encoded e4 = encode(z4, 4, v.minimize, v.try16);
        EXPECT_EQ(mindbm::relation(z3.data(), 3, e4.data(), buffer.data()), kDifferent);
        EXPECT_FALSE(mindbm::equals(z3.data(), 3, e4.data()));
        EXPECT_FALSE(mindbm::equalsByDecoding(z3.data(), 3, e4.data(), buffer.data()));
        EXPECT_FALSE(mindbm::equals(unit.data(), 1, e4.data()));
        // The hull with a zone of another dimension would read past the 3 x 3
        // matrix; it leaves the matrix alone instead.
        Matrix hull = z3;
        mindbm::convexHullInto(hull.data(), 3, e4.data(), buffer.data());
        EXPECT_EQ(hull, z3);
    }
}

// The origin satisfies a bound exactly when its encoded value is at least 1, that is (0,<=). So
// boundLt(0), encoded as 0, already excludes it, as does boundLe(-1), encoded as -1.
TEST(MinDBM, ContainsZeroAndFormats)
{
    const struct
    {
        Matrix m;
        uint32_t dim;
        bool zero;
    } zones[] = {
        {oracle::universal(3), 3, true},
        {closedFrom(3, {{1, 0, boundLe(5)}}), 3, true},
        {closedFrom(3, {{0, 2, boundLe(-1)}}), 3, false},
        {closedFrom(3, {{0, 1, boundLt(0)}}), 3, false},
        {closedFrom(3, {{1, 2, boundLt(0)}}), 3, false},  // x1 < x2 needs x2 > 0
        {closedFrom(2, {{1, 0, boundLe(0)}}), 2, true},
    };
    for (const auto& z : zones)
        for (const Variant& v : kVariants)
            EXPECT_EQ(mindbm::containsZero(encode(z.m, z.dim, v.minimize, v.try16).data()), z.zero);

    const Matrix m = closedFrom(3, {{1, 0, boundLe(5)}, {2, 0, boundLe(5)}});
    EXPECT_EQ(mindbm::getFormat(encode(m, 3, false, false).data()), 1u);
    EXPECT_EQ(mindbm::getFormat(encode(m, 3, false, true).data()), 4u);
    EXPECT_EQ(mindbm::getFormat(encode(m, 3, true, false).data()), 2u);
    EXPECT_EQ(mindbm::getFormat(encode(m, 3, true, true).data()), 5u);
    // getFormat looks only at the header, so these hand-made arrays need no valid contents behind
    // it. The second is the universal header, which counts as 32-bit pairs.
    const uint32_t pairs16[] = {10 | 0x70000 | (2 << 22), 0, 0};
    const uint32_t pairs32[] = {10 | 0x60000};
    const uint32_t invalid[] = {3 | 0x20000};
    EXPECT_EQ(mindbm::getFormat(pairs16), 6u);
    EXPECT_EQ(mindbm::getFormat(pairs32), 3u);
    EXPECT_EQ(mindbm::getFormat(invalid), 7u);
}

// write with minimize and writeFromGraph must give identical words for the same zone, although the
// latter starts from the unreduced graph, implied lower bounds included.
TEST(MinDBM, WriteFromGraphMatchesWrite)
{
    std::mt19937 rng(5);
    for (uint32_t dim : {1u, 2u, 3u, 5u, 18u}) {
        for (int r = 0; r < 40; ++r) {
            const Matrix m = oracle::randomClosedZone(rng, dim, 20);
            for (bool try16 : {false, true}) {
                // Computed anew for each width, because writeFromGraph clears bits in the graph it
                // is given.
                std::vector<uint32_t> graph(raw::graphWords(dim));
                const uint64_t count = raw::computeMinimalGraph(m.data(), dim, graph.data());
                std::vector<uint32_t> reduced = graph;
                raw::dropImpliedLowerBounds(m.data(), dim, reduced.data(), count);
                Recorder rec;
                const uint32_t* block =
                    mindbm::writeFromGraph(m.data(), dim, graph.data(), count, try16, 3, rec.record());
                const Encoded viaGraph{Words(block + 3, block + rec.sizes[0])};
                EXPECT_EQ(viaGraph.words, encode(m, dim, true, try16).words) << dim;
                // The reduction must happen even where the result is not a graph form, as with the
                // full copies of dimension 2.
                if (dim >= 2) {  // reduced in place
                    EXPECT_EQ(graph, reduced);
                }
            }
        }
    }
}

// ---- malformed encodings end the process ----------------------------------------

TEST(MinDBMDeathTest, InvalidFormEndsTheProcessWithStatusTwo)
{
    // These have valid dimension 3 but forms 2 and 3: bit 17 set without bit 18.
    const uint32_t bad2[] = {3 | 0x20000, 0, 0, 0};
    const uint32_t bad3[] = {3 | 0x30000, 0, 0, 0};
    Matrix m = oracle::universal(3), buffer(9);
    std::vector<uint32_t> graph(1);
    uint64_t count = 0;
    // The expected text is a regular expression, hence the escaped bracket in the terminal colour
    // sequence.
    const std::string red = "\x1b\\[1;31m  fatal error: invalid encoded DBM ";
    const std::string reset = "\x1b\\[0;0m\n";
    for (const uint32_t* e : {bad2, bad3}) {
        EXPECT_EXIT(mindbm::read(buffer.data(), e), ::testing::ExitedWithCode(2),
                    red + "to read" + reset);
        EXPECT_EXIT(mindbm::readGraph(graph.data(), e, false, buffer.data()),
                    ::testing::ExitedWithCode(2), red + "to read" + reset);
        EXPECT_EXIT(mindbm::relation(m.data(), 3, e, buffer.data()), ::testing::ExitedWithCode(2),
                    red + "to compute relation with" + reset);
        // The null buffer shows that the form is rejected even when only inclusion could be
        // answered.
        EXPECT_EXIT(mindbm::relationUpToSubset(m.data(), 3, e, nullptr),
                    ::testing::ExitedWithCode(2), red + "to compute relation with" + reset);
        EXPECT_EXIT(mindbm::equals(m.data(), 3, e), ::testing::ExitedWithCode(2),
                    red + "to compare with" + reset);
        EXPECT_EXIT(mindbm::equalsUsingGraph(m.data(), 3, graph.data(), count, e),
                    ::testing::ExitedWithCode(2), red + "to compare with" + reset);
        EXPECT_EXIT(mindbm::containsZero(e), ::testing::ExitedWithCode(2), red + "to test" + reset);
    }
    // The operations that test the form bits one by one read these as full copies.
    EXPECT_EQ(mindbm::getSizeInWords(bad2), 7u);
    // The size follows from the header alone: six entries at two per word plus the header make 4,
    // while with bit 16 clear they make 7, more than the array bad2 really has.
    EXPECT_EQ(mindbm::getSizeInWords(bad3), 4u);
}

}  // namespace
