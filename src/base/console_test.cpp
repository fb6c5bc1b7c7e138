/*
 * Checks the exact text of the printers, colour sequences included, and the path, terminal and
 * spinner helpers. Stream versions are captured by out in a string, FILE versions by fileOut
 * through a temporary file, and both are compared with hand-built strings. The spinner depends on
 * state that is fixed once per process, so its cases run in child processes that report through
 * their exit code.
 */
#include "base/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{
// Strings rather than plain pointers, so that + can join them with the literals in the expected
// texts.
const std::string B = base::colourBlue;
const std::string R = base::colourRed;
const std::string BR = base::colourBoldRed;
const std::string Z = base::colourReset;

template <typename F>
std::string out(F f)
{
    std::ostringstream os;
    f(os);
    return os.str();
}

/** What a FILE printer wrote, read back from a temporary file. */
template <typename F>
std::string fileOut(F f)
{
    FILE* tmp = std::tmpfile();
    f(tmp);
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a file and reading from it.
    std::rewind(tmp);
    std::string s;
    // c is an int so that a byte 0xFF is not mistaken for EOF.
    for (int c; (c = std::fgetc(tmp)) != EOF;) {
        s.push_back(static_cast<char>(c));
    }
    std::fclose(tmp);
    return s;
}

TEST(Console, PrintBits)
{
    std::string expected;
    // The lowest bit is printed first, so the value 1 shows as "1000" at the very start.
    for (int byte = 0; byte < 4; ++byte) {
        expected += Z + (byte == 0 ? "1000" : "0000") + B + "0000";
    }
    expected += Z;
    EXPECT_EQ(out([](std::ostream& os) { base::printBits(os, 1); }), expected);
    EXPECT_EQ(fileOut([](FILE* f) { base::printBits(f, 1); }), expected);

    // The second word has only bit 31 set, which must come out as the last digit of its last byte.
    const uint32_t words[2] = {0, 0x80000000u};
    const std::string zero = Z + "0000" + B + "0000";
    const std::string w0 = zero + zero + zero + zero + Z;
    const std::string w1 = zero + zero + zero + Z + "0000" + B + "0001" + Z;
    EXPECT_EQ(out([&](std::ostream& os) { base::printBitsArray(os, words, 2); }), w0 + " " + w1);
    EXPECT_EQ(out([&](std::ostream& os) { base::printBitsArray(os, words, 0); }), "");
}

TEST(Console, PrintBitsDiff)
{
    // a = bit 0 and bit 5, b = bit 5 and bit 6: bits 0 and 6 differ.
    const uint32_t a = 0x21, b = 0x60;
    // One colour per bit, even when it repeats: bits 1 to 3 each carry their own reset. Bit 5 is
    // set in both words and stays blue; bit 6 is red but prints 0, its value in a.
    std::string expected = R + "1" + Z + "0" + Z + "0" + Z + "0" + B + "0" + B + "1" + R + "0" +
                           B + "0";
    for (int i = 8; i < 32; ++i) {
        expected += (i % 8 < 4 ? Z : B) + "0";
    }
    expected += Z;
    EXPECT_EQ(out([&](std::ostream& os) { base::printBitsDiff(os, a, b); }), expected);

    const uint32_t x[1] = {1}, y[1] = {0};
    // The single-word printer is checked above, so its output can serve as the expected text for
    // the array version.
    const std::string xy = out([](std::ostream& os) { base::printBitsDiff(os, 1, 0); });
    const std::string yx = out([](std::ostream& os) { base::printBitsDiff(os, 0, 1); });
    EXPECT_EQ(out([&](std::ostream& os) { base::printBitsDiffArrays(os, x, y, 1); }),
              xy + "\n" + yx + "\n");
    EXPECT_EQ(out([&](std::ostream& os) { base::printBitsDiffArrays(os, x, y, 0); }), "");
}

TEST(Console, PrintArraysAndSets)
{
    const int32_t v[] = {3, 5};
    EXPECT_EQ(out([&](std::ostream& os) { base::printArray(os, v, 2); }), "(2)[ 3 5 ]");
    EXPECT_EQ(out([&](std::ostream& os) { base::printArray(os, v, 0); }), "(0)[ ]");
    EXPECT_EQ(fileOut([&](FILE* f) { base::printArray(f, v, 2); }), "(2)[ 3 5 ]");
    // The default stream form drops the zero fraction of -2.0 and uses an exponent for 1e20.
    const double d[] = {1.5, -2.0, 1e20};
    EXPECT_EQ(out([&](std::ostream& os) { base::printDoubleArray(os, d, 3); }),
              "(3)[ 1.5 -2 1e+20 ]");

    const int32_t a[] = {1, 2, 3}, b[] = {1, 7, 3};
    EXPECT_EQ(out([&](std::ostream& os) { base::printArrayDiff(os, a, b, 3); }),
              "[ 1" + BR + " 2" + Z + " 3 ]\n[ 1" + BR + " 7" + Z + " 3 ]\n");

    // 5 sets bits 0 and 2 of the first word; bit 0 of the second word has index 32.
    const uint32_t bits[] = {5, 1};
    EXPECT_EQ(out([&](std::ostream& os) { base::printBitSet(os, bits, 2); }), "(2){ 0 2 32 }");

    // 3 x 3 matrix with bits 0, 4, 8 (the diagonal).
    const uint32_t m[] = {0x111};
    EXPECT_EQ(out([&](std::ostream& os) { base::printBitMatrix(os, m, 3); }),
              "1 0 0 \n0 1 0 \n0 0 1 \n");
    EXPECT_EQ(fileOut([&](FILE* f) { base::printBitMatrix(f, m, 3); }),
              "1 0 0 \n0 1 0 \n0 0 1 \n");
}

TEST(Console, PrintMemorySize)
{
    // Values in tenths of the unit, rounded half up, carried into the integral
    // part (1000 bytes once printed as "0.10kB", 2047 as "1.10kB").
    const uint64_t kB = 1024, MB = kB << 10, GB = MB << 10, TB = GB << 10, PB = TB << 10;
    // Neighbouring sizes lie on either side of a rounding step: 1075 gives (10750 + 512) / 1024 =
    // 10.998, cut to 10 tenths, while 1076 gives 11.007, cut to 11.
    const struct
    {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {999, "999B"},
        {1000, "1.0kB"},
        {1023, "1.0kB"},
        {1024, "1.0kB"},
        {1075, "1.0kB"},  // 1.0498
        {1076, "1.1kB"},  // 1.0508
        {1536, "1.5kB"},
        {2047, "2.0kB"},
        {999 * kB + 972, "999.9kB"},  // 999.949
        {999 * kB + 973, "1.0MB"},    // 999.950 would carry to 1000.0kB
        {33554432, "32.0MB"},
        {3 * GB + GB / 2, "3.5GB"},
        {TB, "1.0TB"},
        {1000 * TB, "1.0PB"},
        {5 * PB + PB / 4, "5.3PB"},  // 5.25 rounds up
        {uint64_t{1} << 60, "1.0EB"},
        {~uint64_t{0}, "16.0EB"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        base::printMemorySize(os, c.bytes);
        // The size is added to the message, since one loop runs all the cases.
        EXPECT_EQ(os.str(), c.text) << c.bytes;
        EXPECT_TRUE(os.good()) << c.bytes;
    }
    EXPECT_EQ(fileOut([](FILE* f) { base::printMemorySize(f, 999); }), "999B");
}

TEST(Console, ShortPath)
{
    const struct
    {
        const char* path;
        const char* prefix;
        const char* tail;
    } cases[] = {
        {"/a/b/c.txt", "src", "b/c.txt"},
        {"/x/src/c.txt", "src", "x/src/c.txt"},
        {"c.txt", "src", "c.txt"},
        {"", "src", ""},
        {"/c.txt", "src", "/c.txt"},
        {"b/c.txt", "src", "b/c.txt"},
        {"a/src/c.txt", "src", "a/src/c.txt"},
        {"/p/q/srcdir/f.cpp", "src", "q/srcdir/f.cpp"},
        {"/p/q/lib/f.cpp", "src", "lib/f.cpp"},
    };
    for (const auto& c : cases) {
        const char* r = base::shortPath(c.path, c.prefix);
        EXPECT_STREQ(r, c.tail) << c.path;
        // The result must be a position inside the given path, not a copy. The end itself is
        // allowed because an empty path returns its terminator.
        EXPECT_TRUE(r >= c.path && r <= c.path + std::char_traits<char>::length(c.path));
    }
}

TEST(Console, DumbTerminalNames)
{
    EXPECT_TRUE(base::isDumbTerminalName("dumb"));
    // Rules out a comparison of the leading characters only.
    EXPECT_FALSE(base::isDumbTerminalName("dumber"));
    EXPECT_FALSE(base::isDumbTerminalName("xterm"));
    EXPECT_FALSE(base::isDumbTerminalName(nullptr));
}

// The flag is read once per process, so each case runs in a fresh process.
void spinTwiceAndCheck(const char* expected)
{
    // Both steps run in one process, so the counter moves from '|' to '/'.
    const std::string got = fileOut([](FILE* f) {
        base::spin(f);
        base::spin(f);
    });
    // The exit code carries the result to the parent; 0 means that the text matched.
    std::exit(got == expected ? 0 : 1);
}

TEST(Console, SpinnerFollowsTerm)
{
    // In this style the child starts the test program afresh and runs this test up to its own
    // EXPECT_EXIT, so the TERM set just before it is the one that spin reads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* old = std::getenv("TERM");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old only tells
    // whether TERM was set.
    const std::string saved = old ? old : "";
    setenv("TERM", "dumb", 1);
    EXPECT_EXIT(spinTwiceAndCheck(""), ::testing::ExitedWithCode(0), "");
    setenv("TERM", "dumber", 1);
    EXPECT_EXIT(spinTwiceAndCheck("|\b/\b"), ::testing::ExitedWithCode(0), "");
    unsetenv("TERM");
    EXPECT_EXIT(spinTwiceAndCheck("|\b/\b"), ::testing::ExitedWithCode(0), "");
    // If TERM was not set at first, the unsetenv above has already restored that state.
    if (old) {
        setenv("TERM", saved.c_str(), 1);
    }
}

TEST(Console, FileStreamBufferWritesThroughAndFlushes)
{
    const std::string s = fileOut([](FILE* f) {
        // Both objects end with the lambda, the stream before its buffer, so the destructor's
        // flush comes before fileOut reads the file.
        io::FileStreamBuffer buf(f);
        std::ostream os(&buf);
        os << "abc" << 12 << '\n';
    });
    EXPECT_EQ(s, "abc12\n");
}

}  // namespace
