#pragma once
// Symbols (declared names) and frames (scopes) of the parsed model. Both are
// handles over shared, reference-counted data; an empty handle is valid.
//
// A frame owns its symbols and keeps a name index (the last symbol added under
// a name wins). It does not own its parent: the parent link is weak, so a
// frame whose parent has gone reports that instead of reading freed memory.
// A symbol's link to its holding frame is weak for the same reason. A frame's
// record counts its handles and its links itself, so that each is one
// pointer wide.

#include "qova/document/node_ptr.h"
#include "qova/document/position.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {

class type_t;
class frame_t;

/** Thrown by frame_t::getParent on a root frame. */
class NoParentException : public std::exception
{};

class symbol_t
{
public:
    struct symbol_data;

    symbol_t() = default;

    type_t getType() const;
    void setType(type_t type);
    position_t getPosition() const;
    void* getData();
    const void* getData() const;
    /** Replaces the declared object behind the name. */
    void setData(void* value);
    const std::string& getName() const;
    /** Renames the symbol; the holding frame's name index keeps the old name. */
    void setName(std::string name);
    /** The frame whose back link this symbol carries; empty when there is none
     * or that frame no longer exists. */
    frame_t getFrame() const;

    bool empty() const { return !data; }
    bool operator==(const symbol_t& other) const { return data == other.data; }
    bool operator!=(const symbol_t& other) const { return data != other.data; }
    bool operator<(const symbol_t& other) const { return data.address() < other.data.address(); }

private:
    friend class frame_t;
    explicit symbol_t(node_ptr<symbol_data> data): data(std::move(data)) {}

    node_ptr<symbol_data> data;
};

template <>
void destroyNode<symbol_t::symbol_data>(node_base* node) noexcept;

/** Writes the type's diagnostic text, one blank and the name. */
std::ostream& operator<<(std::ostream& out, const symbol_t& symbol);

class frame_t
{
public:
    struct frame_data;

    /** The empty handle (not a frame). */
    frame_t() = default;
    frame_t(const frame_t& other) noexcept;
    frame_t(frame_t&& other) noexcept: data(std::exchange(other.data, nullptr)) {}
    frame_t& operator=(const frame_t& other) noexcept;
    frame_t& operator=(frame_t&& other) noexcept;
    ~frame_t();

    /** A new root frame. */
    static frame_t createFrame();
    /** A new empty frame under the parent (a root frame for an empty parent). */
    static frame_t createFrame(const frame_t& parent);

    /** Number of symbols, hidden and unnamed ones included. */
    uint32_t getSize() const;
    /** True when the frame holds no symbol (also for the empty handle). */
    bool empty() const;
    /** True for the empty handle. */
    bool isNull() const { return !data; }

    symbol_t getSymbol(int32_t position) const;
    symbol_t& operator[](int32_t position);
    const symbol_t& operator[](int32_t position) const;

    /** The symbols lie one after another (none for the empty handle). */
    using iterator = symbol_t*;
    using const_iterator = const symbol_t*;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    /** Position of the last symbol added under the name in this frame, or -1. */
    int32_t getIndexOf(const std::string& name) const;
    /** First position holding that very symbol, or -1. */
    int32_t getIndexOfSymbol(const symbol_t& symbol) const;

    /** Creates a symbol held by this frame and appends it; a non-empty name
     * hides an earlier symbol of that name in this frame. */
    symbol_t add(const std::string& name, type_t type, position_t position, void* user = nullptr);
    /** Appends an existing symbol (shared); its frame link is unchanged. */
    void add(const symbol_t& symbol);
    /** Appends every symbol of the other frame (frame links unchanged). */
    void addAll(const frame_t& other);
    /** Hands every symbol to the target (which becomes their frame) and
     * empties this frame. Moving a frame into itself changes nothing. */
    void moveTo(frame_t target);
    /** Removes every occurrence of the symbol; hidden names become visible. */
    void remove(const symbol_t& symbol);

    /** Looks the name up here and then in the ancestors, innermost first.
     * Throws std::bad_weak_ptr when an ancestor it must search has gone. */
    bool resolve(const std::string& name, symbol_t& out) const;

    /** True when the frame was made under a parent (even one that has gone). */
    bool hasParent() const;
    /** The parent; NoParentException for a root frame, std::bad_weak_ptr
     * when the parent no longer exists. */
    frame_t getParent() const;

    bool operator==(const frame_t& other) const { return data == other.data; }
    bool operator!=(const frame_t& other) const { return data != other.data; }
    bool operator<(const frame_t& other) const { return data < other.data; }

private:
    friend class symbol_t;
    /** Takes over one handle count of the record (none for null). */
    explicit frame_t(frame_data* adopted) noexcept: data(adopted) {}
    void setIndex(const std::string& name, int32_t position);

    frame_data* data{nullptr};  ///< counted: the record lives while handles to it exist
};

/** Writes "{", the symbols as for symbol_t separated by ", ", and "}". */
std::ostream& operator<<(std::ostream& out, const frame_t& frame);

}  // namespace QOVA

#include "qova/document/type.h"
