#pragma once
// The writer of replies. Tokens are written without white space; strings are
// quoted with a backslash before every double quote and every backslash and all
// other characters unchanged, but for a byte that is no part of a UTF-8 character,
// which is written as the text \xHH (its backslash escaped): every reply is UTF-8. Doubles are written in scientific notation with 18
// digits after the point; infinities as the bare words Infinity and -Infinity.
//
// Everything written goes into a pending buffer first; flush() hands the whole
// buffer to the output stream and flushes it. A reply that fails half-way is thus
// dropped whole (discard()) and never reaches the client in pieces. The buffer is
// kept in blocks (base::TextBlocks): a reply of hundreds of megabytes is written
// once, never copied as it grows, and the doubles are converted by
// base::formatScientific18.

#include "base/text_blocks.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class json_writer
{
public:
    explicit json_writer(std::ostream& out): out_(out) {}

    /** The first-field flag: set after an object's "{" whose fields use the comma rule. */
    void set_first_field(bool value) noexcept { first_field_ = value; }
    bool first_field() const noexcept { return first_field_; }

    /** "{" and set the first-field flag. */
    void begin_object();
    /** "}" and clear the first-field flag, so the enclosing object's next field gets its comma. */
    void end_object();

    /** Writes the quoted key and ":" (no comma rule). */
    void write_key(std::string_view key);
    /** The comma rule (a "," unless the first-field flag is set, which is cleared), then the key. */
    void write_field_key(std::string_view key);

    void write_field(std::string_view key, std::string_view value);
    void write_null_field(std::string_view key);
    void write_unsigned_field(std::string_view key, uint32_t value);
    void write_uint64_field(std::string_view key, uint64_t value);
    void write_int_field(std::string_view key, int64_t value);
    void write_double_field(std::string_view key, double value);
    void write_bool_field(std::string_view key, bool value);

    void write_string(std::string_view value);
    void write_double(double value);
    void write_int(int64_t value);
    void write_unsigned(uint64_t value);
    void write_bool(bool value);
    void write_raw(std::string_view text) { pending_.append(text); }
    void write_raw(char c) { pending_.push_back(c); }

    /** {"x":x,"y":y} */
    void write_point(double x, double y);
    /** {"title":…,"type":…,"color":…,"points":[…]} */
    void write_series(std::string_view title, std::string_view type, std::string_view color,
                      std::span<const std::pair<double, double>> points);

    /** A whole reply: {"res":status,"info":info} with info a string, a line feed, flush. */
    void write_reply(std::string_view status, std::string_view info);
    /** Opens a reply whose "info" value the caller writes: {"res":status,"info": */
    void begin_reply(std::string_view status);
    /** Closes a reply opened by begin_reply: "}", a line feed, flush. */
    void end_reply();

    /** The "#error" object {"#error":text} (no line feed), written after dropping any
     * unfinished reply, then flushed. Leaves the first-field flag clear. */
    void write_error(std::string_view text);

    /** Hands the pending text to the output stream and flushes the stream. Of the buffer a
     * large reply grew, at most large_buffer_bytes are kept for the next ones. */
    void flush();
    static constexpr size_t large_buffer_bytes = size_t{1} << 20;
    /** Drops the pending text. */
    void discard() noexcept { pending_.clear(large_buffer_bytes); }
    /** Takes the pending text out (for writing another message in between). */
    base::TextBlocks take_pending() { return std::exchange(pending_, base::TextBlocks()); }
    void restore_pending(base::TextBlocks text) { pending_ = std::move(text); }
    /** A copy of the pending text. */
    std::string pending() const { return pending_.str(); }
    size_t pending_size() const noexcept { return pending_.size(); }
    /** Bytes the pending buffer holds, written or not. */
    size_t buffer_capacity() const noexcept { return pending_.capacity(); }

    std::ostream& stream() noexcept { return out_; }

    /** A call the writer makes now and then while a long reply is built (every
     * pulse_values doubles written), between two values, so that the caller can report
     * progress meanwhile: it may take the pending text aside and write a message of its
     * own (see take_pending), but must put back what it took. None by default. */
    void set_pulse(std::function<void()> pulse)
    {
        pulse_ = std::move(pulse);
        pulse_countdown_ = pulse_values;
    }
    static constexpr uint32_t pulse_values = 1u << 15;

    /** The text of a double as the writer writes it. */
    static std::string format_double(double value);

private:
    std::ostream& out_;
    void pulse_now();

    base::TextBlocks pending_;
    bool first_field_ = true;
    std::function<void()> pulse_;
    uint32_t pulse_countdown_ = pulse_values;
};
