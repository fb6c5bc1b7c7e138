/*
 * Translates between element names and codes and keeps the path of open elements as a stack. One
 * constant table, indexed by code, serves both: its names feed a hash table for lookups from the
 * document, its texts are joined into the printed path. While the reader streams, enter counts an
 * element at its parent's level and opens a cleared level for its children, and leave steps back
 * without clearing, so the parent's counts go on for the next sibling.
 */
#include "qova/parser/xml_path.h"

#include <charconv>
#include <unordered_map>

namespace QOVA {

namespace {

// The text of an indexed segment ends in '[': the number and the closing bracket are added when
// the path is printed.
struct Segment
{
    std::string_view name;  ///< element name in the document
    std::string_view text;  ///< path segment, empty when the element has none
    bool indexed;
};

// Indexed by code. The segments of lsc and yloccoord are not the element
// names; clients know the paths by these texts.
constexpr std::array<Segment, TAG_COUNT> segments = {{
    {"nta", "/nta", false},
    {"project", "/project", false},
    {"imports", "/imports", false},
    {"declaration", "/declaration", false},
    {"template", "/template[", true},
    {"instantiation", "/instantiation", false},
    {"system", "/system", false},
    {"name", "/name", false},
    {"parameter", "/parameter", false},
    {"location", "/location[", true},
    {"init", "/init", false},
    {"transition", "/transition[", true},
    {"urgent", "/urgent", false},
    {"committed", "/committed", false},
    {"branchpoint", "/branchpoint[", true},
    {"source", "/source", false},
    {"target", "/target", false},
    {"label", "/label[", true},
    {"nail", "/nail[", true},
    {"lsc", "/lscTemplate[", true},
    {"type", "/type", false},
    {"mode", "/mode", false},
    {"yloccoord", "/ylocoord[", true},
    {"lsclocation", "/lsclocation", false},
    {"prechart", "/prechart", false},
    {"instance", "/instance[", true},
    {"temperature", "/temperature[", true},
    {"message", "/message[", true},
    {"condition", "/condition[", true},
    {"update", "/update[", true},
    {"anchor", "/anchor[", true},
    {"queries", "/queries", false},
    {"query", "/query[", true},
    {"formula", "/formula", false},
    {"comment", "/comment", false},
    {"option", "/option", false},
    {"resource", "/resource", false},
    {"expect", "/expect", false},
    {"result", "/result", false},
    {"details", "/details", false},
    {"samples", "/samples", false},
    {"plot", "", false},
    {"", "", false},
    {"series", "", false},
    {"", "", false},
    {"", "", false},
}};

std::unordered_map<std::string_view, tag_t> buildNameTable()
{
    std::unordered_map<std::string_view, tag_t> table;
    table.reserve(43);
    for (int32_t code = 0; code < TAG_COUNT; ++code) {
        // Codes 42, 44 and 45 have no name. Entered under the empty name, the first of them would
        // make an empty element name return 42 instead of TAG_UNKNOWN.
        if (!segments[code].name.empty()) table.emplace(segments[code].name, static_cast<tag_t>(code));
    }
    return table;
}

const std::unordered_map<std::string_view, tag_t>& nameTable()
{
    // Built on the first call, so a lookup during static initialization elsewhere also finds it
    // complete.
    static const std::unordered_map<std::string_view, tag_t> table = buildNameTable();
    return table;
}

// Built before main so that the first load does not pay for it.
[[maybe_unused]] const auto& initialNameTable = nameTable();

}  // namespace

tag_t elementCode(std::string_view localName)
{
    const auto& table = nameTable();
    const auto it = table.find(localName);
    return it == table.end() ? TAG_UNKNOWN : it->second;
}

std::string_view elementName(tag_t code)
{
    if (code < 0 || code >= TAG_COUNT) return {};
    return segments[code].name;
}

ElementPath::ElementPath(): levels(8) {}

void ElementPath::enter(tag_t code)
{
    // The code indexes both the counters and the segment table, so anything out of range is folded
    // into TAG_UNKNOWN.
    if (code < 0 || code >= TAG_COUNT) code = TAG_UNKNOWN;
    Level& level = levels[top];
    level.open = code;
    ++level.started[code];
    ++top;
    // Keeps levels[top] valid at all times. Growing may move the levels, so the reference taken
    // above must not be used after this.
    if (top == levels.size()) levels.emplace_back();
    Level& children = levels[top];
    children.open = TAG_UNKNOWN;
    // A reused level still holds the counts of an earlier element's children; without clearing,
    // the first label of a second transition could print as label[2].
    children.started.fill(0);
}

bool ElementPath::leave(tag_t code)
{
    if (top == 0 || levels[top - 1].open != code) return false;
    --top;
    return true;
}

tag_t ElementPath::innermost() const
{
    return top == 0 ? TAG_UNKNOWN : levels[top - 1].open;
}

void ElementPath::appendText(std::string& out, tag_t stopCode) const
{
    for (std::size_t i = 0; i < top; ++i) {
        const tag_t code = levels[i].open;
        const Segment& segment = segments[code];
        out += segment.text;
        if (segment.indexed) {
            char digits[16];
            // The counter of the parent level is the rank of the open element. Its at most ten
            // digits fit, and to_chars writes no terminator, hence the append up to result.ptr.
            const auto result = std::to_chars(digits, digits + sizeof digits, levels[i].started[code]);
            out.append(digits, result.ptr);
            out += ']';
        }
        // Tested after the segment is added, so the stop element is part of the path.
        if (stopCode != TAG_UNKNOWN && code == stopCode) break;
    }
}

std::string ElementPath::text(tag_t stopCode) const
{
    std::string out;
    appendText(out, stopCode);
    return out;
}

}  // namespace QOVA
