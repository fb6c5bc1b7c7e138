/*
 * Feeds short texts, and one very long one, to scanTokens and compares the tokens that come back
 * with expected codes, texts, values and positions. A RecordingBuilder passed to each scan
 * collects what the scanner reports on the way: errors, line entries, type name questions and
 * expectations. Most tests scan with one of three syntax masks through the codes helpers; those
 * that need more than codes call scanTokens directly and also count the final token, whose code is
 * 0. Positions are checked relative to the first line entry of the same scan, not against absolute
 * numbers.
 */
#include "qova/parser/parse_state.h"
#include "qova/parser/position_tracker.h"
#include "qova/parser/recording_builder.h"
#include "qova/parser/tokens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace QOVA;
using namespace QOVA::tokens;
using QOVA::testing::RecordingBuilder;

// The new syntax bit 2 plus the model bit 8.
constexpr int32_t NEW = 10;
// The old syntax bit 1 plus the model bit 8.
constexpr int32_t OLD = 9;
// The property bit alone, without the model bit.
constexpr int32_t QUERY = 4;

/** Token codes of a text, without the final end of input. */
std::vector<int> codes(const char* text, int32_t mask, RecordingBuilder& builder)
{
    std::vector<int> out;
    for (const auto& token : scanTokens(text, &builder, mask)) {
        if (token.code != 0) out.push_back(token.code);
    }
    return out;
}

// For checks of the codes alone: the builder is dropped on return, so errors reported during the
// scan go unseen. Pass a builder when they matter.
std::vector<int> codes(const char* text, int32_t mask)
{
    RecordingBuilder builder;
    return codes(text, mask, builder);
}

TEST(Lexer, TokensOfOperatorsAndLetters)
{
    struct Row
    {
        const char* text;
        std::vector<int> expected;
    };
    // Several rows come in pairs that show the longest match winning: "A<" is a letter and T_LT,
    // but "A<>" is one token; "-u" is two tokens, but "-u->" is one. "A[]+" is a single token
    // while "E[]+" splits before the plus. A number takes a point or an exponent only if digits
    // follow, so "1." and "1e" fall apart. The codes 92 and 34 are the backslash and the double
    // quote, returned as plain characters; an empty pair of quotes is therefore not a string
    // token.
    const Row rows[] = {
        {"A<", {'A', T_LT}},
        {"A<>", {T_AF}},
        {"A[]+", {T_AG_PLUS}},
        {"E[]+", {T_EG, T_PLUS}},
        {"E<>*", {T_EF_MULT}},
        {"-u", {T_MINUS, T_ID}},
        {"-u->", {T_UNCONTROL_ARROW}},
        {"-->", {T_LEADSTO}},
        {"->", {T_ARROW}},
        {"a := b += c <<= d", {T_ID, T_ASSIGNMENT, T_ID, T_ASSPLUS, T_ID, T_ASSLSHIFT, T_ID}},
        {"<? >? ** | || & && ^", {T_MIN, T_MAX, T_POWOP, T_OR, T_BOOL_OR, '&', T_BOOL_AND, T_XOR}},
        {"/\\ \\/", {T_MITL_AND, T_MITL_OR}},
        {"[] <> #", {T_BOX, T_DIAMOND, T_HASH}},
        {"x' ; , . : ? { } ( ) [ ]", {T_ID, '\'', ';', ',', '.', ':', '?', '{', '}', '(', ')', '[', ']'}},
        {"A U R W E M", {'A', 'U', 'R', 'W', 'E', T_ID}},
        {"Abc Uxy Exit", {T_ID, T_ID, T_ID}},
        {"location locations", {T_LOCATION, T_ID}},
        {"x$1#y", {T_ID}},
        {"#x", {T_HASH, T_ID}},
        {"\\", {92}},
        {"\"\"", {34, 34}},
        {"1.", {T_NAT, '.'}},
        {".5", {'.', T_NAT}},
        {"1e", {T_NAT, T_ID}},
        {"++ -- != ==", {T_INCREMENT, T_DECREMENT, T_NEQ, T_EQ}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(codes(row.text, NEW), row.expected) << row.text;
    }
}

TEST(Lexer, KeywordsDependOnTheSyntax)
{
    struct Row
    {
        const char* word;
        int newSyntax, oldSyntax, query;
    };
    // The codes are not simply those of the keyword table. "const" becomes T_OLDCONST in the old
    // syntax, "location" is reserved in all three although its mask is 2, and "Pmax" stays an
    // identifier even in queries, where its mask 36 shares bit 4 but also holds NEVER_KEYWORD.
    // "sup" with mask 4 follows the plain rule: 4 & 10 and 4 & 9 are 0, 4 & 4 is not.
    const Row rows[] = {
        {"if", T_IF, T_ID, T_ID},
        {"const", T_CONST, T_OLDCONST, T_ID},
        {"strategy", T_ID, T_ID, T_STRATEGY},
        {"select", T_SELECT, T_ID, T_ID},
        {"system", T_SYSTEM, T_SYSTEM, T_SYSTEM},
        {"sum", T_SUM, T_ID, T_SUM},
        {"sup", T_ID, T_ID, T_SUP},
        {"Pmax", T_ID, T_ID, T_ID},
        {"break", T_ID, T_ID, T_ID},
        {"switch", T_ID, T_ID, T_ID},
        {"nexttoward", T_ID, T_ID, T_ID},
        {"location", T_LOCATION, T_LOCATION, T_LOCATION},
    };
    for (const auto& row : rows) {
        // The braces matter: they make a vector holding this one code, where parentheses would
        // make one of that many zeros.
        EXPECT_EQ(codes(row.word, NEW), std::vector<int>{row.newSyntax}) << row.word;
        EXPECT_EQ(codes(row.word, OLD), std::vector<int>{row.oldSyntax}) << row.word;
        EXPECT_EQ(codes(row.word, QUERY), std::vector<int>{row.query}) << row.word;
    }
}

TEST(Lexer, IdentifiersAskTheBuilderForTypeNames)
{
    RecordingBuilder builder;
    // The builder is to recognise "T" alone as a type, so "T" and "x" differ only by its answer.
    builder.typeNames = {"T"};
    const auto tokens = scanTokens("T x if", &builder, NEW);
    // Three words and the end of input.
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].code, T_TYPENAME);
    EXPECT_EQ(tokens[0].text, "T");
    EXPECT_EQ(tokens[1].code, T_ID);
    EXPECT_EQ(tokens[1].text, "x");
    // Keywords are not looked up as names.
    EXPECT_EQ(builder.isTypeQueries, (std::vector<std::string>{"T", "x"}));
}

TEST(Lexer, NaturalNumbersAndTheirLimits)
{
    struct Row
    {
        const char* text;
        int code;
        int32_t value;
        bool overflow;
    };
    // The edges of a signed 32-bit integer: 2147483647 is the largest value, 2147483648 has a
    // token of its own because only its negation fits, and 2147483649 is the first to overflow.
    // Leading zeros do not count towards the size: "02147483648" has eleven digits but gives the
    // same token as without the zero.
    const Row rows[] = {
        {"007", T_NAT, 7, false},
        {"0000", T_NAT, 0, false},
        {"0", T_NAT, 0, false},
        {"2147483647", T_NAT, 2147483647, false},
        {"2147483648", T_POS_NEG_MAX, 0, false},
        {"02147483648", T_POS_NEG_MAX, 0, false},
        {"2147483649", T_ERROR, 0, true},
        {"99999999999", T_ERROR, 0, true},
        {"3000000000", T_ERROR, 0, true},
    };
    for (const auto& row : rows) {
        RecordingBuilder builder;
        const auto tokens = scanTokens(row.text, &builder, NEW);
        // One token and the end: a number that overflows is consumed whole, with no digits left
        // over as a second token.
        ASSERT_EQ(tokens.size(), 2u) << row.text;
        EXPECT_EQ(tokens[0].code, row.code) << row.text;
        // The other rows carry 0 only to fill the field; their tokens' number is not checked.
        if (row.code == T_NAT) {
            EXPECT_EQ(tokens[0].number, row.value) << row.text;
        }
        // Compares all the recorded messages, so a row without overflow must report nothing,
        // T_POS_NEG_MAX included.
        EXPECT_EQ(builder.errorMessages(), row.overflow ? "$Overflow" : "") << row.text;
    }
}

TEST(Lexer, FloatingLiterals)
{
    struct Row
    {
        const char* text;
        double value;
    };
    // An exponent may use either case and a sign, and makes a literal floating even without a
    // decimal point, as in "1e+5".
    const Row rows[] = {{"1.5E-3", 0.0015}, {"1e+5", 100000.0}, {"2.0", 2.0}, {"12.25", 12.25}};
    for (const auto& row : rows) {
        RecordingBuilder builder;
        const auto tokens = scanTokens(row.text, &builder, NEW);
        // The whole literal is one token; a sign split off from its exponent would raise the
        // count.
        ASSERT_EQ(tokens.size(), 2u) << row.text;
        EXPECT_EQ(tokens[0].code, T_FLOATING) << row.text;
        EXPECT_DOUBLE_EQ(tokens[0].floating, row.value) << row.text;
    }
}

TEST(Lexer, UnknownSymbolsAreReportedAtTheirRange)
{
    // Each text is one unknown character followed by an x. A carriage return is unknown only when
    // alone; before a line feed it belongs to the line break. In the last text the escape ends at
    // the x, which is no hexadecimal digit.
    for (const char* text : {"$x", "@x", "\rx", "\fx", "\vx", "~x", "`x", "\x80x"}) {
        RecordingBuilder builder;
        const auto tokens = scanTokens(text, &builder, NEW);
        // The error, the x and the end: scanning goes on right after the bad character.
        ASSERT_EQ(tokens.size(), 3u) << text;
        EXPECT_EQ(tokens[0].code, T_ERROR) << text;
        EXPECT_EQ(tokens[1].code, T_ID) << text;
        ASSERT_EQ(builder.errors.size(), 1u) << text;
        EXPECT_EQ(builder.errors[0].text, "$Unknown_symbol");
        EXPECT_EQ(builder.errors[0].start, static_cast<uint32_t>(tokens[0].location.start));
        // The end is exclusive, so the range covers just the one character.
        EXPECT_EQ(builder.errors[0].end, builder.errors[0].start + 1);
    }
    // "=<" and "=>" are comparisons of the old syntax only.
    EXPECT_EQ(codes("a =< b => c", OLD), (std::vector<int>{T_ID, T_LEQ, T_ID, T_GEQ, T_ID}));
    // In the new syntax the two characters of "=<" make a single error token, not an error
    // followed by T_LT.
    RecordingBuilder builder;
    EXPECT_EQ(codes("a =< b", NEW, builder), (std::vector<int>{T_ID, T_ERROR, T_ID}));
    EXPECT_EQ(builder.errorMessages(), "$Unknown_symbol");
}

TEST(Lexer, LongIdentifiersAreCutAfterReportingTheLength)
{
    // One character over the limit of 4000.
    const std::string name(4001, 'a');
    RecordingBuilder builder;
    const auto tokens = scanTokens(name.c_str(), &builder, NEW);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].code, T_ID);
    EXPECT_EQ(tokens[0].text, std::string(4000, 'a'));
    EXPECT_EQ(builder.errorMessages(), "$Identifier_is_too_long._Limit_length_is_4000.");
    ASSERT_EQ(builder.isTypeQueries.size(), 1u);
    // The builder is asked about the full name of 4001 characters, not the cut one, so a type
    // lookup never sees two long names as equal just because of the cut.
    EXPECT_EQ(builder.isTypeQueries[0].size(), 4001u);

    // Exactly at the limit: kept whole, with no message.
    const std::string exact(4000, 'b');
    RecordingBuilder quiet;
    EXPECT_EQ(scanTokens(exact.c_str(), &quiet, NEW)[0].text, exact);
    EXPECT_TRUE(quiet.errors.empty());
}

TEST(Lexer, StringLiteralsKeepTheirQuotes)
{
    RecordingBuilder builder;
    const auto tokens = scanTokens("\"lib/x.so\"", &builder, NEW);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].code, T_CHARARR);
    EXPECT_EQ(tokens[0].text, "\"lib/x.so\"");

    // 5002 characters with the quotes. The text is cut to 4000 like an identifier's, the opening
    // quote included in the count, but without any message.
    const std::string longText = "\"" + std::string(5000, 's') + "\"";
    RecordingBuilder quiet;
    const auto cut = scanTokens(longText.c_str(), &quiet, NEW);
    EXPECT_EQ(cut[0].text.size(), 4000u);
    EXPECT_TRUE(quiet.errors.empty());
}

// Lines must go on counting inside a string literal that spans lines: the
// characters after it are reported on their own line.
TEST(Lexer, LineFeedsInsideStringLiteralsAdvanceTheLine)
{
    RecordingBuilder builder;
    // Offsets in this text: quote 0, a 1, line feed 2, b 3, quote 4, space 5, x 6. Hence the line
    // entry at p + 3 and the x at p + 6.
    const auto tokens = scanTokens("\"a\nb\" x", &builder, NEW);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].code, T_CHARARR);
    EXPECT_EQ(tokens[0].text, "\"a\nb\"");
    ASSERT_EQ(builder.lines.size(), 2u);
    const uint32_t p = builder.lines[0].position;  // the first character of the text
    EXPECT_EQ(builder.lines[1].position, p + 3);  // the b after the line feed
    EXPECT_EQ(builder.lines[1].offset, 3u);
    EXPECT_EQ(builder.lines[1].line, 2u);
    EXPECT_EQ(tokens[1].location.start, static_cast<int32_t>(p + 6));
}

// Follows line entries through plain, repeated, carriage-return and joined line breaks. A scan
// makes one entry at its start and one after each run of line breaks; the entry gives the
// position, the offset in the text and the line number that hold from there on.
TEST(Lexer, LineBreaksAndTheirPositionEntries)
{
    // The worked example: "ab", line feed, "cd".
    RecordingBuilder builder;
    const auto tokens = scanTokens("ab\ncd", &builder, NEW);
    ASSERT_EQ(tokens.size(), 3u);
    ASSERT_EQ(builder.lines.size(), 2u);
    // Where this text starts. The position is taken from the entry because offset counts from the
    // start of the text, while position need not begin at 0.
    const uint32_t p = builder.lines[0].position;
    EXPECT_EQ(builder.lines[0].offset, 0u);
    EXPECT_EQ(builder.lines[0].line, 1u);
    EXPECT_EQ(tokens[0].location.start, static_cast<int32_t>(p));
    EXPECT_EQ(tokens[0].location.end, static_cast<int32_t>(p + 2));
    EXPECT_EQ(builder.lines[1].position, p + 3);
    EXPECT_EQ(builder.lines[1].offset, 3u);
    EXPECT_EQ(builder.lines[1].line, 2u);
    EXPECT_EQ(tokens[1].location.start, static_cast<int32_t>(p + 3));
    EXPECT_EQ(tokens[1].location.end, static_cast<int32_t>(p + 5));
    // After the scan the shared tracker stands just past the last of the five characters.
    EXPECT_EQ(PositionTracker::instance().position, static_cast<int32_t>(p + 5));

    // Two line feeds: one entry, two lines on; a token only in query syntax.
    RecordingBuilder twice;
    EXPECT_EQ(codes("a\n\nb", NEW, twice), (std::vector<int>{T_ID, T_ID}));
    ASSERT_EQ(twice.lines.size(), 2u);
    EXPECT_EQ(twice.lines[1].line, 3u);
    // The whole run of line feeds gives one '\n' token, not one for each.
    EXPECT_EQ(codes("a\n\nb", QUERY), (std::vector<int>{T_ID, '\n', T_ID}));

    // Carriage-return line-feed pairs count one line each.
    RecordingBuilder crlf;
    EXPECT_EQ(codes("a\r\n\r\nb", QUERY, crlf), (std::vector<int>{T_ID, '\n', T_ID}));
    ASSERT_EQ(crlf.lines.size(), 2u);
    EXPECT_EQ(crlf.lines[1].line, 3u);
    EXPECT_TRUE(crlf.errors.empty());

    // A backslash before the line break joins the lines in every syntax.
    RecordingBuilder joined;
    // Blanks may stand between the backslash and the line feed. No '\n' token comes out even in
    // query syntax, yet the line number still advances.
    EXPECT_EQ(codes("a \\  \nb", QUERY, joined), (std::vector<int>{T_ID, T_ID}));
    ASSERT_EQ(joined.lines.size(), 2u);
    EXPECT_EQ(joined.lines[1].line, 2u);
}

TEST(Lexer, CommentsAndExpectations)
{
    RecordingBuilder builder;
    EXPECT_EQ(codes("a // b\n c /* d \n e */ f", NEW, builder), (std::vector<int>{T_ID, T_ID, T_ID}));
    // The start, the line feed after the "//" comment and the one inside the block comment:
    // comments do not stop the line count.
    EXPECT_EQ(builder.lines.size(), 3u);

    RecordingBuilder blank;
    EXPECT_EQ(codes("/* EXPECT: T */ x", QUERY, blank), std::vector<int>{T_ID});
    // The expectation text ends at a blank, so the space right after the colon leaves an empty
    // one, which is still recorded.
    EXPECT_EQ(blank.expectations, std::vector<std::string>{""});

    RecordingBuilder lower;
    EXPECT_EQ(codes("/* expect:T */ x", QUERY, lower), std::vector<int>{T_ID});
    // The marker is matched in capitals only; in lower case it is ordinary comment text.
    EXPECT_TRUE(lower.expectations.empty());

    RecordingBuilder two;
    EXPECT_EQ(codes("/* EXPECT:satisfied EXPECT:x*y */", QUERY, two), std::vector<int>{});
    // One comment may hold several expectations, and a star with no slash after it is part of the
    // text.
    EXPECT_EQ(two.expectations, (std::vector<std::string>{"satisfied", "x*y"}));
}

// The text after "EXPECT:" must stop at the "*/" that closes its comment, so
// that the comment closes and the rest of the text is read.
TEST(Lexer, ExpectationStopsAtTheEndOfItsComment)
{
    RecordingBuilder builder;
    EXPECT_EQ(codes("/* EXPECT:T*/ x", QUERY, builder), std::vector<int>{T_ID});
    EXPECT_EQ(builder.expectations, std::vector<std::string>{"T"});
    EXPECT_TRUE(builder.errors.empty());

    RecordingBuilder bare;
    EXPECT_EQ(codes("/*EXPECT:*/y", QUERY, bare), std::vector<int>{T_ID});
    EXPECT_EQ(bare.expectations, std::vector<std::string>{""});
}

TEST(Lexer, UnclosedCommentIsReportedOnceAndTheNextTextStartsAfresh)
{
    RecordingBuilder builder;
    EXPECT_EQ(codes("a /* b", NEW, builder), std::vector<int>{T_ID});
    EXPECT_EQ(builder.errorMessages(), "$Comment_not_closed");
    RecordingBuilder next;
    EXPECT_EQ(codes("x */", NEW, next), (std::vector<int>{T_ID, T_MULT, T_DIV}));
    EXPECT_TRUE(next.errors.empty());
}

// The scanner reads a text a buffer at a time: tokens, comments and string
// literals that straddle the buffer boundaries come out whole, at the
// positions of the text, from memory and from a stream alike.
TEST(Lexer, LongTextsAreReadWholeAcrossBufferBoundaries)
{
    // 3,000 lines of 17 characters ("int abc12 = 345;" and a line feed; 17 is
    // prime to every buffer size), then a comment and a string literal of
    // 40,000 characters each, then one more identifier.
    const std::size_t lines = 3000;
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += "int abc12 = 345;\n";
    // 3,000 lines of 17 characters: 51,000.
    const std::size_t commentAt = text.size();
    // Behind the opening come 40,001 stars before the slash, so the scanner must find the closing
    // pair at the end of a run far longer than a short lookahead.
    text += "/*" + std::string(40000, '*') + "*/ ";
    const std::size_t stringAt = text.size();
    // 39,998 characters and two quotes make the 40,000 that the end position is checked against.
    text += "\"" + std::string(39998, 's') + "\" ";
    const std::size_t lastAt = text.size();
    text += "last";

    // Run on both scans, so memory and stream must give the same result. A failing ASSERT leaves
    // only this lambda, not the test.
    const auto check = [&](const std::vector<ScannedToken>& tokens, const RecordingBuilder& builder) {
        ASSERT_EQ(tokens.size(), lines * 5 + 3);  // five tokens a line, the string, "last", the end
        ASSERT_FALSE(builder.lines.empty());
        const auto p = static_cast<int32_t>(builder.lines[0].position);
        for (std::size_t i = 0; i < lines; ++i) {
            SCOPED_TRACE("line " + std::to_string(i + 1));
            // The first character of line i + 1. Within the line "int" is at 0, the name at 4 to
            // 9, "=" at 10, the number at 12, and the semicolon ends at 16.
            const auto at = p + static_cast<int32_t>(i * 17);
            const ScannedToken* t = &tokens[i * 5];
            EXPECT_EQ(t[0].code, T_INT);
            EXPECT_EQ(t[0].location.start, at);
            EXPECT_EQ(t[1].code, T_ID);
            EXPECT_EQ(t[1].text, "abc12");
            EXPECT_EQ(t[1].location.start, at + 4);
            EXPECT_EQ(t[1].location.end, at + 9);
            EXPECT_EQ(t[2].code, T_ASSIGNMENT);
            EXPECT_EQ(t[2].location.start, at + 10);
            EXPECT_EQ(t[3].code, T_NAT);
            EXPECT_EQ(t[3].number, 345);
            EXPECT_EQ(t[3].location.start, at + 12);
            EXPECT_EQ(t[4].code, ';');
            EXPECT_EQ(t[4].location.end, at + 16);
            // Stops at the first bad line, as one shift would otherwise fail on all the lines
            // after it. HasFailure looks at the whole test, so after a failure in the memory run
            // the stream run stops here as well.
            if (::testing::Test::HasFailure()) return;
        }
        const ScannedToken& string = tokens[lines * 5];
        EXPECT_EQ(string.code, T_CHARARR);
        EXPECT_EQ(string.location.start, p + static_cast<int32_t>(stringAt));
        // The location covers the full literal, although a token's text is cut at 4000 characters.
        EXPECT_EQ(string.location.end, p + static_cast<int32_t>(stringAt + 40000));
        const ScannedToken& last = tokens[lines * 5 + 1];
        EXPECT_EQ(last.code, T_ID);
        EXPECT_EQ(last.text, "last");
        EXPECT_EQ(last.location.start, p + static_cast<int32_t>(lastAt));
        EXPECT_EQ(tokens.back().code, 0);
        // A line entry for every line: the first, one after each line feed.
        ASSERT_EQ(builder.lines.size(), lines + 1);
        // The last entry follows the 3,000th line feed, which is just where the comment begins;
        // the comment and the string hold no line feeds.
        EXPECT_EQ(builder.lines[lines].position, static_cast<uint32_t>(p) + commentAt);
        EXPECT_EQ(builder.lines[lines].line, lines + 1);
        EXPECT_TRUE(builder.errors.empty());
    };

    RecordingBuilder fromMemory;
    check(scanTokens(text.c_str(), &fromMemory, NEW), fromMemory);

    // A temporary file in binary mode, so line feeds are stored unchanged and the offsets hold on
    // every platform.
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
    // Writing leaves the stream at its end, where a scan would find nothing; a reposition is also
    // required between writing and reading the same stream.
    std::rewind(stream);
    RecordingBuilder fromStream;
    check(scanTokens(stream, &fromStream, NEW), fromStream);
    std::fclose(stream);
}

}  // namespace
