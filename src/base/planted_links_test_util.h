#pragma once
// Symbolic links planted at the names of the new files that output files are written into
// (base/output_file.h), at the very moment each is about to be created: what another process
// could do if it could tell the name beforehand. A writer that follows such a link writes the
// file the link leads to (the victim), and its rename then puts the link itself at the
// target's name. The guard is that the new file is never opened through an existing name: the
// victim keeps its text, and the target ends as a regular file of its own.

#include "base/output_file.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace base::test {

/** While it lives, plants a link to the victim at the first `count` new-file names the
 * output files try, and records every name tried. */
class PlantedLinks
{
public:
    explicit PlantedLinks(std::string victim, std::size_t count = 3): victim(std::move(victim)), left(count)
    {
        previous = newFileNameHook;
        active() = this;
        newFileNameHook = &plant;
    }
    ~PlantedLinks()
    {
        newFileNameHook = previous;
        active() = nullptr;
    }
    PlantedLinks(const PlantedLinks&) = delete;
    PlantedLinks& operator=(const PlantedLinks&) = delete;

    /** Plants links at the next `count` names tried. */
    void plantNext(std::size_t count) { left = count; }

    std::vector<std::string> tried;    ///< every new-file name tried, in order
    std::vector<std::string> planted;  ///< the names a link was planted at

private:
    static PlantedLinks*& active()
    {
        static PlantedLinks* current = nullptr;
        return current;
    }
    static void plant(const std::string& name)
    {
        PlantedLinks* self = active();
        if (self == nullptr)
            return;
        self->tried.push_back(name);
        if (self->left > 0 && ::symlink(self->victim.c_str(), name.c_str()) == 0) {
            --self->left;
            self->planted.push_back(name);
        }
    }

    std::string victim;
    std::size_t left;
    void (*previous)(const std::string&) = nullptr;
};

} // namespace base::test
