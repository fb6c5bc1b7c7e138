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

TEST(ErrorRecord, UnusablePositions)
{
    // The range starts before its line entry.
    auto e = make({100, 0, 3, "p"}, {100, 0, 3, "p"}, 50, 110);
    error_record r = to_error_record(e);
    EXPECT_EQ(r, (error_record{"p", 0, 1, 4294967295u, 0, "$msg", "ctx"}));
}

TEST(ErrorRecord, UnknownPositionIsUnusable)
{
    auto e = make({0, 0, 0, ""}, {0, 0, 0, ""}, 2147483647u, 2147483647u);
    error_record r = to_error_record(e, std::string_view("E<> x"));
    EXPECT_EQ(r, (error_record{"", 0, 1, 4294967295u, 0, "$msg", "ctx"}));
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
    write_error_answer(w, error_record{"p\"q", 0, 1, 4294967295u, 0, "m", ""});
    EXPECT_EQ(out.str(),
              "{\"res\":\"error\",\"info\":{\"path\":\"p\\\"q\",\"begln\":0,\"begcol\":1,\"endln\":4294967295,"
              "\"endcol\":0,\"msg\":\"m\",\"ctx\":\"\"}}\n");
}
}  // namespace
