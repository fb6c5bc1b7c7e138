#include "model/network/process.h"

#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/system.h"

#include <cassert>
#include <ostream>

Process::Process(std::string name, std::string templateName, std::vector<Argument> arguments, int32_t priority,
                 size_t locationCount, int32_t templateId):
    locations(locationCount, nullptr), outgoing(locationCount), incoming(locationCount), name(std::move(name)),
    templateName(std::move(templateName)), arguments(std::move(arguments)), priority(priority),
    templateId(templateId)
{}

Process::~Process() = default;

void Process::accept(ModelVisitor& visitor)
{
    for (Location* location : locations)
        if (location != nullptr)
            location->accept(visitor);
    for (const auto& edge : edges)
        edge->accept(visitor);
    visitor.visitProcess(*this);
}

void Process::setLocation(size_t localIndex, Location* location)
{
    if (localIndex >= locations.size()) {
        locations.resize(localIndex + 1, nullptr);
        outgoing.resize(localIndex + 1);
        incoming.resize(localIndex + 1);
    }
    locations[localIndex] = location;
}

void Process::setEdgeList(std::vector<std::shared_ptr<Edge>> list) { pendingEdges = std::move(list); }

namespace {
void addChannelBit(std::vector<uint32_t>& set, const System& system, size_t c)
{
    if (set.empty())
        set.assign(system.channels.size() / 32 + 1, 0);
    assert(c / 32 < set.size() && "channel index of another System");
    set[c / 32] |= uint32_t{1} << (c % 32);
}
} // namespace

void Process::addInputChannel(const System& system, size_t c) { addChannelBit(inputChannels, system, c); }
void Process::addOutputChannel(const System& system, size_t c) { addChannelBit(outputChannels, system, c); }
void Process::addCSPChannel(const System& system, size_t c) { addChannelBit(cspChannels, system, c); }

void Process::print(std::ostream& out) const
{
    out << "Process: " << name << "\n";
    out << "  Process with " << locations.size() << " states.\n";
    out << "States:\n";
    for (const Location* location : locations) {
        if (location == nullptr)
            continue;
        if (location->loopHead)
            out << "  +" << location->name << "+ ";
        else
            out << "  " << location->name << " ";
        location->print(out);
    }
    out << "Edges: \n";
    for (const auto& edge : edges) {
        out << "  ";
        edge->print(out, 0);
        out << "\n";
    }
    out << "\n";
}
