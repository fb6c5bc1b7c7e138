/*
 * Packs a growing table of line beginnings into one byte string and unpacks it only as far as a
 * look-up needs. Positions::add writes each entry against `written` and decode reverses it, so the
 * two must agree on field order and flags. The full entries, the checkpoints and the walk in find
 * each read through a cursor of their own. Those look-ups are const yet advance mutable state. The
 * error_t functions turn found entries into line and column text.
 */
#include "qova/document/position.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace QOVA {

namespace {

// Flags of an encoded entry: what follows from the entry before.
constexpr unsigned char samePath = 1;      ///< the path is the previous one
constexpr unsigned char nextLine = 2;      ///< the line number is the previous one plus one
constexpr unsigned char sameStride = 4;    ///< the offset grew as much as the position

// Seven bits go into each byte, lowest first, and a set high bit says that more follow: 300
// becomes AC 02. A 32-bit number takes at most five bytes.
void putNumber(std::string& out, uint32_t n)
{
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

/** Makes room for `more` bytes. A large table (a line of every text of a
 * model of megabytes) grows by half rather than doubling, as a string would. */
void reserveEncoded(std::string& out, std::size_t more)
{
    const std::size_t need = out.size() + more;
    if (need <= out.capacity())
        return;
    if (out.capacity() < 4096) {
        out.reserve(need);
        return;
    }
    // Reserving on the string itself may round up to twice its capacity, so a fresh one is filled
    // and swapped in: 8192 bytes become 12288 for a small addition.
    std::string bigger;
    bigger.reserve(std::max(need, out.capacity() + out.capacity() / 2));
    bigger.append(out);
    out.swap(bigger);
}

// Leaves `at` on the byte after the number. There is no bounds check: `at` must stand where
// putNumber began one.
uint32_t getNumber(const std::string& in, std::size_t& at)
{
    uint32_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        n |= static_cast<uint32_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return n;
    }
}

}  // namespace

void Positions::add(uint32_t position, uint32_t offset, uint32_t line, std::string path)
{
    // Equal positions pass. This check and the next come before any change, so a refused entry
    // leaves the table as it was.
    if (count > 0 && position < written.position)
        throw std::logic_error("Positions must be monotonically increasing");
    if (path.size() > UINT32_MAX)
        throw std::length_error("Positions: path too long");
    const bool first = count == 0;
    unsigned char flags = 0;
    if (!first && path == written.path)
        flags |= samePath;
    if (!first && line == written.line + 1)
        flags |= nextLine;
    // Both differences wrap modulo 2^32 and decode adds with the same wrap, so the offset is
    // restored exactly.
    if (!first && offset - written.offset == position - written.position)
        flags |= sameStride;
    // One flag byte and up to five numbers of five bytes each. With the room made first, a failed
    // allocation cannot leave half an entry behind.
    reserveEncoded(encoded, 1 + 5 * 5 + path.size());
    encoded.push_back(static_cast<char>(flags));
    putNumber(encoded, position - written.position);
    if ((flags & nextLine) == 0)
        putNumber(encoded, line);
    if ((flags & sameStride) == 0)
        putNumber(encoded, offset);
    if ((flags & samePath) == 0) {
        // After a path ending in label[2], one that differs only by ending in label[3] stores the
        // shared length and the two characters `3]`.
        const std::size_t most = std::min<std::size_t>(path.size(), written.path.size());
        std::size_t shared = 0;
        while (shared < most && path[shared] == written.path[shared]) ++shared;
        putNumber(encoded, static_cast<uint32_t>(shared));
        putNumber(encoded, static_cast<uint32_t>(path.size() - shared));
        encoded.append(path, shared, std::string::npos);
        written.path = std::move(path);
    }
    written.position = position;
    written.offset = offset;
    written.line = line;
    ++count;
    // Kept entries are keyed by index and would still be right; clearing frees the copies and ends
    // the life of references that find returned.
    if (!found.empty())
        found.clear();
}

void Positions::decode(cursor_t& cursor) const
{
    std::size_t& at = cursor.at;
    last_t& last = cursor.last;
    const auto flags = static_cast<unsigned char>(encoded[at++]);
    // Read before the offset, which is rebuilt from it when sameStride is set.
    const uint32_t grown = getNumber(encoded, at);
    last.line = (flags & nextLine) != 0 ? last.line + 1 : getNumber(encoded, at);
    last.offset = (flags & sameStride) != 0 ? last.offset + grown : getNumber(encoded, at);
    last.position += grown;
    if ((flags & samePath) == 0) {
        const uint32_t shared = getNumber(encoded, at);
        const uint32_t rest = getNumber(encoded, at);
        last.path.resize(shared);
        last.path.append(encoded, at, rest);
        at += rest;
    }
    ++cursor.index;
}

void Positions::complete() const
{
    if (lines.size() == count)
        return;
    // Growing to at least double keeps alternating calls of add and entries from copying all the
    // lines each time.
    if (lines.capacity() < count)
        lines.reserve(std::max(count, 2 * lines.capacity()));
    while (completed.index < count) {
        decode(completed);
        const last_t& l = completed.last;
        lines.emplace_back(l.position, l.offset, l.line, l.path);
    }
}

const std::vector<Positions::line_t>& Positions::entries() const
{
    complete();
    return lines;
}

// Entry low is never compared, so it is the answer when all lie above. The entries must be sorted
// and low a valid index.
const Positions::line_t& Positions::search(const std::vector<line_t>& entries, uint32_t position,
                                           std::size_t low, std::size_t high)
{
    while (low + 1 < high) {
        std::size_t mid = low + (high - low) / 2;
        if (position >= entries[mid].position)
            low = mid;
        else
            high = mid;
    }
    return entries[low];
}

const Positions::line_t& Positions::find(uint32_t position) const
{
    if (count == 0)
        throw std::logic_error("No positions have been added");
    // Checkpoints up to the last entry, then a walk from the last checkpoint
    // at or below the position to the last entry at or below it.
    while (checked.index < count) {
        const bool mark = checked.index % stride == 0;
        // The saved cursor stands before the entry, whose position is known only after decoding,
        // so 0 holds its place until then.
        if (mark)
            checkpoints.push_back(checkpoint_t{0, checked});
        decode(checked);
        if (mark)
            checkpoints.back().position = checked.last.position;
    }
    const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), position,
                                        [](uint32_t p, const checkpoint_t& c) { return p < c.position; });
    cursor_t cursor = (after == checkpoints.begin() ? checkpoints.front() : *(after - 1)).cursor;
    decode(cursor);
    while (cursor.index < count) {
        // A copy reads ahead, so the entry already reached survives when the next one lies beyond
        // the position.
        cursor_t next = cursor;
        decode(next);
        if (next.last.position > position)
            break;
        cursor = std::move(next);
    }
    const std::size_t index = cursor.index - 1;
    const last_t& l = cursor.last;
    // An entry already made is reused, and inserting does not move the map's elements, so
    // references from earlier calls stay valid until the next add.
    return found.try_emplace(index, l.position, l.offset, l.line, l.path).first->second;
}

void Positions::dump(std::ostream& out) const
{
    for (const line_t& l : entries())
        out << l.position << ' ' << l.offset << ' ' << l.line << ' ' << l.path << std::endl;
}

void Positions::dump() const
{
    dump(std::cout);
}

error_t error_t::unpositioned(std::string message, std::string context)
{
    return error_t{Positions::line_t{}, Positions::line_t{}, position_t::unknown(), std::move(message),
                   std::move(context)};
}

bool error_t::hasUnknownPosition() const
{
    // Columns are differences against the line entries; a range before its
    // entries (or the unknown position, whatever entries it resolved to)
    // would print as huge wrapped-around numbers.
    return position.isUnknown() || position.start == position_t::unknown_value ||
           position.end == position_t::unknown_value || position.start < start.position ||
           position.end < end.position;
}

// Columns count from 0: a start of 13 in a line beginning at 11 gives column 2. Only the start's
// path is named.
static void writeText(std::ostream& out, const error_t& e)
{
    out << e.message;
    if (e.hasUnknownPosition()) {
        out << " (Unknown position in document)";
        return;
    }
    if (!e.start.path.empty())
        out << " in " << e.start.path;
    out << " at line " << e.start.line << " column " << (e.position.start - e.start.position) << " to line "
        << e.end.line << " column " << (e.position.end - e.end.position);
}

std::string error_t::toString() const
{
    std::string text;
    {
        std::ostringstream out;
        writeText(out, *this);
        text = out.str();
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const error_t& error)
{
    writeText(out, error);
    return out;
}

}  // namespace QOVA
