#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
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
