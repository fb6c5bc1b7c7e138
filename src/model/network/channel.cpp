/*
 * Keeps the channel table and its urgent counter in step, prints the table and sizes the priority
 * bit matrix.
 */
#include "model/network/channel.h"

#include <ostream>

int32_t ChannelLibrary::addChannel(bool urgent, bool broadcast, std::string name)
{
    int32_t id = static_cast<int32_t>(channels.size()) + 1;
    channels.push_back(Channel{id, urgent, broadcast, std::move(name)});
    if (urgent)
        ++urgentCount;
    return id;
}

void ChannelLibrary::clear() noexcept
{
    channels.clear();
    urgentCount = 0;
}

void ChannelLibrary::print(std::ostream& out) const
{
    out << "Number of channels: " << channels.size() << "\n";
    for (size_t i = 0; i < channels.size(); ++i)
        out << "  " << channels[i].name << " (" << (channels[i].urgent ? "true" : "false") << ", " << i
            << ")\n";
}

void PriorityMatrix::resize(size_t channelCount)
{
    dim = channelCount + 1;
    // Rounds up to whole words: 2 channels give dim 3, so 9 bits and (9 + 63) / 64 = 1 word.
    words.assign((dim * dim + 63) / 64, 0);
}
