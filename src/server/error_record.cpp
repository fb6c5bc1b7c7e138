#include "server/error_record.h"

#include "base/json_writer.h"

#include <algorithm>

error_record to_error_record(const QOVA::error_t& error, std::optional<std::string_view> text)
{
    error_record r;
    r.path = error.start.path;
    const uint32_t start = error.position.start;
    const uint32_t end = error.position.end;
    // A range before its line entries, or no range at all, cannot be shown as
    // lines and columns: the record has no position (all four numbers 0).
    if (error.position.isUnknown() || start < error.start.position || end < error.end.position) {
        r.msg = error.message;
        r.ctx = error.context;
        return r;
    }
    r.begln = error.start.line;
    r.begcol = start - error.start.position + 1;
    r.endln = error.end.line;
    r.endcol = end - error.end.position + 1;
    r.msg = error.message;
    // Without a text to cut the context from, the error's own context stands (a malformed
    // document's error has no path, and nothing is lost by that).
    if (!r.path.empty() || !text) {
        r.ctx = error.context;
    } else if (start >= 1 && start <= 2147483646u && end != 0 && error.start.position != 0) {
        // The part of the text the range covers, kept within the text: a range
        // that reaches past it yields what there is, one wholly outside it the
        // whole text.
        size_t offset = start - error.start.position;
        size_t length = end > start ? end - start : 0;
        if (offset <= text->size()) {
            // Ranges count bytes: a range that begins or ends within a character is widened
            // to the whole character, so that the context never holds a piece of one.
            const auto continuation = [&](size_t at) {
                return at < text->size() && (static_cast<unsigned char>((*text)[at]) & 0xC0u) == 0x80u;
            };
            for (int k = 0; k < 3 && offset > 0 && continuation(offset); ++k) {
                --offset;
                ++length;
            }
            length = std::min(length, text->size() - offset);
            for (int k = 0; k < 3 && length > 0 && continuation(offset + length); ++k)
                ++length;
            r.ctx = std::string(text->substr(offset, length));
        } else {
            r.ctx = std::string(*text);
        }
    } else {
        r.ctx = std::string(*text);
    }
    return r;
}

bool has_position(const error_record& record) noexcept
{
    // Lines and columns count from 1, and a range ends where it begins or after.
    return record.begln >= 1 && record.begcol >= 1 && record.endcol >= 1 &&
           (record.endln > record.begln || (record.endln == record.begln && record.endcol >= record.begcol));
}

void write_error_record(json_writer& writer, const error_record& record)
{
    // A position is written as it is when it is one, and as none (all four 0) otherwise: no
    // reply carries a range that points nowhere.
    const bool positioned = has_position(record);
    writer.write_field("path", record.path);
    writer.write_unsigned_field("begln", positioned ? record.begln : 0);
    writer.write_unsigned_field("begcol", positioned ? record.begcol : 0);
    writer.write_unsigned_field("endln", positioned ? record.endln : 0);
    writer.write_unsigned_field("endcol", positioned ? record.endcol : 0);
    writer.write_field("msg", record.msg);
    writer.write_field("ctx", record.ctx);
}

void write_error_answer(json_writer& writer, const error_record& record)
{
    writer.begin_reply("error");
    writer.begin_object();
    write_error_record(writer, record);
    writer.end_object();
    writer.end_reply();
}
