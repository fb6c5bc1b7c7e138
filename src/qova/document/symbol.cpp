#include "qova/document/symbol.h"

#include "qova/document/node_pool.h"

#include "base/errors.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <ostream>

namespace QOVA {

namespace {

/** A link to a frame that does not keep it alive: the frame's symbols go
 * with its last handle, while its record stays as long as links to it
 * remain, so that a link can tell that the frame has gone. One pointer wide
 * (a model has a symbol for every declaration, each linked to its frame). */
class frame_link
{
public:
    frame_link() = default;
    explicit frame_link(frame_t::frame_data* frame) noexcept;
    frame_link(const frame_link& other) noexcept: frame_link(other.target) {}
    frame_link(frame_link&& other) noexcept: target(std::exchange(other.target, nullptr)) {}
    frame_link& operator=(frame_link other) noexcept
    {
        std::swap(target, other.target);
        return *this;
    }
    ~frame_link();

    /** True when the link was made to a frame (also one that has gone). */
    bool linked() const { return target != nullptr; }
    /** The frame with one more handle counted for the caller, or null when
     * it has gone. */
    frame_t::frame_data* lock() const noexcept;

private:
    frame_t::frame_data* target{nullptr};
};

}  // namespace

struct symbol_t::symbol_data : node_base
{
    frame_link frame;  ///< the holding frame (not owned)
    type_t type;
    void* user;
    std::string name;
    position_t position;

    symbol_data(frame_link frame, type_t type, std::string name, position_t position, void* user):
        frame(std::move(frame)), type(std::move(type)), user(user), name(std::move(name)), position(position)
    {}

    static void* operator new(std::size_t bytes) { return NodePool::allocateNode(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { NodePool::releaseNode(block, bytes); }
};

namespace {

/** Name -> position of the last symbol added under that name. Frames hold
 * from one to hundreds of thousands of names, mostly short, and most frames
 * (selects, parameters, blocks) hold a few. The names are kept back to back
 * in one buffer, each after its length and followed by its position. Up to
 * smallLimit names are found by a scan; beyond that an open-addressing table
 * of small slots (hash, where the name starts) indexes them. Either way a
 * name takes a fraction of a tree node. The index itself is four words: two
 * buffers of its own and their sizes (a model has a frame per edge and per
 * instance). */
class NameIndex
{
public:
    NameIndex() = default;
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;
    ~NameIndex() { clear(); }

    /** The position stored under the name, or -1. */
    int32_t find(std::string_view name) const
    {
        if (slotCount == 0) {
            const std::size_t at = scan(name);
            return at == npos ? -1 : readPosition(at);
        }
        const uint32_t hash = hashOf(name);
        for (std::size_t i = hash & (slotCount - 1);; i = (i + 1) & (slotCount - 1)) {
            const Slot& slot = storage.heap.slots[i];
            if (slot.offset == vacant)
                return -1;
            if (const std::size_t at = matches(slot, hash, name); at != npos)
                return readPosition(at);
        }
    }

    /** Stores the position under the name, replacing what was there. */
    void assign(std::string_view name, int32_t position)
    {
        if (slotCount == 0) {
            if (const std::size_t at = scan(name); at != npos) {
                writePosition(at, position);
                return;
            }
            if (used < smallLimit) {
                appendEntry(name, position);
                ++used;
                return;
            }
            index();
        }
        if ((used + 1) * 4 > std::size_t{slotCount} * 3)
            grow();
        const uint32_t hash = hashOf(name);
        for (std::size_t i = hash & (slotCount - 1);; i = (i + 1) & (slotCount - 1)) {
            Slot& slot = storage.heap.slots[i];
            if (slot.offset == vacant) {
                const uint32_t offset = namesSize;
                appendEntry(name, position);
                slot = Slot{hash, offset};
                ++used;
                return;
            }
            if (const std::size_t at = matches(slot, hash, name); at != npos) {
                writePosition(at, position);
                return;
            }
        }
    }

    void clear()
    {
        if (slotCount != 0)
            NodePool::releaseBuffer(storage.heap.slots, slotCount * sizeof(Slot));
        if (!isInline())
            NodePool::releaseBuffer(storage.heap.names, namesCapacity);
        storage.heap = {nullptr, nullptr};
        slotCount = namesSize = namesCapacity = used = 0;
    }

private:
    static constexpr uint32_t vacant = UINT32_MAX;  ///< the offset of an empty slot
    static constexpr std::size_t npos = std::string::npos;
    static constexpr std::size_t smallLimit = 16;  ///< names kept without a table

    struct Slot
    {
        uint32_t hash{0};
        uint32_t offset{vacant};  ///< where the name's length starts in names
    };

    static uint32_t hashOf(std::string_view name)
    {
        const std::size_t h = std::hash<std::string_view>{}(name);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    /** Names of up to this many bytes are kept in the index itself (in the
     * room of the two pointers), so that a frame of a name or two, such as
     * an edge's select, allocates nothing for them. */
    static constexpr std::size_t inlineBytes = 16;

    bool isInline() const { return namesCapacity <= inlineBytes; }
    char* names() { return isInline() ? storage.bytes : storage.heap.names; }
    const char* names() const { return isInline() ? storage.bytes : storage.heap.names; }
    std::string_view text() const { return {names(), namesSize}; }

    /** Moves the names to a buffer of their own of at least `capacity` bytes. */
    void reserveNames(std::size_t capacity)
    {
        capacity = std::min<std::size_t>(NodePool::bufferBytes(std::max<std::size_t>(capacity, 2 * inlineBytes)), vacant);
        if (capacity <= namesCapacity)
            return;
        char* bigger;
        if (isInline()) {
            bigger = static_cast<char*>(NodePool::allocateBuffer(capacity));
            std::memcpy(bigger, storage.bytes, namesSize);
            storage.heap.slots = nullptr;  // the table is made after the names leave
        } else {
            bigger = static_cast<char*>(NodePool::resizeBuffer(storage.heap.names, namesCapacity, capacity, namesSize));
        }
        storage.heap.names = bigger;
        namesCapacity = static_cast<uint32_t>(capacity);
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

    /** Makes room for n more bytes at the end of names and returns where
     * they start. The buffer grows by half, as the global frame of a large
     * model holds megabytes of names. */
    char* extend(std::size_t n)
    {
        const std::size_t size = std::size_t{namesSize} + n;
        if (size > std::max(std::size_t{namesCapacity}, inlineBytes))
            reserveNames(std::max<std::size_t>(size, std::size_t{namesCapacity} * 3 / 2));
        else if (namesCapacity == 0)
            namesCapacity = inlineBytes;
        char* at = names() + namesSize;
        namesSize = static_cast<uint32_t>(size);
        return at;
    }

    /** Appends the length, seven bits a byte, then the name and the position. */
    void appendEntry(std::string_view name, int32_t position)
    {
        if (std::size_t{namesSize} + name.size() + 5 + sizeof(int32_t) > vacant - 1)
            throw std::length_error("frame_t: names too long");
        for (std::size_t n = name.size();; n >>= 7) {
            *extend(1) = static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
            if (n < 0x80)
                break;
        }
        if (!name.empty())
            std::memcpy(extend(name.size()), name.data(), name.size());
        std::memcpy(extend(sizeof position), &position, sizeof position);
    }

    int32_t readPosition(std::size_t at) const
    {
        int32_t position;
        std::memcpy(&position, names() + at, sizeof position);
        return position;
    }
    void writePosition(std::size_t at, int32_t position) { std::memcpy(names() + at, &position, sizeof position); }

    /** Without a table: where the position of the name starts in names, or npos. */
    std::size_t scan(std::string_view name) const
    {
        const std::string_view all = text();
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t length = readLength(all, at);
            const std::size_t after = at + length;
            if (length == name.size() && all.substr(at, length) == name)
                return after;
            at = after + sizeof(int32_t);
        }
        return npos;
    }

    /** Indexes the names kept without a table: they stay where they are (in
     * a buffer of their own), and the table points at them. */
    void index()
    {
        // The table's pointer takes the room of inline names: they move first.
        // The table is made at its size at once, so that nothing throws once
        // slots are filled.
        reserveNames(namesSize + namesSize / 2);
        std::size_t size = 4;
        while (std::size_t{used} * 4 > size * 3) size *= 2;
        resize(size);
        const std::string_view all = text();
        std::size_t at = 0;
        for (std::size_t k = 0; k < used; ++k) {
            const auto offset = static_cast<uint32_t>(at);
            const std::size_t length = readLength(all, at);
            const uint32_t hash = hashOf(all.substr(at, length));
            at += length + sizeof(int32_t);
            std::size_t i = hash & (slotCount - 1);
            while (storage.heap.slots[i].offset != vacant) i = (i + 1) & (slotCount - 1);
            storage.heap.slots[i] = Slot{hash, offset};
        }
    }

    /** Where the position of the slot's name starts in names when that name
     * is the one asked for, else npos. */
    std::size_t matches(const Slot& slot, uint32_t hash, std::string_view name) const
    {
        if (slot.hash != hash)
            return npos;
        std::size_t at = slot.offset;
        const std::string_view all = text();
        const std::size_t length = readLength(all, at);
        return length == name.size() && all.substr(at, length) == name ? at + length : npos;
    }

    /** Replaces the table by an empty one of `count` slots (a power of two). */
    void resize(std::size_t count)
    {
        if (count > UINT32_MAX / 2)
            throw std::length_error("frame_t: too many names");
        auto* fresh = static_cast<Slot*>(NodePool::allocateBuffer(count * sizeof(Slot)));
        std::uninitialized_fill_n(fresh, count, Slot{});
        storage.heap.slots = fresh;
        slotCount = static_cast<uint32_t>(count);
    }

    void grow()
    {
        Slot* old = storage.heap.slots;
        const std::size_t oldCount = slotCount;
        resize(oldCount == 0 ? 4 : oldCount * 2);  // leaves the old table alone when it throws
        for (std::size_t k = 0; k < oldCount; ++k) {
            const Slot& slot = old[k];
            if (slot.offset == vacant)
                continue;
            std::size_t i = slot.hash & (slotCount - 1);
            while (storage.heap.slots[i].offset != vacant) i = (i + 1) & (slotCount - 1);
            storage.heap.slots[i] = slot;
        }
        NodePool::releaseBuffer(old, oldCount * sizeof(Slot));
    }

    union Storage
    {
        struct
        {
            Slot* slots;  ///< slotCount of them (a power of two), or none while the names are few
            char* names;  ///< namesSize bytes used of namesCapacity (more than inlineBytes)
        } heap;
        char bytes[inlineBytes];  ///< the names while they fit (namesCapacity at most inlineBytes)
    } storage{{nullptr, nullptr}};
    uint32_t slotCount{0};
    uint32_t namesSize{0};
    uint32_t namesCapacity{0};
    uint32_t used{0};          ///< names stored
};

static_assert(sizeof(void*) != 8 || sizeof(NameIndex) == 32, "a name index is four words");

}  // namespace

/** The symbols of a frame, one after another. A frame of one symbol (an
 * edge's select, a one-parameter list: a model has one per edge) keeps it in
 * the list itself; more go to a buffer of their own, which a large frame
 * grows by half rather than doubling (the global frame of a large model
 * holds hundreds of thousands of symbols). Three words wide. */
class SymbolList
{
public:
    SymbolList() = default;
    SymbolList(const SymbolList&) = delete;
    SymbolList& operator=(const SymbolList&) = delete;
    ~SymbolList() { clear(); }

    uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    symbol_t* begin() { return items(); }
    symbol_t* end() { return items() + count; }
    const symbol_t* begin() const { return items(); }
    const symbol_t* end() const { return items() + count; }
    symbol_t& operator[](std::size_t i) { return items()[i]; }
    const symbol_t& operator[](std::size_t i) const { return items()[i]; }

    void push_back(const symbol_t& symbol)
    {
        if (count == UINT32_MAX)
            throw std::length_error("frame_t: too many symbols");
        if (count == std::max<uint32_t>(capacity, 1))
            grow(count < 64 ? std::size_t{count} * 2 : std::size_t{count} + count / 2);
        new (items() + count) symbol_t(symbol);
        ++count;
    }

    /** Moves the symbols out (in order) and leaves the list empty. */
    std::vector<symbol_t> take()
    {
        std::vector<symbol_t> out(std::make_move_iterator(begin()), std::make_move_iterator(end()));
        clear();
        return out;
    }

    void clear() noexcept
    {
        // The symbols go after the list is empty: one may hold the last link
        // to a frame whose going reads this list.
        const uint32_t n = count;
        count = 0;
        if (capacity > 1) {
            symbol_t* held = storage.heap;
            capacity = 0;
            storage.heap = nullptr;
            for (uint32_t i = n; i-- > 0;) held[i].~symbol_t();
            std::free(held);
            return;
        }
        capacity = 0;
        if (n == 1) {
            symbol_t* kept = items();
            const symbol_t last(std::move(*kept));  // released when this returns
            kept->~symbol_t();
            storage.heap = nullptr;
        }
    }

private:
    symbol_t* items() { return capacity > 1 ? storage.heap : reinterpret_cast<symbol_t*>(&storage.one); }
    const symbol_t* items() const
    {
        return capacity > 1 ? storage.heap : reinterpret_cast<const symbol_t*>(&storage.one);
    }

    void grow(std::size_t room)
    {
        if (room > UINT32_MAX)
            room = UINT32_MAX;
        auto* bigger = static_cast<symbol_t*>(std::malloc(room * sizeof(symbol_t)));
        if (bigger == nullptr)
            throw std::bad_alloc();
        symbol_t* old = items();
        // A symbol handle is one pointer that nothing points at: it moves bitwise.
        static_assert(sizeof(symbol_t) == sizeof(void*), "a symbol handle is one pointer");
        if (count > 0)
            std::memcpy(static_cast<void*>(bigger), static_cast<const void*>(old), count * sizeof(symbol_t));
        if (capacity > 1)
            std::free(old);
        storage.heap = bigger;
        capacity = static_cast<uint32_t>(room);
    }

    union Storage
    {
        symbol_t* heap;  ///< capacity symbols (when more than one)
        void* one;       ///< the room of the one symbol kept in place
    } storage{nullptr};
    uint32_t count{0};
    uint32_t capacity{0};  ///< 0 or 1: the symbol is kept in place
};

/** A frame's record: counted by its handles (strong) and by the links to it
 * (weak, plus one for all handles together). The last handle empties the
 * record; the last link (or that one) frees it. */
struct frame_t::frame_data
{
    std::atomic<uint32_t> strong{1};
    std::atomic<uint32_t> weak{1};
    frame_link parent;  ///< the enclosing scope (not owned); unlinked for a root frame
    SymbolList symbols;
    NameIndex index;

    bool hasParent() const { return parent.linked(); }

    // A model has a frame per block, loop and parameter list: records of the
    // node pool, like the symbols they hold.
    static void* operator new(std::size_t bytes) { return NodePool::allocateNode(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { NodePool::releaseNode(block, bytes); }
};

static_assert(sizeof(void*) != 8 || sizeof(frame_t::frame_data) == 64, "a frame's record is eight words");

namespace {

void releaseLink(frame_t::frame_data* frame) noexcept
{
    if (frame->weak.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete frame;
}

void releaseHandle(frame_t::frame_data* frame) noexcept
{
    if (frame->strong.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The symbols may link back to this frame: they go while the handles'
    // own link still holds the record.
    frame->index.clear();
    frame->parent = frame_link();
    frame->symbols.clear();
    releaseLink(frame);
}

frame_link::frame_link(frame_t::frame_data* frame) noexcept: target(frame)
{
    if (target != nullptr)
        target->weak.fetch_add(1, std::memory_order_relaxed);
}

frame_link::~frame_link()
{
    if (target != nullptr)
        releaseLink(target);
}

frame_t::frame_data* frame_link::lock() const noexcept
{
    if (target == nullptr)
        return nullptr;
    uint32_t handles = target->strong.load(std::memory_order_relaxed);
    while (handles != 0)
        if (target->strong.compare_exchange_weak(handles, handles + 1, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed))
            return target;
    return nullptr;
}

}  // namespace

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

namespace {

void appendSymbol(SymbolList& symbols, const symbol_t& symbol)
{
    symbols.push_back(symbol);
}

}  // namespace

frame_t::frame_t(const frame_t& other) noexcept: data(other.data)
{
    if (data != nullptr)
        data->strong.fetch_add(1, std::memory_order_relaxed);
}

frame_t& frame_t::operator=(const frame_t& other) noexcept
{
    frame_t copy(other);
    std::swap(data, copy.data);
    return *this;
}

frame_t& frame_t::operator=(frame_t&& other) noexcept
{
    frame_t taken(std::move(other));
    std::swap(data, taken.data);
    return *this;
}

frame_t::~frame_t()
{
    if (data != nullptr)
        releaseHandle(data);
}

frame_t frame_t::createFrame()
{
    return frame_t(new frame_data);
}

frame_t frame_t::createFrame(const frame_t& parent)
{
    frame_t made(new frame_data);
    if (parent.data)
        made.data->parent = frame_link(parent.data);
    return made;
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

frame_t::iterator frame_t::begin()
{
    return data ? data->symbols.begin() : nullptr;
}

frame_t::iterator frame_t::end()
{
    return data ? data->symbols.end() : nullptr;
}

frame_t::const_iterator frame_t::begin() const
{
    return data ? static_cast<const SymbolList&>(data->symbols).begin() : nullptr;
}

frame_t::const_iterator frame_t::end() const
{
    return data ? static_cast<const SymbolList&>(data->symbols).end() : nullptr;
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
    symbol_t symbol(node_ptr<symbol_t::symbol_data>::make(frame_link(data), std::move(type), name, position, user));
    appendSymbol(data->symbols, symbol);
    setIndex(name, static_cast<int32_t>(data->symbols.size() - 1));
    return symbol;
}

void frame_t::add(const symbol_t& symbol)
{
    if (!data)
        throw Bug("frame_t::add on the empty frame handle");
    appendSymbol(data->symbols, symbol);
    setIndex(symbol.getName(), static_cast<int32_t>(data->symbols.size() - 1));
}

void frame_t::addAll(const frame_t& other)
{
    if (!other.data)
        return;
    if (other.data == data) {
        // Appending a frame to itself: iterate over a snapshot so the loop
        // does not chase the symbols it appends.
        std::vector<symbol_t> copy(data->symbols.begin(), data->symbols.end());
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
        s.data->frame = frame_link(target.data);
    }
    data->symbols.clear();
    data->index.clear();
}

void frame_t::remove(const symbol_t& symbol)
{
    if (!data)
        return;
    std::vector<symbol_t> copy = data->symbols.take();
    data->index.clear();
    for (symbol_t& s : copy) {
        if (s == symbol)
            continue;
        add(s);
        s.data->frame = frame_link(data);
    }
}

bool frame_t::resolve(const std::string& name, symbol_t& out) const
{
    const frame_data* f = data;
    frame_t holder;  // keeps the ancestor being searched alive
    while (f) {
        if (const int32_t at = f->index.find(name); at != -1) {
            out = f->symbols[at];
            return true;
        }
        if (!f->hasParent())
            return false;
        holder = frame_t(f->parent.lock());
        if (holder.isNull())
            throw std::bad_weak_ptr();
        f = holder.data;
    }
    return false;
}

bool frame_t::hasParent() const
{
    return data && data->hasParent();
}

frame_t frame_t::getParent() const
{
    if (!data || !data->hasParent())
        throw NoParentException();
    frame_t parent(data->parent.lock());
    if (parent.isNull())
        throw std::bad_weak_ptr();
    return parent;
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
