#pragma once
// The positioned error of the protocol and its writers.

#include "qova/document/position.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class json_writer;

struct error_record
{
    std::string path;
    uint32_t begln = 0;
    uint32_t begcol = 0;
    uint32_t endln = 0;
    uint32_t endcol = 0;
    std::string msg;
    std::string ctx;

    /** A record of a message alone: empty path and context, all numbers 0. */
    static error_record message_only(std::string message)
    {
        error_record r;
        r.msg = std::move(message);
        return r;
    }

    friend bool operator==(const error_record&, const error_record&) = default;
};

/** Line and column form of a document error; text is the text its positions
 * refer to, when the caller has it (a query text). A range that cannot be shown as lines and
 * columns gives a record without a position (the four numbers 0). */
error_record to_error_record(const QOVA::error_t& error, std::optional<std::string_view> text = std::nullopt);

/** Whether the record's lines and columns are a range of the text (lines and columns from 1,
 * the end not before the beginning); a record without one has no position. */
bool has_position(const error_record& record) noexcept;

/** Writes the seven fields with the comma rule into an object the caller opened; a record
 * without a position is written with the four numbers 0. */
void write_error_record(json_writer& writer, const error_record& record);

/** The whole error reply {"res":"error","info":{…}}, a line feed, flushed. */
void write_error_answer(json_writer& writer, const error_record& record);
