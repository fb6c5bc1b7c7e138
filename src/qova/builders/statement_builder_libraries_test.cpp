// External function libraries: the search list, the loader's messages, the
// declaration of the functions taken from a library, and the search staying
// inside the directories of the list.

#include "qova/builders/statement_builder_test_util.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace QOVA::testing {
namespace {

using Strings = std::vector<std::string>;

// Both macros have to be defined when this file is compiled. The directory and the file name stay
// apart because the tests join them in several ways.
const std::filesystem::path libraryDirectory = VELTRA_BUILDER_EXT_DIR;
const std::string libraryFile = VELTRA_BUILDER_EXT_FILE;  // "libbuilder_ext.so"

/** Changes the working directory for the life of the guard. */
class WorkingDirectory
{
public:
    // The old directory is read in the member initialiser, before the body moves away from it. If
    // the move throws, no guard exists and nothing has to be restored.
    explicit WorkingDirectory(const std::filesystem::path& directory): saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(directory);
    }
    // The working directory belongs to the whole process. The destructor also runs when a fatal
    // assertion returns early from the test, so later tests still find the directory they expect.
    ~WorkingDirectory() { std::filesystem::current_path(saved); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path saved;
};

/** A builder whose search list ends with the test library's directory. */
class LibraryTest : public StatementBuilderTest
{
protected:
    // This second builder works on the base fixture's document, so errors() and document.libraries
    // show its effects. Its search list has three entries: the empty path, the working directory
    // and libraryDirectory.
    LibraryTest(): configured(document, {libraryDirectory}) {}

    // Hides every act of the base fixture, so that calls in these tests go to configured and not
    // to builder. A TypeException becomes a document error through handleError, which lets
    // errors() show thrown and reported problems alike.
    void act(const Call& call)
    {
        configured.setPosition(10, 20);
        try {
            call(configured);
        } catch (const TypeException& e) {
            configured.handleError(e);
        }
    }
    void load(const std::string& name)
    {
        // dynamicLoad cuts off the first and last character of its literal, so the quotes must be
        // added here. The temporary string lives until the call returns, and dynamicLoad copies
        // the text first.
        act([&](auto& b) { b.dynamicLoad(("\"" + name + "\"").c_str()); });
    }
    /** [alias =] int name(int a, int b); */
    void declareIntBinary(const char* name, const char* alias)
    {
        // The return type goes onto the type stack first and stays there while each parameter
        // takes the type pushed just before it. declExternalFunc then takes what is left.
        act([](auto& b) { b.typeInt(0); });
        act([](auto& b) { b.typeInt(0); b.declParameter("a", false); });
        act([](auto& b) { b.typeInt(0); b.declParameter("b", false); });
        act([&](auto& b) { b.declExternalFunc(name, alias); });
    }
    // Answers null for an unknown name and for a symbol of another kind. The test of the kind must
    // precede the cast, since getData carries no type of its own.
    function_t* external(const std::string& alias)
    {
        symbol_t s;
        if (!configured.resolve(alias, s) || s.getType().getKind() != EXTERNAL_FUNCTION)
            return nullptr;
        return static_cast<function_t*>(s.getData());
    }
    // Null can mean an undeclared alias, a body of another class or a failed lookup. Tests that
    // expect null therefore check external(alias) separately.
    void* address(const std::string& alias)
    {
        function_t* f = external(alias);
        auto* body = f != nullptr ? dynamic_cast<ExternalBlockStatement*>(f->body.get()) : nullptr;
        return body != nullptr ? body->functionAddress : nullptr;
    }
    // What a finished declaration must leave behind: only the outermost scope, and no parameters,
    // types, blocks or current function that the next declaration could pick up.
    void expectIdle()
    {
        EXPECT_TRUE(configured.getParameterFrame().empty());
        EXPECT_EQ(configured.openBlocks(), 0u);
        EXPECT_EQ(configured.getCurrentFunction(), nullptr);
        EXPECT_EQ(configured.scopeDepth(), 1u);
        EXPECT_TRUE(configured.getTypes().empty());
    }

    TestStatementBuilder configured;
};

TEST_F(LibraryTest, LoadsFromAConfiguredDirectoryAndDeclaresItsFunctions)
{
    load(libraryFile);
    EXPECT_TRUE(errors().empty());
    ASSERT_EQ(document.libraries.size(), 1u);

    declareIntBinary("builder_ext_add", "builder_ext_add");
    // f = double builder_ext_scale(double x, double factor);
    act([](auto& b) { b.typeDouble(0); });
    act([](auto& b) { b.typeDouble(0); b.declParameter("x", false); });
    act([](auto& b) { b.typeDouble(0); b.declParameter("factor", false); });
    act([](auto& b) { b.declExternalFunc("builder_ext_scale", "f"); });
    // void builder_ext_nothing();
    act([](auto& b) { b.typeVoid(); b.declExternalFunc("builder_ext_nothing", "builder_ext_nothing"); });
    EXPECT_TRUE(errors().empty());  // no "$Return_statement_expected" for external bodies
    expectIdle();

    // The pointer type must match the function in the library, as a call through another type is
    // undefined. The results, 2 + 3 = 5 and 1.5 * 4.0 = 6.0, show that the addresses lead to the
    // right functions.
    auto add = reinterpret_cast<int (*)(int, int)>(address("builder_ext_add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    auto scale = reinterpret_cast<double (*)(double, double)>(address("f"));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale(1.5, 4.0), 6.0);
    symbol_t s;
    EXPECT_FALSE(configured.resolve("builder_ext_scale", s));  // the model name is the alias

    function_t* f = external("f");
    EXPECT_EQ(typeShape(f->uid.getType()), "EXTERNAL_FUNCTION(DOUBLE, x:DOUBLE, factor:DOUBLE)");
    EXPECT_TRUE(f->body->returns());
    ASSERT_EQ(f->body->frame.getSize(), 2u);
    EXPECT_EQ(f->body->frame[0].getName(), "x");
    EXPECT_FALSE(external("builder_ext_nothing")->body->returns());
}

TEST_F(LibraryTest, NameWithoutSuffixIsRetriedWithIt)
{
    // dynamicLoad adds no suffix to its candidates, so the second attempt has to happen inside
    // library_t. It must also leave no report of the first attempt.
    const std::string stem = libraryFile.substr(0, libraryFile.size() - 3);
    ASSERT_EQ(libraryFile.substr(libraryFile.size() - 3), ".so");
    load(stem);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(document.libraries.size(), 1u);
}

TEST_F(LibraryTest, AbsolutePathLoadsWhateverTheDirectories)
{
    // Joining a directory with an absolute path yields the absolute path alone, so the first entry
    // of the list already gives the right candidate.
    load((libraryDirectory / libraryFile).string());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(document.libraries.size(), 1u);
}

TEST_F(LibraryTest, LibraryInTheWorkingDirectoryLoadsWithoutReports)
{
    // The guard comes before the builder because the search list takes up the current directory at
    // construction.
    WorkingDirectory here(libraryDirectory);
    Document local;
    local.addPosition(0, 0, 1, "/nta/declaration");
    TestStatementBuilder builder(local);  // no configured directories
    builder.dynamicLoad(("\"" + libraryFile + "\"").c_str());
    EXPECT_TRUE(local.errors.empty());
    EXPECT_EQ(local.libraries.size(), 1u);
}

TEST_F(LibraryTest, MissingLibraryReportsOneLoaderMessagePerDirectoryInOrder)
{
    load("no_such_library");
    // One message for each entry of the list. dynamicLoad holds them back until the last entry has
    // failed, so a later success would have reported none.
    ASSERT_EQ(document.errors.size(), 3u);
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_NE(errors()[0].find("./no_such_library"), std::string::npos) << errors()[0];
    EXPECT_NE(errors()[1].find(cwd + "/no_such_library"), std::string::npos) << errors()[1];
    EXPECT_NE(errors()[2].find(libraryDirectory.string() + "/no_such_library"), std::string::npos) << errors()[2];
    for (const error_t& e : document.errors)
        EXPECT_EQ(e.position, position_t(10, 20));
    EXPECT_TRUE(document.libraries.empty());
}

// Fault mended: a bare library name must not reach the dynamic loader's own
// search (LD_LIBRARY_PATH, the system directories), which would load any
// library installed on the host. Only the list's directories are searched.
TEST_F(LibraryTest, SystemLibraryOutsideTheSearchListIsNotLoaded)
{
    const char* systemLibrary = "libm.so.6";
    void* direct = dlopen(systemLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(direct, nullptr) << "the premise: the loader's own search finds " << systemLibrary;
    dlclose(direct);

    load(systemLibrary);
    // The bare name from the empty entry was tried as "./libm.so.6". The test relies on none of
    // the three directories holding a file of that name.
    EXPECT_EQ(document.errors.size(), 3u);
    EXPECT_TRUE(document.libraries.empty());
}

TEST_F(LibraryTest, EmptyLiteralAndFunctionsWithoutALibrary)
{
    // The two quotes alone are shorter than the three characters dynamicLoad requires, so no
    // directory is tried.
    act([](auto& b) { b.dynamicLoad("\"\""); });
    declareIntBinary("builder_ext_add", "g");
    EXPECT_EQ(errors(), (Strings{"Cannot_load_empty_library_path", "$No_library_loaded"}));
    ASSERT_NE(external("g"), nullptr);  // declared all the same
    EXPECT_EQ(address("g"), nullptr);
    expectIdle();
}

TEST_F(LibraryTest, FailedLoadLeavesTheEarlierLibraryLast)
{
    // A library joins the document only after it has been opened, so the failed second load cannot
    // displace the first.
    load(libraryFile);
    load("no_such_library");
    document.errors.clear();
    declareIntBinary("builder_ext_add", "h");
    EXPECT_TRUE(errors().empty());
    EXPECT_NE(address("h"), nullptr);
}

TEST_F(LibraryTest, MissingSymbolAndDuplicateNameAreReportedAndDeclaredAnyway)
{
    load(libraryFile);
    declareIntBinary("no_such_function", "k");
    ASSERT_EQ(document.errors.size(), 1u);
    EXPECT_NE(errors()[0].find("no_such_function"), std::string::npos) << errors()[0];
    ASSERT_NE(external("k"), nullptr);
    EXPECT_EQ(address("k"), nullptr);

    document.errors.clear();
    // The duplicate is reported, yet the declaration runs to its end. The non-null address proves
    // that k now finds this function, since the first k has none.
    declareIntBinary("builder_ext_add", "k");
    EXPECT_EQ(errors(), Strings{"$Duplicate_definition_of k"});
    EXPECT_NE(address("k"), nullptr);  // the name now denotes the second
    expectIdle();
}

TEST_F(LibraryTest, ExternalDeclarationAfterAnAbandonedBodyStartsClean)
{
    load(libraryFile);
    // Leaves a function and a block open on purpose. declExternalFunc calls abandonFunction before
    // anything else, so the new function does not end up inside the broken one.
    act([](auto& b) { b.typeInt(0); b.declFuncBegin("broken"); b.blockBegin(); });
    declareIntBinary("builder_ext_add", "m");
    EXPECT_TRUE(errors().empty());
    expectIdle();
    EXPECT_NE(address("m"), nullptr);
}

}  // namespace
}  // namespace QOVA::testing
