#pragma once
// The strict sequential reader of requests. It consumes its input in order and
// never looks further ahead than one character: every field is expected at a
// fixed place with a fixed name, and string values are read as quoted strings in
// which a backslash makes the next character literal (no JSON escape sequence is
// decoded).

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class json_reader
{
public:
    /** Malformed input. The message may hold any byte of the input, a NUL too,
     * so it is kept whole beside what() (which ends at the first NUL). */
    class ParseError : public std::runtime_error
    {
    public:
        explicit ParseError(const std::string& message): std::runtime_error(message), text_(message) {}
        const std::string& message() const noexcept { return text_; }

    private:
        std::string text_;
    };

    /** Message of the failure met when the input ends where a request should start. */
    static constexpr const char* unexpected_eof_message =
        "Unexpected EOF. Please terminate by issuing a 'quit' command.";

    explicit json_reader(std::istream& in) noexcept: in_(in), buf_(in.rdbuf()) {}

    /** Consumes the character c. A white-space c must be the very next character;
     * any other c may be preceded by white space. */
    void expect(char c);

    /** Consumes the "{" that starts a request (or a progress answer), as expect('{'), after
     * a UTF-8 byte-order mark (EF BB BF) where one stands before it. */
    void expect_request();

    /** Reads a field name: a letter, '_' or '$', then letters, digits, '_' or '$'. */
    std::string read_identifier();

    /** Reads [","] "\"" name "\"" ":" and a string value into out; the comma is
     * required unless the first-field flag is set, which this clears. */
    void read_string_field(std::string_view name, std::string& out);

    /** Reads a quoted string (or an unquoted word) after optional white space. */
    void read_string(std::string& out);

    /** Reads the rest of a request whose argument is a string: [","] "\"args\"" ":",
     * the string and the closing brace; answers the string. The string is quoted, or
     * an unquoted word, which here also ends before a "}" or ",". An argument of
     * another type (a number, true, false, null, an array, an object, nothing) is
     * refused with "Expected string literal" after the rest of the request, its
     * closing brace included, has been consumed: the refusal is answered without
     * waiting for more input, and the next request is read from its start. */
    std::string read_string_args();

    /** Reads a number: "Infinity" (directly, without white space before it) or
     * "-Infinity" give the infinities; anything else is a decimal number with an
     * optional sign, fraction and exponent. The result is never a NaN. */
    void read_number(double& out);
    void read_number_field(std::string_view name, double& out);

    /** Reads a signed 32-bit decimal integer; "Infinity" and values outside the
     * range are refused. */
    void read_int(int32_t& out);
    void read_int_field(std::string_view name, int32_t& out);

    /** Reads an unsigned 32-bit decimal integer (an optional "+", no "-");
     * "Infinity" and values outside the range are refused. */
    void read_unsigned(uint32_t& out);
    void read_unsigned_field(std::string_view name, uint32_t& out);

    /** Reads the word true or false after optional white space; anything else is
     * refused with "Expected 'true' or 'false'". */
    void read_bool(bool& out);

    /** Reads "[" elements separated by "," "]", calling element() once per
     * element to read it. White space may stand before "[", before the first
     * element, before each "," and before "]"; an empty array is allowed. */
    template <typename Element>
    void read_array(Element&& element)
    {
        expect('[');
        if (skip_space() == ']') {
            get();
            return;
        }
        for (;;) {
            element();
            if (skip_space() == ']') {
                get();
                return;
            }
            expect(',');
        }
    }

    /** Field whose value is an array of signed 32-bit integers (read_int each). */
    void read_int_array_field(std::string_view name, std::vector<int32_t>& out);
    /** Field whose value is an array of numbers (read_number each). */
    void read_number_array_field(std::string_view name, std::vector<double>& out);

    /** Reads [","] "\"" name "\"" ":" of a field whose value the caller reads. */
    void read_field_name(std::string_view name);

    /** Skips the rest of the object whose opening brace has been read: everything
     * up to and including its closing brace, nested objects and quoted strings
     * (with their backslashes) included. Stops at the end of input. */
    void skip_object_rest();

    /** The first-field flag: set after an object's "{"; the first field reader clears it. */
    void set_first_field(bool value) noexcept { first_field_ = value; }
    bool first_field() const noexcept { return first_field_; }

    /** Whether the last string value read was quoted (not a bare word). */
    bool last_string_quoted() const noexcept { return last_quoted_; }

    /** True once a read has met the end of the input. */
    bool at_eof() const noexcept { return eof_; }

private:
    int peek();
    int get();
    int skip_space();  // skips white space; answers the next character (not consumed)
    void read_comma_and_name(std::string_view name);
    /** Appends the decimal digits from c (the next character, not consumed) on to text;
     * answers the character after them (not consumed). */
    int read_digits(std::string& text, int c);
    /** Reads a decimal integer of type T: an optional sign ("-" only for a signed T), then
     * digits; "Infinity" and values outside T's range are refused. */
    template <typename T>
    void read_integer(T& out);
    [[noreturn]] void fail_eof();

    std::istream& in_;
    std::streambuf* buf_;
    bool first_field_ = true;
    bool eof_ = false;
    bool last_quoted_ = false;
};
