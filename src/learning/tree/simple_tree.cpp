#include "learning/tree/simple_tree.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <unordered_map>
#include <utility>

namespace pavlen {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
/** Deeper documents are refused: reading and printing the tree recurse per level. */
constexpr size_t max_depth = 4000;
/** Action numbers at or above this are refused (the name list is indexed by them). */
constexpr uint64_t max_action_number = uint64_t{1} << 20;

// ---- a document as read: ordered members, numbers with their text -----------------------

struct Value
{
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  ///< a number's text as written, or a string's content
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    const Value* find(const std::string& name) const
    {
        for (const auto& [key, value] : members)
            if (key == name)
                return &value;
        return nullptr;
    }
};

/** The texts of the document's number tokens in order: the JSON reader hands over a double,
 * which loses how the number was written ("-0", "2.50", "1e+06"). */
std::vector<std::string> numberTexts(const std::string& text)
{
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = i;
            while (i < text.size() && std::strchr("+-0123456789.eE", text[i]) && text[i] != '\0')
                ++i;
            found.emplace_back(text, start, i - start);
        } else {
            ++i;
        }
    }
    return found;
}

/** Builds a Value from the JSON reader's events. */
class Builder : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit Builder(std::vector<std::string> texts) : numbers(std::move(texts)) {}

    Value root;

    bool null() override { return add(Value{}) != nullptr; }
    bool boolean(bool b) override
    {
        Value v;
        v.kind = Value::Bool;
        v.boolean = b;
        return add(std::move(v)) != nullptr;
    }
    bool number_integer(number_integer_t n) override { return number(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t&) override { return number(n); }
    bool string(string_t& s) override
    {
        Value v;
        v.kind = Value::String;
        v.text = std::move(s);
        return add(std::move(v)) != nullptr;
    }
    bool binary(binary_t&) override { throw ParseError("strategy document: binary values are not JSON"); }
    bool start_object(std::size_t) override
    {
        Value v;
        v.kind = Value::Object;
        return open(std::move(v));
    }
    bool key(string_t& k) override
    {
        pendingKey = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        Value v;
        v.kind = Value::Array;
        return open(std::move(v));
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override
    {
        throw ParseError(std::string("strategy document is not JSON: ") + ex.what());
    }

private:
    bool number(double n)
    {
        Value v;
        v.kind = Value::Number;
        v.number = n;
        // The scan finds every number token the reader does; should they ever differ, the
        // number is written as the reader's own shortest text.
        if (nextNumber < numbers.size())
            v.text = numbers[nextNumber];
        else
            v.text = nlohmann::json(n).dump();
        ++nextNumber;
        return add(std::move(v)) != nullptr;
    }
    Value* add(Value v)
    {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value* parent = open_.back();
        if (parent->kind == Value::Array) {
            parent->items.push_back(std::move(v));
            return &parent->items.back();
        }
        parent->members.emplace_back(std::move(pendingKey), std::move(v));
        return &parent->members.back().second;
    }
    bool open(Value v)
    {
        if (open_.size() >= max_depth)
            throw ParseError("strategy document nests too deeply");
        open_.push_back(add(std::move(v)));
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    std::vector<std::string> numbers;
    size_t nextNumber = 0;
    std::vector<Value*> open_;  ///< containers being filled; pointers stay valid (see below)
    std::string pendingKey;
};

}  // namespace

// ---- the parsed tree ---------------------------------------------------------------------

namespace {

/** A value as written: a number, or one of the quoted texts "inf", "-inf", "nan". */
struct Num
{
    double value = not_a_number;
    std::string text;
    bool quoted = false;
};

struct Entry
{
    uint64_t action = 0;
    std::string key;  ///< the action number as written
    Num value;
};

/** A node of a point tree: a split on one point variable, a leaf of action weights, or a
 * record (a leaf of named numbers whose "mean" is the value). */
struct Node
{
    enum Kind { Split, Actions, Record } kind = Actions;
    uint64_t var = 0;
    std::string varText;
    Num bound;
    uint32_t low = 0, high = 0;
    std::vector<Entry> entries;  ///< Actions: action weights; Record: the named numbers (key)
    double mean = not_a_number;  ///< Record
};

struct ActionValue
{
    Entry entry;           ///< the action; its value when scalar
    bool scalar = true;
    uint32_t root = 0;     ///< otherwise: a point tree of records
};

struct Member
{
    enum Form { Error, PointActVal, ActPointVal } form = Error;
    std::string key;
    std::vector<double> values;
    std::string type, representation, minimizeText = "0";
    bool minimize = false;
    std::string error;
    uint32_t root = 0;                 ///< PointActVal
    std::vector<ActionValue> actions;  ///< ActPointVal
};

/** A state key without a copy: looked up as it is, so that a lookup allocates nothing. */
struct KeyView
{
    const double* values;
    size_t count;
};

/** Hash and equality of keys and key views alike (-0 and 0 are one key, NaN matches
 * nothing). */
struct KeyHash
{
    using is_transparent = void;
    size_t operator()(const KeyView& key) const noexcept
    {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < key.count; ++i) {
            double v = key.values[i];
            if (v == 0)
                v = 0;
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h);
    }
    size_t operator()(const std::vector<double>& key) const noexcept { return (*this)({key.data(), key.size()}); }
};

struct KeyEqual
{
    using is_transparent = void;
    static bool same(const double* a, size_t n, const double* b, size_t m) noexcept
    {
        if (n != m)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (!(a[i] == b[i]))
                return false;
        return true;
    }
    bool operator()(const std::vector<double>& a, const std::vector<double>& b) const noexcept
    {
        return same(a.data(), a.size(), b.data(), b.size());
    }
    bool operator()(const KeyView& a, const std::vector<double>& b) const noexcept
    {
        return same(a.values, a.count, b.data(), b.size());
    }
    bool operator()(const std::vector<double>& a, const KeyView& b) const noexcept
    {
        return same(a.data(), a.size(), b.values, b.count);
    }
};

}  // namespace

struct SimpleTree::Content
{
    std::vector<Node> nodes;
    std::vector<Member> members;
    std::unordered_map<std::vector<double>, size_t, KeyHash, KeyEqual> byKey;  ///< first member per key
    double tolerance = 0;

    const Member* find(const double* state, size_t count) const
    {
        auto it = byKey.find(KeyView{state, count});
        if (it != byKey.end())
            return &members[it->second];
        if (!(tolerance > 0))
            return nullptr;
        for (const Member& m : members) {
            if (m.values.size() != count)
                continue;
            size_t i = 0;
            while (i < count && std::fabs(m.values[i] - state[i]) <= tolerance)
                ++i;
            if (i == count)
                return &m;
        }
        return nullptr;
    }

    /** The leaf of the point tree at the point; null when a split reads a variable the point
     * does not have. */
    const Node* leaf(uint32_t at, const double* point, size_t count) const
    {
        for (;;) {
            const Node& n = nodes[at];
            if (n.kind != Node::Split)
                return &n;
            if (n.var >= count)
                return nullptr;
            at = point[n.var] < n.bound.value ? n.low : n.high;
        }
    }
};

namespace {

[[noreturn]] void fail(const std::string& what) { throw ParseError("strategy document: " + what); }

uint64_t actionNumber(const std::string& key)
{
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
    if (key.empty() || ec != std::errc() || end != key.data() + key.size())
        fail("action \"" + key + "\" is not a number");
    return n;
}

Num readNum(const Value& v, const std::string& where)
{
    Num n;
    if (v.kind == Value::Number) {
        n.value = v.number;
        n.text = v.text;
        return n;
    }
    if (v.kind != Value::String)
        fail(where + " is not a number");
    static const std::pair<const char*, double> named[] = {
        {"inf", HUGE_VAL}, {"+inf", HUGE_VAL}, {"infinity", HUGE_VAL}, {"-inf", -HUGE_VAL},
        {"-infinity", -HUGE_VAL}, {"nan", not_a_number}, {"-nan", not_a_number}};
    for (const auto& [name, value] : named)
        if (v.text == name) {
            n.value = value;
            n.text = v.text;
            n.quoted = true;
            return n;
        }
    fail(where + " is not a number: \"" + v.text + "\"");
}

const Value& member(const Value& object, const char* name, const std::string& where)
{
    const Value* v = object.find(name);
    if (!v)
        fail(where + " has no \"" + name + "\"");
    return *v;
}

class Reader
{
public:
    explicit Reader(SimpleTree::Content& content) : c(content) {}

    /** A point tree; leaves hold action weights (records when `records`). */
    uint32_t pointTree(const Value& v, bool records, const std::string& where)
    {
        if (v.kind != Value::Object)
            fail(where + " is not an object");
        uint32_t at = static_cast<uint32_t>(c.nodes.size());
        c.nodes.emplace_back();
        if (v.find("var")) {
            Node n;
            n.kind = Node::Split;
            const Value& var = member(v, "var", where);
            if (var.kind != Value::Number || !(var.number >= 0) || var.number != std::floor(var.number))
                fail(where + ": \"var\" is not an index");
            n.var = static_cast<uint64_t>(var.number);
            n.varText = var.text;
            n.bound = readNum(member(v, "bound", where), where + ": \"bound\"");
            for (const auto& [key, child] : v.members)
                if (key != "var" && key != "bound" && key != "low" && key != "high")
                    fail(where + ": unknown member \"" + key + "\" of a split");
            n.low = pointTree(member(v, "low", where), records, where);
            n.high = pointTree(member(v, "high", where), records, where);
            c.nodes[at] = std::move(n);
            return at;
        }
        Node n;
        n.kind = records ? Node::Record : Node::Actions;
        for (const auto& [key, value] : v.members) {
            Entry e;
            e.key = key;
            if (!records)
                e.action = actionNumber(key);
            e.value = readNum(value, where + ": \"" + key + "\"");
            if (records && key == "mean")
                n.mean = e.value.value;
            n.entries.push_back(std::move(e));
        }
        c.nodes[at] = std::move(n);
        return at;
    }

    Member stateMember(const std::string& key, const Value& v)
    {
        Member m;
        m.key = key;
        m.values = stateValues(key);
        const std::string where = "state " + key;
        if (v.kind != Value::Object)
            fail(where + " is not an object");
        const Value& type = member(v, "type", where);
        const Value& representation = member(v, "representation", where);
        if (type.kind != Value::String || representation.kind != Value::String)
            fail(where + ": \"type\" and \"representation\" are texts");
        m.type = type.text;
        m.representation = representation.text;
        if (const Value* min = v.find("minimize")) {
            if (min->kind == Value::Bool) {
                m.minimize = min->boolean;
                m.minimizeText = min->boolean ? "true" : "false";
            } else if (min->kind == Value::Number) {
                m.minimize = min->number != 0;
                m.minimizeText = min->text;
            } else {
                fail(where + ": \"minimize\" is not 0 or 1");
            }
        }
        const Value& regressor = member(v, "regressor", where);
        if (regressor.kind != Value::Object)
            fail(where + ": the regressor is not an object");
        if (const Value* error = regressor.find("error")) {
            if (error->kind != Value::String || regressor.members.size() != 1)
                fail(where + ": an error regressor holds one text");
            m.form = Member::Error;
            m.error = error->text;
        } else if (m.type == "point->act->val") {
            m.form = Member::PointActVal;
            m.root = pointTree(regressor, false, where);
        } else if (m.type == "act->point->val") {
            m.form = Member::ActPointVal;
            for (const auto& [action, value] : regressor.members) {
                ActionValue a;
                a.entry.key = action;
                a.entry.action = actionNumber(action);
                if (value.kind == Value::Object) {
                    a.scalar = false;
                    a.root = pointTree(value, true, where + ": action " + action);
                } else {
                    a.entry.value = readNum(value, where + ": action " + action);
                }
                m.actions.push_back(std::move(a));
            }
        } else {
            fail(where + ": unknown type \"" + m.type + "\"");
        }
        return m;
    }

private:
    /** "(v1,...,vn)" -> the values. */
    static std::vector<double> stateValues(const std::string& key)
    {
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
            if (piece.empty() || end != piece.c_str() + piece.size())
                fail("state key \"" + key + "\" holds a value that is not a number");
            values.push_back(v);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return values;
    }

    SimpleTree::Content& c;
};

std::vector<std::string> names(const Value& document, const char* name)
{
    std::vector<std::string> list;
    const Value* v = document.find(name);
    if (!v)
        return list;
    if (v->kind != Value::Array)
        fail(std::string("\"") + name + "\" is not a list");
    for (const Value& item : v->items) {
        if (item.kind != Value::String)
            fail(std::string("\"") + name + "\" holds something other than a name");
        list.push_back(item.text);
    }
    return list;
}

/** A JSON text of the string. */
std::string quoted(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

SimpleTree::SimpleTree() : content(std::make_shared<Content>()) {}
SimpleTree::~SimpleTree() = default;
SimpleTree::SimpleTree(const SimpleTree&) = default;
SimpleTree& SimpleTree::operator=(const SimpleTree&) = default;

SimpleTree SimpleTree::parse(std::istream& in, bool requireWait, bool uniformMinimize, double keyTolerance)
{
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        fail("could not be read");
    Builder builder(numberTexts(text));
    nlohmann::json::sax_parse(text, &builder);
    const Value& document = builder.root;
    if (document.kind != Value::Object)
        fail("not an object");

    SimpleTree tree;
    const Value& actions = member(document, "actions", "the document");
    if (actions.kind != Value::Object)
        fail("\"actions\" is not an object");
    std::vector<bool> named;
    for (const auto& [key, name] : actions.members) {
        uint64_t n = actionNumber(key);
        if (n >= max_action_number)
            fail("action number " + key + " is too large");
        if (name.kind != Value::String)
            fail("action " + key + " has no name");
        if (n >= tree.actionNames.size()) {
            tree.actionNames.resize(n + 1);
            named.resize(n + 1);
        }
        if (named[n])
            fail("action number " + key + " is given twice");
        named[n] = true;
        tree.actionNames[n] = name.text;
    }
    if (requireWait) {
        bool wait = false;
        for (const auto& name : tree.actionNames)
            wait = wait || name == "WAIT";
        if (!wait)
            fail("no action \"WAIT\"");
    }
    tree.stateNames = names(document, "statevars");
    tree.pointNames = names(document, "pointvars");

    auto content = std::make_shared<Content>();
    content->tolerance = keyTolerance;
    const Value& regressors = member(document, "regressors", "the document");
    if (regressors.kind != Value::Object)
        fail("\"regressors\" is not an object");
    Reader reader(*content);
    for (const auto& [key, value] : regressors.members) {
        content->members.push_back(reader.stateMember(key, value));
        content->byKey.emplace(content->members.back().values, content->members.size() - 1);
    }
    if (!content->members.empty())
        tree.minimize = content->members.front().minimize;
    if (uniformMinimize)
        for (const Member& m : content->members)
            if (m.minimize != tree.minimize)
                fail("state " + m.key + " disagrees on \"minimize\"");
    tree.content = std::move(content);
    return tree;
}

double SimpleTree::value(const double* state, size_t stateCount, const double* point, size_t pointCount,
                         uint32_t action) const
{
    const Member* m = content->find(state, stateCount);
    if (!m)
        return not_a_number;
    double answer = not_a_number;
    if (m->form == Member::PointActVal) {
        if (const Node* leaf = content->leaf(m->root, point, pointCount))
            for (const Entry& e : leaf->entries)
                if (e.action == action) {
                    answer = e.value.value;
                    break;
                }
    } else if (m->form == Member::ActPointVal) {
        for (const ActionValue& a : m->actions) {
            if (a.entry.action != action)
                continue;
            if (a.scalar)
                answer = a.entry.value.value;
            else if (const Node* leaf = content->leaf(a.root, point, pointCount))
                answer = leaf->mean;
            break;
        }
    }
    return m->minimize == minimize ? answer : -answer;
}

// ---- printing in the writer's layout -------------------------------------------------------

namespace {

class Printer
{
public:
    Printer(std::ostream& out, const SimpleTree::Content& c, const std::string& indent)
        : out(out), c(c), lineBreak("\n" + indent)
    {
    }

    void members()
    {
        bool first = true;
        for (const Member& m : c.members) {
            out << (first ? "" : ",") << lineBreak << "\t\t" << quoted(m.key) << ":" << lineBreak
                << "\t\t\t{\"type\":" << quoted(m.type) << ",\"representation\":" << quoted(m.representation)
                << ",\"minimize\":" << m.minimizeText << ",\"regressor\":" << lineBreak;
            first = false;
            switch (m.form) {
            case Member::Error:
                out << tabs(4) << "{\"error\":" << quoted(m.error) << "}";
                break;
            case Member::PointActVal:
                pointTree(m.root, 4);
                break;
            case Member::ActPointVal:
                actionMap(m);
                break;
            }
            out << lineBreak << "\t\t\t}";
        }
    }

private:
    static std::string tabs(int n) { return std::string(static_cast<size_t>(n), '\t'); }

    void number(const Num& n)
    {
        if (n.quoted)
            out << quoted(n.text);
        else
            out << n.text;
    }

    /** A point tree of action weights, spread over lines (leaf and node forms). */
    void pointTree(uint32_t at, int d)
    {
        const Node& n = c.nodes[at];
        if (n.kind == Node::Split) {
            out << tabs(d) << "{\"var\":" << n.varText << ",\"bound\":";
            number(n.bound);
            out << "," << lineBreak << tabs(d + 1) << "\"low\":" << lineBreak;
            pointTree(n.low, d + 2);
            out << lineBreak << tabs(d + 1) << ",\"high\":" << lineBreak;
            pointTree(n.high, d + 2);
            out << lineBreak << tabs(d) << "}";
            return;
        }
        out << tabs(d) << "{";
        bool first = true;
        for (const Entry& e : n.entries) {
            out << (first ? "" : ",") << lineBreak << tabs(d + 1) << quoted(e.key) << ":";
            first = false;
            number(e.value);
        }
        out << lineBreak << tabs(d) << "}";
    }

    /** A point tree of records on one line. */
    void compact(uint32_t at)
    {
        const Node& n = c.nodes[at];
        if (n.kind == Node::Split) {
            out << "{\"var\":" << n.varText << ",\"bound\":";
            number(n.bound);
            out << ",\"low\":";
            compact(n.low);
            out << ",\"high\":";
            compact(n.high);
            out << "}";
            return;
        }
        out << "{";
        bool first = true;
        for (const Entry& e : n.entries) {
            out << (first ? "" : ",") << quoted(e.key) << ":";
            first = false;
            number(e.value);
        }
        out << "}";
    }

    /** One line per action: "<n>" : value for a plain value, "<n>":tree one tab deeper. */
    void actionMap(const Member& m)
    {
        out << tabs(4) << "{";
        bool first = true;
        for (const ActionValue& a : m.actions) {
            out << (first ? "" : ",") << lineBreak;
            first = false;
            if (a.scalar) {
                out << tabs(4) << quoted(a.entry.key) << " : ";
                number(a.entry.value);
            } else {
                out << tabs(5) << quoted(a.entry.key) << ":";
                compact(a.root);
            }
        }
        out << lineBreak << tabs(4) << "}";
    }

    std::ostream& out;
    const SimpleTree::Content& c;
    std::string lineBreak;
};

}  // namespace

void SimpleTree::print_c(std::ostream& out, const std::string& indent) const
{
    Printer(out, *content, indent).members();
}

}  // namespace pavlen
