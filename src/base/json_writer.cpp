#include "base/json_writer.h"

#include <charconv>
#include <cmath>

void json_writer::begin_object()
{
    pending_ += '{';
    first_field_ = true;
}

void json_writer::end_object()
{
    pending_ += '}';
    first_field_ = false;
}

void json_writer::write_string(std::string_view value)
{
    pending_.reserve(pending_.size() + value.size() + 2);
    pending_ += '"';
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"' || c == '\\') {
            pending_.append(value, start, i - start);
            pending_ += '\\';
            pending_ += c;
            start = i + 1;
        }
    }
    pending_.append(value, start, value.size() - start);
    pending_ += '"';
}

void json_writer::write_key(std::string_view key)
{
    write_string(key);
    pending_ += ':';
}

void json_writer::write_field_key(std::string_view key)
{
    if (first_field_)
        first_field_ = false;
    else
        pending_ += ',';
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
    pending_ += "null";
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
void append_double(std::string& out, double value)
{
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    char buf[64];  // ample for 18 digits after the point and an exponent
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 18);
    (void)ec;
    out.append(buf, end);
}
}  // namespace

std::string json_writer::format_double(double value)
{
    std::string text;
    append_double(text, value);
    return text;
}

void json_writer::write_double(double value) { append_double(pending_, value); }

void json_writer::write_int(int64_t value)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    pending_.append(buf, end);
}

void json_writer::write_unsigned(uint64_t value)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    pending_.append(buf, end);
}

void json_writer::write_bool(bool value) { pending_ += value ? "true" : "false"; }

void json_writer::write_point(double x, double y)
{
    pending_ += '{';
    write_key("x");
    write_double(x);
    pending_ += ',';
    write_key("y");
    write_double(y);
    pending_ += '}';
}

void json_writer::write_series(std::string_view title, std::string_view type, std::string_view color,
                               std::span<const std::pair<double, double>> points)
{
    begin_object();
    write_field("title", title);
    write_field("type", type);
    write_field("color", color);
    write_field_key("points");
    pending_ += '[';
    bool first = true;
    for (const auto& [x, y] : points) {
        if (!first)
            pending_ += ',';
        first = false;
        write_point(x, y);
    }
    pending_ += ']';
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
    end_object();
    pending_ += '\n';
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
    pending_ += '{';
    write_key("#error");
    write_string(text);
    pending_ += '}';
    first_field_ = false;
    flush();
}

void json_writer::flush()
{
    if (!pending_.empty()) {
        out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        if (pending_.capacity() > large_buffer_bytes)
            std::string().swap(pending_);
        else
            pending_.clear();
    }
    out_.flush();
}
