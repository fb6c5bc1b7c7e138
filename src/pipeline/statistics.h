#pragma once
// Running figures of lists, searches and engines. A provider attaches to the
// collector of the query under check (key "verifier:STATISTICS") and registers
// one entry per figure; a reader finds an entry by name once and then asks its
// provider for the current value with the entry's id.
//
// A collector is always owned by a std::shared_ptr: providers keep it alive
// by taking a shared pointer from it. A provider withdraws its entries when it
// attaches elsewhere and when it is destroyed.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class StatisticsProvider;

/** One registered figure. */
struct StatisticsEntry
{
    int32_t id = 0;                         ///< the provider's own number for the figure
    StatisticsProvider* provider = nullptr; ///< computes the value; not owned
    std::string group;                      ///< the provider's name ("Passed/Waiting set")
    std::string name;                       ///< the figure ("Size", "Load")
    std::string unit;                       ///< "states"
    uint8_t flag0 = 0;                      ///< kept with the entry; every registration passes 0
    uint8_t flag1 = 1;                      ///< kept with the entry; every registration passes 1
    int32_t weight = 1;                     ///< kept with the entry; every registration passes 1
};

class StatisticsProvider
{
public:
    virtual ~StatisticsProvider() = default;
    /** Current value of the figure with that id; Bug "Unknown statistics ID" for another id. */
    virtual int64_t getStatistic(int32_t id) = 0;
};

class StatisticsCollector : public std::enable_shared_from_this<StatisticsCollector>
{
public:
    virtual ~StatisticsCollector() = default;
    /** Registers a copy of the entry. */
    virtual void add(const StatisticsEntry& entry) = 0;
    /** Removes every entry of that provider. */
    virtual void removeProvider(const StatisticsProvider* provider) = 0;
};

/** Entries in registration order. */
class DefaultStatisticsCollector : public StatisticsCollector
{
public:
    void add(const StatisticsEntry& entry) override;
    void removeProvider(const StatisticsProvider* provider) override;
    /** First entry (in registration order) whose name is exactly the text; null when none. */
    const StatisticsEntry* find(const std::string& name) const;
    size_t size() const noexcept { return entries.size(); }
    const std::list<StatisticsEntry>& getEntries() const noexcept { return entries; }

private:
    std::list<StatisticsEntry> entries; // stable addresses: readers keep entry pointers
};

/** Base of every provider (a secondary base of lists, searches and engines). */
class AbstractStatisticsProvider : public StatisticsProvider
{
public:
    AbstractStatisticsProvider() = default;
    AbstractStatisticsProvider(const AbstractStatisticsProvider&) = delete;
    AbstractStatisticsProvider& operator=(const AbstractStatisticsProvider&) = delete;
    /** Withdraws the entries from the collector, if attached. */
    ~AbstractStatisticsProvider() override;

    /** Attaches to the collector: the old collector (if any) drops this provider's entries
     * first, then a shared pointer is taken from the new one (std::bad_weak_ptr when it is
     * not owned by one). Null detaches. Register the entries afterwards (addStatistic). */
    void setCollector(StatisticsCollector* collector);
    StatisticsCollector* getCollector() const noexcept { return collector.get(); }

protected:
    /** Registers one figure of this provider with the attached collector. */
    void addStatistic(int32_t id, const std::string& group, const std::string& name, const std::string& unit);

private:
    std::shared_ptr<StatisticsCollector> collector;
};
