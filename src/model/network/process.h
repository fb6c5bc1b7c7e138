#pragma once
// Process: one instance of a template in the compiled System: its locations
// (stored in the System's LocationStore, indexed here by local index), its
// edges, the table indices of what it declares itself and its IO channels.
//
// Channel bit sets: bit c of word c / 32 stands for the channel with index c;
// a set is sized to n / 32 + 1 words (n channels) on its first use.

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/network/interval_set.h"
#include "model/network/model_element.h"

class Edge;
class Expression;
class ExtrapolationInfo;
class Location;
class System;

class Process : public ModelElement, public std::enable_shared_from_this<Process>
{
public:
    /** A template parameter and the text of the value bound to it. */
    struct Argument
    {
        std::string parameter;  ///< parameter name
        std::string value;      ///< bound value as text (the referenced name for a reference)
        bool reference = false; ///< reference parameter
        bool constant = false;  ///< parameter of constant type
    };

    /** A process with one empty outgoing and incoming entry per location. */
    Process(std::string name, std::string templateName, std::vector<Argument> arguments, int32_t priority,
            size_t locationCount, int32_t templateId = 0);
    ~Process() override;

    /** Visits the locations (local-index order), then the edges, then the process. */
    void accept(ModelVisitor& visitor) override;

    /** Stores the location with that local index. */
    void setLocation(size_t localIndex, Location* location);
    /** Replaces the pending edges by the list. */
    void setEdgeList(std::vector<std::shared_ptr<Edge>> list);
    void addInputChannel(const System& system, size_t channelIndex);
    void addOutputChannel(const System& system, size_t channelIndex);
    void addCSPChannel(const System& system, size_t channelIndex);

    /** Derives the per-location and per-edge lookups once: edge lists, urgent
     * channel sets and edge lists, synchronisation values, read clock sets, the
     * local-timing and writes-shared flags and (unless dynamic) the loop heads. */
    void analyse(System& system, bool dynamic);
    /** Marks the loop heads reachable from location: targets of edges that close a
     * cycle of the depth-first walk (colours: 0 unseen, 1 on the walk, 2 done).
     * Iterative, so any number of locations fits. */
    void markLoopHeads(Location* location, std::vector<uint8_t>& colours);
    /** Replaces every location's localBounds: global plus what the location and
     * its outgoing edges need, propagated backwards along the edges to a fixpoint
     * (bounds of clocks an edge writes stop there, or pass to the clocks it reads
     * when the System copies clocks). */
    void computeLocalBounds(System& system, const ExtrapolationInfo& global);

    /** "Process: name", the location count, the locations and the edges. */
    void print(std::ostream& out) const;

    /** The location with that local index. */
    Location* getLocation(size_t localIndex) const noexcept { return locations[localIndex]; }

    static constexpr int32_t unregistered_index = std::numeric_limits<int32_t>::max();

    Location* initialLocation = nullptr;                       ///< the initial location
    std::vector<Location*> locations;                          ///< by local index; owned by the LocationStore
    std::vector<std::vector<std::shared_ptr<Edge>>> outgoing;  ///< per location: leaving edges, in edges order
    std::vector<std::vector<std::shared_ptr<Edge>>> incoming;  ///< per location: entering edges, in edges order
    std::vector<std::shared_ptr<Edge>> pendingEdges;           ///< compiled edges awaiting the analysis
    std::vector<std::shared_ptr<Edge>> edges;                  ///< edges in compilation order (after analysis)
    IntervalSet localIntegers;                                 ///< table indices of own integer variables/constants
    IntervalSet parameterIntegers;                             ///< table indices of template parameter cells
    IntervalSet localDoubles;                                  ///< table indices of own double variables/constants
    IntervalSet localClocks;                                   ///< table indices of own clocks
    std::vector<uint32_t> inputChannels;                       ///< bit set of input channels
    std::vector<uint32_t> outputChannels;                      ///< bit set of output channels
    std::vector<uint32_t> cspChannels;                         ///< bit set of CSP channels
    int32_t index = unregistered_index;                        ///< process index in the System
    std::string name;                                          ///< instance name
    std::string templateName;                                  ///< template name
    std::vector<Argument> arguments;                           ///< parameters and bound values
    int32_t priority;                                          ///< declared priority; -1 for dynamic processes
    int32_t templateId;                                        ///< dynamic template number; 0 otherwise
    std::shared_ptr<Expression> locationExpression;            ///< value: number of the current location
    /** Of a spawned process: the compiled member expressions read from outside
     * the process (each leaves a variable index), in the order the compiler
     * numbered them for the process's template. */
    std::vector<std::shared_ptr<Expression>> memberExpressions;
};
