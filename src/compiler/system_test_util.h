#pragma once
// Helpers of the compiler tests that compile whole models written in the test
// and compare the System with what the model text gives by hand: loading and
// compiling model texts, expected variable-table entries, the message and
// place of a refusal, and sections of the compile-only layout dump.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace system_testing {

/** A checked document and its compiler. */
struct Compiled
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;
};

/** A model text of the given global declarations, one template P with
 * locations A and B (an edge A -> B) and "system P;". */
inline std::string withGlobals(const std::string& globals)
{
    return globals + "\nprocess P() {\nstate A, B;\ninit A;\ntrans A -> B {};\n}\nsystem P;\n";
}

/** Loads the text; the document must be free of errors. */
inline std::unique_ptr<Compiled> load(const std::string& text)
{
    auto result = std::make_unique<Compiled>();
    const bool loaded = QOVA::loadXTA(text.c_str(), *result->document, true);
    EXPECT_TRUE(loaded) << (result->document->errors.empty() ? std::string("?")
                                                             : result->document->errors[0].toString());
    if (!loaded)
        return nullptr;
    result->compiler = std::make_unique<CompilerVisitor>(result->document.get());
    return result;
}

/** Loads and compiles (hybrid base 0). */
inline std::unique_ptr<Compiled> compile(const std::string& text)
{
    auto result = load(text);
    if (result)
        result->system = result->compiler->compileSystem(0);
    return result;
}

/** One expected table entry. */
struct Entry
{
    const char* name;     ///< the entry's name
    int32_t kind;         ///< Variable::getKind
    double value;         ///< initial value (constants: their value; clocks: initial value)
    int32_t minimum;      ///< integer kinds only
    int32_t maximum;
};

/** The entry's initial value as the table stores it. */
inline double initialOf(Variable& v)
{
    switch (v.getKind()) {
    case Variable::kConstant:
    case Variable::kSystemMeta:
        return v.getValue(defaultEvaluationContext());
    case Variable::kConstantFP:
    case Variable::kSystemMetaFP:
        return v.getDoubleValue(defaultEvaluationContext());
    case Variable::kFP:
    case Variable::kClock:
        return v.getFPInitial();
    default:
        return v.getInitial();
    }
}

/** The entries from index first on are exactly the expected ones. */
inline void expectTable(const System& s, size_t first, const std::vector<Entry>& expected)
{
    ASSERT_EQ(s.variables.size(), first + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(first + i) + " " + expected[i].name);
        Variable& v = *s.variables[first + i];
        EXPECT_EQ(v.getIndex(), static_cast<int32_t>(first + i));
        const int32_t kind = v.getKind();
        EXPECT_EQ(kind, expected[i].kind);
        if (kind != Variable::kConstant && kind != Variable::kConstantFP) {
            EXPECT_EQ(v.getName(), expected[i].name);
        }
        EXPECT_EQ(initialOf(v), expected[i].value);
        if (kind == Variable::kState || kind == Variable::kSystemMeta) {
            EXPECT_EQ(v.getMinimum(), expected[i].minimum);
            EXPECT_EQ(v.getMaximum(), expected[i].maximum);
        }
    }
}

/** Index of the first table entry of the model's own declarations: the
 * document's global frame starts with the predefined constants (INT8_MIN,
 * M_PI, ...), which follow the two built-in clocks. */
inline size_t firstModelEntry(const System& s, const std::string& firstName)
{
    const auto& v = s.findVariable(firstName);
    EXPECT_NE(v, nullptr) << firstName;
    return v ? static_cast<size_t>(v->getIndex()) : 0;
}

/** The message and position of the CompileError that compiling the text throws. */
struct Refusal
{
    std::string message;
    QOVA::position_t position;
    bool thrown = false;
};

inline Refusal refusalOf(Compiled& c)
{
    Refusal r;
    try {
        c.compiler->compileSystem(0);
    } catch (const CompileError& e) {
        r.message = e.what();
        r.position = e.getPosition();
        r.thrown = true;
    }
    return r;
}

/** Line (from 1) and column (from 0) of a position, through the document's
 * table of line beginnings. */
struct LineColumn
{
    uint32_t line;
    uint32_t column;
    friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const LineColumn& at)
{
    return out << "line " << at.line << " column " << at.column;
}

inline LineColumn lineColumnOf(const QOVA::Document& document, uint32_t position)
{
    const auto& line = document.findPosition(position);
    return {line.line, position - line.position};
}

/** Start and end of the first occurrence of text in a model text, as line and column. */
inline std::pair<LineColumn, LineColumn> placeOf(const std::string& model, const std::string& text)
{
    auto at = [&](size_t offset) {
        const size_t lineStart = model.rfind('\n', offset == 0 ? 0 : offset - 1);
        const size_t begin = lineStart == std::string::npos || offset == 0 ? 0 : lineStart + 1;
        const auto line = static_cast<uint32_t>(std::count(model.begin(), model.begin() + begin, '\n') + 1);
        return LineColumn{line, static_cast<uint32_t>(offset - begin)};
    };
    const size_t offset = model.find(text);
    return {at(offset), at(offset + text.size())};
}

inline void expectPlace(const QOVA::Document& document, QOVA::position_t position, const std::string& model,
                 const std::string& text)
{
    ASSERT_FALSE(position.isUnknown());
    const auto expected = placeOf(model, text);
    EXPECT_EQ(lineColumnOf(document, position.start), expected.first);
    EXPECT_EQ(lineColumnOf(document, position.end), expected.second);
}

/** An XML model: global declarations, one template T(const int id) with
 * locations a and b and three edges (actions go, back and the default one),
 * two instances and the system line. */
inline std::string xmlModel(const std::string& globals)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>" + globals +
           "</declaration>\n"
           "<template><name>T</name><parameter>const int id</parameter>\n"
           "<declaration>clock x; int[0,5] k; void step() { k = (k + id) % 6; }</declaration>\n"
           "<location id=\"a\"><name>a</name><label kind=\"invariant\">x &lt;= 4</label></location>\n"
           "<location id=\"b\"><name>b</name></location>\n"
           "<init ref=\"a\"/>\n"
           "<transition action=\"go\"><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"guard\">x &gt;= 1 &amp;&amp; k &lt; 5</label>"
           "<label kind=\"assignment\">step(), x = 0</label></transition>\n"
           "<transition action=\"back\"><source ref=\"b\"/><target ref=\"a\"/>"
           "<label kind=\"synchronisation\">c!</label></transition>\n"
           "<transition><source ref=\"b\"/><target ref=\"a\"/>"
           "<label kind=\"synchronisation\">c?</label></transition>\n"
           "<transition action=\"go\"><source ref=\"a\"/><target ref=\"a\"/></transition>\n"
           "</template>\n"
           "<system>T1 = T(1); T2 = T(2);\nsystem T1, T2;</system>\n</nta>\n";
}

inline std::unique_ptr<Compiled> loadXML(const std::string& xml)
{
    auto result = std::make_unique<Compiled>();
    const int status = QOVA::loadXMLBuffer(xml, *result->document, true);
    EXPECT_TRUE(status == 0 && !result->document->hasErrors())
        << (result->document->errors.empty() ? std::string("status ") + std::to_string(status)
                                              : result->document->errors[0].toString());
    if (status != 0 || result->document->hasErrors())
        return nullptr;
    result->compiler = std::make_unique<CompilerVisitor>(result->document.get());
    return result;
}

inline std::string layoutText(const CompilerVisitor& compiler)
{
    std::ostringstream out;
    compiler.writeLayoutDump(out);
    return out.str();
}

/** The lines of one section of a layout dump: those after the section's
 * name and its header line, up to the next empty line (or the end). */
inline std::vector<std::string> section(const std::string& dump, const std::string& name)
{
    std::istringstream in(dump);
    std::vector<std::string> lines;
    std::string line;
    bool inside = false;
    bool header = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == name;
            header = inside;
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        if (line.empty())
            break;
        lines.push_back(line);
    }
    return lines;
}

} // namespace system_testing
