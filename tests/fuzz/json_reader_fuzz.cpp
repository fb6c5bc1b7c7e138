// libFuzzer target: the request reader driven by a program of reads over a
// stream. The first byte gives the number of reads (1 to 16), the next bytes pick
// each read (and the character or field name it expects); the rest of the input
// is the stream. A read may fail only with a ParseError or the end-of-input
// error, and the reader goes on from where it stopped, as the command loop does.
//
// Each number read is written back by the reply writer and read again: it must
// come back the same. Finally the stream itself, written as a string by the
// writer, must read back byte for byte and leave nothing behind.

#include "fuzz_support.h"

#include "server/json_reader.h"
#include "base/json_writer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace
{
constexpr char expected_chars[] = {'{', '}', '"', ':', ',', ' ', '\n', '\t', '[', 'a'};
constexpr std::string_view field_names[] = {"cmd", "args", "a", "$x_1"};

volatile std::size_t message_sink = 0;

void read_back_number(double value)
{
    std::ostringstream sink;
    json_writer writer(sink);
    writer.write_double(value);
    std::istringstream in(writer.pending());
    json_reader reader(in);
    double again = 0;
    try {
        reader.read_number(again);
    } catch (const std::exception& e) {
        fuzz::fault("a written number does not read back", writer.pending() + ": " + e.what());
    }
    if (again != value)
        fuzz::fault("a written number reads back changed", writer.pending());
}

void read_back_string(const std::string& text)
{
    std::ostringstream sink;
    json_writer writer(sink);
    writer.write_string(text);
    std::istringstream in(writer.pending());
    json_reader reader(in);
    std::string again;
    try {
        reader.read_string(again);
    } catch (const std::exception& e) {
        fuzz::fault("a written string does not read back", e.what());
    }
    if (again != text || !reader.last_string_quoted())
        fuzz::fault("a written string reads back changed");
    if (in.rdbuf()->sgetc() != std::char_traits<char>::eof())
        fuzz::fault("reading a written string leaves bytes behind");
}

void run_read(json_reader& reader, uint8_t op)
{
    const std::string_view name = field_names[(op >> 4) % std::size(field_names)];
    std::string text;
    double number = 0;
    int32_t integer = 0;
    switch (op % 11) {
    case 0: reader.expect(expected_chars[(op >> 4) % std::size(expected_chars)]); break;
    case 1: text = reader.read_identifier(); break;
    case 2: reader.read_string_field(name, text); break;
    case 3: reader.read_string(text); break;
    case 4: reader.read_number(number); break;
    case 5: reader.read_number_field(name, number); break;
    case 6: reader.read_int(integer); break;
    case 7: reader.read_int_field(name, integer); break;
    case 8: reader.read_field_name(name); break;
    case 9: reader.skip_object_rest(); break;
    default: reader.set_first_field((op & 0x10) != 0); break;
    }
    if (std::isnan(number))
        fuzz::fault("a number read as NaN");
    if (op % 11 == 4 || op % 11 == 5)
        read_back_number(number);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t reads = std::min<std::size_t>(1 + data[0] % 16, size - 1);
    const uint8_t* program = data + 1;
    const std::string stream(reinterpret_cast<const char*>(data + 1 + reads), size - 1 - reads);

    std::istringstream in(stream);
    json_reader reader(in);
    bool was_eof = false;
    for (std::size_t k = 0; k < reads; ++k) {
        try {
            run_read(reader, program[k]);
        } catch (const json_reader::ParseError& e) {
            message_sink = message_sink + e.message().size();
        } catch (const std::runtime_error& e) {
            if (std::string_view(e.what()) != json_reader::unexpected_eof_message)
                fuzz::fault("unexpected runtime error", e.what());
        } catch (const std::exception& e) {
            fuzz::fault("unexpected exception", e.what());
        }
        if (was_eof && !reader.at_eof())
            fuzz::fault("the end of input was forgotten");
        was_eof = reader.at_eof();
    }
    read_back_string(stream);
    return 0;
}
