#pragma once
// SuccessorToSymbolicStateFilter: the bridge of the liveness search from the
// successors that reach the search stack to the liveness transition stage,
// which expands states. It hands on the successor's state (not the successor)
// and lends it: the state stays the search stack's.
//
// A state is expanded only when the search stack kept it. A state that closed
// a cycle is not pushed (the stack reported a witness instead); expanding it
// would put pairs in the waiting stack whose source is on no stack entry, and
// nothing would ever give the state back. Such a state stays with the stack.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

class SymbolicState;

class SuccessorToSymbolicStateFilter final : public pipeline::AbstractFilter<Successor, SymbolicState>
{
public:
    /** Answers the state that the search stack holds on top (null when it is empty). */
    using TopFunction = const SymbolicState* (*)(const void* context);

    /** Without a top function every state is handed on. */
    SuccessorToSymbolicStateFilter() = default;
    SuccessorToSymbolicStateFilter(TopFunction top, const void* context) noexcept: top(top), context(context) {}

    /** Hands the state on when the search stack holds it on top (or without a top function)
     * and answers the downstream answer; otherwise answers true. */
    bool put(Successor* item) override;

private:
    TopFunction top = nullptr;
    const void* context = nullptr;
};
