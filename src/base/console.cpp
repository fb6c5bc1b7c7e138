/*
 * Formats bit patterns, number arrays, byte counts and paths as text. The stream version of a
 * printer holds the formatting; its FILE twin passes that version to toFile, which wraps the FILE
 * in a temporary ostream and flushes at the end. An array argument must hold at least as many
 * elements as the count passed with it implies. The spinner at the end keeps state for the whole
 * process: a step counter and the answer about TERM.
 */
#include "base/console.h"

#include <cstdlib>
#include <cstring>

namespace io
{
FileStreamBuffer::~FileStreamBuffer() { std::fflush(file); }

// No put area is ever set, so the base class sends every character here.
int FileStreamBuffer::overflow(int c)
{
    // An eof argument carries no character; not_eof returns some other value, which the stream
    // takes as success.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    // fputc returns EOF on failure, which makes the ostream set its badbit.
    return std::fputc(c, file);
}
}  // namespace io

namespace base
{
namespace
{
/** Runs a stream printer on a FILE and flushes the file. */
template <typename Print>
void toFile(FILE* f, Print print)
{
    {
        // The inner scope ends the stream before its buffer, and both before the last flush. A new
        // ostream for each call starts with default format flags.
        io::FileStreamBuffer buffer(f);
        std::ostream os(&buffer);
        print(os);
    }
    std::fflush(f);
}

// Bits count from the least significant end of word 0: k = 37 is bit 5 of bits[1].
bool bitAt(const uint32_t* bits, size_t k) { return (bits[k / 32] >> (k % 32)) & 1u; }

uint32_t& spinnerCounter() noexcept
{
    // Shared by all files passed to spin. Wrap-around keeps the sequence intact, since 2^32 is a
    // multiple of 4.
    static uint32_t counter = 0;
    return counter;
}
}  // namespace

std::ostream& printBitMatrix(std::ostream& os, const uint32_t* bits, uint32_t n)
{
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
            // Rows are packed without padding: with n = 3, row 1 starts at bit 3. The cast comes
            // before the product because r * n can exceed 32 bits, as with n = 70000.
            os << (bitAt(bits, static_cast<size_t>(r) * n + c) ? "1 " : "0 ");
        }
        os << std::endl;
    }
    return os;
}
void printBitMatrix(FILE* f, const uint32_t* bits, uint32_t n)
{
    toFile(f, [&](std::ostream& os) { printBitMatrix(os, bits, n); });
}

std::ostream& printBits(std::ostream& os, uint32_t word)
{
    for (int i = 0; i < 32; ++i) {
        // A colour stays in force until the next one, so it is sent only at bits 0 and 4 of each
        // byte.
        if (i % 8 == 0) {
            os << colourReset;
        } else if (i % 8 == 4) {
            os << colourBlue;
        }
        os << (((word >> i) & 1u) ? '1' : '0');
    }
    return os << colourReset;
}
void printBits(FILE* f, uint32_t word)
{
    toFile(f, [&](std::ostream& os) { printBits(os, word); });
}

std::ostream& printBitsArray(std::ostream& os, const uint32_t* words, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            os << ' ';
        }
        printBits(os, words[i]);
    }
    return os;
}
void printBitsArray(FILE* f, const uint32_t* words, size_t count)
{
    toFile(f, [&](std::ostream& os) { printBitsArray(os, words, count); });
}

std::ostream& printBitsDiff(std::ostream& os, uint32_t a, uint32_t b)
{
    for (int i = 0; i < 32; ++i) {
        const uint32_t bit = uint32_t{1} << i;
        if ((a & bit) != (b & bit)) {
            // A difference can begin or end at any bit, so here a colour precedes each one.
            os << colourRed;
        } else {
            os << (i % 8 < 4 ? colourReset : colourBlue);
        }
        os << ((a & bit) ? '1' : '0');
    }
    return os << colourReset;
}
void printBitsDiff(FILE* f, uint32_t a, uint32_t b)
{
    toFile(f, [&](std::ostream& os) { printBitsDiff(os, a, b); });
}

std::ostream& printBitsDiffArrays(std::ostream& os, const uint32_t* a, const uint32_t* b,
                                  size_t count)
{
    // Without this, empty arrays would still give two line breaks.
    if (count == 0) {
        return os;
    }
    for (int line = 0; line < 2; ++line) {
        // The second pass swaps the roles, so each line shows its own array, with red at the same
        // positions in both.
        const uint32_t* first = line == 0 ? a : b;
        const uint32_t* second = line == 0 ? b : a;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) {
                os << ' ';
            }
            printBitsDiff(os, first[i], second[i]);
        }
        os << '\n';
    }
    return os;
}
void printBitsDiffArrays(FILE* f, const uint32_t* a, const uint32_t* b, size_t count)
{
    toFile(f, [&](std::ostream& os) { printBitsDiffArrays(os, a, b, count); });
}

std::ostream& printArray(std::ostream& os, const int32_t* values, size_t count)
{
    os << '(' << count << ")[";
    for (size_t i = 0; i < count; ++i) {
        os << ' ' << values[i];
    }
    return os << " ]";
}
void printArray(FILE* f, const int32_t* values, size_t count)
{
    toFile(f, [&](std::ostream& os) { printArray(os, values, count); });
}

std::ostream& printDoubleArray(std::ostream& os, const double* values, size_t count)
{
    os << '(' << count << ")[";
    for (size_t i = 0; i < count; ++i) {
        os << ' ' << values[i];
    }
    return os << " ]";
}
void printDoubleArray(FILE* f, const double* values, size_t count)
{
    toFile(f, [&](std::ostream& os) { printDoubleArray(os, values, count); });
}

std::ostream& printArrayDiff(std::ostream& os, const int32_t* a, const int32_t* b, size_t count)
{
    for (int line = 0; line < 2; ++line) {
        const int32_t* first = line == 0 ? a : b;
        const int32_t* second = line == 0 ? b : a;
        os << '[';
        for (size_t i = 0; i < count; ++i) {
            if (first[i] == second[i]) {
                os << ' ' << first[i];
            } else {
                os << colourBoldRed << ' ' << first[i] << colourReset;
            }
        }
        os << " ]\n";
    }
    return os;
}
void printArrayDiff(FILE* f, const int32_t* a, const int32_t* b, size_t count)
{
    toFile(f, [&](std::ostream& os) { printArrayDiff(os, a, b, count); });
}

std::ostream& printBitSet(std::ostream& os, const uint32_t* bits, size_t wordCount)
{
    // The number in brackets counts words, not set bits.
    os << '(' << wordCount << "){";
    for (size_t k = 0; k < wordCount * 32; ++k) {
        if (bitAt(bits, k)) {
            os << ' ' << k;
        }
    }
    return os << " }";
}
void printBitSet(FILE* f, const uint32_t* bits, size_t wordCount)
{
    toFile(f, [&](std::ostream& os) { printBitSet(os, bits, wordCount); });
}

// Sizes of 1000 bytes or more are written in the smallest binary unit (1024 to
// the power i) in which the value, rounded to tenths, stays below 1000. The
// rounding carries into the integral part, so 2047 bytes print as "2.0kB" and
// 1000 bytes as "1.0kB"; the largest 64-bit count fits in exabytes.
std::ostream& printMemorySize(std::ostream& os, uint64_t bytes)
{
    if (bytes <= 999) {
        return os << bytes << 'B';
    }
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    unsigned i = 1;
    uint64_t tenths = 0;
    for (;; ++i) {
        const unsigned shift = 10 * i;
        using wide = unsigned __int128;  // bytes * 10 needs more than 64 bits
        const wide half = wide{1} << (shift - 1);
        // Adding half a unit rounds half up. Each pass starts again from bytes, so nothing is
        // rounded twice. For 2047: (20470 + 512) >> 10 = 20, printed as "2.0kB".
        tenths = static_cast<uint64_t>((static_cast<wide>(bytes) * 10 + half) >> shift);
        // 10000 tenths would print as 1000.0, so the next unit is tried. i = 6 is the last entry
        // of units, where the largest count gives 160 tenths.
        if (tenths < 10000 || i == 6) {
            break;
        }
    }
    return os << tenths / 10 << '.' << tenths % 10 << units[i - 1];
}
void printMemorySize(FILE* f, uint64_t bytes)
{
    toFile(f, [&](std::ostream& os) { printMemorySize(os, bytes); });
}

const char* shortPath(const char* path, const char* prefix) noexcept
{
    const char* lastSlash = std::strrchr(path, '/');
    if (lastSlash == nullptr || lastSlash == path) {
        return path;
    }
    // Start of the component before the file name.
    const char* d = lastSlash;
    while (d > path && d[-1] != '/') {
        --d;
    }
    if (d == path) {
        return path;
    }
    // Only the leading characters are compared, so "srcdir" matches the prefix "src".
    if (std::strncmp(d, prefix, std::strlen(prefix)) != 0) {
        return d;
    }
    // Step back over the "/" before d to the start of the component before it.
    const char* up = d - 1;
    // In "/x/src/c.txt" up starts at the slash before "src" and moves back to "x". In "/src/c.txt"
    // it is already at path, so the whole path is returned.
    while (up > path && up[-1] != '/') {
        --up;
    }
    return up;
}

bool isDumbTerminalName(const char* term) noexcept
{
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool dumbTerminal() noexcept
{
    // Set on the first call; a later change of TERM has no effect in this process.
    static const bool dumb = isDumbTerminalName(std::getenv("TERM"));
    return dumb;
}

void spin(FILE* f)
{
    if (dumbTerminal()) {
        return;
    }
    static const char wheel[] = {'|', '/', '-', '\\'};
    // The backspace returns the cursor to the character, so the next step overwrites it. With no
    // line break to push it out, the flush below makes it appear.
    std::fprintf(f, "%c\b", wheel[spinnerCounter()++ % 4]);
    std::fflush(f);
}

}  // namespace base
