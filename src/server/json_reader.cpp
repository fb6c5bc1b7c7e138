#include "server/json_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace
{
using traits = std::char_traits<char>;

// The C locale's white space: space, tab, line feed, vertical tab, form feed,
// carriage return. Taken as a byte so that bytes above 127 are never negative.
bool is_space(int c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ident_start(int c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

bool is_ident_char(int c) noexcept { return is_ident_start(c) || is_digit(c); }

/** A byte of the input as a message shows it: an ASCII character as itself, any other byte
 * as \xHH, so that a message never holds a lone byte of a multi-byte sequence (a reply
 * that is not UTF-8). */
std::string shown_byte(int c)
{
    if (c >= 0 && c < 0x80)
        return std::string(1, static_cast<char>(c));
    static constexpr char digits[] = "0123456789ABCDEF";
    const unsigned byte = static_cast<unsigned>(c) & 0xFFu;
    return std::string("\\x") + digits[byte >> 4] + digits[byte & 0xFu];
}

/** The byte-order mark of UTF-8, which some clients put before what they send. */
constexpr unsigned char byte_order_mark[] = {0xEF, 0xBB, 0xBF};

std::string inQuotes(std::string_view name)
{
    std::string s;
    s.reserve(name.size() + 2);
    s += '"';
    s += name;
    s += '"';
    return s;
}
}  // namespace

int json_reader::peek()
{
    int c = buf_->sgetc();
    if (c == traits::eof()) {
        eof_ = true;
        in_.setstate(std::ios::eofbit);
    }
    return c;
}

int json_reader::get()
{
    int c = buf_->sbumpc();
    if (c == traits::eof()) {
        eof_ = true;
        in_.setstate(std::ios::eofbit);
    }
    return c;
}

int json_reader::skip_space()
{
    int c = peek();
    while (c != traits::eof() && is_space(c)) {
        buf_->sbumpc();
        c = peek();
    }
    return c;
}

void json_reader::fail_eof() { throw std::runtime_error(unexpected_eof_message); }

void json_reader::expect(char c)
{
    const int want = static_cast<unsigned char>(c);
    if (is_space(want)) {
        int found = get();
        if (found == traits::eof())
            fail_eof();
        if (found != want)
            throw ParseError("Expected space char " + std::to_string(want) + ", got space char " +
                             std::to_string(found));
        return;
    }
    if (skip_space() == traits::eof())
        fail_eof();
    int found = get();
    if (found != want) {
        std::string msg = "Expected '";
        msg += c;
        msg += "', found '";
        msg += shown_byte(found);
        msg += "'.";
        throw ParseError(msg);
    }
}

void json_reader::expect_request()
{
    // A byte-order mark before the request is passed over whole. A part of one is refused
    // as its first byte; what follows the part is read as it comes.
    if (skip_space() == byte_order_mark[0]) {
        get();
        for (size_t i = 1; i < sizeof byte_order_mark; ++i) {
            if (peek() != byte_order_mark[i])
                throw ParseError("Expected '{', found '" + shown_byte(byte_order_mark[0]) + "'.");
            get();
        }
    }
    expect('{');
}

std::string json_reader::read_identifier()
{
    if (skip_space() == traits::eof())
        fail_eof();
    int c = get();
    if (c == '\\')
        throw ParseError("UnicodeEscapeSequence not yet supported");
    if (!is_ident_start(c)) {
        std::string msg = "Invalid identifier character '";
        msg += shown_byte(c);
        msg += "' found.";
        throw ParseError(msg);
    }
    std::string name(1, static_cast<char>(c));
    for (c = peek(); c != traits::eof(); c = peek()) {
        if (c == '\\') {
            buf_->sbumpc();
            throw ParseError("UnicodeEscapeSequence not yet supported");
        }
        if (!is_ident_char(c))
            break;
        name += static_cast<char>(c);
        buf_->sbumpc();
    }
    return name;
}

void json_reader::read_comma_and_name(std::string_view name)
{
    if (first_field_)
        first_field_ = false;
    else
        expect(',');
    expect('"');
    std::string found = read_identifier();
    expect('"');
    if (found != name)
        throw ParseError("Field name " + inQuotes(name) + " expected, " + inQuotes(found) + " found.");
    expect(':');
}

void json_reader::read_field_name(std::string_view name) { read_comma_and_name(name); }

void json_reader::read_string(std::string& out)
{
    out.clear();
    last_quoted_ = false;
    int c = skip_space();
    if (c == traits::eof())
        throw ParseError("Expected string literal");
    if (c == '"') {
        last_quoted_ = true;
        buf_->sbumpc();
        // The text up to the next '"' is taken at once (a model of megabytes is one such
        // string). A backslash takes the character after it as it is; a '"' after an odd
        // run of backslashes is such a character, and the string goes on past it.
        std::string piece;
        for (;;) {
            std::getline(in_, piece, '"');
            const bool quote_met = !in_.eof() && !in_.fail();
            if (!quote_met) {
                // The input ended inside the string: as at any other end of the input.
                eof_ = true;
                in_.clear(std::ios::eofbit);
            }
            bool escaped = false;  // the piece ends with a backslash that takes the next character
            const size_t backslash = piece.find('\\');
            if (backslash == std::string::npos) {
                out += piece;
            } else {
                out.append(piece, 0, backslash);
                for (size_t i = backslash; i < piece.size(); ++i) {
                    if (piece[i] == '\\' && !escaped) {
                        escaped = true;
                        continue;
                    }
                    out += piece[i];
                    escaped = false;
                }
            }
            if (!quote_met)
                throw ParseError("Expected string literal");
            if (!escaped)
                return;
            out += '"';
        }
    }
    // An unquoted value is the word up to the next white space.
    while (c != traits::eof() && !is_space(c)) {
        out += static_cast<char>(c);
        buf_->sbumpc();
        c = peek();
    }
}

void json_reader::read_string_field(std::string_view name, std::string& out)
{
    read_comma_and_name(name);
    read_string(out);
}

namespace
{
// Whether an unquoted word is a JSON value of another type than a string: a number,
// true, false or null.
bool is_non_string_word(const std::string& word)
{
    if (word == "true" || word == "false" || word == "null")
        return true;
    if (word.empty() || !(is_digit(word[0]) || word[0] == '-' || word[0] == '+' || word[0] == '.'))
        return false;
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size();
}
}  // namespace

std::string json_reader::read_string_args()
{
    static constexpr const char* not_a_string = "Expected string literal";
    read_comma_and_name("args");
    std::string out;
    last_quoted_ = false;
    int c = skip_space();
    if (c == traits::eof())
        throw ParseError(not_a_string);
    if (c == '"') {
        read_string(out);
    } else {
        // An array or an object is left for the skip below, which follows its nesting.
        if (c != '[' && c != '{') {
            // The word stops before a "}" (or a ","): taking the closing brace into the
            // word would leave the reader waiting for a brace the client never sends.
            while (c != traits::eof() && !is_space(c) && c != '}' && c != ',') {
                out += static_cast<char>(c);
                buf_->sbumpc();
                c = peek();
            }
        }
        if (c == '[' || c == '{' || out.empty() || is_non_string_word(out)) {
            skip_object_rest();
            throw ParseError(not_a_string);
        }
    }
    expect('}');
    return out;
}

int json_reader::read_digits(std::string& text, int c)
{
    while (is_digit(c)) {
        text += static_cast<char>(c);
        buf_->sbumpc();
        c = peek();
    }
    return c;
}

void json_reader::read_number(double& out)
{
    // "Infinity" counts only right where the number starts, without white space.
    int c = peek();
    if (c == 'I') {
        if (read_identifier() != "Infinity")
            throw ParseError("Expected number, got unknown identifier");
        out = std::numeric_limits<double>::infinity();
        return;
    }
    std::string text;
    c = skip_space();
    if (c == '-' || c == '+') {
        text += static_cast<char>(c);
        buf_->sbumpc();
        c = peek();
        if (c == 'I') {
            if (read_identifier() != "Infinity")
                throw ParseError("Expected number, got unknown identifier");
            out = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity();
            return;
        }
    }
    const size_t signs = text.size();
    c = read_digits(text, c);
    size_t digits = text.size() - signs;
    if (c == '.') {
        text += '.';
        buf_->sbumpc();
        const size_t point = text.size();
        c = read_digits(text, peek());
        digits += text.size() - point;
    }
    if (digits == 0)
        throw ParseError("Expected number");
    if (c == 'e' || c == 'E') {
        text += 'e';
        buf_->sbumpc();
        c = peek();
        if (c == '-' || c == '+') {
            text += static_cast<char>(c);
            buf_->sbumpc();
            c = peek();
        }
        if (!is_digit(c))
            throw ParseError("Expected number");
        read_digits(text, c);
    }
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // A value beyond the largest double is refused rather than silently clipped.
    if (end != text.c_str() + text.size() || std::isinf(value) || std::isnan(value))
        throw ParseError("Expected number");
    out = value;
}

void json_reader::read_number_field(std::string_view name, double& out)
{
    read_comma_and_name(name);
    read_number(out);
}

template <typename T>
void json_reader::read_integer(T& out)
{
    if (peek() == 'I') {
        // An integer has no infinity: refuse the word instead of reading 0.
        if (read_identifier() != "Infinity")
            throw ParseError("Expected number, got unknown identifier");
        throw ParseError("Expected number");
    }
    std::string text;
    int c = skip_space();
    // A "-" before an unsigned number is left unread: no digits follow, and it is refused.
    if (c == '+' || (std::is_signed_v<T> && c == '-')) {
        if (c == '-')
            text += '-';
        buf_->sbumpc();
        c = peek();
    }
    read_digits(text, c);
    T value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw ParseError("Expected number");
    out = value;
}

void json_reader::read_int(int32_t& out) { read_integer(out); }

void json_reader::read_int_field(std::string_view name, int32_t& out)
{
    read_comma_and_name(name);
    read_int(out);
}

void json_reader::read_unsigned(uint32_t& out) { read_integer(out); }

void json_reader::read_unsigned_field(std::string_view name, uint32_t& out)
{
    read_comma_and_name(name);
    read_unsigned(out);
}

void json_reader::read_bool(bool& out)
{
    std::string word;
    for (int c = skip_space(); c != traits::eof() && is_ident_char(c); c = peek()) {
        word += static_cast<char>(c);
        buf_->sbumpc();
    }
    if (word == "true")
        out = true;
    else if (word == "false")
        out = false;
    else
        throw ParseError("Expected 'true' or 'false'");
}

void json_reader::read_int_array_field(std::string_view name, std::vector<int32_t>& out)
{
    read_comma_and_name(name);
    out.clear();
    read_array([&] {
        int32_t value = 0;
        read_int(value);
        out.push_back(value);
    });
}

void json_reader::read_number_array_field(std::string_view name, std::vector<double>& out)
{
    read_comma_and_name(name);
    out.clear();
    read_array([&] {
        double value = 0;
        read_number(value);
        out.push_back(value);
    });
}

void json_reader::skip_object_rest()
{
    // A count, not recursion: any depth of nesting costs no stack, and 64 bits
    // cannot overflow on any input a client can send.
    uint64_t depth = 1;
    bool in_string = false;
    for (int c = get(); c != traits::eof(); c = get()) {
        if (in_string) {
            if (c == '\\') {
                if (get() == traits::eof())
                    return;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0)
                return;
        }
    }
}
