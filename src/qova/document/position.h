#pragma once
// Source positions of a parsed model, the table that maps them back to lines
// of the texts they came from, and the error and warning records that point
// into the model.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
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
 * them as a stream of bytes, each entry written against the one before:
 * the growth of the position, and only where they do not follow from it the
 * line number, the offset, and the path (as the length it shares with the
 * previous path plus the rest). The next line of the same text takes two or
 * three bytes. The full entries are made the first time one is asked for,
 * and extended as entries are added; a reference to one stays valid until
 * the next add. */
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
     * std::logic_error "No positions have been added" on an empty table.
     * Only the entries near the one found are made full. */
    const line_t& find(uint32_t position) const;

    /** Writes the table to standard output, one entry per line. */
    void dump() const;
    /** Writes the table to the given stream, one entry per line. */
    void dump(std::ostream& out) const;

    /** Binary search over entries [low, high): the last entry of that range
     * whose position is at most the given one (entry low when none is). */
    static const line_t& search(const std::vector<line_t>& entries, uint32_t position, std::size_t low,
                                std::size_t high);

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    const std::vector<line_t>& entries() const;

private:
    /** The numbers and path of the last entry written or read. */
    struct last_t
    {
        uint32_t position{0};
        uint32_t offset{0};
        uint32_t line{0};
        std::string path;
    };
    /** A place in the encoded entries: the next entry's index and first
     * byte, and the entry before it. */
    struct cursor_t
    {
        std::size_t index{0};
        std::size_t at{0};
        last_t last;
    };
    /** A cursor before every stride-th entry, with that entry's position. */
    struct checkpoint_t
    {
        uint32_t position;
        cursor_t cursor;
    };
    static constexpr std::size_t stride = 64;

    /** Reads the entry at the cursor into its last entry and moves on. */
    void decode(cursor_t& cursor) const;
    /** Brings the full entries up to date with the compact ones. */
    void complete() const;

    std::string encoded;     ///< the entries, one after another
    std::size_t count{0};    ///< number of entries
    last_t written;          ///< the last entry added
    mutable cursor_t completed;                   ///< after the last full entry made
    mutable std::vector<checkpoint_t> checkpoints;  ///< for find, made on demand
    mutable cursor_t checked;                     ///< how far the checkpoints reach
    mutable std::unordered_map<std::size_t, line_t> found;  ///< entries find answered since the last add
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
