#pragma once
// Which nodes of an MITL formula a finite run's signal cannot judge: the one rule behind the
// query checks (over parsed query expressions) and the statistical checker's monitor (over its
// run-time formula trees). It lives here, below both, as a template over the shape of a tree.
//
// A node is asked at every moment of a stretch of time when it lies in the left side of an
// until or release, or in its right side with a window of more than one moment (or below such
// a node). There a next operator has no single next step to read; a nested until, release or
// quantifier is computed as a function of the moment, which the monitor does for one that
// holds no next operator and stands under none (blocked: a next operator, or a quantifier
// that holds one, stands above it). Such formulas are refused, not judged wrongly.

namespace mitl_judgement
{
/** The shapes of MITL nodes that the rule tells apart. */
enum class shape
{
    window,      ///< until or release: operands 0 (left) and 1 (right), a window
    quantifier,  ///< exists or forall: operand 0, the body
    next,        ///< next: operand 0
    junction,    ///< conjunction or disjunction: operands 0 and 1
    other,       ///< an atom, a constant: nothing below it is asked
};

/** Why a node cannot be judged. */
enum class reason
{
    none,
    next_over_stretch,  ///< a next operator asked at every moment of a stretch
    nested_under_next,  ///< a nested operator under or around a next operator, asked so
};

/** The message a refusal gives for the reason (empty for none). */
inline const char* message(reason why) noexcept
{
    switch (why) {
    case reason::next_over_stretch:
        return "A next operator (X) cannot be judged at every moment of a stretch of time: here an until or "
               "release asks it on its left side or over a window of more than one moment";
    case reason::nested_under_next:
        return "A nested until, release or quantifier under or around a next operator cannot be judged at every "
               "moment of a stretch of time: here an outer until or release asks it on its left side or over a "
               "window of more than one moment";
    case reason::none: break;
    }
    return "";
}

/** The first node found and why (node left default-made when why is none). */
template <typename Node>
struct finding
{
    Node node{};
    reason why = reason::none;
};

/** Tree: a type with
 *   using node = ...;                              a copyable handle of a node
 *   static shape shape_of(const node&);
 *   static node operand(const node&, int k);       as listed under shape
 *   static bool point_window(const node&);         a window of one moment (window shape) */
template <typename Tree>
bool holds_next(const typename Tree::node& n)
{
    switch (Tree::shape_of(n)) {
    case shape::next: return true;
    case shape::window:
    case shape::junction: return holds_next<Tree>(Tree::operand(n, 0)) || holds_next<Tree>(Tree::operand(n, 1));
    case shape::quantifier: return holds_next<Tree>(Tree::operand(n, 0));
    case shape::other: break;
    }
    return false;
}

/** The first node of the formula that cannot be judged (see the head of this file), searched
 * left to right, outer nodes first; `stretch`: asked at every moment of a stretch of time,
 * `blocked`: a next operator (or a quantifier holding one) stands above. */
template <typename Tree>
finding<typename Tree::node> first_unjudged(const typename Tree::node& n, bool stretch = false, bool blocked = false)
{
    using found_t = finding<typename Tree::node>;
    switch (Tree::shape_of(n)) {
    case shape::window: {
        if (stretch && (blocked || holds_next<Tree>(n)))
            return found_t{n, reason::nested_under_next};
        found_t found = first_unjudged<Tree>(Tree::operand(n, 0), true, blocked);
        if (found.why == reason::none)
            found = first_unjudged<Tree>(Tree::operand(n, 1), stretch || !Tree::point_window(n), blocked);
        return found;
    }
    case shape::quantifier:
        if (stretch && (blocked || holds_next<Tree>(n)))
            return found_t{n, reason::nested_under_next};
        return first_unjudged<Tree>(Tree::operand(n, 0), stretch, blocked || holds_next<Tree>(n));
    case shape::next:
        if (stretch)
            return found_t{n, reason::next_over_stretch};
        return first_unjudged<Tree>(Tree::operand(n, 0), false, true);
    case shape::junction: {
        found_t found = first_unjudged<Tree>(Tree::operand(n, 0), stretch, blocked);
        return found.why != reason::none ? found : first_unjudged<Tree>(Tree::operand(n, 1), stretch, blocked);
    }
    case shape::other: break;
    }
    return found_t{};
}
}  // namespace mitl_judgement
