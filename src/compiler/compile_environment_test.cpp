// The environment switches of the compiler (VELTRA_COMPILE_ONLY,
// VELTRA_DEBUG_VM) are read once per process, so each case runs in a child
// process started afresh (the "threadsafe" death-test style re-runs the test
// program), sets the variable before anything reads it, and reports through
// its exit status and standard error.

#include "compiler/compiler_visitor.h"

#include "model/network/system.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const char* const model = "int[0,3] i;\nprocess P() {\nclock x;\nstate A, B;\ninit A;\n"
                          "trans A -> B { guard x >= 1; assign i = 1; };\n}\nsystem P;\n";

/** Compiles the model with a fresh compiler; answers it (the document lives as long). */
CompilerVisitor& compileModel()
{
    static QOVA::Document document;
    if (!QOVA::loadXTA(model, document, true)) {
        std::fprintf(stderr, "model does not load\n");
        std::_Exit(2);
    }
    static CompilerVisitor compiler(&document);
    compiler.compileSystem(0);
    return compiler;
}

class CompileEnvironment : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CompileEnvironment, CompileOnlyRecordsTheLayoutAndLeavesEndingToTheCaller)
{
    EXPECT_EXIT(
        {
            setenv("VELTRA_COMPILE_ONLY", "", 1);
            unsetenv("VELTRA_DEBUG_VM");
            CompilerVisitor& compiler = compileModel();
            // Still here: compileSystem did not end the process.
            std::ostringstream dump;
            compiler.writeLayoutDump(dump);
            const std::string text = dump.str();
            std::cerr << (compiler.isRecordingLayout() ? "recording" : "silent") << "\n";
            std::cerr << (text.find("\nedges\n#process:source:target:guard:sync:update\n0:") != std::string::npos
                              ? "edge line"
                              : "no edge line")
                      << "\n";
            std::cerr.flush();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "recording\nedge line");
}

TEST_F(CompileEnvironment, WithoutCompileOnlyNothingIsRecorded)
{
    EXPECT_EXIT(
        {
            unsetenv("VELTRA_COMPILE_ONLY");
            unsetenv("VELTRA_DEBUG_VM");
            CompilerVisitor& compiler = compileModel();
            std::ostringstream dump;
            compiler.writeLayoutDump(dump);
            const std::string text = dump.str();
            std::cerr << (compiler.isRecordingLayout() ? "recording" : "silent") << "\n";
            std::cerr << (text.find("\nedges\n#process:source:target:guard:sync:update\n\n") != std::string::npos
                              ? "no edge lines"
                              : "edge lines")
                      << "\n";
            std::cerr.flush();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "silent\nno edge lines");
}

TEST_F(CompileEnvironment, DebugVirtualMachinePrintsTheVariableTableAndProgram)
{
    EXPECT_EXIT(
        {
            setenv("VELTRA_DEBUG_VM", "", 1);
            // Standard output goes to standard error, where the test reads it.
            std::fflush(stdout);
            dup2(2, 1);
            compileModel();
            std::cout.flush();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "0:clock:0:#t\\(0\\)\n1:clock:1:#time\n(.|\n)*halt");
}

} // namespace
