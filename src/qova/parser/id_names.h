#pragma once
// The names that the XML reader gave to the elements with an id attribute
// (locations, branch points, chart instances), found again by id when an
// edge, an initial location or a message refers to them.
//
// A large model has an id for every location; a tree of string pairs costs
// over a hundred bytes for each. Here each id and its name are written one
// after the other, each followed by a NUL, into one buffer, and an
// open-addressing table of (id, name) offsets finds them: a few bytes more
// than the texts themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace QOVA {

class IdNames
{
public:
    /** The name stored under the id (NUL-terminated), or null. */
    const char* find(std::string_view id) const
    {
        if (slots.empty())
            return nullptr;
        const Slot* slot = locate(id, hashOf(id));
        return slot->id == vacant ? nullptr : text.data() + slot->name;
    }

    /** Stores the name under the id. False when the id was there already:
     * its name is replaced. */
    bool assign(std::string_view id, std::string_view name)
    {
        if ((count + 1) * 2 > slots.size())
            grow();
        const uint32_t hash = hashOf(id);
        Slot* slot = locate(id, hash);
        const bool added = slot->id == vacant;
        if (added) {
            slot->id = append(id);
            slot->hash = hash;
            ++count;
        }
        slot->name = append(name);
        return added;
    }

    std::size_t size() const { return count; }

private:
    static constexpr uint32_t vacant = UINT32_MAX;

    struct Slot
    {
        uint32_t id{vacant};  ///< where the id starts in text
        uint32_t name{0};     ///< where its name starts in text
        uint32_t hash{0};
    };

    static uint32_t hashOf(std::string_view id)
    {
        const std::size_t h = std::hash<std::string_view>{}(id);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    /** The slot of the id, or the vacant slot where it would go. */
    Slot* locate(std::string_view id, uint32_t hash)
    {
        return const_cast<Slot*>(static_cast<const IdNames*>(this)->locate(id, hash));
    }
    const Slot* locate(std::string_view id, uint32_t hash) const
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.id == vacant)
                return &slot;
            if (slot.hash == hash && std::string_view(text.data() + slot.id) == id)
                return &slot;
        }
    }

    /** Writes the string and a NUL at the end of text; returns where it starts. */
    uint32_t append(std::string_view s)
    {
        // An id or name holding a NUL would read back shorter: the reader's
        // texts come from XML, which has none.
        const std::size_t at = text.size();
        if (at + s.size() + 1 >= vacant)
            throw std::length_error("IdNames: ids too long");
        if (text.capacity() < at + s.size() + 1)
            text.reserve(std::max(at + s.size() + 1, text.capacity() + text.capacity() / 2));
        text.insert(text.end(), s.begin(), s.end());
        text.push_back('\0');
        return static_cast<uint32_t>(at);
    }

    void grow()
    {
        std::vector<Slot> old(slots.empty() ? 16 : slots.size() * 2);
        old.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id == vacant)
                continue;
            std::size_t i = slot.hash & mask;
            while (slots[i].id != vacant) i = (i + 1) & mask;
            slots[i] = slot;
        }
    }

    std::vector<char> text;   ///< ids and names, each followed by a NUL
    std::vector<Slot> slots;  ///< a power of two of them, at most half in use
    std::size_t count{0};
};

}  // namespace QOVA
