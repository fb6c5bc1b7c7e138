#pragma once
// ModelElement and ModelVisitor: the walk over the compiled network.
//
// System, Process, Location and Edge derive from ModelElement. A process's
// accept visits its locations (local-index order), then its edges, then the
// process itself; the System's accept visits every static process in index
// order, then the System. Dynamic processes are not visited.

class System;
class Process;
class Location;
class Edge;
class ModelVisitor;

class ModelElement
{
public:
    virtual ~ModelElement() = default;
    /** Hands the element (and, for composites, its parts first) to the visitor. */
    virtual void accept(ModelVisitor& visitor) = 0;
};

class ModelVisitor
{
public:
    virtual ~ModelVisitor() = default;
    virtual void visitSystem(System& system) { (void)system; }
    virtual void visitProcess(Process& process) { (void)process; }
    virtual void visitLocation(Location& location) { (void)location; }
    virtual void visitEdge(Edge& edge) { (void)edge; }
};
