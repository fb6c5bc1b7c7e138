#pragma once
// Small models for the tests of the partial-observability game: an XML text
// made from one template P (locations, edges with action names; the first
// location is initial) and its compilation into a System, with a compiler for
// the predicates. XML, because only its edges carry the action names that are
// the controller's choices.

#include "games/test_harness.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolu::potest {

struct Location
{
    std::string name;
    std::string invariant;  ///< empty: none
    bool urgent = false;
};

struct Move
{
    std::string from, to;
    std::string guard, assign;  ///< empty: none
    bool controllable = true;
    std::string action;  ///< the controller's choice (controllable edges)
};

inline std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

/** One template P (instance P) over the global declarations; the first location is initial. */
inline std::string xmlModel(const std::string& declarations, const std::vector<Location>& locations,
                     const std::vector<Move>& moves)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta><declaration>" + escape(declarations) +
                      "</declaration>\n<template><name>P</name>\n";
    for (const Location& l : locations) {
        xml += "<location id=\"" + l.name + "\"><name>" + l.name + "</name>";
        if (!l.invariant.empty())
            xml += "<label kind=\"invariant\">" + escape(l.invariant) + "</label>";
        if (l.urgent)
            xml += "<urgent/>";
        xml += "</location>\n";
    }
    xml += "<init ref=\"" + locations.front().name + "\"/>\n";
    for (const Move& m : moves) {
        xml += "<transition controllable=\"" + std::string(m.controllable ? "true" : "false") + "\"";
        if (!m.action.empty())
            xml += " action=\"" + m.action + "\"";
        xml += "><source ref=\"" + m.from + "\"/><target ref=\"" + m.to + "\"/>";
        if (!m.guard.empty())
            xml += "<label kind=\"guard\">" + escape(m.guard) + "</label>";
        if (!m.assign.empty())
            xml += "<label kind=\"assignment\">" + escape(m.assign) + "</label>";
        xml += "</transition>\n";
    }
    xml += "</template>\n<system>system P;</system></nta>\n";
    return xml;
}

/** An XML model compiled into a System, with its compiler for the predicates. */
struct Model : kolu::harness::GameModel
{
    explicit Model(const std::string& xml): GameModel(GameModel::fromXml(xml)) {}
};

} // namespace kolu::potest
