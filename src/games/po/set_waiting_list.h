#pragma once
// The waiting lists of the observation-set search: keys naming a set to
// explore forward (direction 1) or to re-evaluate backward (direction 0).
// Every list removes its last node on get; a kind whose flag is set is put at
// the front (first in, first out), otherwise at the back (last in, first out).
//
//   priority 0  SingleSetWaitingList: one list; forward keys first in first
//               out, backward keys as "kolu:KOLUDEFAULTSEARCH" says;
//   priority 1  SingleSetWaitingList: one list; orders from the forward and
//               backward search-order keys;
//   priority 2  DoubleSetWaitingList: forward work first;
//   priority 3  DoubleSetWaitingList: backward work first;
//   priority 4  AlternateSetWaitingList: gets alternate between the lists.
// The statistic "POWaiting set" / "Load" / "sets" (id 2) is the key count.

#include "games/po/po_types.h"
#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"

#include <cstdint>
#include <list>

namespace kolu {

namespace po_waiting_text {
inline constexpr const char* GROUP = "POWaiting set";
inline constexpr const char* LOAD = "Load";
inline constexpr const char* UNIT = "sets";
inline constexpr const char* UNKNOWN_STATISTIC = "Unknown statistics ID";
} // namespace po_waiting_text

class SetWaitingList : public pipeline::Buffer<setkey_t, setkey_t>, public AbstractStatisticsProvider
{
public:
    static constexpr int32_t LOAD_ID = 2;

    /** "verifier:STATISTICS", "kolu:KOLUFORWARDSEARCH", "kolu:KOLUBACKWARDSEARCH" (and, per
     * variant, "kolu:KOLUDEFAULTSEARCH"). */
    void setProperty(const char* key, void* value) override;
    /** Always true. */
    bool put(setkey_t* key) override;
    /** False (key unchanged) when empty. */
    bool get(setkey_t& key) override;
    size_t size() const override { return static_cast<size_t>(count); }
    /** LOAD_ID: size; Bug "Unknown statistics ID" otherwise. */
    int64_t getStatistic(int32_t id) override;

    bool isForwardFifo() const noexcept { return forwardFifo; }
    bool isBackwardFifo() const noexcept { return backwardFifo; }

protected:
    SetWaitingList() = default;

    uint64_t count = 0;
    bool forwardFifo = true;
    bool backwardFifo = false;
    std::list<setkey_t>* forwardList = nullptr;
    std::list<setkey_t>* backwardList = nullptr;
    std::list<setkey_t>* firstList = nullptr;
    std::list<setkey_t>* secondList = nullptr;
    std::list<setkey_t> lists[2];

private:
    /** Nodes of keys already got, reused by later puts (spliced, never freed before the
     * list goes), so that a list in steady state allocates nothing. */
    std::list<setkey_t> spare;
};

class SingleSetWaitingList : public SetWaitingList
{
public:
    /** followDefault: priority 0 (the default-search key decides); else priority 1. */
    explicit SingleSetWaitingList(bool followDefault);
    void setProperty(const char* key, void* value) override;

private:
    bool followDefault;
};

class DoubleSetWaitingList : public SetWaitingList
{
public:
    explicit DoubleSetWaitingList(bool backwardFirst);
};

class AlternateSetWaitingList : public SetWaitingList
{
public:
    AlternateSetWaitingList();
    bool get(setkey_t& key) override;
};

/** The list of a search priority 0-4; null above. */
SetWaitingList* makeSetWaitingList(int priority);

} // namespace kolu
