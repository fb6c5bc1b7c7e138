#pragma once
// WaitingStack: the store of pending (source state, transition) pairs of the
// depth-first liveness search. The successor of a pair is computed only when
// the pair is taken out again, so a deep search holds one state per level of
// its search stack, not one per pending successor. Last in, first out.
//
// A stored pair refers to its source state without owning it (the state
// belongs to the search-stack entry, which outlives the pair) and holds the
// interned transition, so a producer that reuses its edge buffer does not
// change a stored pair. The extra guard of a stored pair is always empty.
//
// The stack publishes its size as the statistic "Waiting stack" / "Load".

#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <deque>

namespace liveness_text {
inline constexpr const char* UNKNOWN_STATISTIC = "Unknown statistics ID";
inline constexpr const char* WAITING_GROUP = "Waiting stack";
inline constexpr const char* WAITING_LOAD = "Load";
inline constexpr const char* WAITING_UNIT = "states";
} // namespace liveness_text

class WaitingStack : public pipeline::Buffer<Successor, Successor>, public AbstractStatisticsProvider
{
public:
    /** Id of the "Load" figure. */
    static constexpr int32_t LOAD_ID = 2;

    WaitingStack() = default;
    ~WaitingStack() override;

    /** Appends {source state, interned transition, no extra guard}; a successor whose
     * transition holds no edge is dropped. Always true. */
    bool put(Successor* item) override;
    /** Moves the newest pair into item and removes it; false (item unchanged) when empty. */
    bool get(Successor& item) override;
    size_t size() const override { return pairs.size(); }
    /** The number of stored pairs for LOAD_ID; Bug "Unknown statistics ID" otherwise. */
    int64_t getStatistic(int32_t id) override;
    /** "verifier:STATISTICS" attaches to the collector and registers "Load"; other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Removes every stored pair. */
    void clear();

private:
    std::deque<Successor> pairs;
};
