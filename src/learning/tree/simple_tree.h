#pragma once
// The strategy-tree library: reads a strategy document (as the strategy
// writer produces it) into a tree that gives each action a value for given
// state and point values, and writes the tree's "regressors" content again.
//
// The document: {"actions":{"<number>":"<action name>", ...}, "statevars":[...],
// "pointvars":[...], "regressors":{"(<v1>,...)":{"type":..., "representation":...,
// "minimize":0|1, "regressor":...}, ...}, ...}. An action's number is its
// position in actions(); the wait action is the name "WAIT". Regressor forms:
//   - "point->act->val", "simpletree": a leaf {"<number>":weight, ...} or a node
//     {"var":i,"bound":b,"low":...,"high":...} (point[i] < b goes low);
//   - "act->point->val": {"<number>":x, ...} where x is a value, or a record
//     {"mean":m, ...} (the value is m), or a node of records as above;
//   - any type: {"error":"..."}: no action has a value there.
// Values may be the quoted texts "inf", "-inf" or "nan". An action without a
// value (unknown state, unknown number, no entry, "nan", an error regressor)
// answers NaN.
//
// "minimize": the tree's flag is that of its first member (false without
// members). A member whose flag differs has its values negated on lookup, so
// that every value the tree answers points the same way.
//
// Printing keeps every number as written (its text is kept with it) and every
// member in document order, in the writer's layout, so that a document the
// writer produced is written again byte for byte.
//
// The document is read as a stream, a block at a time, straight into the tree:
// no copy of the text and no document object is made, so a tree takes a small
// multiple of its document's size (numbers and names are kept once, as their
// text, beside fixed-size records). A large tree gives its memory back to the
// system when it is released.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavlen {

/** A strategy document that cannot be read: not JSON, or not of the forms above. */
class ParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class SimpleTree
{
public:
    struct Content;

    SimpleTree();
    virtual ~SimpleTree();
    /** Copies the name lists and the flag; shares the parsed tree. */
    SimpleTree(const SimpleTree&);
    SimpleTree& operator=(const SimpleTree&);

    /** Reads one document from the stream (throws ParseError).
     *  requireWait: refuse a document whose actions hold no "WAIT".
     *  uniformMinimize: refuse members that disagree on "minimize" (else they are negated).
     *  keyTolerance: a state that matches no key exactly takes the first key whose values
     *  all differ from it by at most this much (0: exact keys only). */
    static SimpleTree parse(std::istream& in, bool requireWait = false, bool uniformMinimize = false,
                            double keyTolerance = 0.0);

    /** Fills the buffer with up to `capacity` bytes of the document; 0 at its end. */
    using Read = std::function<size_t(char* buffer, size_t capacity)>;
    /** Told the number of bytes read so far after every block; may throw to stop the reading
     * (the exception passes out of parse, nothing is kept). */
    using Progress = std::function<void(uint64_t bytesRead)>;
    /** The same from a reading function, with a progress hook. */
    static SimpleTree parse(const Read& read, bool requireWait, bool uniformMinimize, double keyTolerance,
                            const Progress& progress = {});

    /** Action names by number (a number the document skips has an empty name). */
    const std::vector<std::string>& actions() const noexcept { return actionNames; }
    const std::vector<std::string>& stateVariables() const noexcept { return stateNames; }
    const std::vector<std::string>& pointVariables() const noexcept { return pointNames; }
    /** Whether the document lists its variables ("statevars" and "pointvars" both given). */
    bool listsVariables() const noexcept { return stateListed && pointListed; }
    /** The goal of the learning that made the strategy ("goal", the query's text of it); empty
     * when the document names none (null, or a document written before goals were kept). */
    const std::string& goal() const noexcept { return goalText; }
    /** The runs keep away from that goal ("avoidsGoal": true, written for minPr) rather than
     * reach it; false without the key. */
    bool avoidsGoal() const noexcept { return goalAvoided; }

    /** The action's value in the state at the point; NaN when the tree gives it none. */
    double value(const double* state, size_t stateCount, const double* point, size_t pointCount,
                 uint32_t action) const;
    double value(const std::vector<double>& state, const std::vector<double>& point, uint32_t action) const
    {
        return value(state.data(), state.size(), point.data(), point.size(), action);
    }

    /** What the member of a state holds: nothing (no member for the state), per-action weights
     * ("point->act->val"), or per-action values or records ("act->point->val"; an error object
     * counts as records without any). */
    enum class Form { none, weights, records };
    Form form(const double* state, size_t stateCount) const;

    /** An action's entry in a state at a point: its value ("mean" of a record, or the weight or
     * plain value), and, for a record, its "count" and "spread" (0 when not written). The mean
     * is NaN where value() answers NaN, and turned as value() turns it. */
    struct Record
    {
        double mean;
        double count;
        double spread;
    };
    Record record(const double* state, size_t stateCount, const double* point, size_t pointCount,
                  uint32_t action) const;

    /** The first member whose regressor is an error object: its state key and its error
     * text, both as written (JSON texts with their quotes); false when no member is one. */
    bool firstError(std::string& key, std::string& text) const;

    /** Writes the members of the "regressors" object; `indent` is written after every line
     * break (empty: the writer's own layout). */
    void print_c(std::ostream& out, const std::string& indent) const;

    /** True: lower values are better. */
    bool minimize = false;

private:
    std::vector<std::string> actionNames;
    std::vector<std::string> stateNames;
    std::vector<std::string> pointNames;
    bool stateListed = false;
    bool pointListed = false;
    std::string goalText;
    bool goalAvoided = false;
    std::shared_ptr<const Content> content;
};

}  // namespace pavlen
