// External functions of a small shared test library called from model code:
// int, bool and double arguments and results, arrays and references written
// back, string constants and record-held pointers, refused declarations and
// run-time refusals (values a variable cannot hold, bad references).

#include "compiler/compiler_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kLib = EXT_TEST_LIB;

// Wraps declarations in an import block for the test library, so that a test can import any set of
// them on its own.
std::string importing(const std::string& declarations)
{
    return "import \"" + kLib + "\" {\n" + declarations + "\n};\n";
}

// The form "name = type function(...)" gives a C function a second model name with its own
// signature. Thus csum and ext_sum_double call the same code with and without const, and setSmall
// passes ext_set a target of limited range. The string is built from kLib during static
// initialisation and must stay below it.
const std::string kFfiDeclarations = importing(R"(
    int ext_add(int a, int b);
    double ext_scale(double x, int k);
    bool ext_positive(int x);
    int ext_sum_double(int &a[4], int n);
    csum = int ext_sum_double(const int &a[4], int n);
    void ext_fill(double &d[3], int n, double base);
    void ext_increment(int &x);
    void ext_halve(double &x);
    void ext_set(int &x, int v);
    setSmall = void ext_set(int[0,10] &x, int v);
    int ext_length(const string &s);
    channelName = int ext_length(const chan &c);
    firstOfChannel = int ext_first_char(const chan &c);
    ptr_t ext_pointer();
    narrow = narrow_t ext_pointer();
    int ext_pointer_halves(ptr_t p);
    int ext_negate(bool &b[3], int n);
)");

// The typedefs come first because the imported declarations use ptr_t and narrow_t. The two
// functions at the end place their string literals in the compiled model, so the strings are known
// when a test evaluates them.
const std::string kGlobals = "typedef struct { int lo; int hi; } ptr_t;\n"
                             "typedef struct { int[0,3] lo; int hi; } narrow_t;\n" +
                             kFfiDeclarations +
                             "int a[4] = {1, 2, 3, 4};\n"
                             "double d[3];\n"
                             "int x = 5;\n"
                             "double y = 3.0;\n"
                             "int[0,10] small = 1;\n"
                             "ptr_t p;\n"
                             "narrow_t q;\n"
                             "int r;\n"
                             "chan go, stop;\n"
                             "bool flags[3] = {true, false, true};\n"
                             "int lengthOfHello() { return ext_length(\"hello\"); }\n"
                             "int lengthOfA() { return ext_length(\"a\"); }\n";

class ExternalFunctions : public compiler_testing::CompilerTest
{
protected:
    // The model is compiled afresh for each test, so every test starts from the initial values
    // above. A fatal failure while compiling ends the set-up, and the test body does not run.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(compileXTA(kGlobals)); }
};

TEST_F(ExternalFunctions, NumbersPassAndReturn)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // With x = 5, the second case is (-7 + 5) * 2 = -4. Channel references arrive as the channel's
    // name, hence length 2 for go, 4 for stop, and 's' as the first character of stop.
    const std::vector<Case> cases = {
        {"ext_add(x, 4)", 9},
        {"ext_add(-7, x) * 2", -4},
        {"ext_positive(x)", 1},
        {"ext_positive(-x)", 0},
        {"lengthOfHello()", 5},
        {"lengthOfA()", 1},
        {"channelName(go)", 2},
        {"channelName(stop)", 4},
        {"firstOfChannel(stop)", 's'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(evaluateInt(c.text), c.expected);
    }
    // 3.0 * 3 and 0.25 * 5 are exact in binary, so the expected values carry no rounding.
    EXPECT_DOUBLE_EQ(evaluateDouble("ext_scale(y, 3)"), 9.0);
    EXPECT_DOUBLE_EQ(evaluateDouble("ext_scale(0.25, x)"), 1.25);
}

// The steps build on each other: later expectations use the values that earlier calls left in the
// arrays, so the order matters.
TEST_F(ExternalFunctions, ReferencesAndArraysAreWrittenBack)
{
    // Three of the four elements are summed, 1 + 2 + 3 = 6, and doubled in the buffer; the fourth
    // stays 4.
    run("r = ext_sum_double(a, 3)");
    EXPECT_EQ(valueOf("r"), 6);
    // The whole array goes back, elements the function left unchanged too.
    EXPECT_EQ(std::vector<int>({valueOf("a[0]"), valueOf("a[1]"), valueOf("a[2]"), valueOf("a[3]")}),
              std::vector<int>({2, 4, 6, 4}));
    // The sum now runs over the doubled values: 2 + 4 + 6 + 4 = 16. The same C function doubles
    // its buffer again, but const keeps that out of the model.
    run("r = csum(a, 4)");
    EXPECT_EQ(valueOf("r"), 16);
    EXPECT_EQ(valueOf("a[0]"), 2);  // a const reference is not written back
    run("ext_fill(d, 3, 1.0)");
    EXPECT_EQ(std::vector<double>({doubleOf("d[0]"), doubleOf("d[1]"), doubleOf("d[2]")}),
              std::vector<double>({1.0, 1.5, 2.0}));
    // Two of three flags are negated: true, false, true becomes false, true, true.
    run("r = ext_negate(flags, 2)");
    EXPECT_EQ(valueOf("r"), 1);
    EXPECT_EQ(std::vector<int>({valueOf("flags[0]"), valueOf("flags[1]"), valueOf("flags[2]")}),
              std::vector<int>({0, 1, 1}));
    run("ext_increment(x)");
    // A single element can be the target of a plain reference; a[3] was still 4 and becomes 5.
    run("ext_increment(a[3])");
    run("ext_halve(y)");
    EXPECT_EQ(valueOf("x"), 6);
    EXPECT_EQ(valueOf("a[3]"), 5);
    EXPECT_DOUBLE_EQ(doubleOf("y"), 1.5);
}

TEST_F(ExternalFunctions, RecordsHoldPointerHalves)
{
    // The returned pointer has 5 in its low half and 7 in its high half, which land in lo and hi
    // in that order.
    run("p = ext_pointer()");
    EXPECT_EQ(valueOf("p.lo"), 5);
    EXPECT_EQ(valueOf("p.hi"), 7);
    // The two halves have different weights, so swapping them would be noticed: 5 + 10 * 7 = 75
    // instead of 57.
    EXPECT_EQ(evaluateInt("ext_pointer_halves(p)"), 7 + 10 * 5);
}

TEST_F(ExternalFunctions, RefusedValuesAreEvaluationErrorsAtTheCall)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // In the first case 50 misses the range 0 to 10 of small. In the second the low half 5 misses
    // the range 0 to 3 of lo, so the refusal names the temporary return value and not q.
    const std::vector<Case> cases = {
        {"setSmall(small, 50)", "External function write-back 50 is out of range of 'small'"},
        {"q = narrow()", "External function result 5 is out of range of 'return return value.lo'"},
        // A string literal the compiled system does not know (made after compilation).
        {"r = ext_length(\"late\")", "External function call: string constant out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Compilation stays outside the try block, so the handler below covers nothing but
        // evaluation.
        const auto expression = compiler->compileProgramExpression(parse(c.text));
        try {
            expression->evaluate(*context);
            ADD_FAILURE() << "no failure";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), c.message);
            // The error must carry the place of the call, not just the text.
            EXPECT_NE(e.getPosition(), QOVA::position_t::unknown());
        }
    }
    // The refused write-back has left the old value in place.
    EXPECT_EQ(valueOf("small"), 1);
}

// It has no set-up of its own, because each case must compile its own model and is expected to
// fail at that.
class ExternalDeclarations : public compiler_testing::CompilerTest
{
};

TEST_F(ExternalDeclarations, UnsupportedTypesAreRefusedWhenDeclared)
{
    struct Case
    {
        std::string declaration;
        const char* message;
    };
    // Each case reaches a different check. For example, mixed_t has two fields but fails on its
    // bool, three_t has integer fields throughout and fails on their number, and the
    // two-dimensional array fails on its element type.
    const std::vector<Case> cases = {
        {"f = int ext_add(int a[2]);", "Array must be sent as reference"},
        {"f = int ext_add(chan c);", "Passing to external function of this type is not supported"},
        {"f = int ext_add(ptr_t &p);", "Passing to external function of this type is not supported"},
        {"f = int ext_add(mixed_t p);", "Passing to external function of this type is not supported"},
        {"f = int ext_add(int &a[2][2]);", "Array type not supported for FFI"},
        {"f = const string ext_add(int a);", "Return type from external function is not supported"},
        {"f = int ext_add(three_t p);",
         "Records are currently used for external pointers - thus must have one integer-field for 32 bit "
         "platform, two for a 64 bit platform."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        // A new document for each case keeps the declarations, which all use the name f, from
        // clashing.
        QOVA::Document local;
        const std::string text = withSystem("typedef struct { int lo; int hi; } ptr_t;\n"
                                            "typedef struct { int a; int b; int c; } three_t;\n"
                                            "typedef struct { bool a; int b; } mixed_t;\n" +
                                            importing(c.declaration));
        // The model must load without errors first, which shows that the refusal comes from the
        // compiler and not from the parser or type checker.
        ASSERT_TRUE(QOVA::loadXTA(text.c_str(), local, true) && !local.hasErrors())
            << compiler_testing::errorText(local);
        CompilerVisitor visitor(&local);
        try {
            visitor.compileSystem(0);
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
