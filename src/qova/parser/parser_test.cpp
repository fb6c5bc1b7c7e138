/*
 * Drives the parser's entry points with small texts, a stream and a memory mapping, and compares
 * what a recording builder received with exact call texts, positions and counts. The position
 * counter and the parse state belong to the process, not to one test, so expected positions are
 * relative to a value read at run time. Tests that provoke an exception then run two helpers: one
 * inspects the shared parse state, the other parses a fresh text.
 */
#include "qova/parser/parser.h"

#include "qova/builders/abstract_builder.h"
#include "qova/parser/keywords.h"
#include "qova/parser/parse_state.h"
#include "qova/parser/position_tracker.h"
#include "qova/parser/recording_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/mman.h>

namespace {

using namespace QOVA;
using QOVA::testing::RecordingBuilder;

// With the counter at p, the first text starts at p + 1 and its ten letters end at p + 11.
// Starting the second text adds one more, which gives p + 12, so the two ranges do not touch.
// Earlier tests may have moved the counter, so p is read first.
TEST(ParseEntries, PositionsGrowAcrossTexts)
{
    RecordingBuilder first;
    RecordingBuilder second;
    const int32_t p = PositionTracker::instance().position;
    ASSERT_EQ(parseXTA("abcdefghij", &first, true, PART_EXPRESSION, "a"), 0);
    ASSERT_EQ(parseXTA("vwxyz", &second, true, PART_EXPRESSION, "b"), 0);
    ASSERT_EQ(first.lines.size(), 1u);
    ASSERT_EQ(second.lines.size(), 1u);
    EXPECT_EQ(first.lines[0].position, static_cast<uint32_t>(p + 1));
    EXPECT_EQ(second.lines[0].position, static_cast<uint32_t>(p + 12));
    EXPECT_EQ(first.lines[0].path, "a");
    EXPECT_EQ(second.lines[0].path, "b");
    EXPECT_EQ(first.log.at(0).start, static_cast<uint32_t>(p + 1));
    EXPECT_EQ(first.log.at(0).end, static_cast<uint32_t>(p + 11));
    EXPECT_EQ(second.log.at(0).start, static_cast<uint32_t>(p + 12));
}

TEST(ParseEntries, StartTokens)
{
    EXPECT_EQ(startToken(PART_XTA, true), 452);
    // The second argument matters: the same part gives 452 with true and 464 with false.
    EXPECT_EQ(startToken(PART_XTA, false), 464);
    EXPECT_EQ(startToken(PART_SYSTEM, false), 456);
    EXPECT_EQ(startToken(PART_PROBABILITY, true), 396);
    EXPECT_EQ(startToken(PART_CONDITION, false), 479);
    EXPECT_EQ(startToken(static_cast<xta_part_t>(21), true), 0);
    EXPECT_EQ(startToken(static_cast<xta_part_t>(-1), true), 0);
}

TEST(ParseEntries, BuiltinDeclarations)
{
    const std::string text = builtinDeclarations();
    EXPECT_EQ(text.size(), 1883u);
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 30u);

    RecordingBuilder builder;
    EXPECT_EQ(parseXTA(text.c_str(), &builder, true, PART_DECLARATION, ""), 0);
    EXPECT_TRUE(builder.errors.empty()) << builder.errorMessages();
    // find compares whole call texts, so the lowest int32_t must arrive as one signed number, not
    // as a negation of 2147483648, which does not fit the type.
    EXPECT_NE(builder.find("exprNar(-2147483648)"), nullptr);
    EXPECT_NE(builder.find("declVar(INT32_MIN,1)"), nullptr);
    EXPECT_NE(builder.find("declTypeDef(uint16_t)"), nullptr);
    EXPECT_NE(builder.find("declVar(M_SQRT1_2,1)"), nullptr);
    EXPECT_EQ(builder.lines.size(), 31u);
}

/** Supplies only what AbstractBuilder leaves pure; every other operation
 * throws NotSupportedException. */
struct MinimalBuilder : AbstractBuilder
{
    void addPosition(uint32_t, uint32_t, uint32_t, const std::string&) override {}
    void handleError(const std::exception&) override {}
    void handleWarning(const std::exception&) override {}
    void exprMitlDiamond(int32_t, int32_t) override {}
    void exprMitlBox(int32_t, int32_t) override {}
};

// Compares four fields only. Leftovers elsewhere, such as a lexer still inside a comment, are left
// to expectNextParseWorks, which the callers run next.
void expectCleanState()
{
    const ParseState& state = parseState();
    EXPECT_EQ(state.builder, nullptr);
    EXPECT_EQ(state.pendingStartToken, 0);
    EXPECT_EQ(state.indexTypes.size(), 0u);
    EXPECT_EQ(state.messageBuffer, nullptr);
}

// A lexer still inside a comment would swallow this text, and a leftover start token or input
// would change the calls, so the whole call list is matched exactly.
void expectNextParseWorks()
{
    RecordingBuilder next;
    EXPECT_EQ(parseXTA("int x = 1;", &next, true, PART_DECLARATION, ""), 0);
    EXPECT_EQ(next.calls(), "typeInt(0); typeDuplicate(); exprNar(1); declVar(x,1); typePop()");
    EXPECT_TRUE(next.errors.empty());
}

// An exception that leaves a parse must leave no builder pointer, open array
// declarator, pending start token, comment state or input behind.
TEST(ParseEntries, ExceptionsLeaveNoParseStateBehind)
{
    MinimalBuilder minimal;
    try {
        // The number 1 is the first operation, so exprNar throws before any binary operation is
        // reported.
        parseXTA("1 + 2", &minimal, true, PART_EXPRESSION, "");
        FAIL() << "expected NotSupportedException";
    } catch (const NotSupportedException& e) {
        EXPECT_STREQ(e.what(), "exprNar is not supported");
    }
    expectCleanState();
    expectNextParseWorks();

    // Thrown inside two open array suffixes.
    RecordingBuilder inArray;
    // The lexer asks isType about names, so T must be listed for [T] to be read as a type and
    // reach typeName.
    inArray.typeNames = {"T"};
    inArray.throwOtherOn = "typeName";
    EXPECT_THROW(parseXTA("int a[2][T];", &inArray, true, PART_DECLARATION, ""), std::runtime_error);
    expectCleanState();
    expectNextParseWorks();

    // Thrown while the lexer is inside a comment.
    RecordingBuilder inComment;
    // The text never closes its comment, so only a reset can bring the lexer back to ordinary
    // input for the next parse.
    inComment.throwOtherOn = "expectationComment";
    EXPECT_THROW(parseXTA("int /* EXPECT:x more", &inComment, true, PART_DECLARATION, ""), std::runtime_error);
    expectCleanState();
    expectNextParseWorks();
}

// A scanner fault (here a stream that cannot be read) ends the parse with an
// exception that the caller can answer, not the process.
TEST(ParseEntries, ScannerFaultRaisesAnException)
{
    // Opened for writing only, so the first read fails instead of reporting an end of file.
    FILE* unreadable = std::fopen("/dev/null", "w");
    ASSERT_NE(unreadable, nullptr);
    RecordingBuilder builder;
    try {
        scanTokens(unreadable, &builder, syntax::NEW_MODEL_MASK);
        FAIL() << "expected ScannerFatalError";
    } catch (const ScannerFatalError& e) {
        EXPECT_STREQ(e.what(), "input in flex scanner failed");
    }
    std::fclose(unreadable);
    expectCleanState();
    expectNextParseWorks();
}

TEST(ParseEntries, StreamsAreReadInBlocks)
{
    // More than one block of input, with a token across the block boundary.
    std::string text;
    // The text comes to 22,890 bytes: 50 for the one-digit names, then 540, 6,300 and 16,000 for
    // the longer ones, each with its space.
    for (int i = 0; i < 3000; ++i) text += "abc" + std::to_string(i) + " ";
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    RecordingBuilder builder;
    const auto tokens = scanTokens(stream, &builder, syntax::NEW_MODEL_MASK);
    std::fclose(stream);
    // The 3,000 names plus the closing token, whose code is 0.
    ASSERT_EQ(tokens.size(), 3001u);
    EXPECT_EQ(tokens[2999].text, "abc2999");
    EXPECT_EQ(tokens[3000].code, 0);
}

// A text of several megabytes parsed from mapped pages that are given back
// as they are read answers exactly as the same text parsed from a string:
// the same calls, errors and line entries (positions taken relative to each
// parse's first line), a fault near the end included. The pages read early
// are given back: they read as zeros afterwards.
TEST(ParseEntries, TextInPagesGivenBackParsesAsFromAString)
{
    std::string text;
    // Names and bounds vary from line to line, so a lost or repeated stretch would show: i = 3
    // gives "int[0,4] e3 = 1;" and i = 4 gives "bool e4 = true;".
    for (int i = 0; text.size() < (3u << 20); ++i)
        text += (i % 3 == 0 ? "int[0," + std::to_string(i % 50 + 1) + "] e" : std::string("bool e")) +
                std::to_string(i) + (i % 3 == 0 ? " = 1;\n" : " = true;\n");
    // "int = ;" is the fault; the declaration after it shows whether both parses resume alike.
    text += "int e0;\nint = ;\nclock late;\n";

    RecordingBuilder fromString;
    const int fromStringResult = parseXTA(text.c_str(), &fromString, true, PART_DECLARATION, "/nta/declaration");

    const std::size_t bytes = text.size() + 1;
    // A private anonymous mapping of its own: pages handed back to the system read as zeros on the
    // next access, and no other data shares them.
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    std::memcpy(pages, text.c_str(), bytes);
    RecordingBuilder fromPages;
    const int fromPagesResult =
        parseXTAReleasing(static_cast<const char*>(pages), &fromPages, true, PART_DECLARATION, "/nta/declaration");

    EXPECT_EQ(fromPagesResult, fromStringResult);
    EXPECT_EQ(fromPages.calls(), fromString.calls());
    EXPECT_EQ(fromPages.errorMessages(), fromString.errorMessages());
    EXPECT_FALSE(fromString.errors.empty());
    ASSERT_EQ(fromPages.lines.size(), fromString.lines.size());
    ASSERT_FALSE(fromString.lines.empty());
    // The second parse continues the same counter, so its positions lie higher by a fixed amount.
    // Offsets and line numbers restart with each text and are compared unshifted.
    const uint32_t shift = fromPages.lines[0].position - fromString.lines[0].position;
    for (std::size_t i = 0; i < fromString.lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(fromPages.lines[i].position - shift, fromString.lines[i].position);
        EXPECT_EQ(fromPages.lines[i].offset, fromString.lines[i].offset);
        EXPECT_EQ(fromPages.lines[i].line, fromString.lines[i].line);
        EXPECT_EQ(fromPages.lines[i].path, fromString.lines[i].path);
    }
    ASSERT_EQ(fromPages.errors.size(), fromString.errors.size());
    for (std::size_t i = 0; i < fromString.errors.size(); ++i) {
        EXPECT_EQ(fromPages.errors[i].start - shift, fromString.errors[i].start);
        EXPECT_EQ(fromPages.errors[i].end - shift, fromString.errors[i].end);
    }
    const auto* first = static_cast<const unsigned char*>(pages);
    bool zeros = true;
    // Checks the first 1,048,576 bytes of more than 3 MiB. The addresses stay mapped until munmap,
    // so they can still be read here.
    for (std::size_t i = 0; i < (1u << 20); ++i) zeros = zeros && first[i] == 0;
    EXPECT_TRUE(zeros);
    ::munmap(pages, bytes);
}

}  // namespace
