#include "base/json_writer.h"

#include "base/utf8_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{
TEST(JsonWriter, DoublesInScientificNotationWith18Digits)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "5.000000000000000000e-01"},
        {0.0, "0.000000000000000000e+00"},
        {-2.0, "-2.000000000000000000e+00"},
        {1e100, "1.000000000000000016e+100"},
        {0.1, "1.000000000000000056e-01"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},  // not "Infinity": the sign is kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_writer::format_double(c.value), c.text) << c.value;
}

// The texts of the doubles a reply carries, byte for byte, as a client reads them: values at
// the edges of the representation written through the writer's fields and points. Each
// text is the exact binary value of the double (its full decimal expansion) rounded half to
// even to 19 significant digits, worked out outside this code; zero keeps its sign, the
// infinities are the bare words, and NaN (which only an unplotted value can be) is "NaN".
TEST(JsonWriter, EdgeValuesByteForByte)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double denorm_min = std::numeric_limits<double>::denorm_min();
    struct Case
    {
        double value;
        const char* text;
        const char* why;
    } cases[] = {
        {0.0, "0.000000000000000000e+00", "zero"},
        {-0.0, "-0.000000000000000000e+00", "negative zero keeps its sign"},
        {denorm_min, "4.940656458412465442e-324", "4.9406564584124654417656...e-324, the least subnormal"},
        {-denorm_min, "-4.940656458412465442e-324", "the least subnormal, negative"},
        {3 * denorm_min, "1.482196937523739633e-323", "1.4821969375237396325297...e-323, three times it"},
        {0x0.fffffffffffffp-1022, "2.225073858507200889e-308", "2.2250738585072008890245...e-308, the largest subnormal"},
        {0x1p-1022, "2.225073858507201383e-308", "2.2250738585072013830902...e-308, the least normal"},
        {1e-308, "9.999999999999999093e-309", "9.9999999999999990932662...e-309, a subnormal near 1e-308"},
        {1e308, "1.000000000000000011e+308", "100000000000000001097906...: 1e308 held a little above"},
        {-1e308, "-1.000000000000000011e+308", "the same, negative"},
        {std::numeric_limits<double>::max(), "1.797693134862315708e+308", "179769313486231570814527..., the largest"},
        {1e-5, "1.000000000000000082e-05", "0.0000100000000000000008180305..."},
        {1.0 / 3, "3.333333333333333148e-01", "0.333333333333333314829616..."},
        {123456.789, "1.234567890000000043e+05", "123456.789000000004307366..."},
        {9007199254740992.0, "9.007199254740992000e+15", "2^53, exact"},
        {inf, "Infinity", "the bare word"},
        {-inf, "-Infinity", "the bare word with its sign"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "the bare word"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        json_writer w(out);
        w.begin_object();
        w.write_double_field("v", c.value);
        w.write_field_key("p");
        w.write_point(c.value, -c.value);
        w.end_object();
        w.flush();
        const std::string text = c.text;
        const std::string negated = text == "0.000000000000000000e+00" ? "-" + text
                                    : text == "NaN"                    ? text
                                    : text[0] == '-'                   ? text.substr(1)
                                                                       : "-" + text;
        EXPECT_EQ(out.str(), "{\"v\":" + text + ",\"p\":{\"x\":" + text + ",\"y\":" + negated + "}}") << c.why;
    }
}

TEST(JsonWriter, StringsQuoteOnlyDoubleQuotesAndBackslashes)
{
    std::ostringstream out;
    json_writer w(out);
    w.write_string("a\"b\\c\nd\te\x01");
    w.flush();
    EXPECT_EQ(out.str(), "\"a\\\"b\\\\c\nd\te\x01\"");
}

TEST(JsonWriter, CommaRuleAcrossNestedObjects)
{
    std::ostringstream out;
    json_writer w(out);
    w.begin_object();
    w.write_field("a", "1");
    w.write_field_key("inner");
    w.begin_object();
    w.write_unsigned_field("u", 4294967295u);
    w.write_null_field("n");
    w.end_object();
    w.write_int_field("i", -5);
    w.write_bool_field("b", false);
    w.end_object();
    w.flush();
    EXPECT_EQ(out.str(), "{\"a\":\"1\",\"inner\":{\"u\":4294967295,\"n\":null},\"i\":-5,\"b\":false}");
}

TEST(JsonWriter, PointsAndSeries)
{
    std::ostringstream out;
    json_writer w(out);
    std::vector<std::pair<double, double>> points = {{0.5, std::numeric_limits<double>::infinity()}, {1, 2}};
    w.write_series("t", "l", "0x000000", points);
    w.flush();
    EXPECT_EQ(out.str(),
              "{\"title\":\"t\",\"type\":\"l\",\"color\":\"0x000000\",\"points\":["
              "{\"x\":5.000000000000000000e-01,\"y\":Infinity},"
              "{\"x\":1.000000000000000000e+00,\"y\":2.000000000000000000e+00}]}");
}

TEST(JsonWriter, ReplyIsEmittedWholeOnlyWhenComplete)
{
    std::ostringstream out;
    json_writer w(out);
    w.begin_reply("ok");
    w.write_string("partial");
    EXPECT_EQ(out.str(), "");  // nothing reaches the client before the reply is complete
    w.end_reply();
    EXPECT_EQ(out.str(), "{\"res\":\"ok\",\"info\":\"partial\"}\n");
}

TEST(JsonWriter, ErrorDropsAnUnfinishedReply)
{
    std::ostringstream out;
    json_writer w(out);
    w.begin_reply("ok");
    w.begin_object();
    w.write_field("half", "written");
    w.write_error("failure \"x\"");
    EXPECT_EQ(out.str(), "{\"#error\":\"failure \\\"x\\\"\"}");  // no line feed
    EXPECT_FALSE(w.first_field());
}
// A long reply calls its pulse every pulse_values doubles, between two values; a pulse that
// writes a message of its own the way the progress exchange does (the reply's text taken
// aside, the message written whole and flushed, the text put back) leaves the reply whole
// and its comma rule as it was. Four points make eight doubles: with pulse_values of them
// per call, a series of 4 * pulse_values + 1 points calls it exactly eight times, the first
// time right after the y value of the (pulse_values / 2)-th point.
TEST(JsonWriter, PulsesWriteWholeMessagesBetweenTheValuesOfAReply)
{
    std::ostringstream out;
    json_writer w(out);
    int pulses = 0;
    size_t first_pulse_at = 0;
    w.set_pulse([&] {
        if (++pulses == 1)
            first_pulse_at = w.pending_size();
        base::TextBlocks held = w.take_pending();
        w.write_reply("prog", "p");
        w.restore_pending(std::move(held));
    });
    const size_t points = 4 * json_writer::pulse_values + 1;
    std::vector<std::pair<double, double>> series(points, {0.5, 2.0});
    w.begin_reply("ok");
    w.begin_object();
    w.write_field("a", "1");
    w.write_field_key("s");
    w.write_series("t", "l", "0x000000", series);
    w.write_field("b", "2");
    w.end_object();
    w.end_reply();
    EXPECT_EQ(pulses, 8);

    const std::string prog = "{\"res\":\"prog\",\"info\":\"p\"}\n";
    const std::string point = "{\"x\":5.000000000000000000e-01,\"y\":2.000000000000000000e+00}";
    std::string reply = "{\"res\":\"ok\",\"info\":{\"a\":\"1\",\"s\":{\"title\":\"t\",\"type\":\"l\","
                        "\"color\":\"0x000000\",\"points\":[";
    const size_t head = reply.size();
    for (size_t k = 0; k < points; ++k)
        reply += (k == 0 ? "" : ",") + point;
    reply += "]},\"b\":\"2\"}}\n";
    std::string expected;
    for (int k = 0; k < 8; ++k)
        expected += prog;
    EXPECT_EQ(out.str().size(), expected.size() + reply.size());
    EXPECT_EQ(out.str().substr(0, expected.size()), expected);
    EXPECT_TRUE(out.str().substr(expected.size()) == reply) << "the reply is not whole";
    // The first pulse came after the y of point pulse_values / 2 (8 doubles per 4 points).
    EXPECT_EQ(first_pulse_at, head + json_writer::pulse_values / 2 * (point.size() + 1) - 2);
}

TEST(JsonWriter, a_large_reply_buffer_is_released_after_the_flush)
{
    // The buffer of a reply of tens of megabytes (a simulation of many runs) stayed with
    // the writer, resident for the rest of the session.
    std::ostringstream out;
    json_writer w(out);
    w.write_raw(std::string(3 * json_writer::large_buffer_bytes, 'x'));
    w.flush();
    EXPECT_EQ(out.str().size(), 3 * json_writer::large_buffer_bytes);
    EXPECT_LE(w.buffer_capacity(), json_writer::large_buffer_bytes);
    // A small reply's buffer is kept for the next one.
    w.write_raw(std::string(1000, 'y'));
    const size_t kept = w.buffer_capacity();
    w.flush();
    EXPECT_TRUE(w.pending().empty());
    EXPECT_EQ(w.buffer_capacity(), kept);
}

}  // namespace

// Bytes that are no part of a UTF-8 character are written as the text \xHH (its backslash
// escaped); whole characters of every length stand as they are.
TEST(JsonWriter, BytesThatAreNotUtf8AreWrittenAsHexEscapes)
{
    const struct
    {
        std::string_view in;
        std::string_view out;  // between the quotes
    } cases[] = {
        {"\x7F", "\x7F"},
        {"\x80", "\\\\x80"},
        {"\xFF", "\\\\xFF"},
        {"\xC3\xA9", "\xC3\xA9"},                      // é
        {"\xC3", "\\\\xC3"},                           // its first byte alone
        {"\xC3\"", "\\\\xC3\\\""},                     // cut by a quote
        {"a\xA9z", "a\\\\xA9z"},                       // its last byte alone
        {"\xC0\xAF", "\\\\xC0\\\\xAF"},                // overlong '/'
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},              // the euro sign
        {"\xE2\x82", "\\\\xE2\\\\x82"},                // cut
        {"\xE0\x80\xAF", "\\\\xE0\\\\x80\\\\xAF"},     // overlong
        {"\xED\xA0\x80", "\\\\xED\\\\xA0\\\\x80"},     // a surrogate
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},              // a byte-order mark is a character
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // four bytes
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // the last code point
        {"\xF4\x90\x80\x80", "\\\\xF4\\\\x90\\\\x80\\\\x80"},  // beyond it
        {"\\x41", "\\\\x41"},                          // the text itself, its backslash escaped
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        json_writer w(out);
        w.write_string(c.in);
        w.flush();
        EXPECT_EQ(out.str(), "\"" + std::string(c.out) + "\"") << testing::PrintToString(std::string(c.in));
    }
}

// Every string of up to two bytes, and three- and four-byte strings of the bytes at the edges
// of the ranges: the writer's text is the string with each byte outside a well-formed
// sequence (by the table) replaced by \\xHH, and nothing else changed.
TEST(JsonWriter, HexEscapesAgreeWithTheTableOfWellFormedSequences)
{
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xF4, 0xFF};
    for (unsigned char lead : {0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5})
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                inputs.push_back({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)});
                for (unsigned char d : edges)
                    inputs.push_back({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                                      static_cast<char>(d)});
            }
    for (const std::string& s : inputs) {
        std::ostringstream out;
        json_writer w(out);
        w.write_string(s);
        w.flush();
        ASSERT_EQ(out.str(), "\"" + base_testing::jsonWrittenText(s) + "\"") << testing::PrintToString(s);
    }
}
