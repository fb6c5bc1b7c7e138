#pragma once
// DiscreteState: the discrete half of every state: the current location of
// each process and the values of the integer, meta and double state variables
// of one System.
//
// Representation: four plain vectors. `locations` has one entry per process,
// the static processes first, then the dynamic ones in the System's order; a
// null entry is a dynamic process that is not active. `intValues` is indexed
// by an integer variable's state slot (32 bit variables share one slot),
// `metaValues` by a meta slot (values that never distinguish two states) and
// `doubleValues` by a double slot. A state is sized from its System when it is
// made and does not follow later growth of the System by itself.
//
// Two states are the same discrete state when their location vectors and
// integer vectors are equal; meta and double values do not take part
// (`equalsDiscrete`, `hashDiscrete`). Neither allocates.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

class System;
class Location;
class Transition;
class EvaluationContext;

class DiscreteState
{
public:
    /** A state of the system, every location null and every value zero. */
    explicit DiscreteState(System* system);
    DiscreteState(const DiscreteState& other) = default;
    DiscreteState(DiscreteState&& other) noexcept = default;
    /** Copies the four vectors; the system pointer stays. */
    DiscreteState& operator=(const DiscreteState& other);
    /** Takes the four vectors over, leaving the source's empty; the system pointer stays. */
    DiscreteState& operator=(DiscreteState&& other) noexcept;
    virtual ~DiscreteState() = default;

    /** The location list, one blank, the variable list. */
    virtual std::ostream& print(std::ostream& out) const;
    /** "( P.l ... )" over all active processes. */
    std::ostream& printLocations(std::ostream& out) const;
    /** "x=1 y=2" over the state variables not named "#...". */
    std::ostream& printVariables(std::ostream& out) const;

    System* getSystem() const noexcept { return system; }
    /** Current location of a process (null: inactive dynamic process). */
    Location* getLocation(size_t process) const noexcept;
    /** Sets the current location of a process (null deactivates a dynamic process). */
    void setLocation(size_t process, Location* location) noexcept;

    /** Some active process is in a committed or urgent location. */
    bool hasUrgentLocation() const noexcept;
    /** Some active process is in a committed location. */
    bool hasCommittedLocation() const noexcept;
    /** Every active process's invariant is a constant that holds (no invariant counts as trivial). */
    bool hasTrivialInvariants() const;
    /** An urgent synchronisation is enabled, judged on data guards only. */
    bool hasEnabledUrgentSync() const;
    /** No time may pass in this state: some active process is in a committed or urgent
     * location, or an urgent synchronisation is enabled. */
    bool forbidsDelay() const { return hasUrgentLocation() || hasEnabledUrgentSync(); }
    /** The transition must be taken before time passes. */
    bool isUrgentTransition(Transition transition) const;

    /** Same locations and integer values (meta and double values not compared). */
    bool equalsDiscrete(const DiscreteState& other) const noexcept;
    /** XXH3 hash of the location and integer vectors (the parts equalsDiscrete compares). */
    uint64_t hashDiscrete() const noexcept;

    System* system;                    ///< the network the state belongs to; not owned
    std::vector<Location*> locations;  ///< current location per process; null: inactive
    std::vector<int32_t> intValues;    ///< integer state variables by state slot
    std::vector<int32_t> metaValues;   ///< meta variables by meta slot
    std::vector<double> doubleValues;  ///< double state variables by double slot

protected:
    /** An urgent synchronisation is enabled among the processes marked in the
     * mask (null: all), judged on data guards evaluated in the context. */
    bool enabledUrgentSync(EvaluationContext& context, const char* mask) const;
};

/** Same text as DiscreteState::print. */
std::ostream& operator<<(std::ostream& out, const DiscreteState& state);
