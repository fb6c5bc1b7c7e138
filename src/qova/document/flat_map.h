#pragma once
// A small ordered map held in one sorted vector: the parameter -> argument
// mapping of an instance has a handful of entries and is copied for every
// process, so a node per entry (as in std::map) would cost several times the
// entries themselves. Entries are visited in key order, as in std::map;
// unlike std::map, inserting an entry may move the others.

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace QOVA {

template <class K, class V, class Less = std::less<K>>
class FlatMap
{
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using size_type = std::size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    size_type size() const noexcept { return entries.size(); }
    bool empty() const noexcept { return entries.empty(); }
    void clear() noexcept { entries.clear(); }

    iterator begin() noexcept { return entries.begin(); }
    iterator end() noexcept { return entries.end(); }
    const_iterator begin() const noexcept { return entries.begin(); }
    const_iterator end() const noexcept { return entries.end(); }

    iterator find(const K& key)
    {
        auto it = lowerBound(key);
        return it != entries.end() && !Less()(key, it->first) ? it : entries.end();
    }
    const_iterator find(const K& key) const
    {
        auto it = lowerBound(key);
        return it != entries.end() && !Less()(key, it->first) ? it : entries.end();
    }
    size_type count(const K& key) const { return find(key) != end() ? 1 : 0; }
    bool contains(const K& key) const { return find(key) != end(); }

    V& at(const K& key)
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    const V& at(const K& key) const
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("FlatMap::at");
        return it->second;
    }

    /** The value under the key, inserted default-constructed when missing. */
    V& operator[](const K& key)
    {
        auto it = lowerBound(key);
        if (it == entries.end() || Less()(key, it->first))
            it = entries.emplace(it, key, V());
        return it->second;
    }

    /** Removes the entry under the key; returns the number removed. */
    size_type erase(const K& key)
    {
        auto it = find(key);
        if (it == end())
            return 0;
        entries.erase(it);
        return 1;
    }

private:
    iterator lowerBound(const K& key)
    {
        return std::lower_bound(entries.begin(), entries.end(), key,
                                [](const value_type& entry, const K& k) { return Less()(entry.first, k); });
    }
    const_iterator lowerBound(const K& key) const
    {
        return std::lower_bound(entries.begin(), entries.end(), key,
                                [](const value_type& entry, const K& k) { return Less()(entry.first, k); });
    }

    std::vector<value_type> entries;
};

}  // namespace QOVA
