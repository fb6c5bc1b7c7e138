// The model loaders: which checks run after reading, what the document holds
// afterwards, and the entries that read files, descriptors and model texts.
#include "qova/checking/model_loader.h"

#include "qova/document/type_exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace QOVA;

/** One template P with a location A and a self-loop whose guard is given. */
std::string model(const std::string& globals, const std::string& guard = "")
{
    // The texts are inserted without escaping, so callers must pass markup characters as entities,
    // as in "i &gt; 0".
    std::string xml = "<nta><declaration>" + globals + "</declaration><template><name>P</name>"
                      "<location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
                      "<transition><source ref=\"a\"/><target ref=\"a\"/>";
    // With no guard the label is left out altogether rather than written empty.
    if (!guard.empty())
        xml += "<label kind=\"guard\">" + guard + "</label>";
    return xml + "</transition></template><system>system P;</system></nta>";
}

// The tests use this to see that the feature check did not run: their models declare a binary
// channel, which would clear the stochastic flag.
bool allMethods(const Document& document)
{
    const SupportedMethods& m = document.getSupportedMethods();
    return m.symbolic && m.stochastic && m.concrete;
}

TEST(LoadXMLBuffer, CleanModelIsCheckedAndItsMethodsDecided)
{
    Document document;
    EXPECT_EQ(loadXMLBuffer(model("chan c; int i;", "i &gt; 0"), document, true), 0);
    // The streamed message is evaluated only when the assertion fails, so errors[0] is not read on
    // an empty list.
    EXPECT_FALSE(document.hasErrors()) << document.errors[0].toString();
    EXPECT_TRUE(document.getSupportedMethods().symbolic);
    EXPECT_FALSE(document.getSupportedMethods().stochastic);  // the binary channel
    EXPECT_TRUE(document.getSupportedMethods().concrete);
}

TEST(LoadXMLBuffer, SyntaxErrorStopsBeforeTheChecks)
{
    Document document;
    // The guard would be a type error and the channel would clear stochastic,
    // but neither check runs after a syntax error.
    loadXMLBuffer(model("chan c; int i = ;", "1.5"), document, true);
    ASSERT_TRUE(document.hasErrors());
    for (const auto& error : document.errors)
        EXPECT_NE(error.context, "(typechecking)") << error.toString();
    EXPECT_TRUE(allMethods(document));
}

TEST(LoadXMLBuffer, TypeErrorsAndMethodsAreBothRecorded)
{
    Document document;
    // The result is the reader's, so it is 0 although the guard "d" is a double and fails the type
    // check.
    EXPECT_EQ(loadXMLBuffer(model("chan c; double d;", "d"), document, true), 0);
    ASSERT_TRUE(document.hasErrors());
    EXPECT_EQ(document.errors[0].context, "(typechecking)");
    // The channel cleared the flag, which shows that the feature check ran after the type error.
    EXPECT_FALSE(document.getSupportedMethods().stochastic);
}

TEST(LoadXMLBuffer, WrongRootReachesTheCallerAndRunsNoCheck)
{
    Document document;
    std::string message;
    // The fault may arrive as an exception or as a recorded error. Both are accepted, as long as
    // the text is the same and no method was ruled out.
    try {
        loadXMLBuffer("<?xml version=\"1.0\"?>\n<model><declaration>chan c;</declaration></model>", document,
                      true);
        ASSERT_TRUE(document.hasErrors());
        message = document.errors[0].message;
    } catch (const TypeException& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "$Missing_nta_or_project_tag");
    EXPECT_TRUE(allMethods(document));
}

// Owns a model file on disk for the length of a test; the destructor removes it, also when a
// failed assertion leaves the test early.
class TemporaryModel
{
public:
    explicit TemporaryModel(const std::string& text)
    {
        // The process id separates test processes running at once, and the counter separates files
        // within one process.
        path = std::filesystem::temp_directory_path() /
               ("veltra_loader_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".xml");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a loader opens it.
        std::ofstream(path) << text;
    }
    ~TemporaryModel() { std::filesystem::remove(path); }
    std::filesystem::path path;

private:
    static inline int counter = 0;
};

TEST(LoadXMLFile, ChecksTypesButDecidesNoMethods)
{
    TemporaryModel file(model("chan c; double d;", "d"));
    Document document;
    EXPECT_EQ(loadXMLFile(file.path.c_str(), document, true), 0);
    ASSERT_TRUE(document.hasErrors());
    EXPECT_EQ(document.errors[0].context, "(typechecking)");
    // The same model loses the stochastic flag when loaded from a buffer; here it must keep all
    // three.
    EXPECT_TRUE(allMethods(document));
}

TEST(LoadXMLFd, ChecksTypesButDecidesNoMethods)
{
    TemporaryModel file(model("chan c; int i;", "i &gt; 0"));
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    // Stops the test before an invalid descriptor reaches the loader.
    ASSERT_GE(fd, 0);
    Document document;
    EXPECT_EQ(loadXMLFd(fd, document, true), 0);
    ::close(fd);
    EXPECT_FALSE(document.hasErrors()) << document.errors[0].toString();
    // The model has a channel and no errors, so untouched flags can only mean that the feature
    // check was not run.
    EXPECT_TRUE(allMethods(document));
    EXPECT_EQ(document.templates.size(), 1u);
}

const char* const xtaModel = "int i;\nclock x;\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n";

TEST(LoadXTA, TextWithoutFaultsLoads)
{
    Document document;
    EXPECT_TRUE(loadXTA(xtaModel, document, true));
    EXPECT_EQ(document.templates.size(), 1u);
}

TEST(LoadXTA, TypeErrorMakesItFail)
{
    Document document;
    // The initialiser parses, so this failure comes from the type check: a double is given to an
    // int.
    EXPECT_FALSE(loadXTA("int i = 1.5;\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n", document, true));
    ASSERT_TRUE(document.hasErrors());
    EXPECT_EQ(document.errors[0].context, "(typechecking)");
}

TEST(LoadXTA, SyntaxErrorMakesItFailWithoutTypeCheck)
{
    Document document;
    // Here the text itself is faulty. The loop below makes sure that no error carries the type
    // checker's context.
    EXPECT_FALSE(loadXTA("int i = ;\nsystem;\n", document, true));
    for (const auto& error : document.errors)
        EXPECT_NE(error.context, "(typechecking)");
}

TEST(LoadXTA, ReadsAStream)
{
    // fmemopen takes a writable buffer, hence the copy of the constant text; the copy must outlive
    // the stream.
    std::string text = xtaModel;
    FILE* stream = ::fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    Document document;
    EXPECT_TRUE(loadXTA(stream, document, true));
    std::fclose(stream);
    EXPECT_EQ(document.templates.size(), 1u);
}

TEST(ParseExpression, TypesAgainstTheGlobals)
{
    Document document;
    // The model is loaded first because the expressions below refer to its globals i and x.
    ASSERT_TRUE(loadXTA(xtaModel, document, true));
    const expression_t sum = parseExpression("i + 1", document, true);
    ASSERT_FALSE(sum.empty());
    EXPECT_EQ(sum.toString(), "i + 1");
    // Both operands are integral, so PLUS gives INT.
    EXPECT_TRUE(sum.getType().isIntegral());
    const expression_t bound = parseExpression("x < 3", document, true);
    ASSERT_FALSE(bound.empty());
    EXPECT_FALSE(bound.getType().unknown());
    // "x < 3" compares a clock with an integer bound and is typed INVARIANT, not BOOL.
    EXPECT_FALSE(bound.getType().isIntegral());  // a clock constraint
    EXPECT_FALSE(document.hasErrors());
}

TEST(ParseExpression, EmptyTextGivesAnEmptyExpression)
{
    Document document;
    ASSERT_TRUE(loadXTA(xtaModel, document, true));
    // The builder collects no expression from an empty text, so the default one comes back.
    EXPECT_TRUE(parseExpression("", document, true).empty());
}

}  // namespace
