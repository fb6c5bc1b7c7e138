// Zone and federation texts: see dbm_text.h.

#include "dbm/dbm_text.h"

#include <cstdio>
#include <vector>

#include "base/console.h"
#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "dbm/fed.h"

namespace dbm
{
namespace
{
// Largest magnitude a bound value may have, 1073741823. The value itself stands for infinity and
// its negation for minus infinity, so ordinary numbers lie strictly between the two.
constexpr int32_t kMaxValue = (1 << 30) - 1;
// Terminal escape that starts bold red. Text written after it stays red until kReset follows, so
// the two are written in pairs.
constexpr const char* kRed = "\33[1;31m";
constexpr const char* kReset = "\33[0;0m";

// Process-wide dump settings.
struct DumpSettings
{
    // Borrowed pointer, not a copy. It is never null, because setDumpPrefix turns null into "", so
    // the dumps can stream it without a check.
    const char* prefix = "";
    bool listStyle = false;
};
// The function-local static is built on first use, so a dump made during static initialisation of
// another source file still finds valid settings.
DumpSettings& settings() noexcept
{
    static DumpSettings s;
    return s;
}

const char* comparator(packed_bound_t b) noexcept { return isStrict(b) ? "<" : "<="; }

/** Writes through a stream over the file, then flushes the file. */
template <typename Write>
void toFile(FILE* f, Write write)
{
    io::FileStreamBuffer buffer(f);
    std::ostream os(&buffer);
    write(os);
    os.flush();
    std::fflush(f);
}

// Bit k stands for the matrix entry i * dim + j. The high part of k picks the 32-bit word and the
// low five bits the position in it: with dim 7, entry (5, 2) is k = 37, which is bit 5 of word 1.
bool testBit(const uint32_t* bits, size_t k) noexcept { return (bits[k >> 5] >> (k & 31)) & 1u; }
void clearBit(uint32_t* bits, size_t k) noexcept { bits[k >> 5] &= ~(1u << (k & 31)); }
void setBit(uint32_t* bits, size_t k) noexcept { bits[k >> 5] |= 1u << (k & 31); }

// Writes one row of a diff, with tabs between entries only and no dump prefix, unlike printMatrix.
// Only the entries of row are printed; other just decides the colour.
std::ostream& printRow(std::ostream& os, const packed_bound_t* row, const packed_bound_t* other,
                       uint32_t dim)
{
    for (uint32_t j = 0; j < dim; ++j) {
        if (j != 0) {
            os << '\t';
        }
        // Packed bounds are compared whole, so <3 and <=3 count as different although their values
        // agree.
        if (row[j] != other[j]) {
            os << kRed;
            printBound(os, row[j]);
            os << kReset;
        } else {
            printBound(os, row[j]);
        }
    }
    return os << '\n';
}
}  // namespace

// Defined here rather than in the header, which gives the class a non-inline virtual function and
// so, on common ABIs, a single home for its vtable.
ClockAccessor::~ClockAccessor() = default;

// ---------------------------------------------------------------- constraint text

std::string dbm_t::toString(const ClockAccessor& clocks, bool allConstraints) const
{
    if (isEmpty()) {
        return "false";
    }
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    const size_t words = raw::graphWords(dim);
    // 64 words hold 2048 bits, enough for dimension 45 (2025 entries). Larger zones use the
    // vector, which must stay alive and unresized while bits points into it.
    uint32_t localBits[64];
    std::vector<uint32_t> heapBits;
    uint32_t* bits = localBits;
    if (words > 64) {
        heapBits.resize(words);
        bits = heapBits.data();
    }
    // Counts the constraints still to be written, so the loops below can stop as soon as it
    // reaches zero.
    uint64_t n = 0;
    if (allConstraints) {
        // The stack array starts uninitialised and setBit only adds bits, so stale bits would show
        // up as constraints.
        for (size_t w = 0; w < words; ++w) {
            bits[w] = 0;
        }
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                // The diagonal says nothing about a clock, and an infinite entry is no constraint,
                // so neither is marked.
                if (i != j && isFinite(m[i * dim + j])) {
                    setBit(bits, static_cast<size_t>(i) * dim + j);
                }
            }
        }
        // This counts every off-diagonal entry, infinite ones included, so it is an upper limit
        // and not the number of marked bits. For an unbounded clock in dimension 2 it is 2 while
        // only 0<=x is marked; the loops then end by their index instead.
        n = static_cast<uint64_t>(dim) * (dim - 1);
    } else {
        n = raw::computeMinimalGraph(m, dim, bits);
        // Takes the count of the minimal graph and returns the reduced one. The count and the bits
        // must change together, since the loops below rely on both.
        n = raw::dropImpliedLowerBounds(m, dim, bits, n);
    }
    // Nothing is left to state, as for a zone without constraints, so the text is "true" rather
    // than an empty pair of parentheses.
    if (n == 0) {
        return "true";
    }
    std::string text = "(";
    bool first = true;
    char number[32];
    for (uint32_t i = 0; i < dim && n != 0; ++i) {
        for (uint32_t j = 0; j < dim && n != 0; ++j) {
            const size_t at = static_cast<size_t>(i) * dim + j;
            if (!testBit(bits, at)) {
                continue;
            }
            const packed_bound_t b = m[at];
            const packed_bound_t c = m[static_cast<size_t>(j) * dim + i];
            // Two opposite bounds that add up to <=0 leave no room between them: x-y<=2 and
            // y-x<=-2 give x-y==2. The finite test comes first because addFinite is meant for
            // finite bounds only.
            const bool equality = isFinite(c) && addFinite(b, c) == kLeZero;
            if (equality) {
                // The pair is written once, here.
                const size_t partner = static_cast<size_t>(j) * dim + i;
                // The opposite entry may be unmarked, as in a cycle of equalities in the minimal
                // graph. The count drops only when a bit was really cleared, otherwise the loops
                // would stop before the last constraint.
                if (testBit(bits, partner)) {
                    clearBit(bits, partner);
                    --n;
                }
            }
            if (!first) {
                text += " && ";
            }
            first = false;
            if (i == 0) {
                // Row 0 bounds x0 - xj from above, so the sign is turned to get the lower bound of
                // the clock: the entry <-2 is written as 2<x.
                const int32_t lower = -boundValue(b);
                if (equality) {
                    text += clocks.getClockName(j);
                    std::snprintf(number, sizeof number, "==%d", lower);
                    text += number;
                } else {
                    std::snprintf(number, sizeof number, "%d%s", lower, comparator(b));
                    text += number;
                    text += clocks.getClockName(j);
                }
            } else if (equality) {
                text += clocks.getClockName(i);
                // A zero difference reads as x==y instead of x-y==0. The test on j keeps clock 0
                // from being asked for its name, so x equal to zero is written x==0.
                if (j != 0 && b == kLeZero) {
                    text += "==";
                    text += clocks.getClockName(j);
                } else {
                    if (j != 0) {
                        text += '-';
                        text += clocks.getClockName(j);
                    }
                    std::snprintf(number, sizeof number, "==%d", boundValue(b));
                    text += number;
                }
            } else {
                text += clocks.getClockName(i);
                // Same shortening for inequalities: x-y<0 becomes x<y, while an upper bound of
                // zero on one clock keeps its number.
                if (j != 0 && boundValue(b) == 0) {
                    text += comparator(b);
                    text += clocks.getClockName(j);
                } else {
                    if (j != 0) {
                        text += '-';
                        text += clocks.getClockName(j);
                    }
                    std::snprintf(number, sizeof number, "%s%d", comparator(b), boundValue(b));
                    text += number;
                }
            }
            --n;
        }
    }
    text += ')';
    return text;
}

// Joins the texts of the members in iteration order, without merging or simplifying them. A
// federation without zones needs its own answer, since the loop would yield an empty string.
std::string fed_t::toString(const ClockAccessor& clocks, bool allConstraints) const
{
    if (isEmpty()) {
        return "false";
    }
    std::string text;
    for (auto it = begin(); it != end(); ++it) {
        if (it != begin()) {
            text += " || ";
        }
        text += it->toString(clocks, allConstraints);
    }
    return text;
}

// ---------------------------------------------------------------- dumps

std::ostream& printValue(std::ostream& os, int32_t value)
{
    if (value == kMaxValue) {
        return os << "INF";
    }
    if (value == -kMaxValue) {
        return os << "-INF";
    }
    if (value > kMaxValue || value < -kMaxValue) {
        return os << "illegal";
    }
    return os << value;
}

std::ostream& printBound(std::ostream& os, packed_bound_t b)
{
    // The comparator is streamed while the argument is evaluated, hence before printValue writes
    // the number.
    return printValue(os << comparator(b), boundValue(b));
}

std::ostream& printConstraint(std::ostream& os, const clock_constraint_t& c)
{
    os << 'x' << c.i << "-x" << c.j;
    return printBound(os, c.bound);
}

std::ostream& printBounds(std::ostream& os, const packed_bound_t* bounds, size_t count)
{
    os << '[';
    for (size_t k = 0; k < count; ++k) {
        if (k != 0) {
            os << ' ';
        }
        printBound(os, bounds[k]);
    }
    return os << ']';
}

std::ostream& printValues(std::ostream& os, const int32_t* values, size_t count)
{
    os << '[';
    for (size_t k = 0; k < count; ++k) {
        if (k != 0) {
            os << ' ';
        }
        printValue(os, values[k]);
    }
    return os << ']';
}

std::ostream& printConstraints(std::ostream& os, const clock_constraint_t* cs, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        if (k != 0) {
            os << ' ';
        }
        os << '(' << cs[k].i << ")-(" << cs[k].j << ')';
        printBound(os, cs[k].bound);
    }
    return os;
}

std::ostream& printMatrix(std::ostream& os, const packed_bound_t* m, uint32_t dim)
{
    // A null matrix writes nothing at all, not even the prefix.
    if (m == nullptr) {
        return os;
    }
    for (uint32_t i = 0; i < dim; ++i) {
        os << settings().prefix;
        for (uint32_t j = 0; j < dim; ++j) {
            printBound(os, m[i * dim + j]) << '\t';
        }
        os << "\\\n";
    }
    return os;
}

std::ostream& printZone(std::ostream& os, const dbm_t& z)
{
    // An empty zone returns before its matrix is asked for.
    if (z.isEmpty()) {
        return os;
    }
    return printMatrix(os, z.getMatrix(), z.getDimension());
}

std::ostream& printFederation(std::ostream& os, const fed_t& f)
{
    const uint64_t n = f.size();
    const uint32_t dim = f.getDimension();
    const char* prefix = settings().prefix;
    if (!settings().listStyle) {
        if (n == 0) {
            return os << "0 DBM " << dim << 'x' << dim << "{}";
        }
        os << n << (n == 1 ? " DBM " : " DBMs ") << dim << 'x' << dim << " {\n";
        // A 1x1 matrix is written as a bare <=0 line, with no prefix, tab or backslash, and once
        // whatever the number of members.
        if (dim == 1) {
            printBound(os, kLeZero) << '\n';
        } else {
            for (auto it = f.begin(); it != f.end(); ++it) {
                if (it != f.begin()) {
                    os << prefix << ",\n";
                }
                printZone(os, *it);
            }
        }
        return os << prefix << '}';
    }
    if (n == 0) {
        return os << "Fed(" << dim << ") {}";
    }
    os << "Fed(" << dim << ") {";
    // The bracket appears only for several members. The prefix belongs to the new line it opens,
    // so a single member has " matrix" directly after the brace.
    if (n != 1) {
        os << "[\n" << prefix;
    }
    os << " matrix\\\n";
    if (dim == 1 && n == 1) {
        return printBound(os, kLeZero) << " }";
    }
    // Several members of dimension 1 go through the general form so that the
    // list opened above is closed.
    for (auto it = f.begin(); it != f.end(); ++it) {
        if (it != f.begin()) {
            os << prefix << ",matrix\\\n";
        }
        printZone(os, *it);
    }
    // Must mirror the test that opened the bracket above.
    return os << prefix << (n != 1 ? "]}" : "}");
}

std::ostream& printDiff(std::ostream& os, const packed_bound_t* a, const packed_bound_t* b,
                        uint32_t dim)
{
    os << "DBM diff " << dim << 'x' << dim << ":\n";
    // Without rows the matrices are not read; the blank line that separates the two halves is
    // still written.
    if (dim == 0) {
        return os << '\n';
    }
    for (uint32_t i = 0; i < dim; ++i) {
        printRow(os, a + i * dim, b + i * dim, dim);
    }
    os << '\n';
    // Second half with the roles swapped: the same positions are red, now showing the values of b.
    for (uint32_t i = 0; i < dim; ++i) {
        printRow(os, b + i * dim, a + i * dim, dim);
    }
    return os;
}

std::ostream& printClosureDiff(std::ostream& os, const packed_bound_t* m, uint32_t dim)
{
    // Closes a copy, so the caller's matrix stays as it was and can be shown beside the result.
    std::vector<packed_bound_t> closed(m, m + static_cast<size_t>(dim) * dim);
    // Dimension 0 has no entries to close or test, so it goes straight to the diff.
    if (dim != 0) {
        raw::close(closed.data(), dim);
        // Asked after closing, because contradictions between several bounds show only then: x<=1
        // with 2<=x forms a cycle of sum -1.
        if (raw::isEmpty(closed.data(), dim)) {
            os << kRed << "Warning: empty DBM!" << kReset << ' ';
        }
    }
    return printDiff(os, m, closed.data(), dim);
}

void printBound(FILE* f, packed_bound_t b)
{
    // The lambda passes a stream, so overload resolution picks the ostream version and the call
    // does not recurse. The other FILE versions below work the same way.
    toFile(f, [&](std::ostream& os) { printBound(os, b); });
}
void printValue(FILE* f, int32_t value)
{
    toFile(f, [&](std::ostream& os) { printValue(os, value); });
}
void printBounds(FILE* f, const packed_bound_t* bounds, size_t count)
{
    toFile(f, [&](std::ostream& os) { printBounds(os, bounds, count); });
}
void printValues(FILE* f, const int32_t* values, size_t count)
{
    toFile(f, [&](std::ostream& os) { printValues(os, values, count); });
}
void printConstraints(FILE* f, const clock_constraint_t* cs, size_t count)
{
    toFile(f, [&](std::ostream& os) { printConstraints(os, cs, count); });
}
void printMatrix(FILE* f, const packed_bound_t* m, uint32_t dim)
{
    toFile(f, [&](std::ostream& os) { printMatrix(os, m, dim); });
}
void printDiff(FILE* f, const packed_bound_t* a, const packed_bound_t* b, uint32_t dim)
{
    toFile(f, [&](std::ostream& os) { printDiff(os, a, b, dim); });
}
void printClosureDiff(FILE* f, const packed_bound_t* m, uint32_t dim)
{
    toFile(f, [&](std::ostream& os) { printClosureDiff(os, m, dim); });
}

// Keeps the pointer, so the string must outlive the dumps that follow or be replaced by another
// call.
void setDumpPrefix(const char* prefix) noexcept { settings().prefix = prefix == nullptr ? "" : prefix; }
void setFederationDumpStyle(bool listStyle) noexcept { settings().listStyle = listStyle; }

}  // namespace dbm
