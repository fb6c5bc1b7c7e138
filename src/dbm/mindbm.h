#pragma once
// Compact encoding of closed zones for state storage.
//
// An encoded zone is an array of 32-bit words. Word 0 is the header:
//   bits 0-15  dimension d (clocks including the reference clock)
//   bit 16     bounds stored as signed 16-bit values (32766 = infinity in full copies)
//   bit 17     positions stored as packed index pairs (only with bit 18)
//   bit 18     only the constraints of the reduced minimal graph are stored
//   bits 19-20 index width code k of the pair form: 2^(k+2) bits per index
//   bit 21     the constraint count is in word 1 (count >= 1024)
//   bits 22-31 the constraint count when it is below 1024
// A header below 2 is a whole encoding (dimension 0 or 1). Forms by bits 18-16:
//   0 full copy, 32-bit: the d*(d-1) off-diagonal entries in row-major order
//   1 full copy, 16-bit: the same, two per word (first in the low half)
//   2, 3 invalid: operations that dispatch on the form end the process
//   4/5 minimal graph, 32/16-bit bounds, then the graph bit matrix
//   6/7 minimal graph, 32/16-bit bounds, then the index pairs
// Minimal-graph forms store the entries of the graph without the lower bounds
// x_i >= 0 that non-negative clocks imply; count 0 (header d | 0x60000) is the
// universal zone.
//
// Writers allocate exactly once through the caller's callback (offset + size
// words) and write the encoding from word `offset` on. Everything else works on
// the stack or in buffers the caller passes.

#include <cstddef>
#include <cstdint>

#include "dbm/constraints.h"

namespace base
{
class DataAllocator;
}

namespace dbm::mindbm
{
/** Where the writers get their memory. release is never called by the encoding. */
struct allocator_t
{
    void* context;
    uint32_t* (*allocate)(size_t words, void* context);
    void (*release)(uint32_t* block, size_t words, void* context);
};

/** new[] / delete[] of 32-bit words, null context. */
extern const allocator_t defaultAllocator;

/** The allocation record over a data allocator (its callbacks, it as context). */
allocator_t allocatorOf(base::DataAllocator& allocator) noexcept;

// Header layout.
inline constexpr uint32_t kBits16 = 0x10000;
inline constexpr uint32_t kIndexPairs = 0x20000;
inline constexpr uint32_t kMinGraph = 0x40000;
inline constexpr uint32_t kCountWord = 0x200000;
inline constexpr uint32_t kCountShift = 22;
inline constexpr uint32_t kWidthShift = 19;
/** Header of the universal zone (with the dimension or'ed in). */
inline constexpr uint32_t kUniversalHeader = 0x60000;
/** Infinity in 16-bit full copies. */
inline constexpr int32_t kInfinity16 = 32766;
/** Largest magnitude OR that the 16-bit forms accept. */
inline constexpr uint32_t kMax16 = 32765;

/** Encodes closed non-empty m of dimension dim (see the header comment). */
uint32_t* write(const packed_bound_t* m, uint32_t dim, bool minimize, bool try16,
                const allocator_t& allocator, size_t offset);

/** Encodes m in minimal-graph form from its graph (as computed, or already
 * reduced) and count; the implied lower bounds are cleared in graph in place. */
uint32_t* writeFromGraph(const packed_bound_t* m, uint32_t dim, uint32_t* graph, uint64_t count,
                         bool try16, size_t offset, const allocator_t& allocator);

/** Header bits 0-15. */
inline uint32_t getDimension(const uint32_t* encoded) noexcept { return encoded[0] & 0xffff; }

/** Number of words of the encoding. */
size_t getSizeInWords(const uint32_t* encoded) noexcept;

/** Decodes into out (d*d entries, closed); returns the dimension d. */
uint32_t read(packed_bound_t* out, const uint32_t* encoded);

/** Relation of m to the encoded zone (0 for another dimension). With a buffer
 * (d*d entries) the full relation is returned; a graph form is decoded into
 * the buffer only when its stored bounds cannot decide (then buffer[0] is
 * (0,<=)). Without a buffer only inclusion is told: 2 or 0. */
relation_t relation(const packed_bound_t* m, uint32_t dim, const uint32_t* encoded,
                    packed_bound_t* buffer);

/** As relation, but an undecided inclusion answers 2 at once without decoding. */
relation_t relationUpToSubset(const packed_bound_t* m, uint32_t dim, const uint32_t* encoded,
                              packed_bound_t* buffer);

/** True when m is the encoded zone. */
bool equals(const packed_bound_t* m, uint32_t dim, const uint32_t* encoded);

/** equals with m's minimal graph and count given; graph forms reduce the graph
 * in place and write the reduced count back. */
bool equalsUsingGraph(const packed_bound_t* m, uint32_t dim, uint32_t* graph, uint64_t& count,
                      const uint32_t* encoded);

/** equals that decodes graph forms into buffer and compares the matrices. */
bool equalsByDecoding(const packed_bound_t* m, uint32_t dim, const uint32_t* encoded,
                      packed_bound_t* buffer);

/** m := convex hull of m and the encoded zone (buffer: d*d entries of work
 * space). An encoding of another dimension leaves m unchanged. */
void convexHullInto(packed_bound_t* m, uint32_t dim, const uint32_t* encoded,
                    packed_bound_t* buffer);

/** True when the point with every clock 0 lies in the encoded zone (false for
 * headers below 2). */
bool containsZero(const uint32_t* encoded);

/** The minimal graph of the encoded zone (with implied lower bounds) into graph
 * (graphWords(d) words); returns its count. matrixPresent: m already holds the
 * decoded zone; otherwise m (d*d entries) receives it where needed. */
uint64_t readGraph(uint32_t* graph, const uint32_t* encoded, bool matrixPresent,
                   packed_bound_t* m);

/** 0 for header 1; otherwise by form 0-7: 1, 4, 7, 7, 2, 5, 3, 6. */
uint32_t getFormat(const uint32_t* encoded) noexcept;

}  // namespace dbm::mindbm
