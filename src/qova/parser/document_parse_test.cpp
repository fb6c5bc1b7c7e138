// Whole declaration and function texts parsed into documents through the
// statement builder: declarations, errors at their lines and columns, and the
// round trip through the document's text printers.
#include "qova/parser/parse_state.h"
#include "qova/parser/parser.h"
#include "qova/parser/parse_test_util.h"

#include "qova/builders/statement_builder.h"
#include "qova/document/document.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace QOVA;

/** The shared declaring builder, with a way to make it fail. */
class ParseDeclaringBuilder : public QOVA::testing::DeclaringBuilder
{
public:
    using QOVA::testing::DeclaringBuilder::DeclaringBuilder;

    /** A value that makes exprNar throw something other than a type error. */
    int32_t failOn{-1};
    // Throws before forwarding, so the base builder receives nothing for that value. The exception
    // type matters: a TypeException is reported and parsing goes on, while a std::runtime_error
    // leaves the parser and ends the parse.
    void exprNar(int32_t value) override
    {
        if (value == failOn) throw std::runtime_error("exprNar failed");
        StatementBuilder::exprNar(value);
    }
};

// Both objects live on the heap because the builder is made from *document: returning a Parsed by
// value moves the pointers and leaves the objects at their addresses. The member order matters
// too, since the document must exist before its builder and is destroyed after it.
struct Parsed
{
    std::unique_ptr<Document> document = std::make_unique<Document>();
    std::unique_ptr<ParseDeclaringBuilder> builder = std::make_unique<ParseDeclaringBuilder>(*document);
    int result{0};

    std::string errors() const { return QOVA::testing::joinedRecords(document->errors); }
};

// The result and the errors tell different things: a text with faults can still give 0 and leave
// its records in the document, so a test that expects none has to look at errors() as well.
Parsed parseDeclarations(const std::string& text, bool newSyntax = true, bool withBuiltins = false)
{
    Parsed parsed;
    parsed.result = QOVA::testing::parseDeclarationText(*parsed.builder, text, newSyntax, withBuiltins);
    return parsed;
}

TEST(DocumentParse, DeclarationsAndFunctionsOfTheNewSyntax)
{
    const Parsed parsed = parseDeclarations("const int N = 3;\n"
                                            "typedef int[0, N - 1] id_t;\n"
                                            "typedef struct { int x; bool b[2]; } rec_t;\n"
                                            "int a[N] = {1, 2, 3};\n"
                                            "rec_t r;\n"
                                            "clock c;\n"
                                            "chan go[id_t];\n"
                                            "int total_of(int &v[N]) {\n"
                                            "    int total = 0;\n"
                                            "    int j;\n"
                                            "    for (i : id_t) total += v[i];\n"
                                            "    for (j = 0; j < N; j++) { if (v[j] > 0) total++; else total--; }\n"
                                            "    while (total > 100) total = total / 2;\n"
                                            "    do { total -= 1; } while (total > 50);\n"
                                            "    return total;\n"
                                            "}\n");
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.errors(), "");
    // The five are N, a, r, c and go. The typedefs id_t and rec_t are not counted, and neither are
    // the parameter and the locals of total_of.
    EXPECT_EQ(parsed.document->globals.variables.size(), 5u);
    EXPECT_EQ(parsed.document->globals.functions.size(), 1u);
}

TEST(DocumentParse, BuiltinNamesExistInTheNewSyntaxOnly)
{
    // Both flags are on here, so int16_t, INT8_MAX and M_PI resolve; the parse below has both off,
    // and INT8_MAX is an unknown identifier.
    const Parsed withBuiltins = parseDeclarations("int16_t i = INT8_MAX; const double p = M_PI;", true, true);
    EXPECT_EQ(withBuiltins.errors(), "");

    const Parsed old = parseDeclarations("int i = INT8_MAX;", false);
    ASSERT_EQ(old.document->errors.size(), 1u);
    EXPECT_EQ(old.document->errors[0].message, "$Unknown_identifier: INT8_MAX");
}

TEST(DocumentParse, ErrorsArePositionedAtTheirLinesAndColumns)
{
    const Parsed parsed = parseDeclarations("int a;\n"
                                            "int b = c;\n"
                                            "int d = ;\n"
                                            "void f() { break; }\n"
                                            "bool e = 1 $ 2;\n");
    EXPECT_EQ(parsed.result, 0);
    // Four faulty lines give five errors: the '$' is reported once as an unknown symbol and again
    // when the parser meets the error token in its place. The word break is read as an ordinary
    // identifier, hence its message.
    ASSERT_EQ(parsed.document->errors.size(), 5u) << parsed.errors();
    struct Row
    {
        const char* message;
        uint32_t line, startColumn, endColumn;
    };
    const Row rows[] = {
        {"$Unknown_identifier: c", 2, 9, 10},
        {"$syntax_error: $unexpected ';'", 3, 9, 10},
        {"$Unknown_identifier: break", 4, 12, 17},
        {"$Unknown_symbol", 5, 12, 13},
        {"$syntax_error: $unexpected T_ERROR", 5, 12, 13},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const QOVA::error_t& error = parsed.document->errors[i];
        EXPECT_EQ(error.message, rows[i].message);
        EXPECT_EQ(error.start.line, rows[i].line) << error.toString();
        EXPECT_EQ(error.start.path, "/nta/declaration");
        // Columns counted from 1, as the error records print them.
        EXPECT_EQ(error.position.start - error.start.position + 1, rows[i].startColumn) << error.toString();
        EXPECT_EQ(error.position.end - error.start.position + 1, rows[i].endColumn) << error.toString();
    }
}

// Declaration, function and statement errors of small texts reach the
// document with their keys, positioned at the construct.
TEST(DocumentParse, DeclarationAndStatementErrorKeys)
{
    struct Row
    {
        const char* text;
        const char* message;
        const char* construct;  ///< the text the error's range covers
    };
    // The range is not always the name in question: the string error covers the type word, the
    // return error the whole statement with its ';', and the recursion error the call up to its
    // opening parenthesis.
    const Row rows[] = {
        {"const int c;", "$Constants_must_have_an_initialiser", "c"},
        {"string s = \"a\";", "$Strings_should_always_be_const", "string"},
        {"int x; int x;", "$Duplicate_definition_of x", "x"},
        {"int y = z;", "$Unknown_identifier: z", "z"},
        {"struct { const int x; } s;", "$Constant_fields_not_allowed_in_struct", "x"},
        {"void f() { return 1; }", "$return_with_a_value_in_function_returning_void", "return 1;"},
        {"int h() { return h(); }", "$Recursion_is_not_allowed", "h("},
        {"void f() { break; }", "$Unknown_identifier: break", "break"},
    };
    for (const auto& row : rows) {
        const Parsed parsed = parseDeclarations(row.text);
        ASSERT_FALSE(parsed.document->errors.empty()) << row.text;
        const QOVA::error_t& error = parsed.document->errors[0];
        EXPECT_EQ(error.message, row.message) << row.text;
        // Positions need not start at 0 for this text, so the first line entry gives the base to
        // subtract. For "int y = z;" the error runs from first + 8 to first + 9, and substr(8, 1)
        // is "z".
        const uint32_t first = parsed.document->positions.entries().at(0).position;
        const std::string text = row.text;
        // These two guards come before substr: a start below first would become a huge index, and
        // substr throws when its start lies past the end of the text.
        ASSERT_GE(error.position.start, first) << row.text;
        ASSERT_LE(error.position.end - first, text.size()) << row.text;
        EXPECT_EQ(text.substr(error.position.start - first, error.position.end - error.position.start), row.construct)
            << row.text;
    }
}

// A parse left by an exception inside a function body leaves no open function,
// block or scope behind in the builder.
TEST(DocumentParse, ExceptionInsideAFunctionBodyLeavesNoOpenScope)
{
    Parsed parsed;
    parsed.builder->failOn = 99;
    // Taken as a baseline, so that the depths after the exception are compared with what the
    // builder held before the parse and not with zero.
    const auto before = parsed.builder->depths();
    // The throw comes at the literal 99, when f, its body, the inner block and the left side of
    // the assignment are still open, so there is something of several kinds to unwind.
    EXPECT_THROW(parseXTA("void f() { int a; { a = 99; } }", parsed.builder.get(), true, PART_DECLARATION, ""),
                 std::runtime_error);
    EXPECT_EQ(parsed.builder->getCurrentFunction(), nullptr);
    EXPECT_EQ(parsed.builder->openBlocks(), 0u);
    const auto after = parsed.builder->depths();
    EXPECT_EQ(after.scopes, before.scopes);
    EXPECT_EQ(after.types, before.types);
    EXPECT_EQ(after.expressions, before.expressions);
    EXPECT_EQ(parseState().builder, nullptr);

    // The same builder goes on with global declarations.
    parsed.builder->failOn = -1;
    EXPECT_EQ(parseXTA("int a = 1;", parsed.builder.get(), true, PART_DECLARATION, ""), 0);
    EXPECT_EQ(parsed.errors(), "");
}

// Parse, print with the document's printers, parse the printed text again: the
// second print is the first. (Braced initialiser lists and the variables of
// loops over a type are left out: the printers do not write them back as
// model text yet.)
TEST(DocumentParse, RoundTripThroughTheTextPrinters)
{
    // The text picks forms that are easy to print wrongly: mixed operator precedence, an else that
    // belongs to the inner if, and array sizes. In a[N][id_t] the size N is held as the range
    // 0..N-1 and printed from the left side of N - 1, while id_t is printed by its name.
    const char* const texts[] = {
        "const int N = 4;\n"
        "typedef int[0, N - 1] id_t;\n"
        "typedef struct { int x; bool b[2]; } rec_t;\n"
        "int a[N][id_t];\n"
        "rec_t r;\n"
        "meta int m = 2 ** 3 % 5;\n"
        "const int M = 7;\n"
        "double d = 1.5 * M;\n"
        "clock c; urgent chan u; broadcast chan bc[N];\n"
        "bool flag = !(N > 2) && (N <? 3) == 3 || N >= 1;\n"
        "int f(int x, int &y[N]) {\n"
        "    int z = x << 2;\n"
        "    int k;\n"
        "    if (x > 0) if (x > 1) z = 1; else z = 2;\n"
        "    for (k = 0; k < N; k++) z = k ? z : -z;\n"
        "    while (z > 10) z /= 2;\n"
        "    do z++; while (z < 3);\n"
        "    assert z >= 0;\n"
        "    return forall (i : id_t) y[i] > 0 ? z : sum (j : id_t) y[j];\n"
        "}\n"
        "void g() { int q = f(1, a[0]); q = fabs(q) + pow(q, 2) + fma(q, q, q); }\n",
    };
    for (const char* text : texts) {
        const Parsed first = parseDeclarations(text, true, true);
        ASSERT_EQ(first.errors(), "");
        const std::string printed = first.document->globals.toString();
        // The built-ins are not added from here on, so the printed text has to bring along
        // whatever declarations the comparisons with the first document need.
        const Parsed second = parseDeclarations(printed, true, false);
        ASSERT_EQ(second.errors(), "") << printed;
        const declarations_t& once = first.document->globals;
        const declarations_t& twice = second.document->globals;
        EXPECT_EQ(twice.constantsToString(), once.constantsToString());
        EXPECT_EQ(twice.typeDefinitionsToString(), once.typeDefinitionsToString());
        EXPECT_EQ(twice.variablesToString(), once.variablesToString());
        // Only the number of functions is compared at this stage: "while (z > 10) z /= 2;" comes
        // back with braces, so the function texts of the two documents may differ.
        EXPECT_EQ(twice.functions.size(), once.functions.size());
        // The printer braces a branch or a loop body that stood alone, so the
        // function text settles after one more round.
        const std::string reprinted = twice.toString();
        const Parsed third = parseDeclarations(reprinted, true, false);
        ASSERT_EQ(third.errors(), "") << reprinted;
        EXPECT_EQ(third.document->globals.toString(), reprinted);
    }
}

// Functions of an external library named by the model text are declared and
// can be called by the declarations that follow.
TEST(DocumentParse, ImportsExternalFunctions)
{
    Document document;
    ParseDeclaringBuilder builder(document, {VELTRA_PARSER_EXT_DIR});
    const std::string text = std::string("import \"") + VELTRA_PARSER_EXT_FILE +
                             "\" {\n"
                             "    int parser_ext_twice(int x);\n"
                             "    half = double parser_ext_half(double x);\n"
                             "};\n"
                             "int y = parser_ext_twice(2);\n"
                             "double z = half(1.0);\n";
    EXPECT_EQ(parseXTA(text.c_str(), &builder, true, PART_DECLARATION, ""), 0);
    // The streamed message is evaluated only when the check fails, so at(0) is not reached with an
    // empty list.
    EXPECT_TRUE(document.errors.empty()) << document.errors.at(0).toString();
    ASSERT_EQ(document.globals.functions.size(), 2u);
    EXPECT_EQ(document.globals.variables.size(), 2u);

    // A fresh document and builder keep the earlier declarations and errors out of the count. A
    // function that the library lacks is an error in the document, not a failed parse: the result
    // is still 0.
    Document missing;
    ParseDeclaringBuilder missingBuilder(missing, {VELTRA_PARSER_EXT_DIR});
    const std::string absent = std::string("import \"") + VELTRA_PARSER_EXT_FILE + "\" int parser_ext_absent();";
    EXPECT_EQ(parseXTA(absent.c_str(), &missingBuilder, true, PART_DECLARATION, ""), 0);
    EXPECT_EQ(missing.errors.size(), 1u);

    Document nowhere;
    ParseDeclaringBuilder nowhereBuilder(nowhere, {VELTRA_PARSER_EXT_DIR});
    EXPECT_EQ(parseXTA("import \"libnot_there.so\" int f();", &nowhereBuilder, true, PART_DECLARATION, ""), 0);
    EXPECT_FALSE(nowhere.errors.empty());
}

}  // namespace
