#include "server/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace
{
// Runs op over a reader of input; answers the error text ("" on success) and
// whether the error was a ParseError.
struct outcome
{
    std::string error;
    bool parse_error = false;
};

outcome run(const std::string& input, const std::function<void(json_reader&)>& op, std::string* rest = nullptr)
{
    std::istringstream in(input);
    json_reader reader(in);
    outcome o;
    try {
        op(reader);
    } catch (const json_reader::ParseError& e) {
        o.error = e.what();
        o.parse_error = true;
    } catch (const std::runtime_error& e) {
        o.error = e.what();
    }
    if (rest)
        *rest = std::string(std::istreambuf_iterator<char>(in), {});
    return o;
}

TEST(JsonReader, ExpectSkipsWhiteSpaceAndConsumesWhatItCompares)
{
    struct Case
    {
        const char* input;
        char wanted;
        const char* error;  // "" when accepted
        const char* rest;
        bool parse_error;
    } cases[] = {
        {" \t\r\n\v\f{x", '{', "", "x", false},
        {"x{", '{', "Expected '{', found 'x'.", "{", true},
        {"  ,", '}', "Expected '}', found ','.", "", true},
        {"", '{', "Unexpected EOF. Please terminate by issuing a 'quit' command.", "", false},
        {"   ", '{', "Unexpected EOF. Please terminate by issuing a 'quit' command.", "", false},
        // A white-space character must be the very next one.
        {"\nx", '\n', "", "x", false},
        {" \n", '\n', "Expected space char 10, got space char 32", "\n", true},
    };
    for (const Case& c : cases) {
        std::string rest;
        outcome o = run(c.input, [&](json_reader& r) { r.expect(c.wanted); }, &rest);
        EXPECT_EQ(o.error, c.error) << c.input;
        EXPECT_EQ(rest, c.rest) << c.input;
        if (*c.error) {
            EXPECT_EQ(o.parse_error, c.parse_error) << c.input;
        }
    }
}

// A byte above 127 is no white space, and is named as \xHH: the answer stays UTF-8.
TEST(JsonReader, BytesAboveAsciiAreNotWhiteSpace)
{
    std::string rest;
    outcome o = run("\xa0{", [](json_reader& r) { r.expect('{'); }, &rest);
    EXPECT_EQ(o.error, "Expected '{', found '\\xA0'.");
    EXPECT_EQ(rest, "{");
    o = run("\xc3\xa9x", [](json_reader& r) { r.read_identifier(); }, &rest);
    EXPECT_EQ(o.error, "Invalid identifier character '\\xC3' found.");
}

// A request may start with a UTF-8 byte-order mark (after white space, or before it);
// a part of one is refused as its first byte, a second one as the byte it starts with.
TEST(JsonReader, ARequestMayStartWithAByteOrderMark)
{
    struct Case
    {
        std::string input;
        const char* error;
        const char* rest;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{x", "", "x"},
        {" \n\xEF\xBB\xBF {x", "", "x"},
        {"{x", "", "x"},
        {"\xEF\xBB{x", "Expected '{', found '\\xEF'.", "{x"},
        {"\xEFx{", "Expected '{', found '\\xEF'.", "x{"},
        {"\xEF", "Expected '{', found '\\xEF'.", ""},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{", "Expected '{', found '\\xEF'.", "\xBB\xBF{"},
        {"\xBB\xBF{", "Expected '{', found '\\xBB'.", "\xBF{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::string rest;
        outcome o = run(c.input, [](json_reader& r) { r.expect_request(); }, &rest);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(JsonReader, Identifiers)
{
    struct Case
    {
        const char* input;
        const char* name;
        const char* error;
        const char* rest;
    } cases[] = {
        {"  cmd\"", "cmd", "", "\""},
        {"$a_1b:", "$a_1b", "", ":"},
        {"_x9 y", "_x9", "", " y"},
        {"9abc", "", "Invalid identifier character '9' found.", "abc"},
        {"ab\\c", "", "UnicodeEscapeSequence not yet supported", "c"},
        {"\\u0041", "", "UnicodeEscapeSequence not yet supported", "u0041"},
    };
    for (const Case& c : cases) {
        std::string name, rest;
        outcome o = run(c.input, [&](json_reader& r) { name = r.read_identifier(); }, &rest);
        EXPECT_EQ(o.error, c.error) << c.input;
        if (!*c.error) {
            EXPECT_EQ(name, c.name) << c.input;
        }
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

TEST(JsonReader, StringFields)
{
    struct Case
    {
        const char* input;
        bool first;
        const char* value;
        const char* error;
    } cases[] = {
        {"\"cmd\":\"getVersion\"", true, "getVersion", ""},
        {" \n\"cmd\" \n: \n\"a b\"", true, "a b", ""},
        {",\"args\":\"x\"", false, "x", ""},  // not first: the comma is required
        {"\"args\":\"x\"", false, "", "Expected ',', found '\"'."},
        {"\"args\":\"\"", true, "", ""},
        // A backslash makes the next character literal; no escape is decoded.
        {"\"args\":\"say \\\"hi\\\"\"", true, "say \"hi\"", ""},
        {"\"args\":\"a\\nb\\\\c\"", true, "anb\\c", ""},
        {"\"args\":\"line1\nline2\"", true, "line1\nline2", ""},
        // An unquoted value is the word up to the next white space.
        {"\"args\":quit} x", true, "quit}", ""},
        {"\"args\":\"unterminated", true, "", "Expected string literal"},
        {"\"args\":\"ends in backslash\\", true, "", "Expected string literal"},
        {"\"args\":", true, "", "Expected string literal"},
        {"\"cmdx\":\"a\"", true, "", "Field name \"args\" expected, \"cmdx\" found."},
        {"\"args\"=\"a\"", true, "", "Expected ':', found '='."},
    };
    for (const Case& c : cases) {
        std::string value;
        outcome o = run(c.input, [&](json_reader& r) {
            r.set_first_field(c.first);
            r.read_string_field(std::string_view(c.input).find("cmd\"") != std::string_view::npos ? "cmd" : "args",
                                value);
        });
        EXPECT_EQ(o.error, c.error) << c.input;
        if (!*c.error) {
            EXPECT_EQ(value, c.value) << c.input;
        }
    }
}

TEST(JsonReader, FirstFieldFlagIsClearedByTheFirstField)
{
    std::istringstream in("\"a\":\"1\",\"b\":\"2\"");
    json_reader r(in);
    std::string a, b;
    r.read_string_field("a", a);
    EXPECT_FALSE(r.first_field());
    r.read_string_field("b", b);
    EXPECT_EQ(a + b, "12");
}

TEST(JsonReader, Numbers)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* input;
        double value;
        const char* error;
    } cases[] = {
        {"1.5", 1.5, ""},
        {" \n-2e3", -2000, ""},
        {"+0.25", 0.25, ""},
        {".5", 0.5, ""},
        {"7", 7, ""},
        {"5.000000000000000000e-01", 0.5, ""},
        {"Infinity", inf, ""},
        {"-Infinity", -inf, ""},
        // Infinity counts only without white space before it.
        {" Infinity", 0, "Expected number"},
        {"Infinite", 0, "Expected number, got unknown identifier"},
        {"abc", 0, "Expected number"},
        {"-", 0, "Expected number"},
        {"1e", 0, "Expected number"},
        {"nan", 0, "Expected number"},
        {"NaN", 0, "Expected number"},
        {"1e999", 0, "Expected number"},  // beyond the largest double: refused, not clipped
        {"", 0, "Expected number"},
    };
    for (const Case& c : cases) {
        double value = -1;
        outcome o = run(c.input, [&](json_reader& r) { r.read_number(value); });
        EXPECT_EQ(o.error, c.error) << c.input;
        if (!*c.error) {
            EXPECT_EQ(value, c.value) << c.input;
        } else {
            EXPECT_TRUE(o.parse_error) << c.input;
        }
    }
}

TEST(JsonReader, Integers)
{
    struct Case
    {
        const char* input;
        int32_t value;
        const char* error;
        const char* rest;
    } cases[] = {
        {"42,", 42, "", ","},
        {" -2147483648}", INT32_MIN, "", "}"},
        {"2147483647", INT32_MAX, "", ""},
        {"2147483648", 0, "Expected number", ""},
        {"-2147483649", 0, "Expected number", ""},
        {"5.5", 5, "", ".5"},
        {"x", 0, "Expected number", "x"},
        // An integer has no infinity: the word is refused instead of read as 0.
        {"Infinity", 0, "Expected number", ""},
        {"Inf", 0, "Expected number, got unknown identifier", ""},
    };
    for (const Case& c : cases) {
        int32_t value = -7;
        std::string rest;
        outcome o = run(c.input, [&](json_reader& r) { r.read_int(value); }, &rest);
        EXPECT_EQ(o.error, c.error) << c.input;
        if (!*c.error) {
            EXPECT_EQ(value, c.value) << c.input;
        }
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

TEST(JsonReader, NumberFieldsReadCommaNameAndColonFirst)
{
    std::istringstream in(",\"x\":-3,\"y\":Infinity");
    json_reader r(in);
    r.set_first_field(false);
    int32_t x = 0;
    double y = 0;
    r.read_int_field("x", x);
    r.read_number_field("y", y);
    EXPECT_EQ(x, -3);
    EXPECT_TRUE(std::isinf(y) && y > 0);
}

TEST(JsonReader, SkipObjectRestStopsAfterTheMatchingBrace)
{
    struct Case
    {
        const char* input;
        const char* rest;
    } cases[] = {
        {",\"args\":\"\"}{next}", "{next}"},
        {",\"args\":{\"a\":{\"b\":1}}} tail", " tail"},
        {",\"args\":\"} { \\\" }\"}after", "after"},
        {"}", ""},
        {",\"args\":\"unterminated", ""},
    };
    for (const Case& c : cases) {
        std::string rest;
        run(c.input, [](json_reader& r) { r.skip_object_rest(); }, &rest);
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

// The argument of a command that takes a string. Each input is the rest of a request
// after its "cmd" field, followed by a line feed and the next request. Whatever the
// argument, the read stops right after the request's closing brace: it never reads on
// (where a client that sent one request would leave the server waiting), and the next
// request is left whole.
TEST(JsonReader, StringArgsStopAtTheClosingBraceWhateverTheirType)
{
    struct Case
    {
        const char* input;
        const char* value;  // when accepted
        const char* error;  // "" when accepted
    } cases[] = {
        {",\"args\":\"S\"}", "S", ""},
        {" , \"args\" : \"a } b\" }", "a } b", ""},
        {",\"args\":\"\"}", "", ""},
        // A bare word is a string; it ends before white space or the closing brace.
        {",\"args\":word}", "word", ""},
        {",\"args\":word }", "word", ""},
        {",\"args\":--seed=4}", "--seed=4", ""},
        {",\"args\":Infinity}", "Infinity", ""},
        // Values of other types.
        {",\"args\":0}", "", "Expected string literal"},
        {",\"args\":-1}", "", "Expected string literal"},
        {",\"args\":1.5e300 }", "", "Expected string literal"},
        {",\"args\":.5}", "", "Expected string literal"},
        {",\"args\":null}", "", "Expected string literal"},
        {",\"args\":true}", "", "Expected string literal"},
        {",\"args\":false\n}", "", "Expected string literal"},
        {",\"args\":[]}", "", "Expected string literal"},
        {",\"args\":{}}", "", "Expected string literal"},
        {",\"args\":[\"S\"]}", "", "Expected string literal"},
        {",\"args\":[\"}\",{\"a\":\"}\"}]}", "", "Expected string literal"},
        {",\"args\":{\"x\":{\"y\":[1]}}}", "", "Expected string literal"},
        {",\"args\":}", "", "Expected string literal"},
        // A number followed by another field: the whole request is taken.
        {",\"args\":0,\"x\":\"}\"}", "", "Expected string literal"},
    };
    const std::string next = "\n{\"cmd\":\"getVersion\",\"args\":\"\"}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(std::string(c.input) + next);
        json_reader reader(in);
        reader.set_first_field(false);
        std::string value;
        std::string error;
        try {
            value = reader.read_string_args();
        } catch (const json_reader::ParseError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        if (!*c.error) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_FALSE(reader.at_eof());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), next);
    }
}

TEST(JsonReader, StringArgsAtTheEndOfInput)
{
    for (const char* input : {",\"args\":", ",\"args\": ", ",\"args\":0", ",\"args\":[1,"}) {
        SCOPED_TRACE(input);
        outcome o = run(input, [](json_reader& r) {
            r.set_first_field(false);
            r.read_string_args();
        });
        EXPECT_EQ(o.error, "Expected string literal");
        EXPECT_TRUE(o.parse_error);
    }
}

TEST(JsonReader, EndOfFileFlagIsSetOnlyByAReadThatMeetsTheEnd)
{
    std::istringstream in("{}");
    json_reader r(in);
    r.expect('{');
    r.expect('}');
    EXPECT_FALSE(r.at_eof());
    EXPECT_THROW(r.expect('{'), std::runtime_error);
    EXPECT_TRUE(r.at_eof());
}

TEST(JsonReader, LargeStringIsReadWhole)
{
    std::string big(1 << 20, 'x');
    big[1000] = '"';
    std::string input = "\"args\":\"";
    for (char ch : big) {
        if (ch == '"')
            input += '\\';
        input += ch;
    }
    input += "\"";
    std::istringstream in(input);
    json_reader r(in);
    std::string value;
    r.read_string_field("args", value);
    EXPECT_EQ(value, big);
}

// A quote after an even run of backslashes ends the string; after an odd run it is a
// character of the string. What follows the closing quote is left in the input.
TEST(JsonReader, BackslashRunsBeforeAQuote)
{
    struct Case
    {
        std::string input, value, rest;
    } cases[] = {
        {R"("x\\"y)", R"(x\)", "y"},
        {R"("x\\\"y"z)", R"(x\"y)", "z"},
        {R"("\\\\"")", R"(\\)", "\""},
        {R"("\"\""!)", R"("")", "!"},
        {R"("a\b\\c\\\"d\\\\"e)", R"(ab\c\"d\\)", "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::string value, rest;
        const outcome o = run(c.input, [&](json_reader& r) { r.read_string(value); }, &rest);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(rest, c.rest);
    }
}

// A string the input ends inside of is refused as the end of the input is: the reader
// knows it met the end, and the stream is at its end without having failed.
TEST(JsonReader, StringCutByTheEndOfInput)
{
    for (const char* input : {"\"abc", "\"abc\\", "\"", "\"a\\\"b"}) {
        SCOPED_TRACE(input);
        std::istringstream in(input);
        json_reader r(in);
        std::string value;
        EXPECT_THROW(r.read_string(value), json_reader::ParseError);
        EXPECT_TRUE(r.at_eof());
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(in.fail());
    }
}

TEST(JsonReader, SkipObjectRestHandlesDeepNestingWithoutRecursion)
{
    const size_t depth = 1'000'000;
    std::string input = ",\"args\":" + std::string(depth, '{') + "\"}\"" + std::string(depth, '}') + "}after";
    std::string rest;
    run(input, [](json_reader& r) { r.skip_object_rest(); }, &rest);
    EXPECT_EQ(rest, "after");
}

TEST(JsonReader, EveryByteValueInAStringIsReadVerbatim)
{
    // NUL, control bytes and bytes that are not valid UTF-8 pass unchanged; only
    // the quote and the backslash need a backslash before them.
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    bytes += "\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80";  // invalid sequences
    std::string input = "\"";
    for (char ch : bytes) {
        if (ch == '"' || ch == '\\')
            input += '\\';
        input += ch;
    }
    input += "\"x";
    std::string value;
    std::string rest;
    outcome o = run(input, [&](json_reader& r) { r.read_string(value); }, &rest);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(value, bytes);
    EXPECT_EQ(rest, "x");
}
}  // namespace
