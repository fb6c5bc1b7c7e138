/*
 * Reads a JSON strategy document into a compact in-memory tree, answers lookups for a state, a
 * point and an action, and prints the regressors back with the keys and numbers as they were
 * written. Parser pulls bytes in blocks and fills a Content: flat lists of nodes, entries, members
 * and key values that refer to each other by 32-bit positions, plus a store of texts.
 * SimpleTree::parse builds the Content, checks it against the caller's demands and only then hands
 * it to the tree. Lookups first find the member of the state through a hash index, then walk its
 * point tree to a leaf. Printer walks the same lists. Printing and lookups lean on checks made
 * while parsing, such as leaves of weights holding no child nodes, so a change to those checks
 * reaches both.
 */
#include "learning/tree/simple_tree.h"

#include "base/memory_release.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace pavlen {

namespace {

// Doubles as "no answer" in lookups, so a stored "nan" and a missing value look the same to the
// caller of value().
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
/** Deeper documents are refused: printing the tree recurses per level. */
constexpr size_t max_depth = 4000;
/** Action numbers at or above this are refused (the name list is indexed by them). */
constexpr uint64_t max_action_number = uint64_t{1} << 20;
/** No node, entry or text. */
constexpr uint32_t none = ~uint32_t{0};
/** The action of an entry whose key is a number too large to be asked for. */
constexpr uint32_t never_asked = none - 1;
/** Bytes read from the document at a time. */
constexpr size_t block_size = size_t{1} << 16;
/** A released tree at least this large hands its free memory back to the system. */
constexpr size_t trim_size = size_t{16} << 20;

[[noreturn]] void fail(const std::string& what) { throw ParseError("strategy document: " + what); }

/** A list that grows by fixed blocks: nothing moves when it grows, so that a large list
 * never needs its old and its new copy at once. */
template <typename T, unsigned Shift = 10>
class BlockList
{
public:
    size_t size() const noexcept { return count; }
    // The high bits choose the block and the low bits the place in it: with Shift 10, element 2500
    // is in block 2 at place 452. The index is not checked against the size.
    T& operator[](size_t i) noexcept { return blocks[i >> Shift][i & mask]; }
    const T& operator[](size_t i) const noexcept { return blocks[i >> Shift][i & mask]; }
    void push_back(const T& value)
    {
        // True exactly when all blocks are full, e.g. count 1024 with one block of 1024. Adding a
        // block moves only the vector of pointers, so references to elements stay valid while the
        // list grows; readMember relies on this.
        if ((count >> Shift) == blocks.size())
            blocks.emplace_back(new T[size_t{1} << Shift]);
        (*this)[count++] = value;
    }
    // Counts whole blocks, including the places in the last one that are not filled yet.
    size_t bytes() const noexcept { return blocks.size() * (sizeof(T) << Shift); }

private:
    static constexpr size_t mask = (size_t{1} << Shift) - 1;
    std::vector<std::unique_ptr<T[]>> blocks;
    size_t count = 0;
};

/** Texts kept once each, named by a 32-bit handle: short ones packed into large blocks
 * behind a length byte, long ones on their own. */
class TextStore
{
public:
    // Returns the handle of the text. Equal texts can still get different handles once another
    // text has taken their cache slot, so compare the texts behind handles, not the handles.
    uint32_t add(std::string_view text)
    {
        // Short texts repeat (action numbers, record names, small values): a text still in
        // the cache of recent short texts is kept once.
        if (text.size() > 16)
            return store(text);
        // FNV-1a over the bytes. The hash only picks a cache slot and is not stored, so changing
        // it affects how many repeats are caught but not what get() returns.
        uint64_t h = 1469598103934665603ull;
        for (char ch : text)
            h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
        // Folds the high half of the hash into the low bits before masking. The mask works because
        // cache_size is a power of two.
        uint32_t& slot = recent[(h ^ (h >> 32)) & (cache_size - 1)];
        // Two texts can share a slot, so the stored text itself is compared. On a mismatch the
        // slot is overwritten; the older text stays in its block and its handle stays good.
        if (slot != none && get(slot) == text)
            return slot;
        slot = store(text);
        return slot;
    }
    // The handle must come from add(): passing none would be read as a long text with a huge
    // index. The view points into the store and must not outlive it.
    std::string_view get(uint32_t handle) const noexcept
    {
        if ((handle & long_bit) != 0)
            return longTexts[handle & ~long_bit];
        // A short handle is block number times 65536 plus the offset of the length byte: handle
        // 65541 is block 1, offset 5, with the characters starting at offset 6.
        const char* at = blocks[handle / text_block].get() + handle % text_block;
        return {at + 1, static_cast<unsigned char>(at[0])};
    }
    size_t bytes() const noexcept { return blocks.size() * text_block + longBytes; }

private:
    uint32_t store(std::string_view text)
    {
        // Texts of up to 127 bytes go into the blocks; from 128 bytes on a text gets its own
        // string and a handle with the top bit set.
        if (text.size() >= 0x80) {
            longTexts.emplace_back(text);
            longBytes += text.size();
            return static_cast<uint32_t>(long_bit | (longTexts.size() - 1));
        }
        const size_t need = text.size() + 1;
        // A text is not split over two blocks, because get() returns one contiguous view. When it
        // does not fit, the rest of the current block stays unused.
        if (blocks.empty() || used + need > text_block) {
            // At most 2^31 / 2^16 = 32768 blocks are allowed. This keeps each short handle below
            // the top bit, which would otherwise mark it as a long text.
            if (blocks.size() >= (long_bit / text_block))
                fail("the document is too large");
            blocks.emplace_back(new char[text_block]);
            used = 0;
        }
        char* at = blocks.back().get() + used;
        at[0] = static_cast<char>(text.size());
        std::memcpy(at + 1, text.data(), text.size());
        const size_t handle = (blocks.size() - 1) * text_block + used;
        used += need;
        return static_cast<uint32_t>(handle);
    }

    static constexpr size_t cache_size = 4096;
    static constexpr uint32_t long_bit = uint32_t{1} << 31;
    // One handle per slot, the last short text that hashed there; none means the slot has not been
    // used.
    std::vector<uint32_t> recent = std::vector<uint32_t>(cache_size, none);
    static constexpr size_t text_block = size_t{1} << 16;
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t used = 0;
    std::vector<std::string> longTexts;
    size_t longBytes = 0;
};

/** A value of a point tree or of an action map: a number (or a quoted "inf", "-inf", "nan")
 * under a key, or a child node under a key. */
struct Entry
{
    // Stays NaN for an entry with a child, whose numbers are in the child node.
    double value = not_a_number;
    uint32_t key = none;     ///< the key as printed (with its quotes)
    uint32_t text = none;    ///< the value as printed; none for a child
    // Numbers from never_asked upwards are all stored as never_asked, so that a huge number is
    // still told apart from a key that is no number.
    uint32_t action = none;  ///< the key as an action number; none when it is no number
    uint32_t child = none;   ///< a node under the key
};

/** A node of a point tree: a split on one point variable, a leaf of entries (action weights,
 * or the named numbers of a record, whose "mean" is its value), or an error object. */
struct Node
{
    enum Kind : uint8_t { Split, Leaf, Error };
    double bound = 0;      ///< Split
    // The meaning of a, b, c and d depends on kind, so check kind before reading them. Node
    // positions index Content::nodes, entry positions index Content::entries, and text handles go
    // to Content::texts.
    uint32_t a = none;     ///< Split: low child; Leaf: first entry; Error: the text as printed
    uint32_t b = 0;        ///< Split: high child; Leaf: number of entries; Error: number of members
    // For a leaf this is a position in the whole entry list, not an offset from the leaf's first
    // entry.
    uint32_t c = none;     ///< Split: the index as written; Leaf: the "mean" entry
    uint32_t d = none;     ///< Split: the bound as written
    uint32_t var = 0;      ///< Split: the point variable's index (saturated)
    Kind kind = Leaf;
};

struct Member
{
    enum Form : uint8_t { Error, PointActVal, ActPointVal };
    uint32_t key = none;           ///< the state key as printed
    // The key's values lie side by side in Content::keyValues, from this position on, valueCount
    // of them. A key "()" has none.
    uint32_t values = 0;           ///< first of the key's values in the value list
    uint32_t valueCount = 0;
    // Two kinds of number share this field: a node position for the two tree forms, a text handle
    // for Error. Look at form before using it.
    uint32_t root = none;          ///< the regressor node; for an error the error text
    uint32_t minimizeText = none;  ///< none: the default "0"
    uint32_t type = 0, representation = 0;  ///< labels, as printed
    Form form = Error;
    bool minimize = false;
};

// An Entry is one double and four 32-bit fields, 8 + 16 = 24 bytes. A Node is 8 + 20 + 1 = 29
// bytes, rounded up to 32 for the double, so three more single-byte fields would fit without
// growing it.
static_assert(sizeof(Entry) == 24 && sizeof(Node) == 32, "records stay small: a tree is a few times its text");

/** Hash of a key (-0 and 0 are one key). */
template <typename Values>
size_t keyHash(const Values& values, size_t count) noexcept
{
    // Values is a template parameter so that place() can hash numbers in the block list and find()
    // a plain array. Both must produce the same hash for equal numbers, or exact lookups would
    // miss.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < count; ++i) {
        double v = values[i];
        // -0 compares equal to 0 but has other bits, so it is replaced before its bits are hashed.
        // Without this, equal keys could land in different slots.
        if (v == 0)
            v = 0;
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
        h ^= h >> 29;
    }
    return static_cast<size_t>(h);
}

/** JSON text of the string. */
std::string jsonText(std::string_view text)
{
    // Plain ASCII without quotes, backslashes or control characters needs no escaping, so the
    // common case is just wrapped in quotes without building a JSON value.
    const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return u >= 0x20 && u < 0x80 && ch != '"' && ch != '\\';
    });
    if (plain) {
        std::string out;
        out.reserve(text.size() + 2);
        out += '"';
        out.append(text);
        out += '"';
        return out;
    }
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The data behind a SimpleTree. Parser appends to the lists and later parts refer to earlier ones
// by position, so elements must not be removed or reordered.
struct SimpleTree::Content
{
    BlockList<Node> nodes;
    BlockList<Entry> entries;
    BlockList<Member> members;
    BlockList<double> keyValues;
    TextStore texts;
    std::vector<std::string> labels;  ///< distinct "type" and "representation" texts, as printed
    // The length is zero or a power of two, and less than half of the slots are in use after each
    // index() call. The empty slots are what ends the probing loops in place() and find().
    std::vector<uint32_t> slots;      ///< open-addressed index of the first member per key
    double tolerance = 0;

    // An estimate for releaseContent(): the labels and the text store's cache are left out.
    size_t bytes() const noexcept
    {
        return nodes.bytes() + entries.bytes() + members.bytes() + keyValues.bytes() + texts.bytes() +
               slots.size() * sizeof(uint32_t);
    }

    // Exact comparison of number and order of the values. A NaN on either side equals nothing, so
    // a key holding one is not found this way.
    bool sameKey(const Member& m, const double* state, size_t count) const noexcept
    {
        if (m.valueCount != count)
            return false;
        for (size_t i = 0; i < count; ++i)
            if (!(keyValues[m.values + i] == state[i]))
                return false;
        return true;
    }

    /** Enters the member into the index unless a member with its key is there. */
    void index(uint32_t at)
    {
        // The member is already in the list when this runs. The table starts at 16 slots and
        // doubles: the seventh member gives 8 * 2 = 16 and fits, the eighth gives 9 * 2 = 18 and
        // moves to 32 slots.
        if ((members.size() + 1) * 2 > slots.size()) {
            std::vector<uint32_t> old(std::max<size_t>(16, slots.size() * 2), none);
            // After the swap, slots is the larger empty table and old holds the former entries.
            // They are placed afresh because a position depends on the table's length.
            old.swap(slots);
            for (uint32_t m : old)
                if (m != none)
                    place(m);
        }
        place(at);
    }

    void place(uint32_t at)
    {
        // Linear probing: start at the hash and step on, wrapping at the end, until a free slot or
        // an equal key turns up. Needs a free slot, which index() provides before calling.
        const Member& m = members[at];
        struct Values
        {
            // Makes the member's stretch of keyValues look like an array starting at 0, the form
            // keyHash() takes.
            const BlockList<double>& list;
            uint32_t first;
            double operator[](size_t i) const { return list[first + i]; }
        } values{keyValues, m.values};
        const size_t mask = slots.size() - 1;
        for (size_t i = keyHash(values, m.valueCount) & mask;; i = (i + 1) & mask) {
            if (slots[i] == none) {
                slots[i] = at;
                return;
            }
            const Member& other = members[slots[i]];
            if (other.valueCount == m.valueCount) {
                size_t k = 0;
                while (k < m.valueCount && keyValues[other.values + k] == values[k])
                    ++k;
                // A repeated key keeps its member in the list, so it is still printed and still
                // takes part in the "minimize" check, but exact lookups do not reach it.
                if (k == m.valueCount)
                    return;  // the first member of a key answers for it
            }
        }
    }

    // Tries the exact key through the index, then, when a tolerance is set, scans the members. The
    // pointer goes into the member list and lives as long as this Content.
    const Member* find(const double* state, size_t count) const
    {
        if (!slots.empty()) {
            const size_t mask = slots.size() - 1;
            for (size_t i = keyHash(state, count) & mask; slots[i] != none; i = (i + 1) & mask)
                if (sameKey(members[slots[i]], state, count))
                    return &members[slots[i]];
        }
        // Written as a negation so that a NaN tolerance also switches the scan off.
        if (!(tolerance > 0))
            return nullptr;
        // The scan takes the first member in document order with each value within the tolerance,
        // not the nearest. With tolerance 0.01, keys (1) and (1.015) and state 1.009, it answers
        // (1), though (1.015) is closer. Its cost grows with the number of members.
        for (size_t at = 0; at < members.size(); ++at) {
            const Member& m = members[at];
            if (m.valueCount != count)
                continue;
            size_t i = 0;
            while (i < count && std::fabs(keyValues[m.values + i] - state[i]) <= tolerance)
                ++i;
            if (i == count)
                return &m;
        }
        return nullptr;
    }

    /** The entry of the action in the map of an action-point-value member (the first, where
     * the map names it more than once); null when the map does not name it. */
    const Entry* actionEntry(const Member& m, uint32_t action) const
    {
        // The member must have the ActPointVal form: only then is root a node, and readMember has
        // made sure that it is a leaf whose entries are the actions.
        const Node& map = nodes[m.root];
        for (uint32_t i = 0; i < map.b; ++i)
            if (entries[map.a + i].action == action)
                return &entries[map.a + i];
        return nullptr;
    }

    /** The leaf of the point tree at the point; null when a split reads a variable the point
     * does not have. */
    const Node* leaf(uint32_t at, const double* point, size_t count) const
    {
        // Ends because readNode stores children before their parent: each step goes to a node with
        // a smaller position, so there are no cycles.
        for (;;) {
            const Node& n = nodes[at];
            if (n.kind != Node::Split)
                return &n;
            // The variable's index comes from the document and is not checked when parsing, since
            // the length of the point is known only here. An index saturated to none ends here
            // too.
            if (n.var >= count)
                return nullptr;
            // A coordinate equal to the bound goes high: with bound 5, 4.9 goes low and 5 goes
            // high. A NaN coordinate also goes high, because the comparison is false.
            at = point[n.var] < n.bound ? n.a : n.b;
        }
    }
};

namespace {

/** Frees a tree; a large one hands the memory it leaves free back to the system. */
void releaseContent(SimpleTree::Content* content)
{
    // The size has to be taken before the delete. This function is the deleter of the shared
    // pointer made in SimpleTree::parse, so it runs once, when the last tree sharing the content
    // lets go, or when parsing fails.
    const bool large = content->bytes() >= trim_size;
    delete content;
    if (large)
        base::trimHeapNow();
}

// Reads a whole key as an unsigned decimal number. Signs, blanks and trailing characters make ok
// false, and the result may then be a partial number: "12x" gives 12, so look at ok first. Leading
// zeros are accepted, so "07" is action 7.
uint64_t actionNumber(std::string_view key, bool& ok)
{
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
    ok = !key.empty() && ec == std::errc() && end == key.data() + key.size();
    // On overflow from_chars still moves past all the digits, so reaching the end of the key shows
    // that it was digits throughout. The caller can tell this case by the all-ones result although
    // ok is false.
    if (!ok && ec == std::errc::result_out_of_range && end == key.data() + key.size())
        return ~uint64_t{0};  // a number, too large for any action
    return n;
}

// The strict form, for the "actions" list: a number too large for 64 bits fails here like any
// other bad key.
uint64_t actionNumber(std::string_view key)
{
    bool ok = false;
    const uint64_t n = actionNumber(key, ok);
    if (!ok)
        fail("action \"" + std::string(key) + "\" is not a number");
    return n;
}

/** The value of a quoted number text ("inf", "-inf", "nan" and their spellings); false for
 * any other text. */
bool namedNumber(std::string_view text, double& value)
{
    static const std::pair<const char*, double> named[] = {
        {"inf", HUGE_VAL}, {"+inf", HUGE_VAL}, {"infinity", HUGE_VAL}, {"-inf", -HUGE_VAL},
        {"-infinity", -HUGE_VAL}, {"nan", not_a_number}, {"-nan", not_a_number}};
    for (const auto& [name, v] : named)
        if (text == name) {
            value = v;
            return true;
        }
    return false;
}

/** "(v1,...,vn)" -> the values. */
std::vector<double> stateValues(const std::string& key)
{
    // "(1,2.5)" gives {1, 2.5} and "()" gives an empty list, the key of a state without variables.
    if (key.size() < 2 || key.front() != '(' || key.back() != ')')
        fail("state key \"" + key + "\" is not of the form (v1,...)");
    std::vector<double> values;
    std::string inner = key.substr(1, key.size() - 2);
    if (inner.empty())
        return values;
    size_t start = 0;
    for (;;) {
        size_t comma = inner.find(',', start);
        std::string piece = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        double v = std::strtod(piece.c_str(), &end);
        // An empty piece needs its own test: strtod stops at its start, which is also its end, so
        // "(1,)" would otherwise pass with a 0. strtod skips leading blanks, so "(1, 2)" is
        // accepted while "(1 ,2)" is not.
        if (piece.empty() || end != piece.c_str() + piece.size())
            fail("state key \"" + key + "\" holds a value that is not a number");
        values.push_back(v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return values;
}

/** Reads one document from a reading function straight into a tree. */
class Parser
{
public:
    // Keeps references to the two functions and the content, so they must outlive the parser.
    // Nothing is read until document() is called, and the parser serves for one document.
    Parser(const SimpleTree::Read& read, const SimpleTree::Progress& progress, SimpleTree::Content& content)
        : read(read), progress(progress), c(content), buffer(new char[block_size])
    {
    }

    /** The whole document; the name lists and their presence go to the caller's fields. */
    void document(std::vector<std::string>& actionNames, std::vector<std::string>& stateNames,
                  std::vector<std::string>& pointNames, bool& stateListed, bool& pointListed, std::string& goal,
                  bool& avoidsGoal)
    {
        skipSpace();
        if (peek() < 0)
            fail("empty");
        if (peek() != '{')
            fail("not an object");
        bool actions = false, regressors = false, goalSeen = false, avoidSeen = false;
        // The first member of each name counts. A repeated one fails its flag test and goes to
        // skipValue(), which still checks its syntax.
        object([&](const std::string& key) {
            if (key == "actions" && !actions) {
                actions = true;
                readActions(actionNames);
            } else if (key == "statevars" && !stateListed) {
                stateListed = true;
                readNames("statevars", stateNames);
            } else if (key == "pointvars" && !pointListed) {
                pointListed = true;
                readNames("pointvars", pointNames);
            } else if (key == "goal" && !goalSeen && peek() == '"') {
                goalSeen = true;
                // Steps over the opening quote, since readString() starts after it. The peek()
                // before it guarantees that the quote is in the buffer.
                ++at;
                readString(goal);
            } else if (key == "avoidsGoal" && !avoidSeen && (peek() == 't' || peek() == 'f')) {
                avoidSeen = true;
                avoidsGoal = peek() == 't';
                readWord(avoidsGoal ? "true" : "false");
            } else if (key == "regressors" && !regressors) {
                regressors = true;
                readRegressors();
            } else {
                skipValue(1);
            }
        });
        skipSpace();
        if (peek() >= 0)
            fail("not JSON: text after the document");
        if (!actions)
            fail("the document has no \"actions\"");
        if (!regressors)
            fail("the document has no \"regressors\"");
    }

private:
    // ---- input ----------------------------------------------------------------------

    int peek()
    {
        if (at == end && !refill())
            return -1;
        // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like the end.
        return static_cast<unsigned char>(buffer[at]);
    }
    int get()
    {
        const int ch = peek();
        if (ch >= 0)
            ++at;
        return ch;
    }
    // Call it only when at == end, as unread bytes would be lost. The reading function may deliver
    // less than a full block; 0 means the end, and after that it is not called again.
    bool refill()
    {
        if (ended)
            return false;
        at = 0;
        end = read(buffer.get(), block_size);
        if (end == 0) {
            ended = true;
            return false;
        }
        total += end;
        if (progress)
            progress(total);
        return true;
    }
    void skipSpace()
    {
        for (int ch = peek(); ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; ch = peek())
            ++at;
    }
    void expect(char wanted)
    {
        const int ch = get();
        if (ch != wanted) {
            if (ch < 0)
                fail("not JSON: cut short");
            fail(std::string("not JSON: '") + wanted + "' expected at byte " + std::to_string(position()));
        }
    }
    // The number of bytes consumed so far: with 65636 read in total, 100 of them in the buffer and
    // at = 60, it is 65636 - 40 = 65596. After a get() it therefore counts the offending byte as
    // well.
    uint64_t position() const { return total - (end - at); }

    // ---- tokens ---------------------------------------------------------------------

    /** A text after its opening quote, unescaped. */
    void readString(std::string& out)
    {
        out.clear();
        for (;;) {
            if (at == end && !refill())
                fail("not JSON: cut short in a text");
            // Copies the longest run of ordinary bytes at once instead of byte by byte. Bytes from
            // 0x80 up are taken as they are.
            size_t run = at;
            while (run < end && buffer[run] != '"' && buffer[run] != '\\' &&
                   static_cast<unsigned char>(buffer[run]) >= 0x20)
                ++run;
            out.append(buffer.get() + at, run - at);
            at = run;
            // The run reached the end of the block before the text was closed, so the loop goes
            // round to refill and continue.
            if (at == end)
                continue;
            const char ch = buffer[at++];
            if (ch == '"')
                return;
            if (ch != '\\')
                fail("not JSON: a control character in a text");
            // get() rather than buffer[at], because the backslash can be the last byte of a block.
            // The -1 at the end of input falls into the default case.
            const int e = get();
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': appendCodePoint(out); break;
            default: fail("not JSON: a bad escape in a text");
            }
        }
    }
    // Four hex digits, highest first, in either case: "00e9" gives 0xE9. The end of the input
    // fails like any other wrong character.
    unsigned hex4()
    {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int ch = get();
            v <<= 4;
            if (ch >= '0' && ch <= '9')
                v |= static_cast<unsigned>(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                v |= static_cast<unsigned>(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                v |= static_cast<unsigned>(ch - 'A' + 10);
            else
                fail("not JSON: a bad \\u escape");
        }
        return v;
    }
    void appendCodePoint(std::string& out)
    {
        unsigned cp = hex4();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (get() != '\\' || get() != 'u')
                fail("not JSON: a lone surrogate");
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                fail("not JSON: a lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("not JSON: a lone surrogate");
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    static bool digit(int ch) { return ch >= '0' && ch <= '9'; }
    /** A number as written (JSON's grammar) and its value. */
    double readNumber(std::string& text)
    {
        text.clear();
        auto take = [&] { text += static_cast<char>(get()); };
        auto digits = [&] {
            if (!digit(peek()))
                fail("not JSON: a digit expected at byte " + std::to_string(position()));
            while (digit(peek()))
                take();
        };
        if (peek() == '-')
            take();
        // A leading 0 stands alone. In "012" the 1 is left unread, and the caller then fails
        // because it expects a separator.
        if (peek() == '0')
            take();
        else
            digits();
        if (peek() == '.') {
            take();
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            take();
            if (peek() == '+' || peek() == '-')
                take();
            digits();
        }
        double value = 0;
        const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars leaves value unchanged when the number is out of range, so strtod supplies
        // the limit. 1e999 is then infinity as a value while its text stays 1e999.
        if (ec != std::errc())
            value = std::strtod(text.c_str(), nullptr);  // beyond the range: infinity or 0
        (void)last;
        return value;
    }
    // Checks only the letters of the word. Extra letters, as in "truex", are noticed by the
    // caller, which expects a separator next.
    void readWord(const char* word)
    {
        for (const char* p = word; *p != '\0'; ++p)
            if (get() != *p)
                fail("not JSON: a bad literal at byte " + std::to_string(position()));
    }

    /** Calls member(key) at each member's value (after the colon); the value must be read. */
    template <typename F>
    void object(F&& member)
    {
        expect('{');
        skipSpace();
        if (peek() == '}') {
            ++at;
            return;
        }
        // Each nested call has its own key, so the reference handed to member stays valid while
        // inner objects are read. After a comma the loop demands a quote, which refuses a trailing
        // comma.
        std::string key;
        for (;;) {
            skipSpace();
            expect('"');
            readString(key);
            skipSpace();
            expect(':');
            skipSpace();
            member(key);
            skipSpace();
            const int ch = get();
            if (ch == ',')
                continue;
            if (ch == '}')
                return;
            fail(ch < 0 ? "not JSON: cut short" : "not JSON: ',' or '}' expected at byte " +
                                                           std::to_string(position()));
        }
    }
    template <typename F>
    void array(F&& item)
    {
        expect('[');
        skipSpace();
        if (peek() == ']') {
            ++at;
            return;
        }
        for (;;) {
            skipSpace();
            item();
            skipSpace();
            const int ch = get();
            if (ch == ',')
                continue;
            if (ch == ']')
                return;
            fail(ch < 0 ? "not JSON: cut short" : "not JSON: ',' or ']' expected at byte " +
                                                           std::to_string(position()));
        }
    }
    /** Reads a value of any form and forgets it. */
    void skipValue(size_t depth)
    {
        if (depth >= max_depth)
            fail("nests too deeply");
        const int ch = peek();
        if (ch == '{')
            object([&](const std::string&) { skipValue(depth + 1); });
        else if (ch == '[')
            array([&] { skipValue(depth + 1); });
        else if (ch == '"') {
            ++at;
            // One scratch string serves all levels, as the content is not used afterwards.
            readString(scratchText);
        } else if (ch == 't')
            readWord("true");
        else if (ch == 'f')
            readWord("false");
        else if (ch == 'n')
            readWord("null");
        else if (ch == '-' || digit(ch))
            readNumber(scratchText);
        else
            fail(ch < 0 ? "not JSON: cut short" : "not JSON: a value expected at byte " +
                                                           std::to_string(position()));
    }

    // ---- the document's parts ----------------------------------------------------------

    void readActions(std::vector<std::string>& names)
    {
        // Reads the wrong value through first, so broken JSON is reported as such and not as a
        // wrong type.
        if (peek() != '{') {
            skipValue(1);
            fail("\"actions\" is not an object");
        }
        // Tells a number already given from a gap in the list, which an empty name could not do.
        // It is resized together with names, so names must arrive empty.
        std::vector<bool> named;
        object([&](const std::string& key) {
            const uint64_t n = actionNumber(key);
            if (n >= max_action_number)
                fail("action number " + key + " is too large");
            if (peek() != '"')
                fail("action " + key + " has no name");
            ++at;
            std::string name;
            readString(name);
            // The list is indexed by action number, and gaps become empty names: actions 0 and 3
            // give four names, with 1 and 2 empty. The limit tested above bounds how much one
            // large number can allocate.
            if (n >= names.size()) {
                names.resize(n + 1);
                named.resize(n + 1);
            }
            // Compares numbers, not keys, so "3" and "03" count as the same action.
            if (named[n])
                fail("action number " + key + " is given twice");
            named[n] = true;
            names[n] = std::move(name);
        });
    }

    // Keeps the names in document order, repeated ones included.
    void readNames(const char* list, std::vector<std::string>& names)
    {
        if (peek() != '[')
            fail(std::string("\"") + list + "\" is not a list");
        array([&] {
            if (peek() != '"')
                fail(std::string("\"") + list + "\" holds something other than a name");
            ++at;
            std::string name;
            readString(name);
            names.push_back(std::move(name));
        });
    }

    void readRegressors()
    {
        if (peek() != '{')
            fail("\"regressors\" is not an object");
        object([&](const std::string& key) { readMember(key); });
    }

    uint32_t label(const std::string& text)
    {
        // The map is keyed by the raw text, the list holds the printed one. Both grow in the same
        // step, so the number stored in the map is the position in the list.
        const auto [found, added] = labels.emplace(text, static_cast<uint32_t>(c.labels.size()));
        if (added)
            c.labels.push_back(jsonText(text));
        return found->second;
    }

    // Reads one state: its members may come in any order, so the type is applied to the regressor
    // only after the whole object has been read. The member enters the list last.
    void readMember(const std::string& key)
    {
        Member m;
        m.key = c.texts.add(jsonText(key));
        const std::vector<double> values = stateValues(key);
        m.values = static_cast<uint32_t>(c.keyValues.size());
        m.valueCount = static_cast<uint32_t>(values.size());
        for (double v : values)
            c.keyValues.push_back(v);
        const std::string where = "state " + key;
        if (peek() != '{')
            fail(where + " is not an object");
        bool haveType = false, haveRepresentation = false, haveMinimize = false;
        std::string type;
        uint32_t root = none;
        object([&](const std::string& name) {
            // A second "type", "representation", "minimize" or "regressor" falls through to the
            // last branch and is skipped.
            if ((name == "type" && !haveType) || (name == "representation" && !haveRepresentation)) {
                if (peek() != '"')
                    fail(where + ": \"type\" and \"representation\" are texts");
                ++at;
                std::string text;
                readString(text);
                if (name == "type") {
                    haveType = true;
                    // label() must see the text before it is moved into type on the next line.
                    m.type = label(text);
                    type = std::move(text);
                } else {
                    haveRepresentation = true;
                    m.representation = label(text);
                }
            } else if (name == "minimize" && !haveMinimize) {
                haveMinimize = true;
                const int ch = peek();
                if (ch == 't' || ch == 'f') {
                    m.minimize = ch == 't';
                    readWord(m.minimize ? "true" : "false");
                    m.minimizeText = c.texts.add(m.minimize ? "true" : "false");
                } else if (ch == '-' || digit(ch)) {
                    // Any number other than 0 means true. The number's own text is kept for
                    // printing, so 1.0 is not turned into 1.
                    m.minimize = readNumber(scratchText) != 0;
                    m.minimizeText = c.texts.add(scratchText);
                } else {
                    fail(where + ": \"minimize\" is not 0 or 1");
                }
            } else if (name == "regressor" && root == none) {
                if (peek() != '{')
                    fail(where + ": the regressor is not an object");
                root = readNode(0, where);
            } else {
                skipValue(2);
            }
        });
        if (!haveType)
            fail(where + " has no \"type\"");
        if (!haveRepresentation)
            fail(where + " has no \"representation\"");
        if (root == none)
            fail(where + " has no \"regressor\"");
        const Node& top = c.nodes[root];
        // The error is tested before the type, so a member with an error regressor is accepted
        // whatever its type text says.
        if (top.kind == Node::Error) {
            if (top.b != 1)
                fail(where + ": an error regressor holds one text");
            m.form = Member::Error;
            // Takes over the text handle from the node; from here on root is not a node position.
            m.root = top.a;
        } else if (type == "point->act->val") {
            m.form = Member::PointActVal;
            m.root = root;
            checkTree(root, false, where);
        } else if (type == "act->point->val") {
            m.form = Member::ActPointVal;
            m.root = root;
            // At the top of an action map a split is out of place: its "var" would have to be an
            // action. An empty map is a leaf and is accepted.
            if (top.kind != Node::Leaf)
                fail(where + ": action \"var\" is not a number");
            for (uint32_t i = 0; i < top.b; ++i) {
                const Entry& e = c.entries[top.a + i];
                if (e.action == none)
                    fail(where + ": action \"" + std::string(c.texts.get(e.key)) + "\" is not a number");
                // An entry without a child is a plain value that holds for all points, so there is
                // no tree to check.
                if (e.child != none)
                    checkTree(e.child, true, where);
            }
        } else {
            fail(where + ": unknown type \"" + type + "\"");
        }
        if (c.members.size() >= none)
            fail("the document is too large");
        c.members.push_back(m);
        // index() reads the member from the list and uses the list's size, so it has to follow the
        // push.
        c.index(static_cast<uint32_t>(c.members.size() - 1));
    }

    /** A member read but not yet placed: the values of one object of a regressor. */
    struct Pending
    {
        enum Special : uint8_t { Other, Var, Bound, Low, High, Mean, ErrorText };
        std::string key;
        // Not cleared between uses: readString() and readNumber() clear it themselves, and for a
        // child it is not read.
        std::string text;  ///< the value as printed; an error text unquoted
        double value = not_a_number;
        uint32_t child = none;
        Special special = Other;
        bool number = false;  ///< a number or a named number (not a child, not a text)
    };

    /** An object of a regressor (a split, a leaf, a record, an action map or an error), its
     * children first; answers its node. */
    uint32_t readNode(size_t depth, const std::string& where)
    {
        if (depth >= max_depth)
            fail("nests too deeply");
        if (pending.size() <= depth)
            pending.resize(depth + 1);
        // The number of valid items. The list may be longer, with leftovers of an earlier object
        // at the same depth, so its size() must not be used instead.
        size_t count = 0;
        object([&](const std::string& key) {
            // The list of this depth is refilled in place: its texts keep their room.
            {
                std::vector<Pending>& list = pending[depth];
                if (list.size() <= count)
                    list.emplace_back();
                Pending& p = list[count];
                p.key = key;
                p.child = none;
                p.number = false;
                p.value = not_a_number;
                p.special = key == "var"      ? Pending::Var
                            : key == "bound"  ? Pending::Bound
                            : key == "low"    ? Pending::Low
                            : key == "high"   ? Pending::High
                            : key == "mean"   ? Pending::Mean
                            : key == "error"  ? Pending::ErrorText
                                              : Pending::Other;
            }
            const int ch = peek();
            if (ch == '{') {
                const uint32_t child = readNode(depth + 1, where);
                // Looks the item up again: the inner call may have enlarged pending and moved the
                // lists in it, so a reference to this depth's list taken before the call could be
                // stale.
                pending[depth][count].child = child;
            } else if (ch == '"') {
                ++at;
                Pending& p = pending[depth][count];
                readString(p.text);
                // A named number counts as a number even under "error". Its quotes are put back so
                // that it prints as it was written.
                if (namedNumber(p.text, p.value)) {
                    p.number = true;
                    p.text = jsonText(p.text);
                } else if (p.special != Pending::ErrorText) {
                    fail(where + ": \"" + key + "\" is not a number: \"" + p.text + "\"");
                }
            } else if (ch == '-' || digit(ch)) {
                Pending& p = pending[depth][count];
                p.value = readNumber(p.text);
                p.number = true;
            } else {
                fail(where + ": \"" + key + "\" is not a number");
            }
            ++count;
        });
        const std::vector<Pending>& list = pending[depth];
        Node n;
        const Pending* var = nullptr;
        const Pending* error = nullptr;
        for (size_t i = 0; i < count; ++i) {
            if (list[i].special == Pending::Var && var == nullptr)
                var = &list[i];
            // Only an unquoted plain text makes an error object. An "error" holding a number or an
            // object stays an ordinary entry, which checkTree() refuses in a tree of weights.
            if (list[i].special == Pending::ErrorText && !list[i].number && list[i].child == none && error == nullptr)
                error = &list[i];
        }
        // "var" decides before "error": an object with both is taken as a split, and the "error"
        // is then refused as an unknown member.
        if (var != nullptr) {
            const Pending *bound = nullptr, *low = nullptr, *high = nullptr;
            for (size_t i = 0; i < count; ++i) {
                const Pending& p = list[i];
                // Points at the variable this member fills, or is null for other members. The test
                // below keeps the first of repeated ones.
                const Pending** slot = p.special == Pending::Bound  ? &bound
                                       : p.special == Pending::Low  ? &low
                                       : p.special == Pending::High ? &high
                                                                    : nullptr;
                if (slot != nullptr && *slot == nullptr)
                    *slot = &p;
                if (p.special == Pending::Other || p.special == Pending::Mean || p.special == Pending::ErrorText)
                    fail(where + ": unknown member \"" + p.key + "\" of a split");
            }
            // Accepts 2 and 2.0, refuses -1, 2.5 and quoted numbers such as "inf". The number test
            // comes first because text is only current for numbers.
            const bool index = var->number && !std::isnan(var->value) && var->text.front() != '"' &&
                               var->value >= 0 && var->value == std::floor(var->value);
            if (!index)
                fail(where + ": \"var\" is not an index");
            if (bound == nullptr || !bound->number)
                fail(where + (bound == nullptr ? " has no \"bound\"" : ": \"bound\" is not a number"));
            if (low == nullptr || low->child == none || high == nullptr || high->child == none)
                fail(where + ": a split needs a \"low\" and a \"high\" object");
            n.kind = Node::Split;
            // Saturates before converting, since turning a double beyond the range into a uint32_t
            // is undefined. Even 1e999, infinity by then, gets a defined index.
            n.var = var->value >= 4294967295.0 ? none : static_cast<uint32_t>(var->value);
            n.c = c.texts.add(var->text);
            n.bound = bound->value;
            n.d = c.texts.add(bound->text);
            n.a = low->child;
            n.b = high->child;
        } else if (error != nullptr) {
            n.kind = Node::Error;
            n.a = c.texts.add(jsonText(error->text));
            // Counts all members, so that readMember() can refuse an error object holding more
            // than its text.
            n.b = static_cast<uint32_t>(count);
        } else {
            n.kind = Node::Leaf;
            // Child objects have already added their entries by now and nothing is read during the
            // loop, so this leaf's entries lie side by side from here. An empty object gives a
            // leaf with b = 0.
            n.a = static_cast<uint32_t>(c.entries.size());
            n.b = static_cast<uint32_t>(count);
            for (size_t i = 0; i < count; ++i) {
                const Pending& p = list[i];
                Entry e;
                e.key = c.texts.add(jsonText(p.key));
                bool numeric = false;
                const uint64_t action = actionNumber(p.key, numeric);
                // Without the limit, the key "4294967295" would be stored as none and pass for a
                // key that is no number. The second test catches numbers beyond 64 bits, for which
                // numeric is false.
                if (numeric || action == ~uint64_t{0})
                    e.action = action >= never_asked ? never_asked : static_cast<uint32_t>(action);
                if (p.child != none) {
                    e.child = p.child;
                } else {
                    e.value = p.value;
                    e.text = c.texts.add(p.text);
                    // The position this entry is about to get from the push below. With several
                    // "mean" numbers the last one counts; a "mean" that is an object is not taken.
                    if (p.special == Pending::Mean)
                        n.c = static_cast<uint32_t>(c.entries.size());
                }
                if (c.entries.size() >= none)
                    fail("the document is too large");
                c.entries.push_back(e);
            }
        }
        if (c.nodes.size() >= none)
            fail("the document is too large");
        c.nodes.push_back(n);
        return static_cast<uint32_t>(c.nodes.size() - 1);
    }

    /** Checks a point tree: splits down to leaves of action weights, or (records) of named
     * numbers. */
    void checkTree(uint32_t root, bool records, const std::string& where)
    {
        // A list of open nodes instead of recursion, so the check does not add to the call depth.
        // The order of visits does not matter except for which fault is reported first.
        std::vector<uint32_t> open{root};
        while (!open.empty()) {
            const Node& n = c.nodes[open.back()];
            open.pop_back();
            if (n.kind == Node::Split) {
                open.push_back(n.a);
                open.push_back(n.b);
                continue;
            }
            if (n.kind == Node::Error)
                fail(where + ": \"error\" is not a number");
            for (uint32_t i = 0; i < n.b; ++i) {
                const Entry& e = c.entries[n.a + i];
                // Leaves must hold plain values: the printer writes an entry's text without
                // looking for a child, and a child has no text.
                if (e.child != none)
                    fail(where + ": " + std::string(c.texts.get(e.key)) + " is not a number");
                if (!records && e.action == none)
                    fail("action " + std::string(c.texts.get(e.key)) + " is not a number");
            }
        }
    }

    const SimpleTree::Read& read;
    const SimpleTree::Progress& progress;
    SimpleTree::Content& c;
    std::unique_ptr<char[]> buffer;
    // The unread bytes are those from at up to end; equal values mean that a refill is due.
    size_t at = 0, end = 0;
    uint64_t total = 0;
    bool ended = false;
    std::string scratchText;
    std::vector<std::vector<Pending>> pending;  ///< per depth, reused
    std::unordered_map<std::string, uint32_t> labels;  ///< text -> position in the tree's labels
};

}  // namespace

// An empty content rather than a null pointer, so lookups on a default tree give "no answer" and
// printing writes nothing.
SimpleTree::SimpleTree() : content(std::make_shared<Content>()) {}
SimpleTree::~SimpleTree() = default;
// Copies share one Content, which the lookups and the printer take as read-only, so copying costs
// little even for a large tree. Changing it in place would show in all copies.
SimpleTree::SimpleTree(const SimpleTree&) = default;
SimpleTree& SimpleTree::operator=(const SimpleTree&) = default;

SimpleTree SimpleTree::parse(std::istream& in, bool requireWait, bool uniformMinimize, double keyTolerance)
{
    const Read read = [&in](char* buffer, size_t capacity) -> size_t {
        // A last short read sets the end and fail flags, so the next call stops here and reports
        // the end. Only bad() counts as a failure to read; reaching the end does not.
        if (!in.good())
            return 0;
        in.read(buffer, static_cast<std::streamsize>(capacity));
        if (in.bad())
            fail("could not be read");
        return static_cast<size_t>(in.gcount());
    };
    return parse(read, requireWait, uniformMinimize, keyTolerance);
}

SimpleTree SimpleTree::parse(const Read& read, bool requireWait, bool uniformMinimize, double keyTolerance,
                             const Progress& progress)
{
    SimpleTree tree;
    // make_shared cannot take a deleter, hence the explicit new. The content is built on the side,
    // and an exception on the way frees it and leaves no half-read tree with the caller.
    std::shared_ptr<Content> content(new Content, releaseContent);
    content->tolerance = keyTolerance;
    Parser(read, progress, *content)
        .document(tree.actionNames, tree.stateNames, tree.pointNames, tree.stateListed, tree.pointListed,
                  tree.goalText, tree.goalAvoided);
    if (requireWait) {
        bool wait = false;
        for (const auto& name : tree.actionNames)
            wait = wait || name == "WAIT";
        if (!wait)
            fail("no action \"WAIT\"");
    }
    // The first member sets the direction of the whole tree. value() turns the sign of members
    // that disagree, unless uniformMinimize refuses them here.
    if (content->members.size() > 0)
        tree.minimize = content->members[0].minimize;
    if (uniformMinimize)
        for (size_t i = 0; i < content->members.size(); ++i)
            if (content->members[i].minimize != tree.minimize)
                fail("state " + std::string(content->texts.get(content->members[i].key)) +
                     " disagrees on \"minimize\"");
    tree.content = std::move(content);
    return tree;
}

// Answers NaN for an unknown state, an error member, an action that is not named, a point too
// short for a split and a record without "mean".
double SimpleTree::value(const double* state, size_t stateCount, const double* point, size_t pointCount,
                         uint32_t action) const
{
    const Member* m = content->find(state, stateCount);
    // Keeps never_asked and none from matching entries that carry them as marks and not as real
    // actions.
    if (!m || action >= never_asked)
        return not_a_number;
    double answer = not_a_number;
    if (m->form == Member::PointActVal) {
        if (const Node* leaf = content->leaf(m->root, point, pointCount))
            for (uint32_t i = 0; i < leaf->b; ++i) {
                const Entry& e = content->entries[leaf->a + i];
                // The first entry of an action answers where the leaf names it more than once.
                if (e.action == action) {
                    answer = e.value;
                    break;
                }
            }
    } else if (m->form == Member::ActPointVal) {
        if (const Entry* e = content->actionEntry(*m, action)) {
            if (e->child == none)
                answer = e->value;
            else if (const Node* leaf = content->leaf(e->child, point, pointCount))
                answer = leaf->c == none ? not_a_number : content->entries[leaf->c].value;
        }
    }
    // Brings all members to the tree's direction: in a maximizing tree, 3 from a minimizing member
    // is answered as -3. NaN stays NaN.
    return m->minimize == minimize ? answer : -answer;
}

SimpleTree::Form SimpleTree::form(const double* state, size_t stateCount) const
{
    const Member* m = content->find(state, stateCount);
    if (!m)
        return Form::none;
    return m->form == Member::PointActVal ? Form::weights : Form::records;
}

SimpleTree::Record SimpleTree::record(const double* state, size_t stateCount, const double* point,
                                      size_t pointCount, uint32_t action) const
{
    // The mean comes from value() and so has its sign already adjusted; count and spread are
    // passed on as stored. They stay 0 for weights and for plain values without a record.
    Record answer{value(state, stateCount, point, pointCount, action), 0.0, 0.0};
    const Member* m = content->find(state, stateCount);
    // Also ends the search for actions that value() refuses, so the lookup below does not meet the
    // marks in Entry::action.
    if (std::isnan(answer.mean) || !m || m->form != Member::ActPointVal)
        return answer;
    const Entry* e = content->actionEntry(*m, action);
    if (e == nullptr || e->child == none)
        return answer;
    const Node* leaf = content->leaf(e->child, point, pointCount);
    if (leaf == nullptr || leaf->kind != Node::Leaf)
        return answer;
    for (uint32_t k = 0; k < leaf->b; ++k) {
        const Entry& named = content->entries[leaf->a + k];
        if (named.child != none)
            continue;
        const std::string_view key = content->texts.get(named.key);
        // Keys are stored as printed, hence the quotes in the comparison. If a name is repeated,
        // the last one counts.
        if (key == "\"count\"")
            answer.count = named.value;
        else if (key == "\"spread\"")
            answer.spread = named.value;
    }
    return answer;
}

// ---- printing in the writer's layout -------------------------------------------------------

namespace {

// Writes stored texts, not values, so no number is reformatted. It holds references to the stream
// and the content and is meant for a single call.
class Printer
{
public:
    // The indent follows each line break, which shifts the whole output to the right; the tabs of
    // the layout come on top of it.
    Printer(std::ostream& out, const SimpleTree::Content& c, const std::string& indent)
        : out(out), c(c), lineBreak("\n" + indent)
    {
    }

    void members()
    {
        for (size_t at = 0; at < c.members.size(); ++at) {
            const Member& m = c.members[at];
            out << (at == 0 ? "" : ",") << lineBreak << "\t\t" << text(m.key) << ":" << lineBreak
                << "\t\t\t{\"type\":" << c.labels[m.type] << ",\"representation\":" << c.labels[m.representation]
                << ",\"minimize\":" << (m.minimizeText == none ? std::string_view("0") : text(m.minimizeText))
                << ",\"regressor\":" << lineBreak;
            switch (m.form) {
            case Member::Error:
                out << tabs(4) << "{\"error\":" << text(m.root) << "}";
                break;
            case Member::PointActVal:
                pointTree(m.root, 4);
                break;
            case Member::ActPointVal:
                actionMap(c.nodes[m.root]);
                break;
            }
            out << lineBreak << "\t\t\t}";
        }
    }

private:
    static std::string tabs(int n) { return std::string(static_cast<size_t>(n), '\t'); }
    std::string_view text(uint32_t handle) const { return c.texts.get(handle); }

    /** A point tree of action weights, spread over lines (leaf and node forms). */
    void pointTree(uint32_t at, int d)
    {
        const Node& n = c.nodes[at];
        if (n.kind == Node::Split) {
            out << tabs(d) << "{\"var\":" << text(n.c) << ",\"bound\":" << text(n.d);
            out << "," << lineBreak << tabs(d + 1) << "\"low\":" << lineBreak;
            pointTree(n.a, d + 2);
            out << lineBreak << tabs(d + 1) << ",\"high\":" << lineBreak;
            pointTree(n.b, d + 2);
            out << lineBreak << tabs(d) << "}";
            return;
        }
        out << tabs(d) << "{";
        for (uint32_t i = 0; i < n.b; ++i) {
            const Entry& e = c.entries[n.a + i];
            // The text is present for each entry here, because checkTree() has refused weights
            // with a child.
            out << (i == 0 ? "" : ",") << lineBreak << tabs(d + 1) << text(e.key) << ":" << text(e.text);
        }
        out << lineBreak << tabs(d) << "}";
    }

    /** A point tree of records on one line. */
    void compact(uint32_t at)
    {
        const Node& n = c.nodes[at];
        if (n.kind == Node::Split) {
            out << "{\"var\":" << text(n.c) << ",\"bound\":" << text(n.d) << ",\"low\":";
            compact(n.a);
            out << ",\"high\":";
            compact(n.b);
            out << "}";
            return;
        }
        out << "{";
        for (uint32_t i = 0; i < n.b; ++i) {
            const Entry& e = c.entries[n.a + i];
            out << (i == 0 ? "" : ",") << text(e.key) << ":" << text(e.text);
        }
        out << "}";
    }

    /** One line per action: "<n>" : value for a plain value, "<n>":tree one tab deeper. */
    void actionMap(const Node& map)
    {
        out << tabs(4) << "{";
        for (uint32_t i = 0; i < map.b; ++i) {
            const Entry& e = c.entries[map.a + i];
            out << (i == 0 ? "" : ",") << lineBreak;
            // Plain values and trees differ on purpose in tabs and in the blanks around the colon;
            // both are part of the layout.
            if (e.child == none) {
                out << tabs(4) << text(e.key) << " : " << text(e.text);
            } else {
                out << tabs(5) << text(e.key) << ":";
                compact(e.child);
            }
        }
        out << lineBreak << tabs(4) << "}";
    }

    std::ostream& out;
    const SimpleTree::Content& c;
    std::string lineBreak;
};

}  // namespace

// Finds the first error member in document order. Both texts come back as printed, with their
// quotes; when there is none, key and text are left as they were.
bool SimpleTree::firstError(std::string& key, std::string& text) const
{
    if (!content)
        return false;
    for (size_t at = 0; at < content->members.size(); ++at) {
        const Member& m = content->members[at];
        if (m.form != Member::Error)
            continue;
        key = std::string(content->texts.get(m.key));
        text = std::string(content->texts.get(m.root));
        return true;
    }
    return false;
}

// Writes only the members, separated by commas. The braces around them, the action names and the
// variable lists are not written here.
void SimpleTree::print_c(std::ostream& out, const std::string& indent) const
{
    Printer(out, *content, indent).members();
}

}  // namespace pavlen
