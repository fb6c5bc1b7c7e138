// The compile-only layout dump: while recording is on, the compiler collects one
// line per location, edge and compiled expression and the initial location of
// every process; writeLayoutDump prints them after the variable table and the
// instructions. Every compilation starts with an empty record, so the dump
// describes the last (final) compilation. Ending the process after the dump is
// the business of the program's entry, never of the compiler.
//
// Line formats, fields separated by ':':
//   location:   location variable index : process index : invariant address
//   edge:       process : source location variable : target location variable :
//               guard address : sync address : update address
//   expression: address : read indices : written indices : model text
// Index lists give every member of every interval, comma separated, no blanks
// ([3,5] and [8,8] give "3,4,5,8"); an empty list writes nothing.

#include "compiler/compiler_visitor.h"
#include "compiler/program.h"
#include "model/network/process.h"
#include "model/network/system.h"

#include <cstdlib>
#include <ostream>
#include <sstream>

namespace {

void writeIndices(std::ostream& out, const ExpressionAnalyser::indexrange_t& indices)
{
    bool first = true;
    for (const auto& interval : indices)
        for (int64_t i = interval.low; i <= interval.high; ++i) {
            if (!first)
                out << ',';
            out << i;
            first = false;
        }
}

} // namespace

bool CompilerVisitor::recordingLayout() noexcept
{
    static const bool requested = std::getenv("VELTRA_COMPILE_ONLY") != nullptr;
    return requested;
}

void CompilerVisitor::clearLayoutDump()
{
    dumpLocationLines.clear();
    dumpEdgeLines.clear();
    dumpExpressionLines.clear();
    dumpInitialLocations.clear();
}

void CompilerVisitor::recordLocationLine(int32_t locationVariable, int32_t processIndex, int32_t invariantAddress)
{
    dumpLocationLines += std::to_string(locationVariable) + ':' + std::to_string(processIndex) + ':' +
                         std::to_string(invariantAddress) + '\n';
}

void CompilerVisitor::recordEdgeLine(int32_t processIndex, int32_t sourceVariable, int32_t targetVariable,
                                     int32_t guardAddress, int32_t syncAddress, int32_t updateAddress)
{
    dumpEdgeLines += std::to_string(processIndex) + ':' + std::to_string(sourceVariable) + ':' +
                     std::to_string(targetVariable) + ':' + std::to_string(guardAddress) + ':' +
                     std::to_string(syncAddress) + ':' + std::to_string(updateAddress) + '\n';
}

void CompilerVisitor::recordInitialLocation(int32_t locationVariable)
{
    dumpInitialLocations.push_back(locationVariable);
}

void CompilerVisitor::recordExpressionLine(int32_t start, const indexrange_t& reads, const indexrange_t& writes,
                                           const QOVA::expression_t& expression)
{
    std::ostringstream line;
    line << start << ':';
    writeIndices(line, reads);
    line << ':';
    writeIndices(line, writes);
    line << ':' << expression.toString() << '\n';
    dumpExpressionLines += line.str();
}

void CompilerVisitor::writeLayoutDump(std::ostream& out) const
{
    const auto oldPrecision = out.precision(17);
    static constexpr const char* headers[] = {
        "layout",
        "#index:const:value",
        "#index:clock:nr:name",
        "#index:var:min:max:init:nr:name",
        "#index:meta:min:max:init:nr:name",
        "#index:cost",
        "#index:location:flags:name",
        "#index:meta:min:max:name",
    };
    for (const char* header : headers)
        out << header << std::endl;
    if (system)
        system->printVariableTable(out);
    out << std::endl;

    out << "instructions" << std::endl;
    out << "#address: opcode" << std::endl;
    if (program)
        program->print(out);
    out << std::endl;

    out << "processes" << std::endl;
    out << "#index:initial:name" << std::endl;
    if (system)
        for (size_t i = 0; i < system->processes.size(); ++i) {
            out << i << ':';
            if (i < dumpInitialLocations.size())
                out << dumpInitialLocations[i];
            out << ':' << system->processes[i]->name << std::endl;
        }
    out << std::endl;

    out << "locations" << std::endl;
    out << "#index:process:invariant" << std::endl;
    out << dumpLocationLines << std::endl;

    out << "edges" << std::endl;
    out << "#process:source:target:guard:sync:update" << std::endl;
    out << dumpEdgeLines << std::endl;

    out << "expressions" << std::endl;
    out << "#address:reads:writes:text" << std::endl;
    out << dumpExpressionLines;
    out.flush();
    out.precision(oldPrecision);
}
