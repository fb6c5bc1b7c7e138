#pragma once
// Source positions of a parsed model, the table that maps them back to lines
// of the texts they came from, and the error and warning records that point
// into the model.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {

/** A range of the scanner's running position counter. Elements made by the
 * system rather than read from a text carry the unknown position (both ends at
 * the largest 32-bit signed value). */
struct position_t
{
    static constexpr uint32_t unknown_value = 2147483647u;

    uint32_t start{unknown_value};
    uint32_t end{unknown_value};

    constexpr position_t() = default;
    constexpr position_t(uint32_t start, uint32_t end): start(start), end(end) {}

    /** The position that stands for "nowhere in the model text". */
    static constexpr position_t unknown() { return position_t{}; }

    /** True when this is the unknown position. */
    constexpr bool isUnknown() const { return start == unknown_value && end == unknown_value; }

    friend constexpr bool operator==(const position_t&, const position_t&) = default;
};

/** Table of line beginnings over all model texts, in non-decreasing order of
 * position.
 *
 * A model has an entry for every line of every text, and most entries are
 * never looked at (only errors and warnings look them up). The table keeps
 * them compact: the numbers, and each path written as the length it shares
 * with the previous entry's path plus the rest (consecutive entries name
 * nearby elements). The full entries are made the first time one is asked
 * for, and extended as entries are added; a reference to one stays valid
 * until the next add. */
class Positions
{
public:
    struct line_t
    {
        uint32_t position{0};  ///< position counter where the line begins
        uint32_t offset{0};    ///< scanner offset of the line beginning
        uint32_t line{0};      ///< line number within its text, 1 for the first
        std::string path;      ///< XML path of the element holding the text

        line_t() = default;
        line_t(uint32_t position, uint32_t offset, uint32_t line, std::string path):
            position(position), offset(offset), line(line), path(std::move(path))
        {}
        friend bool operator==(const line_t&, const line_t&) = default;
    };

    /** Appends a line entry. Throws std::logic_error "Positions must be
     * monotonically increasing" when position is below the last entry's. */
    void add(uint32_t position, uint32_t offset, uint32_t line, std::string path);

    /** The last entry whose position is at most the given one (or the first
     * entry when the position lies before all of them). Throws
     * std::logic_error "No positions have been added" on an empty table. */
    const line_t& find(uint32_t position) const;

    /** Writes the table to standard output, one entry per line. */
    void dump() const;
    /** Writes the table to the given stream, one entry per line. */
    void dump(std::ostream& out) const;

    /** Binary search over entries [low, high): the last entry of that range
     * whose position is at most the given one (entry low when none is). */
    static const line_t& search(const std::vector<line_t>& entries, uint32_t position, std::size_t low,
                                std::size_t high);

    bool empty() const { return compact.empty(); }
    std::size_t size() const { return compact.size(); }
    const std::vector<line_t>& entries() const;

private:
    /** One entry: its numbers, and its path as the number of leading
     * characters shared with the previous entry's path followed by the
     * characters [suffix, next entry's suffix) of pathText. */
    struct entry_t
    {
        uint32_t position;
        uint32_t offset;
        uint32_t line;
        uint32_t shared;
        uint32_t suffix;
    };

    /** Brings the full entries up to date with the compact ones. */
    void complete() const;

    std::vector<entry_t> compact;
    std::string pathText;  ///< the path suffixes, back to back
    std::string lastPath;  ///< the path of the last entry added
    mutable std::vector<line_t> lines;  ///< the full entries made so far
};

/** An error or a warning of the document. */
struct error_t
{
    Positions::line_t start;  ///< entry of the line holding the range's start
    Positions::line_t end;    ///< entry of the line holding the range's end
    position_t position;      ///< the range
    std::string message;      ///< usually a "$"-prefixed message key
    std::string context;      ///< further text of the reporter; not part of toString

    error_t() = default;
    error_t(Positions::line_t start, Positions::line_t end, position_t position, std::string message,
            std::string context = {}):
        start(std::move(start)), end(std::move(end)), position(position), message(std::move(message)),
        context(std::move(context))
    {}

    /** An error that points nowhere in the model text (unknown position,
     * empty line entries). */
    static error_t unpositioned(std::string message, std::string context = {});

    /** True when the record cannot be mapped to a line and column: the unknown
     * position, or a range that lies before the line entries found for it. */
    bool hasUnknownPosition() const;

    /** The one-line text: message, then either " (Unknown position in
     * document)" or [" in " path] " at line L column C to line L column C". */
    std::string toString() const;
};

/** Writes the same one-line text as error_t::toString. */
std::ostream& operator<<(std::ostream& out, const error_t& error);

}  // namespace QOVA
