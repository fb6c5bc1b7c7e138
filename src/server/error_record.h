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
 * refer to, when the caller has it (a query text). */
error_record to_error_record(const QOVA::error_t& error, std::optional<std::string_view> text = std::nullopt);

/** Writes the seven fields with the comma rule into an object the caller opened. */
void write_error_record(json_writer& writer, const error_record& record);

/** The whole error reply {"res":"error","info":{…}}, a line feed, flushed. */
void write_error_answer(json_writer& writer, const error_record& record);
