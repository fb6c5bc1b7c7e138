#include "qova/document/position.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace QOVA {

void Positions::add(uint32_t position, uint32_t offset, uint32_t line, std::string path)
{
    if (!compact.empty() && position < compact.back().position)
        throw std::logic_error("Positions must be monotonically increasing");
    if (pathText.size() + path.size() > UINT32_MAX)
        throw std::length_error("Positions: paths too long");
    const std::size_t most = std::min<std::size_t>(path.size(), lastPath.size());
    std::size_t shared = 0;
    while (shared < most && path[shared] == lastPath[shared]) ++shared;
    compact.push_back(entry_t{position, offset, line, static_cast<uint32_t>(shared),
                              static_cast<uint32_t>(pathText.size())});
    pathText.append(path, shared, std::string::npos);
    lastPath = std::move(path);
}

void Positions::complete() const
{
    if (lines.size() == compact.size())
        return;
    if (lines.capacity() < compact.size())
        lines.reserve(std::max(compact.size(), 2 * lines.capacity()));
    std::string path = lines.empty() ? std::string() : lines.back().path;
    for (std::size_t i = lines.size(); i < compact.size(); ++i) {
        const entry_t& e = compact[i];
        const std::size_t end = i + 1 < compact.size() ? compact[i + 1].suffix : pathText.size();
        path.resize(e.shared);
        path.append(pathText, e.suffix, end - e.suffix);
        lines.emplace_back(e.position, e.offset, e.line, path);
    }
}

const std::vector<Positions::line_t>& Positions::entries() const
{
    complete();
    return lines;
}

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
    if (compact.empty())
        throw std::logic_error("No positions have been added");
    complete();
    return search(lines, position, 0, lines.size());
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
