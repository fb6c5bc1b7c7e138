/*
 * Builds JSON text token by token in the block buffer pending_; only flush() moves it to out_. A
 * field is a key from write_field_key followed by one value writer, and first_field_ decides
 * whether that key needs a comma. A reply runs begin_reply, one value for "info", then end_reply,
 * which flushes. Doubles written through write_double are also counted, and at intervals control
 * passes to the caller's pulse while the reply is still incomplete.
 */
#include "base/json_writer.h"

#include "base/number_format.h"
#include "base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>

void json_writer::begin_object()
{
    pending_.push_back('{');
    first_field_ = true;
}

void json_writer::end_object()
{
    pending_.push_back('}');
    // One flag serves every nesting depth: an object closed here was itself a field's value, so
    // the object around it is already past its first field.
    first_field_ = false;
}

// Unchanged bytes are copied in runs: start marks the first byte not yet appended, i the scan
// position. For a"b the run a is appended, then the escaped quote, and b by the last append.
void json_writer::write_string(std::string_view value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    pending_.push_back('"');
    size_t start = 0;
    for (size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '"' || c == '\\') {
            pending_.append(value.substr(start, i - start));
            pending_.push_back('\\');
            pending_.push_back(c);
            start = ++i;
        } else if (static_cast<unsigned char>(c) < 0x80) {
            ++i;
        } else if (const size_t length = base::utf8Length(value, i); length != 0) {
            // A multi-byte character is stepped over whole and stays in the current run.
            i += length;
        } else {
            // A byte that is no part of a UTF-8 character: the four characters \xHH (the
            // backslash escaped), so that every reply is UTF-8.
            const auto byte = static_cast<unsigned char>(c);
            pending_.append(value.substr(start, i - start));
            // Byte 0xC3 has high half 12 and low half 3, giving the digits C and 3. The array has
            // no terminator, so its size is exactly the five characters to append.
            const char shown[] = {'\\', '\\', 'x', digits[byte >> 4], digits[byte & 0xFu]};
            pending_.append(std::string_view(shown, sizeof shown));
            start = ++i;
        }
    }
    pending_.append(value.substr(start));
    pending_.push_back('"');
}

void json_writer::write_key(std::string_view key)
{
    write_string(key);
    pending_.push_back(':');
}

void json_writer::write_field_key(std::string_view key)
{
    if (first_field_)
        first_field_ = false;
    else
        pending_.push_back(',');
    write_key(key);
}

void json_writer::write_field(std::string_view key, std::string_view value)
{
    write_field_key(key);
    write_string(value);
}

void json_writer::write_null_field(std::string_view key)
{
    write_field_key(key);
    pending_.append("null");
}

void json_writer::write_unsigned_field(std::string_view key, uint32_t value)
{
    write_field_key(key);
    write_unsigned(value);
}

void json_writer::write_uint64_field(std::string_view key, uint64_t value)
{
    write_field_key(key);
    write_unsigned(value);
}

void json_writer::write_int_field(std::string_view key, int64_t value)
{
    write_field_key(key);
    write_int(value);
}

void json_writer::write_double_field(std::string_view key, double value)
{
    write_field_key(key);
    write_double(value);
}

void json_writer::write_bool_field(std::string_view key, bool value)
{
    write_field_key(key);
    write_bool(value);
}

namespace
{
// Room for a double, or for the words of an infinity and NaN.
constexpr size_t double_room = base::scientific18Chars;

// Returns the end of the text, which is not null-terminated; out must have room for double_room
// characters.
char* put_double(char* out, double value) noexcept
{
    if (std::isinf(value)) {
        const std::string_view word = value > 0 ? "Infinity" : "-Infinity";
        std::memcpy(out, word.data(), word.size());
        return out + word.size();
    }
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return out + 3;
    }
    return base::formatScientific18(out, value);
}
}  // namespace

std::string json_writer::format_double(double value)
{
    char text[double_room];
    return std::string(text, put_double(text, value));
}

void json_writer::write_double(double value)
{
    pending_.commit(put_double(pending_.room(double_room), value));
    // Counted after the commit, so the pulse finds the value complete. Inside write_point the
    // closing brace may still be due.
    if (--pulse_countdown_ == 0)
        pulse_now();
}

void json_writer::pulse_now()
{
    // Reset before the early return and before the call: at 0 the next decrement would wrap to
    // 4294967295 and put off the next pulse by that many doubles.
    pulse_countdown_ = pulse_values;
    if (!pulse_)
        return;
    // The pulse may write a message of its own in between: the reply's first-field flag
    // is the reply's.
    const bool first = first_field_;
    pulse_();
    first_field_ = first;
}

void json_writer::write_int(int64_t value)
{
    // 24 characters always suffice: the longest value, -9223372036854775808, takes 20, so the
    // error code of to_chars needs no check.
    char* at = pending_.room(24);
    pending_.commit(std::to_chars(at, at + 24, value).ptr);
}

void json_writer::write_unsigned(uint64_t value)
{
    char* at = pending_.room(24);
    pending_.commit(std::to_chars(at, at + 24, value).ptr);
}

void json_writer::write_bool(bool value) { pending_.append(value ? "true" : "false"); }

void json_writer::write_point(double x, double y)
{
    pending_.append("{\"x\":");
    write_double(x);
    pending_.append(",\"y\":");
    write_double(y);
    pending_.push_back('}');
}

void json_writer::write_series(std::string_view title, std::string_view type, std::string_view color,
                               std::span<const std::pair<double, double>> points)
{
    begin_object();
    write_field("title", title);
    write_field("type", type);
    write_field("color", color);
    write_field_key("points");
    pending_.push_back('[');
    // The array keeps its own comma flag, since first_field_ covers object fields only. With no
    // points the result is [].
    bool first = true;
    for (const auto& [x, y] : points) {
        if (!first)
            pending_.push_back(',');
        first = false;
        write_point(x, y);
    }
    pending_.push_back(']');
    end_object();
}

void json_writer::begin_reply(std::string_view status)
{
    begin_object();
    write_field("res", status);
    write_field_key("info");
}

void json_writer::end_reply()
{
    // Closes the brace from begin_reply, so objects opened inside the "info" value must already be
    // closed.
    end_object();
    pending_.push_back('\n');
    flush();
}

void json_writer::write_reply(std::string_view status, std::string_view info)
{
    begin_reply(status);
    write_string(info);
    end_reply();
}

void json_writer::write_error(std::string_view text)
{
    discard();
    pending_.push_back('{');
    write_key("#error");
    write_string(text);
    pending_.push_back('}');
    // The dropped reply may have left the flag set, and write_key does not touch it.
    first_field_ = false;
    flush();
}

void json_writer::flush()
{
    if (!pending_.empty()) {
        pending_.write_to(out_);
        pending_.clear(large_buffer_bytes);
    }
    // Runs even with nothing pending, so text written directly through stream() is flushed too.
    out_.flush();
}
