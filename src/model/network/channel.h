#pragma once
// Channels and the channel-priority matrix.
//
// ChannelLibrary (a base of System) holds the channel table: channel ids start
// at 1 and a channel's record sits at position id - 1. An edge's
// synchronisation value is +id for a send, -id for a receive and 0 for none.
//
// PriorityMatrix is the (N + 1) x (N + 1) bit matrix over channel ids, row
// major, bit (r, c) at position r * (N + 1) + c, packed into 64-bit words.
// Row and column 0 stand for the level "default" (also the level of moves
// without a channel). Bit (a, b) set: a move on a has priority over one on b.
// The matrix is empty (dimension 0) unless the model declares priorities.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class ChannelLibrary
{
public:
    /** One channel of the model. */
    struct Channel
    {
        int32_t id;       ///< position in the table + 1 (ids start at 1)
        bool urgent;      ///< declared urgent
        bool broadcast;   ///< declared broadcast
        std::string name; ///< the name the model compiler gives it
    };

    /** Appends a channel and answers its id (number of channels before + 1). */
    int32_t addChannel(bool urgent, bool broadcast, std::string name);
    /** Removes every channel; the next one added gets id 1 again. */
    void clear() noexcept;
    /** "Number of channels: N\n", then per channel "  name (urgent, position)\n". */
    void print(std::ostream& out) const;

    /** The channel of a 1-based id (1 .. number of channels). */
    const Channel& channelById(int32_t id) const noexcept
    {
        assert(id >= 1 && static_cast<size_t>(id) <= channels.size() && "channel id out of range");
        return channels[static_cast<size_t>(id) - 1];
    }
    size_t channelCount() const noexcept { return channels.size(); }
    bool hasUrgentChannels() const noexcept { return urgentCount != 0; }

    std::vector<Channel> channels; ///< in the order the channels were added
    uint64_t urgentCount = 0;      ///< number of urgent channels
};

/** Square bit matrix over channel ids 0 .. N (0 = the default level). */
class PriorityMatrix
{
public:
    /** Makes the matrix (n + 1) x (n + 1), every bit clear. */
    void resize(size_t channelCount);
    /** Number of rows (N + 1), 0 when not sized. */
    size_t dimension() const noexcept { return dim; }
    bool empty() const noexcept { return dim == 0; }
    bool test(size_t row, size_t column) const noexcept
    {
        size_t k = row * dim + column;
        return (words[k >> 6] >> (k & 63)) & 1u;
    }
    void set(size_t row, size_t column, bool value = true) noexcept
    {
        size_t k = row * dim + column;
        uint64_t bit = uint64_t{1} << (k & 63);
        words[k >> 6] = value ? (words[k >> 6] | bit) : (words[k >> 6] & ~bit);
    }

private:
    size_t dim = 0;              ///< N + 1, or 0 when not sized
    std::vector<uint64_t> words; ///< (dim * dim + 63) / 64 words
};
