#pragma once
// Passed lists over the shared compact state store (CSS): each list asks the
// store for one colour and keeps its remembered states as entries of that
// colour (without reference data; a passed list holds no references, so the
// held bit is cleared at once).
//
// CSSPassedList: exact. put tests inclusion against the list's entries and
// never changes the store; add stores the zones of the state that no entry
// covers and removes the entries that the state dominates.
//
// CHPassedList: convex-hull approximation. add keeps one entry per discrete
// state whose zone is the convex hull of all zones added for it; put stops a
// state covered by that hull and otherwise passes on the state's hull widened
// by the stored zone (so the search goes on from an over-approximation).

#include "pipeline/lists/passed_list.h"
#include "pipeline/store/css.h"

#include <memory>

class CSSPassedList : public PassedList
{
public:
    CSSPassedList() = default;
    /** Removes the list's entries and drops the store. */
    ~CSSPassedList() override;

    /** "verifier:COLOR_STATE_SET" (CSS*): clears, takes a shared pointer from the store
     * (std::bad_weak_ptr when it has none) and asks it for the list's colour. */
    void setProperty(const char* key, void* value) override;
    bool put(Successor* successor) override;
    void add(SymbolicState* state) override;
    /** Removes every entry of the list's colour. */
    void clear() override;

    uint32_t getColour() const noexcept { return colour; }
    CSS* getStore() const noexcept { return css.get(); }

protected:
    std::shared_ptr<CSS> css;
    ColourSet colours;   ///< {colour}
    uint32_t colour = 0;
};

class CHPassedList : public CSSPassedList
{
public:
    bool put(Successor* successor) override;
    void add(SymbolicState* state) override;
};
