#pragma once

// Test-only writers of model XML (the form that holds charts) for the scenario
// tests: timed automata with committed locations, and one universal invariant
// chart with messages, conditions and updates over its instance lines.

#include "base/xml_text_test_util.h"

#include <algorithm>
#include <string>
#include <vector>

namespace scenario_testing {

using base_testing::xmlEscaped;

/** A label element of the kind, or nothing for an empty text. */
inline std::string label(const std::string& kind, const std::string& text)
{
    return text.empty() ? "" : "<label kind=\"" + kind + "\">" + xmlEscaped(text) + "</label>";
}

struct EdgeText
{
    std::string src, dst, select, guard, sync, assign;
};

/** A timed automaton. */
struct TemplateText
{
    std::string name;
    std::string parameters;
    std::vector<std::string> locations;  ///< the first is initial
    std::vector<std::string> committed;
    std::vector<EdgeText> edges;
};

/** A message from line src to line dst at height y. */
struct MessageText
{
    int src, dst, y;
    std::string label;
};

struct ConditionText
{
    std::vector<int> anchors;
    int y;
    bool hot;
    std::string label;
};

struct UpdateText
{
    int anchor, y;
    std::string label;
};

/** A universal invariant chart over the named lines (lines are L0, L1, ...). */
struct ChartText
{
    std::string name;
    std::vector<std::string> lines;  ///< instance-line names
    int prechartY{-1};               ///< -1: no prechart
    std::vector<MessageText> messages;
    std::vector<ConditionText> conditions{};
    std::vector<UpdateText> updates{};
};

inline std::string templateXml(const TemplateText& t)
{
    std::string xml = "<template><name>" + t.name + "</name>";
    if (!t.parameters.empty())
        xml += "<parameter>" + xmlEscaped(t.parameters) + "</parameter>";
    for (const std::string& l : t.locations) {
        xml += "<location id=\"" + t.name + "_" + l + "\"><name>" + l + "</name>";
        if (std::find(t.committed.begin(), t.committed.end(), l) != t.committed.end())
            xml += "<committed/>";
        xml += "</location>";
    }
    xml += "<init ref=\"" + t.name + "_" + t.locations.front() + "\"/>";
    for (const EdgeText& e : t.edges)
        xml += "<transition><source ref=\"" + t.name + "_" + e.src + "\"/><target ref=\"" + t.name + "_" + e.dst +
               "\"/>" + label("select", e.select) + label("guard", e.guard) + label("synchronisation", e.sync) +
               label("assignment", e.assign) + "</transition>";
    return xml + "</template>";
}

inline std::string chartXml(const ChartText& c)
{
    std::string xml = "<lsc><name>" + c.name + "</name><type>Universal</type><mode>invariant</mode>";
    for (std::size_t i = 0; i < c.lines.size(); ++i)
        xml += "<instance id=\"L" + std::to_string(i) + "\"><name>" + xmlEscaped(c.lines[i]) + "</name></instance>";
    if (c.prechartY >= 0)
        xml += "<prechart><lsclocation>" + std::to_string(c.prechartY) + "</lsclocation></prechart>";
    for (const MessageText& m : c.messages)
        xml += "<message><source ref=\"L" + std::to_string(m.src) + "\"/><target ref=\"L" + std::to_string(m.dst) +
               "\"/><lsclocation>" + std::to_string(m.y) + "</lsclocation>" + label("message", m.label) +
               "</message>";
    for (const ConditionText& k : c.conditions) {
        xml += "<condition>";
        for (int a : k.anchors)
            xml += "<anchor instanceid=\"L" + std::to_string(a) + "\"/>";
        xml += "<lsclocation>" + std::to_string(k.y) + "</lsclocation><temperature>" +
               std::string(k.hot ? "hot" : "cold") + "</temperature>" + label("condition", k.label) + "</condition>";
    }
    for (const UpdateText& u : c.updates)
        xml += "<update><anchor instanceid=\"L" + std::to_string(u.anchor) + "\"/><lsclocation>" +
               std::to_string(u.y) + "</lsclocation>" + label("update", u.label) + "</update>";
    return xml + "</lsc>";
}

/** A whole model: global declarations, the templates, the chart and the system line. */
inline std::string modelXml(const std::string& declarations, const std::vector<TemplateText>& templates,
                            const ChartText& chart, const std::string& system)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>" + xmlEscaped(declarations) +
                      "</declaration>";
    for (const TemplateText& t : templates)
        xml += templateXml(t);
    return xml + chartXml(chart) + "<system>" + xmlEscaped(system) + "</system></nta>";
}

}  // namespace scenario_testing
