#pragma once
// Small models for the tests of the partial-observability game: an XML text
// made from one template P (locations, edges with action names; the first
// location is initial) and its compilation into a System, with a compiler for
// the predicates. XML, because only its edges carry the action names that are
// the controller's choices.

#include "compiler/compiler_visitor.h"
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
class Model
{
public:
    explicit Model(const std::string& xml): document(std::make_unique<QOVA::Document>())
    {
        if (QOVA::loadXMLBuffer(xml, *document, true) != 0 || document->hasErrors())
            throw std::runtime_error("model: " + firstError());
        compiler = std::make_unique<CompilerVisitor>(document.get());
        system = compiler->compileSystem(0);
        if (!system || document->hasErrors())
            throw std::runtime_error("model: " + firstError());
        system->initialise();
    }

    std::shared_ptr<Expression> predicate(const std::string& text)
    {
        QOVA::expression_t e = QOVA::parseExpression(text.c_str(), *document, true);
        if (e.empty() || document->hasErrors())
            throw std::runtime_error("predicate " + text + ": " + firstError());
        auto compiled = compiler->compileConstraint(e, nullptr);
        if (!compiled)
            throw std::runtime_error("predicate " + text + " not compiled");
        return compiled;
    }

    std::unique_ptr<QOVA::Document> document;
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;

private:
    std::string firstError() const
    {
        return document->errors.empty() ? std::string("?") : document->errors[0].toString();
    }
};

} // namespace kolu::potest
