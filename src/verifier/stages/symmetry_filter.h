#pragma once
// SymmetryFilter ("symmetry-filter"): brings every successor of a symbolic
// search to a canonical representative of its symmetry class. For each
// scalarset of the compiled model it orders the scalarset's elements by what
// the state holds for them (locations of their processes, their variables,
// their clocks in the zone) and renames the elements accordingly, so that
// states that differ only by a permutation of scalarset values meet in the
// passed list.
//
// The order depends on the zone, so a successor whose federation has several
// members is split: each member travels on as a state of its own, canonicalised
// on its own.
//
// Renaming keeps the behaviour of the model (that is what a scalarset
// guarantees), so any permutation is sound; a better order only merges more
// states. The sort works on a permutation of element indices and applies it
// with at most size - 1 exchanges; comparisons read the state directly and
// nothing is allocated per state once the permutations exist.

#include "compiler/scalarset_info.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <vector>

class FilterConfiguration;
class SymbolicState;
class System;

class SymmetryFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** Outcome of comparing two elements: keep their order, exchange them, or no decision. */
    enum class Order { keep, swap, undecided };

    /** "verifier:SCALARSET_INFO" copies the information's records; "verifier:SYSTEM" keeps the
     * System. Other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Rebuilds the permutations as identities (Bug without a System when scalarsets exist). */
    void prepare() override;
    /** Splits the successor's zone into its members, canonicalises each and hands all on;
     * true when any downstream answer was true. */
    bool put(Successor* item) override;

    /** Brings the state (its zone one zone) to its canonical form. */
    void canonicalise(SymbolicState& state);

    /** Replaces the records (as setProperty with the information does). */
    void setScalarsets(const std::vector<ScalarsetInfo::Scalarset>& records);
    const std::vector<ScalarsetInfo::Scalarset>& getScalarsets() const noexcept { return scalarsets; }
    /** The permutations; every one is the identity between calls of canonicalise. */
    const std::vector<std::vector<uint64_t>>& getPermutations() const noexcept { return permutations; }

    /** Order of elements x and y of the scalarset by their processes' locations, then their
     * variables, then their clocks; undecided becomes keep. */
    Order compare(SymbolicState& state, const ScalarsetInfo::Scalarset& s, uint64_t x, uint64_t y) const;
    /** Order of x and y by the variables of the scalarset. */
    Order compareVariables(SymbolicState& state, const ScalarsetInfo::Scalarset& s, uint64_t x, uint64_t y) const;
    /** Order of x and y by their clocks in the state's first zone. */
    Order compareClocks(const SymbolicState& state, const ScalarsetInfo::Scalarset& s, uint64_t x,
                        uint64_t y) const;
    /** Exchanges elements x and y of the scalarset everywhere in the state. */
    void swapElements(SymbolicState& state, const ScalarsetInfo::Scalarset& s, uint64_t x, uint64_t y) const;
    /** Applies the permutation (position t receives element p[t]) and leaves it the identity. */
    void applyPermutation(SymbolicState& state, const ScalarsetInfo::Scalarset& s, std::vector<uint64_t>& p) const;

private:
    std::vector<ScalarsetInfo::Scalarset> scalarsets;  ///< copies of the compiler's records
    std::vector<std::vector<uint64_t>> permutations;   ///< one per scalarset; the identity between uses
    System* system = nullptr;                           ///< from "verifier:SYSTEM"
};

/** Registry factory (ignores the registry). */
pipeline::Connectable* makeSymmetryFilter(FilterConfiguration& configuration);
