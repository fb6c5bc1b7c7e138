#pragma once
// The reader and writer that every command receives. Each is a sum type whose one
// alternative is the JSON form; commands reach it by visiting.

#include "server/json_reader.h"
#include "base/json_writer.h"

#include <string_view>
#include <variant>

struct message_reader : std::variant<json_reader>
{
    using std::variant<json_reader>::variant;
};

struct message_writer : std::variant<json_writer>
{
    using std::variant<json_writer>::variant;

    /** The "#error" object with the text (no line feed), flushed. */
    void write_error(std::string_view text)
    {
        std::visit([&](auto& writer) { writer.write_error(text); }, *this);
    }
};

/** The JSON form of a reader or writer (their one alternative), for commands that read or
 * write it step by step. */
inline json_reader& json(message_reader& in) { return std::get<json_reader>(in); }
inline json_writer& json(message_writer& out) { return std::get<json_writer>(out); }
