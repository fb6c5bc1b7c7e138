#pragma once
// Simulation regions and cuts of live-sequence charts: the chart elements
// (messages, conditions, updates) that happen together at one location.

#include <cstdint>
#include <string>
#include <vector>

namespace QOVA {

struct message_t;
struct condition_t;
struct update_t;

/** The message, condition and update at one place of a chart. A part is
 * present when it is set and its element's number is not -1. A region refers
 * to the template's elements and must not outlive the template. */
struct simregion_t
{
    int32_t nr{-1};
    message_t* message{nullptr};
    condition_t* condition{nullptr};
    update_t* update{nullptr};

    bool hasMessage() const;
    bool hasCondition() const;
    bool hasUpdate() const;

    /** The location of the message, else the condition, else the update; -1 when none is present. */
    int32_t getLoc() const;
    /** The in-prechart flag of the message, else the condition, else the update; false when none. */
    bool isInPrechart() const;
    /** "s(" the present parts ")", e.g. "s(m:a c: HOT b)". */
    std::string toString() const;
};

/** Orders regions by ascending location. */
struct compare_simregion
{
    bool operator()(const simregion_t& a, const simregion_t& b) const { return a.getLoc() < b.getLoc(); }
};

/** A cut of a chart: an identifier and the regions passed. */
struct cut_t
{
    int32_t id{0};
    std::vector<simregion_t> simregions;

    cut_t() = default;
    explicit cut_t(int32_t id): id(id) {}

    void add(const simregion_t& region) { simregions.push_back(region); }
    /** Removes every region numbered like the given one. */
    void erase(const simregion_t& region);
    /** The same set of region numbers; identifiers are ignored. */
    bool equals(const cut_t& other) const;
    /** True when a region of the cut is numbered like the identifier. */
    bool contains(int32_t number) const;
    bool containsId() const { return contains(id); }

    /** Every region of the cut is in the prechart (a region without parts is not). */
    bool isInPrechart() const;
    /** As isInPrechart(), and the given region is in the prechart. */
    bool isInPrechart(const simregion_t& region) const;
};

}  // namespace QOVA
