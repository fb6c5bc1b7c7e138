/*
 * Keeps the numbers with which source ranges and line starts are reported, and hands each to the
 * builder as it arises. Starting a text skips one number, so neighbouring texts do not share a
 * boundary until the counter is full.
 */
#include "qova/parser/position_tracker.h"

#include "qova/builders/parser_builder.h"

#include <cstdint>
#include <limits>

namespace QOVA {

int32_t PositionTracker::grow(int32_t n)
{
    // The counter must stay non-decreasing for the position tables; once it
    // reaches the largest value it stays there.
    const int32_t room = std::numeric_limits<int32_t>::max() - position;
    return n > room ? room : n;
}

void PositionTracker::beginText(ParserBuilder& builder, const std::string& textPath)
{
    line = 1;
    offset = 0;
    path = textPath;
    position += grow(1);
    builder.addPosition(static_cast<uint32_t>(position), 0, 1, path);
}

void PositionTracker::advance(ParserBuilder& builder, int32_t n)
{
    const int32_t step = grow(n);
    // The range goes out before the counter moves: at position 11, five characters give (11, 16),
    // and then position becomes 16.
    builder.setPosition(static_cast<uint32_t>(position), static_cast<uint32_t>(position + step));
    position += step;
    offset += n;
}

void PositionTracker::newLines(ParserBuilder& builder, int32_t k)
{
    line += k;
    builder.addPosition(static_cast<uint32_t>(position), static_cast<uint32_t>(offset),
                        static_cast<uint32_t>(line), path);
}

void PositionTracker::newLineAt(ParserBuilder& builder, int32_t textOffset)
{
    if (textOffset > offset) textOffset = offset;
    const int32_t back = offset - textOffset;
    // With position 50, offset 10 and textOffset 4 the line starts at 44; the floor of 0 keeps a
    // negative value from being cast to unsigned.
    const int32_t at = position - back > 0 ? position - back : 0;
    line += 1;
    builder.addPosition(static_cast<uint32_t>(at), static_cast<uint32_t>(textOffset),
                        static_cast<uint32_t>(line), path);
}

PositionTracker& PositionTracker::instance()
{
    static PositionTracker tracker;
    return tracker;
}

}  // namespace QOVA
