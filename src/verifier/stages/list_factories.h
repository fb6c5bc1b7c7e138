#pragma once
// The lists of the searches, chosen by the options (the model checker
// registers these under "passed-list" and "passed-waiting-list", binding the
// options and the System of the check):
//
// "passed-list", by the state representation: 0 or 1 CSSPassedList,
//   2 BitStatePassedList, 3 CHPassedList; Bug "Representation not supported".
// "passed-waiting-list": search order above 5 is Bug "Order not supported";
//   the waiting order is a queue for order 0, a stack for 1, 2 and 4, a
//   priority order for 3 and 5; by the state representation: 0 or 1
//   CSSPassedWaitingList (CSSSweepLinePassedWaitingList with sweep line),
//   2 CSSBitStateHashingPassedWaitingList, 3 CHPassedWaitingList
//   (CHSweepLinePassedWaitingList with sweep line); Bug "Representation not
//   supported" otherwise. Sweep line applies when the System has progress
//   measures and VELTRA_DISABLE_SWEEPLINE was absent at start-up.
// The new list receives "verifier:STATE_ORDER"; the store, the System and the
// other keys come with the search's broadcast.

#include "pipeline/pipeline.h"

#include <cstdint>

class System;

namespace list_factory_text {
inline constexpr const char* BAD_REPRESENTATION = "Representation not supported";
inline constexpr const char* BAD_ORDER = "Order not supported";
} // namespace list_factory_text

/** A new passed list for the state representation. */
pipeline::Connectable* makePassedList(int32_t stateRepresentation);

/** A new passed/waiting list for the search order and the state representation. */
pipeline::Connectable* makePassedWaitingList(int32_t searchOrder, int32_t stateRepresentation, const System& system);

/** The same with the sweep-line switch given (for tests). */
pipeline::Connectable* makePassedWaitingList(int32_t searchOrder, int32_t stateRepresentation, const System& system,
                                             bool sweepLineAllowed);

/** VELTRA_DISABLE_SWEEPLINE was present when first asked (read once per process). */
bool sweepLineDisabled();
