#include "server/error_record.h"

#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using QOVA::Positions;

QOVA::error_t make(Positions::line_t start, Positions::line_t end, uint32_t from, uint32_t to,
                   std::string context = "ctx")
{
    return QOVA::error_t(std::move(start), std::move(end), QOVA::position_t(from, to), "$msg", std::move(context));
}

TEST(ErrorRecord, LinesAndColumnsFromTheLineEntries)
{
    // Line 3 starts at position 100, line 4 at 120; the range 104..125.
    auto e = make({100, 0, 3, "/nta/declaration"}, {120, 0, 4, "/nta/declaration"}, 104, 125);
    error_record r = to_error_record(e);
    EXPECT_EQ(r, (error_record{"/nta/declaration", 3, 5, 4, 6, "$msg", "ctx"}));
}

// A range that cannot be shown as lines and columns gives no position (the four numbers 0),
// never line 0 to line 4294967295: the range starts before its line entry, or is unknown.
TEST(ErrorRecord, UnusablePositions)
{
    auto e = make({100, 0, 3, "p"}, {100, 0, 3, "p"}, 50, 110);
    error_record r = to_error_record(e);
    EXPECT_EQ(r, (error_record{"p", 0, 0, 0, 0, "$msg", "ctx"}));
}

TEST(ErrorRecord, UnknownPositionIsUnusable)
{
    auto e = make({0, 0, 0, ""}, {0, 0, 0, ""}, 2147483647u, 2147483647u);
    error_record r = to_error_record(e, std::string_view("E<> x"));
    EXPECT_EQ(r, (error_record{"", 0, 0, 0, 0, "$msg", "ctx"}));
}

TEST(ErrorRecord, ContextWithoutPath)
{
    const std::string text = "A[] not deadlock";
    struct Case
    {
        Positions::line_t line;
        uint32_t from, to;
        std::optional<std::string_view> text;
        const char* ctx;
    } cases[] = {
        // Without a text: the error's own context.
        {{0, 0, 1, ""}, 3, 5, std::nullopt, "ctx"},
        // The part of the text at (start - line position), (end - start) long.
        {{10, 0, 1, ""}, 14, 17, text, "not"},
        // A line entry at position 0 gives the whole text.
        {{0, 0, 1, ""}, 4, 7, text, "A[] not deadlock"},
        // A range reaching past the text gives what there is of it.
        {{10, 0, 1, ""}, 18, 90, text, "deadlock"},
        // A range wholly past the text gives the whole text.
        {{10, 0, 1, ""}, 60, 70, text, "A[] not deadlock"},
    };
    for (const Case& c : cases) {
        auto e = make(c.line, c.line, c.from, c.to);
        EXPECT_EQ(to_error_record(e, c.text).ctx, c.ctx) << c.from << ".." << c.to;
    }
}

// A range counts bytes: one that begins or ends inside a character of several bytes gives
// the whole character in the context.
TEST(ErrorRecord, ContextHoldsWholeCharacters)
{
    // "E<> P.\xC3\xA9 \xE2\x82\xAC x": é at offsets 6..7, the euro sign at 9..11.
    const std::string text = "E<> P.\xC3\xA9 \xE2\x82\xAC x";
    struct Case
    {
        uint32_t from, to;  // the line begins at position 10
        const char* ctx;
    } cases[] = {
        {16, 17, "\xC3\xA9"},                // the first byte of é
        {17, 18, "\xC3\xA9"},                // its last byte
        {16, 18, "\xC3\xA9"},                // all of it: as it is
        {14, 17, "P.\xC3\xA9"},              // from before it into it
        {20, 21, "\xE2\x82\xAC"},           // the middle byte of the euro sign
        {17, 20, "\xC3\xA9 \xE2\x82\xAC"},  // from inside é into the euro sign
        {23, 24, "x"},                       // ASCII alone: unchanged
    };
    for (const Case& c : cases) {
        auto e = make({10, 0, 1, ""}, {10, 0, 1, ""}, c.from, c.to);
        EXPECT_EQ(to_error_record(e, std::string_view(text)).ctx, c.ctx) << c.from << ".." << c.to;
    }
}

TEST(ErrorRecord, WrittenAsErrorReply)
{
    std::ostringstream out;
    json_writer w(out);
    write_error_answer(w, error_record{"p\"q", 2, 3, 4, 1, "m", ""});
    EXPECT_EQ(out.str(),
              "{\"res\":\"error\",\"info\":{\"path\":\"p\\\"q\",\"begln\":2,\"begcol\":3,\"endln\":4,"
              "\"endcol\":1,\"msg\":\"m\",\"ctx\":\"\"}}\n");
}

// Whatever record reaches the writer, its position is a range of the text or none: lines and
// columns from 1, the end not before the beginning; anything else is written as four 0s.
TEST(ErrorRecord, APositionIsWrittenWholeOrNotAtAll)
{
    const struct
    {
        uint32_t begln, begcol, endln, endcol;
        bool kept;
    } cases[] = {
        {1, 1, 1, 1, true},
        {1, 5, 1, 8, true},
        {2, 9, 3, 1, true},
        {0, 0, 0, 0, false},
        {0, 1, 4294967295u, 0, false},  // the old form of "no position"
        {1, 5, 1, 4, false},            // ends before it begins
        {3, 1, 2, 7, false},
        {1, 0, 1, 4, false},
        {1, 2, 1, 0, false},
    };
    for (const auto& c : cases) {
        const error_record record{"", c.begln, c.begcol, c.endln, c.endcol, "m", ""};
        SCOPED_TRACE(std::to_string(c.begln) + ":" + std::to_string(c.begcol) + "-" + std::to_string(c.endln) + ":" +
                     std::to_string(c.endcol));
        EXPECT_EQ(has_position(record), c.kept);
        std::ostringstream out;
        json_writer w(out);
        write_error_answer(w, record);
        const std::string numbers = c.kept ? "\"begln\":" + std::to_string(c.begln) + ",\"begcol\":" +
                                                 std::to_string(c.begcol) + ",\"endln\":" + std::to_string(c.endln) +
                                                 ",\"endcol\":" + std::to_string(c.endcol)
                                           : "\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0";
        EXPECT_NE(out.str().find(numbers), std::string::npos) << out.str();
    }
}
}  // namespace
