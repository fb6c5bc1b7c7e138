/*
 * Turns builder callbacks into readable text so that a test can compare what was called, in what
 * order and with which arguments. Each override here formats its call as "name(arg,arg)", with
 * flags as 1 or 0, and hands it to note, which appends it to the inherited log together with the
 * current position range and may then throw on request. Tests read the log back through only, and
 * translate a logged start offset into a source place through placeOf, which searches the
 * inherited line entries.
 */
#pragma once
// Test helpers of the XML reader: a recording builder that also records the
// operations the reader calls itself, and the place (path, line, column) that
// a recorded range maps to through the recorded line entries.

#include "qova/document/type_exception.h"
#include "qova/parser/recording_builder.h"

#include <set>
#include <string>
#include <vector>

namespace QOVA::testing {

class XmlRecordingBuilder : public RecordingBuilder
{
public:
    // Matched against the recorded text before "(", not the C++ method name: to make procMessage
    // throw, the set must hold "chartMessage".
    std::set<std::string> failOn;  ///< operations that throw a TypeException "$test_failure"

    /** Where a range start lies: the path and line of the last line entry
     * at or before it, and its column (0-based) from that entry. */
    struct Place
    {
        std::string path;
        uint32_t line{0};
        uint32_t column{0};
        friend bool operator==(const Place&, const Place&) = default;
    };
    Place placeOf(uint32_t start) const
    {
        const Line* found = nullptr;
        // There is no early exit, so the last matching entry wins. This relies on entries being
        // recorded in ascending position; of two entries at the same position, the later one
        // counts.
        for (const auto& line : lines) {
            if (line.position <= start) found = &line;
        }
        if (found == nullptr) return {};
        return {found->path, found->line, start - found->position};
    }

    /** The recorded calls whose operation name is in the set, "a; b". */
    std::string only(const std::set<std::string>& names) const
    {
        std::string out;
        for (const auto& call : log) {
            // The whole name must match, so "procState" does not pick up "procStateInit(...)".
            if (names.count(call.text.substr(0, call.text.find('('))) == 0) continue;
            if (!out.empty()) out += "; ";
            out += call.text;
        }
        return out;
    }

    void lscProcBegin(const char* name, bool isAutomaton, const std::string& chartType,
                      const std::string& chartMode) override
    {
        note(std::string("lscProcBegin(") + name + "," + (isAutomaton ? "1" : "0") + "," + chartType + "," +
             chartMode + ")");
    }
    void procEnd() override { note("procEnd()"); }
    void procState(const char* name, bool hasInvariant, bool hasRate) override
    {
        note(std::string("procState(") + name + "," + (hasInvariant ? "1" : "0") + "," + (hasRate ? "1" : "0") + ")");
    }
    void procStateCommit(const char* name) override { note(std::string("procStateCommit(") + name + ")"); }
    void procStateUrgent(const char* name) override { note(std::string("procStateUrgent(") + name + ")"); }
    void procStateInit(const char* name) override { note(std::string("procStateInit(") + name + ")"); }
    void procBranchpoint(const char* name) override { note(std::string("procBranchpoint(") + name + ")"); }
    void procEdgeBegin(const char* source, const char* target, bool controllable, const char* action) override
    {
        note(std::string("procEdgeBegin(") + source + "," + target + "," + (controllable ? "1" : "0") + "," + action +
             ")");
    }
    void procEdgeEnd(const char* source, const char* target) override
    {
        note(std::string("procEdgeEnd(") + source + "," + target + ")");
    }
    void procInstanceLine() override { note("procInstanceLine()"); }
    // Logged as "chartMessage". The using declaration below keeps the base class's procMessage
    // overloads visible, which this override would otherwise hide.
    void procMessage(const char* source, const char* target, int32_t y, bool inPrechart) override
    {
        note(std::string("chartMessage(") + source + "," + target + "," + std::to_string(y) + "," +
             (inPrechart ? "1" : "0") + ")");
    }
    using RecordingBuilder::procMessage;
    void procCondition(const std::vector<std::string>& anchors, int32_t y, bool inPrechart, bool hot) override
    {
        // Every anchor is followed by "|", the last one too: anchors A and B at y 3, hot and
        // outside the prechart, give "chartCondition(A|B|,3,0,1)". The local string hides the
        // helper text() in this method.
        std::string text = "chartCondition(";
        for (const auto& anchor : anchors) text += anchor + "|";
        note(text + "," + std::to_string(y) + "," + (inPrechart ? "1" : "0") + "," + (hot ? "1" : "0") + ")");
    }
    using RecordingBuilder::procCondition;
    void procLscUpdate(const char* anchor, int32_t y, bool inPrechart) override
    {
        note(std::string("chartUpdate(") + anchor + "," + std::to_string(y) + "," + (inPrechart ? "1" : "0") + ")");
    }
    using RecordingBuilder::procLscUpdate;
    void hasPrechart(bool value) override { note(std::string("hasPrechart(") + (value ? "1" : "0") + ")"); }
    void done() override { note("done()"); }

    void modelOption(const char* key, const char* value) override
    {
        note("modelOption(" + text(key) + "," + text(value) + ")");
    }
    void queryBegin() override { note("queryBegin()"); }
    void queryFormula(const char* formula, const char* location) override
    {
        note("queryFormula(" + text(formula) + "," + text(location) + ")");
    }
    void queryComment(const char* comment) override { note("queryComment(" + text(comment) + ")"); }
    void queryOption(const char* key, const char* value) override
    {
        note("queryOption(" + text(key) + "," + text(value) + ")");
    }
    void expectationBegin() override { note("expectationBegin()"); }
    void expectationValue(const char* outcome, const char* type, const char* value) override
    {
        note("expectationValue(" + text(outcome) + "," + text(type) + "," + text(value) + ")");
    }
    void expectResource(const char* name, const char* value, const char* unit) override
    {
        note("expectResource(" + text(name) + "," + text(value) + "," + text(unit) + ")");
    }
    void expectationEnd() override { note("expectationEnd()"); }
    void queryEnd() override { note("queryEnd()"); }

private:
    // Null is logged as "null", since building a std::string from a null pointer is undefined. A
    // literal "null" argument therefore looks the same in the log.
    static std::string text(const char* value) { return value == nullptr ? "null" : value; }
    void note(std::string call)
    {
        // Taken before the move below, which leaves call unspecified.
        const std::string name = call.substr(0, call.find('('));
        log.push_back({std::move(call), position.start, position.end});
        // Thrown after the push, so the failing call is still the last entry in the log.
        if (failOn.count(name) != 0) throw TypeException("$test_failure");
    }
};

}  // namespace QOVA::testing
