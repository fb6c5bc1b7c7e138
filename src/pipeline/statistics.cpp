/*
 * Links providers to a shared collector: setCollector must come before addStatistic, which files
 * entries holding a bare pointer back to the provider, so detaching or destroying a provider has
 * to withdraw them before that pointer dangles.
 */
#include "pipeline/statistics.h"

void DefaultStatisticsCollector::add(const StatisticsEntry& entry)
{
    entries.push_back(entry);
}

void DefaultStatisticsCollector::removeProvider(const StatisticsProvider* provider)
{
    entries.remove_if([provider](const StatisticsEntry& e) { return e.provider == provider; });
}

const StatisticsEntry* DefaultStatisticsCollector::find(const std::string& name) const
{
    for (const StatisticsEntry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

AbstractStatisticsProvider::~AbstractStatisticsProvider()
{
    if (collector)
        collector->removeProvider(this);
}

void AbstractStatisticsProvider::setCollector(StatisticsCollector* next)
{
    if (collector) {
        // Withdraw first: reset may drop the last reference and destroy the collector.
        collector->removeProvider(this);
        collector.reset();
    }
    if (next != nullptr)
        collector = next->shared_from_this();
}

void AbstractStatisticsProvider::addStatistic(int32_t id, const std::string& group, const std::string& name,
                                              const std::string& unit)
{
    // Without a collector the figure is dropped, not queued for a later attachment.
    if (!collector)
        return;
    StatisticsEntry entry;
    entry.id = id;
    entry.provider = this;
    entry.group = group;
    entry.name = name;
    entry.unit = unit;
    collector->add(entry);
}
