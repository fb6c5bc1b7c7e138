#pragma once
// When the controller's choice can next change while time passes: the least
// delay after which a controllable edge that is not enabled now opens. A
// strategy that decides only among the edges enabled now (a learned strategy)
// must be asked again at that moment, or an edge whose guard opens while the
// strategy waits could never be taken. And when the environment can first
// move: a strategy's wait that nothing but its own end can cut short goes to
// that end at once.

#include <cstddef>
#include <vector>

class ConcreteState;
class Edge;
class System;

namespace simulation {

/** The least positive delay after which a controllable, sending or unsynchronised edge of a
 * current location that cannot be taken now can be taken (its data guard holds and its clock
 * guard, with the clocks running at `rates`, one entry per clock of the state, starts to hold);
 * +infinity when there is none, and in a committed or urgent location, where time cannot pass.
 * Edges whose clock guard has no static clock bounds (general hybrid guards) are left out. */
double nextControllableOpening(const System& system, ConcreteState& state, const std::vector<double>& rates);

/** The least delay (0: now) after which an edge of the environment (not controllable, sending
 * or unsynchronised) of a current location can be taken: its data guard holds and its clock
 * guard, with the clocks at `rates`, holds then. An edge whose clock guard has no static clock
 * bounds counts as one that can be taken now, and so does every edge in a committed or urgent
 * location. +infinity when no environment edge can be taken while time passes: only the
 * controller can end a wait then (or an invariant's end). */
double nextEnvironmentOpening(const System& system, ConcreteState& state, const std::vector<double>& rates);

/** Who may make a move that an edge leads (an edge without synchronisation, or a send) in the
 * state: the one rule of ownership of the concrete simulators, as Transition::isControllable is
 * of the symbolic ones. A move is the controller's only where every edge that takes part in it is
 * controllable:
 * - an edge without synchronisation, an uncontrollable sender, or a send nobody can meet: its
 *   own edge's owner;
 * - a controllable broadcast send: every receiver enabled now takes part, so one of the
 *   environment's (its data guard and clock guard hold) makes it the environment's, and
 *   otherwise it is the controller's;
 * - a controllable handshake send: each receiver makes a move of its own, the controller's with
 *   a controllable receiver and the environment's with an uncontrollable one, so the send may
 *   lead a move of either side or of both. The receivers enabled now decide; where none is, the
 *   receivers whose data guard holds (their clock guards may open later).
 * The clocks are left as they were. */
struct MoveOwners
{
    bool controller = false;
    bool environment = false;
};
MoveOwners moveOwners(const System& system, ConcreteState& state, const Edge& edge);

/** The edge leads a move of the controller's now (moveOwners). */
bool controllerMove(const System& system, ConcreteState& state, const Edge& edge);

/** The edge leads a move of the environment's now (moveOwners): it races as the environment's
 * edges do, under a strategy too. */
bool environmentMove(const System& system, ConcreteState& state, const Edge& edge);

/** The side that makes a move, which decides the receivers of a handshake it meets. */
enum class MoveSide { any, controller, environment };

/** The receiver may be the partner of a handshake led by `lead` when `side` makes the move:
 * any receiver without a side or for an uncontrollable sender; a controllable one for the
 * controller's move, an uncontrollable one for the environment's move of a controllable
 * sender (moveOwners). */
bool joinsMove(const Edge& lead, const Edge& receiver, MoveSide side);

/** The edge sends now on a broadcast channel that no edge of another process receives now: the
 * send moves its own process alone. */
bool sendsToNobody(const System& system, ConcreteState& state, const Edge& edge);

/** Some edge enabled now synchronises on an urgent channel (a send on an urgent broadcast
 * channel, or a send on an urgent handshake channel with an enabled receiver): time cannot
 * pass. Urgent synchronisations carry no clock guards, so the data guards decide. */
bool urgentSyncEnabled(const System& system, ConcreteState& state);

/** The edge, out of the current location of process `process`, is such an urgent send enabled
 * now (the one test urgentSyncEnabled makes of each edge). */
bool urgentSendEnabled(const System& system, ConcreteState& state, size_t process, const Edge& edge);

}  // namespace simulation
