#pragma once
// Console output aids: a stream buffer over a stdio FILE, printers of bit
// patterns and arrays with terminal colours (debugging aids), a human-readable
// memory size, the short form of a source path and a progress spinner.
//
// Every printer exists twice: one writes to an output stream and returns it, the
// other writes to a FILE (through an io::FileStreamBuffer) and flushes the file.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <streambuf>

namespace io
{
/** An unbuffered stream buffer that writes every character with fputc. The
 * destructor flushes the file; it does not close it. */
class FileStreamBuffer : public std::streambuf
{
public:
    explicit FileStreamBuffer(FILE* file) noexcept: file(file) {}
    ~FileStreamBuffer() override;
    FileStreamBuffer(const FileStreamBuffer&) = delete;
    FileStreamBuffer& operator=(const FileStreamBuffer&) = delete;

protected:
    int overflow(int c) override;

private:
    FILE* file;
};
}  // namespace io

namespace base
{
// Terminal colour sequences.
inline constexpr const char* colourBlue = "\033[0;34m";
inline constexpr const char* colourRed = "\033[0;31m";
inline constexpr const char* colourBoldRed = "\033[1;31m";
inline constexpr const char* colourReset = "\033[0;0m";

/** n lines of n bits: line r holds the bits r*n .. r*n + n - 1, each "0"/"1" and a
 * space; every line ends with a line break and a flush. */
std::ostream& printBitMatrix(std::ostream& os, const uint32_t* bits, uint32_t n);
void printBitMatrix(FILE* f, const uint32_t* bits, uint32_t n);

/** The 32 bits of a word, least significant first: plain low half and blue high
 * half of every byte, then a reset. */
std::ostream& printBits(std::ostream& os, uint32_t word);
void printBits(FILE* f, uint32_t word);

/** printBits of each word, separated by single spaces. */
std::ostream& printBitsArray(std::ostream& os, const uint32_t* words, size_t count);
void printBitsArray(FILE* f, const uint32_t* words, size_t count);

/** The bits of a, red where they differ from b, otherwise coloured as printBits. */
std::ostream& printBitsDiff(std::ostream& os, uint32_t a, uint32_t b);
void printBitsDiff(FILE* f, uint32_t a, uint32_t b);

/** One line of printBitsDiff(a[i], b[i]), then one line of printBitsDiff(b[i], a[i]). */
std::ostream& printBitsDiffArrays(std::ostream& os, const uint32_t* a, const uint32_t* b,
                                  size_t count);
void printBitsDiffArrays(FILE* f, const uint32_t* a, const uint32_t* b, size_t count);

/** "(count)[ v0 v1 ... ]". */
std::ostream& printArray(std::ostream& os, const int32_t* values, size_t count);
void printArray(FILE* f, const int32_t* values, size_t count);

/** "(count)[ v0 v1 ... ]" with doubles in the stream's default form. */
std::ostream& printDoubleArray(std::ostream& os, const double* values, size_t count);
void printDoubleArray(FILE* f, const double* values, size_t count);

/** Two lines "[ ... ]": a against b, then b against a; differing values bold red. */
std::ostream& printArrayDiff(std::ostream& os, const int32_t* a, const int32_t* b, size_t count);
void printArrayDiff(FILE* f, const int32_t* a, const int32_t* b, size_t count);

/** "(count){ k0 k1 ... }" with the indices of the set bits. */
std::ostream& printBitSet(std::ostream& os, const uint32_t* bits, size_t wordCount);
void printBitSet(FILE* f, const uint32_t* bits, size_t wordCount);

/** A byte count as "999B", or from 1000 bytes on in the smallest of kB, MB,
 * GB, TB, PB, EB (powers of 1024) whose value rounded to tenths stays below
 * 1000: "1.0kB" (1000), "1.5kB", "2.0kB" (2047), "32.0MB", "16.0EB". */
std::ostream& printMemorySize(std::ostream& os, uint64_t bytes);
void printMemorySize(FILE* f, uint64_t bytes);

/** The tail of a source path for messages: the file name with its directory, or
 * with the two directories above it when the directory begins with prefix. The
 * result points into path. */
const char* shortPath(const char* path, const char* prefix) noexcept;

/** True when the terminal is dumb: TERM exists and equals "dumb". Read once. */
bool dumbTerminal() noexcept;
/** True when a TERM value names a dumb terminal. */
bool isDumbTerminalName(const char* term) noexcept;

/** One step of the progress spinner on f ("|/-\" and a backspace); nothing on a
 * dumb terminal. */
void spin(FILE* f);

}  // namespace base
