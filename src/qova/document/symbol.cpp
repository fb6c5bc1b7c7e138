#include "qova/document/symbol.h"

#include "qova/document/node_pool.h"

#include "base/errors.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <ostream>

namespace QOVA {

struct symbol_t::symbol_data : node_base
{
    std::weak_ptr<frame_t::frame_data> frame;  ///< the holding frame (not owned)
    type_t type;
    void* user;
    std::string name;
    position_t position;

    symbol_data(std::weak_ptr<frame_t::frame_data> frame, type_t type, std::string name, position_t position,
                void* user):
        frame(std::move(frame)), type(std::move(type)), user(user), name(std::move(name)), position(position)
    {}

    static void* operator new(std::size_t bytes) { return NodePool::allocateNode(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { NodePool::releaseNode(block, bytes); }
};

namespace {

/** Name -> position of the last symbol added under that name. Frames hold
 * from one to hundreds of thousands of names, mostly short, and most frames
 * (selects, parameters, blocks) hold a few. Up to smallLimit names are kept
 * back to back in one string, each after its length and followed by its
 * position, and found by a scan; beyond that an open-addressing table of
 * small slots (hash, position, where the name starts) indexes the names,
 * then written each after its length only. Either way a name takes a
 * fraction of a tree node. */
class NameIndex
{
public:
    /** The position stored under the name, or -1. */
    int32_t find(std::string_view name) const
    {
        if (slots.empty()) {
            const std::size_t at = scan(name);
            return at == npos ? -1 : readPosition(at);
        }
        const uint32_t hash = hashOf(name);
        for (std::size_t i = hash & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
            const Slot& slot = slots[i];
            if (slot.offset == vacant)
                return -1;
            if (matches(slot, hash, name))
                return slot.position;
        }
    }

    /** Stores the position under the name, replacing what was there. */
    void assign(std::string_view name, int32_t position)
    {
        if (slots.empty()) {
            if (const std::size_t at = scan(name); at != npos) {
                writePosition(at, position);
                return;
            }
            if (used < smallLimit) {
                appendName(name);
                const std::size_t at = names.size();
                names.append(sizeof(int32_t), '\0');
                writePosition(at, position);
                ++used;
                return;
            }
            index();
        }
        if ((used + 1) * 4 > slots.size() * 3)
            grow();
        const uint32_t hash = hashOf(name);
        for (std::size_t i = hash & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
            Slot& slot = slots[i];
            if (slot.offset == vacant) {
                slot = Slot{hash, position, static_cast<uint32_t>(names.size())};
                appendName(name);
                ++used;
                return;
            }
            if (matches(slot, hash, name)) {
                slot.position = position;
                return;
            }
        }
    }

    void clear()
    {
        slots = {};
        names = {};
        used = 0;
    }

private:
    static constexpr uint32_t vacant = UINT32_MAX;  ///< the offset of an empty slot
    static constexpr std::size_t npos = std::string::npos;
    static constexpr std::size_t smallLimit = 8;  ///< names kept without a table

    struct Slot
    {
        uint32_t hash{0};
        int32_t position{-1};
        uint32_t offset{vacant};  ///< where the name's length starts in names
    };

    static uint32_t hashOf(std::string_view name)
    {
        const std::size_t h = std::hash<std::string_view>{}(name);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    /** Reads the length written in text at at and moves at past it. */
    static std::size_t readLength(std::string_view text, std::size_t& at)
    {
        std::size_t length = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(text[at++]);
            length |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return length;
        }
    }

    /** Appends the length, seven bits a byte, then the name. */
    void appendName(std::string_view name)
    {
        if (names.size() + name.size() + 5 + sizeof(int32_t) > vacant - 1)
            throw std::length_error("frame_t: names too long");
        for (std::size_t n = name.size();; n >>= 7) {
            names.push_back(static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
            if (n < 0x80)
                break;
        }
        names.append(name);
    }

    int32_t readPosition(std::size_t at) const
    {
        int32_t position;
        std::memcpy(&position, names.data() + at, sizeof position);
        return position;
    }
    void writePosition(std::size_t at, int32_t position) { std::memcpy(names.data() + at, &position, sizeof position); }

    /** Without a table: where the position of the name starts in names, or npos. */
    std::size_t scan(std::string_view name) const
    {
        std::size_t at = 0;
        while (at < names.size()) {
            const std::size_t length = readLength(names, at);
            const std::size_t after = at + length;
            if (length == name.size() && std::string_view(names).substr(at, length) == name)
                return after;
            at = after + sizeof(int32_t);
        }
        return npos;
    }

    /** Moves the names kept without a table into the table's layout. */
    void index()
    {
        std::string small = std::move(names);
        names = std::string();
        slots.assign(4, Slot{});
        const std::size_t count = used;
        used = 0;
        std::size_t at = 0;
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t start = at;
            const std::size_t length = readLength(small, start);
            const std::string_view name = std::string_view(small).substr(start, length);
            int32_t position;
            std::memcpy(&position, small.data() + start + length, sizeof position);
            at = start + length + sizeof(int32_t);
            if ((used + 1) * 4 > slots.size() * 3)
                grow();
            const uint32_t hash = hashOf(name);
            std::size_t i = hash & (slots.size() - 1);
            while (slots[i].offset != vacant) i = (i + 1) & (slots.size() - 1);
            slots[i] = Slot{hash, position, static_cast<uint32_t>(names.size())};
            appendName(name);
            ++used;
        }
    }

    bool matches(const Slot& slot, uint32_t hash, std::string_view name) const
    {
        if (slot.hash != hash)
            return false;
        std::size_t at = slot.offset;
        const std::size_t length = readLength(names, at);
        return length == name.size() && std::string_view(names).substr(at, length) == name;
    }

    void grow()
    {
        std::vector<Slot> old = std::move(slots);
        slots.assign(old.empty() ? 4 : old.size() * 2, Slot{});
        for (const Slot& slot : old) {
            if (slot.offset == vacant)
                continue;
            std::size_t i = slot.hash & (slots.size() - 1);
            while (slots[i].offset != vacant) i = (i + 1) & (slots.size() - 1);
            slots[i] = slot;
        }
    }

    std::vector<Slot> slots;  ///< a power of two of them, or none while the names are few
    std::string names;
    std::size_t used{0};
};

}  // namespace

struct frame_t::frame_data
{
    std::weak_ptr<frame_data> parent;  ///< the enclosing scope (not owned)
    bool hasParent{false};
    std::vector<symbol_t> symbols;
    NameIndex index;
};

template <>
void destroyNode<symbol_t::symbol_data>(node_base* node) noexcept
{
    delete static_cast<symbol_t::symbol_data*>(node);
}

// ---- symbol_t -------------------------------------------------------------

type_t symbol_t::getType() const
{
    return data ? data->type : type_t();
}

void symbol_t::setType(type_t type)
{
    if (!data)
        throw Bug("symbol_t::setType on the empty symbol");
    data->type = std::move(type);
}

position_t symbol_t::getPosition() const
{
    return data ? data->position : position_t();
}

void* symbol_t::getData()
{
    return data ? data->user : nullptr;
}

const void* symbol_t::getData() const
{
    return data ? data->user : nullptr;
}

void symbol_t::setData(void* value)
{
    if (!data)
        throw Bug("symbol_t::setData on the empty symbol");
    data->user = value;
}

const std::string& symbol_t::getName() const
{
    static const std::string none;
    return data ? data->name : none;
}

void symbol_t::setName(std::string name)
{
    if (!data)
        throw Bug("symbol_t::setName on the empty symbol");
    data->name = std::move(name);
}

frame_t symbol_t::getFrame() const
{
    if (!data)
        return frame_t();
    return frame_t(data->frame.lock());
}

std::ostream& operator<<(std::ostream& out, const symbol_t& symbol)
{
    return out << symbol.getType().toString() << ' ' << symbol.getName();
}

// ---- frame_t ----------------------------------------------------------------

frame_t frame_t::createFrame()
{
    return frame_t(std::make_shared<frame_data>());
}

frame_t frame_t::createFrame(const frame_t& parent)
{
    auto d = std::make_shared<frame_data>();
    if (parent.data) {
        d->parent = parent.data;
        d->hasParent = true;
    }
    return frame_t(std::move(d));
}

uint32_t frame_t::getSize() const
{
    return data ? static_cast<uint32_t>(data->symbols.size()) : 0;
}

bool frame_t::empty() const
{
    return !data || data->symbols.empty();
}

symbol_t frame_t::getSymbol(int32_t position) const
{
    return data->symbols[position];
}

symbol_t& frame_t::operator[](int32_t position)
{
    return data->symbols[position];
}

const symbol_t& frame_t::operator[](int32_t position) const
{
    return data->symbols[position];
}

static std::vector<symbol_t>& noSymbols()
{
    static std::vector<symbol_t> none;  // stays empty: the empty frame handle iterates over it
    return none;
}

frame_t::iterator frame_t::begin()
{
    return data ? data->symbols.begin() : noSymbols().begin();
}

frame_t::iterator frame_t::end()
{
    return data ? data->symbols.end() : noSymbols().end();
}

frame_t::const_iterator frame_t::begin() const
{
    return data ? data->symbols.cbegin() : noSymbols().cbegin();
}

frame_t::const_iterator frame_t::end() const
{
    return data ? data->symbols.cend() : noSymbols().cend();
}

int32_t frame_t::getIndexOf(const std::string& name) const
{
    if (!data)
        return -1;
    return data->index.find(name);
}

int32_t frame_t::getIndexOfSymbol(const symbol_t& symbol) const
{
    if (!data)
        return -1;
    const auto& s = data->symbols;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == symbol)
            return static_cast<int32_t>(i);
    return -1;
}

void frame_t::setIndex(const std::string& name, int32_t position)
{
    if (!name.empty())
        data->index.assign(name, position);
}

symbol_t frame_t::add(const std::string& name, type_t type, position_t position, void* user)
{
    if (!data)
        throw Bug("frame_t::add on the empty frame handle");
    symbol_t symbol(node_ptr<symbol_t::symbol_data>::make(data, std::move(type), name, position, user));
    data->symbols.push_back(symbol);
    setIndex(name, static_cast<int32_t>(data->symbols.size() - 1));
    return symbol;
}

void frame_t::add(const symbol_t& symbol)
{
    if (!data)
        throw Bug("frame_t::add on the empty frame handle");
    data->symbols.push_back(symbol);
    setIndex(symbol.getName(), static_cast<int32_t>(data->symbols.size() - 1));
}

void frame_t::addAll(const frame_t& other)
{
    if (!other.data)
        return;
    if (other.data == data) {
        // Appending a frame to itself: iterate over a snapshot so the loop
        // does not chase the symbols it appends.
        std::vector<symbol_t> copy = data->symbols;
        for (const symbol_t& s : copy)
            add(s);
        return;
    }
    for (const symbol_t& s : other.data->symbols)
        add(s);
}

void frame_t::moveTo(frame_t target)
{
    if (!target.data)
        throw Bug("frame_t::moveTo: empty target frame");
    if (!data)
        return;
    if (target.data == data)
        return;  // the symbols already stand in the target
    for (std::size_t i = 0; i < data->symbols.size(); ++i) {
        symbol_t s = data->symbols[i];
        target.add(s);
        s.data->frame = target.data;
    }
    data->symbols.clear();
    data->index.clear();
}

void frame_t::remove(const symbol_t& symbol)
{
    if (!data)
        return;
    std::vector<symbol_t> copy;
    copy.swap(data->symbols);
    data->index.clear();
    for (symbol_t& s : copy) {
        if (s == symbol)
            continue;
        add(s);
        s.data->frame = data;
    }
}

bool frame_t::resolve(const std::string& name, symbol_t& out) const
{
    const frame_data* f = data.get();
    std::shared_ptr<frame_data> holder;  // keeps the ancestor being searched alive
    while (f) {
        if (const int32_t at = f->index.find(name); at != -1) {
            out = f->symbols[at];
            return true;
        }
        if (!f->hasParent)
            return false;
        holder = std::shared_ptr<frame_data>(f->parent);  // throws std::bad_weak_ptr when gone
        f = holder.get();
    }
    return false;
}

bool frame_t::hasParent() const
{
    return data && data->hasParent;
}

frame_t frame_t::getParent() const
{
    if (!data || !data->hasParent)
        throw NoParentException();
    return frame_t(std::shared_ptr<frame_data>(data->parent));
}

std::ostream& operator<<(std::ostream& out, const frame_t& frame)
{
    out << '{';
    bool first = true;
    if (!frame.isNull()) {
        for (const symbol_t& s : frame) {
            if (!first)
                out << ", ";
            first = false;
            out << s;
        }
    }
    return out << '}';
}

}  // namespace QOVA
