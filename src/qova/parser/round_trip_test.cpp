// Declaration and function texts parsed into a document, written back with the
// document's text printers and parsed again: the printed text is model text
// that reads back without errors, the second document has the shape of the
// first (same declarations, statements and expression trees), and printing it
// gives the same text. The printers write the new syntax, so a text of the old
// syntax is read back in the new one.
#include "qova/parser/parser.h"
#include "qova/parser/parse_test_util.h"

#include "qova/builders/statement_builder.h"
#include "qova/document/document.h"
#include "qova/document/statement.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>

namespace {

using namespace QOVA;

using QOVA::testing::DeclaringBuilder;

struct RoundTripParsed
{
    std::unique_ptr<Document> document = std::make_unique<Document>();
    std::unique_ptr<DeclaringBuilder> builder = std::make_unique<DeclaringBuilder>(*document);

    std::string errors() const { return QOVA::testing::recordLines(document->errors); }
    std::string text() const { return document->globals.toString(); }
};

RoundTripParsed parse(const std::string& text, bool newSyntax, bool withBuiltins)
{
    RoundTripParsed parsed;
    QOVA::testing::parseDeclarationText(*parsed.builder, text, newSyntax, withBuiltins);
    return parsed;
}

// The shape of a document independent of its text printers: every expression
// node with its kind, type, constant value or symbol name, every statement
// with its class, and every declaration with its type. Two documents read from
// texts that mean the same declarations have the same shape.

std::string shape(const expression_t& e)
{
    if (e.empty())
        return "_";
    std::string out = std::to_string(e.getKind()) + e.getType().toString();
    if (e.getKind() == CONSTANT)
        out += "=" + e.toString();
    else if (e.getKind() == IDENTIFIER)
        out += ":" + e.getSymbol().getName();
    else if (e.getKind() == DOT)
        out += "." + std::to_string(e.getIndex());
    out += "(";
    for (uint32_t i = 0; i < e.getSize(); ++i)
        out += shape(e.get(i)) + ",";
    return out + ")";
}

std::string shape(const Statement* s);

/** The shape of a loop body or a branch. The printers brace every body, so a
 * body that stood alone reads back as a block of one statement (or none, for
 * an empty statement): the two have the same shape. */
std::string bodyShape(const Statement* s)
{
    if (s != nullptr && typeid(*s) == typeid(BlockStatement)) {
        const auto* block = static_cast<const BlockStatement*>(s);
        if (block->frame.getSize() == 0 && block->statements.size() <= 1) {
            if (block->statements.empty()) {
                const EmptyStatement empty;
                return shape(&empty);
            }
            return shape(block->statements.front().get());
        }
    }
    return shape(s);
}

std::string shape(const Statement* s)
{
    if (s == nullptr)
        return "null";
    std::string out = typeid(*s).name();
    out += "{";
    if (const auto* block = dynamic_cast<const BlockStatement*>(s)) {
        for (const symbol_t& symbol : block->frame)
            out += symbol.getName() + ":" + symbol.getType().toString() + ";";
        for (const StatementPtr& child : block->statements)
            out += shape(child.get()) + ";\n";
    } else if (const auto* e = dynamic_cast<const ExprStatement*>(s)) {
        out += shape(e->expression);
    } else if (const auto* a = dynamic_cast<const AssertStatement*>(s)) {
        out += shape(a->expression);
    } else if (const auto* r = dynamic_cast<const ReturnStatement*>(s)) {
        out += shape(r->value);
    } else if (const auto* f = dynamic_cast<const ForStatement*>(s)) {
        out += shape(f->init) + shape(f->condition) + shape(f->step) + bodyShape(f->body.get());
    } else if (const auto* i = dynamic_cast<const IterationStatement*>(s)) {
        out += i->symbol.getName() + ":" + i->symbol.getType().toString() + bodyShape(i->body.get());
    } else if (const auto* w = dynamic_cast<const WhileStatement*>(s)) {
        out += shape(w->condition) + bodyShape(w->body.get());
    } else if (const auto* d = dynamic_cast<const DoWhileStatement*>(s)) {
        out += bodyShape(d->body.get()) + shape(d->condition);
    } else if (const auto* b = dynamic_cast<const IfStatement*>(s)) {
        out += shape(b->condition) + bodyShape(b->thenStatement.get()) + bodyShape(b->elseStatement.get());
    }
    return out + "}";
}

/** The declarations' shape; the printers write constants, type definitions
 * and variables in sections of their own, so these compare in name order. */
std::string shape(const declarations_t& declarations)
{
    std::set<std::string> named;
    for (const symbol_t& symbol : declarations.frame)
        named.insert(symbol.getName() + ":" + symbol.getType().toString());
    for (const variable_t& v : declarations.variables)
        named.insert(v.uid.getName() + "=" + shape(v.init));
    std::string out;
    for (const std::string& line : named)
        out += line + "\n";
    for (const function_t& f : declarations.functions) {
        out += f.uid.getName() + "\n";
        for (const variable_t& v : f.variables)
            out += "  " + v.uid.getName() + ":" + v.uid.getType().toString() + "=" + shape(v.init) + "\n";
        out += "  " + shape(f.body.get()) + "\n";
    }
    return out;
}

struct Case
{
    const char* name;
    bool newSyntax;
    const char* text;
};

const Case cases[] = {
    {"VariablesOfEveryType", true,
     "const int N = 3;\n"
     "const int K = -N;\n"
     "int i;\n"
     "int j = 16 + 3;\n"
     "int[-2,5] b = -1;\n"
     "int[0,N] bn;\n"
     "bool flag = true;\n"
     "const bool off = false;\n"
     "double d = 0.1, e = 1e-9, f = 123456789.125, g = -2.5, h = 1.0 / 3.0;\n"
     "double big = 1e300, tiny = 5e-324, whole = 4.0, huge = 1e400, third = 0.333333333333333314829616256247;\n"
     "double sums = 0.1 + 0.2 * 1e-9 - 2.5e10, mixed = 123456789012.5 / 7;\n"
     "clock c;\n"
     "hybrid clock hc;\n"
     "chan go;\n"
     "urgent chan u;\n"
     "broadcast chan bc;\n"
     "urgent broadcast chan ubc;\n"
     "meta int m = 2;\n"
     "meta bool mb;\n"},
    {"ArraysAndInitialisers", true,
     "const int N = 3;\n"
     "typedef int[0, N - 1] id_t;\n"
     "int a[N] = {1, -2, 3};\n"
     "int[0,5] bounded[3] = {0, 5, 1};\n"
     "int grid[2][N] = {{1, 2, 3}, {4, 5, 6}};\n"
     "bool seen[id_t];\n"
     "double weights[2] = {0.25, 1e-9};\n"
     "const int table[N] = {7, 8, 9};\n"
     "clock cs[N];\n"
     "chan ch[N][2];\n"
     "urgent chan uc[id_t];\n"},
    {"StructsAndTypedefs", true,
     "const int N = 2;\n"
     "typedef int[0, N] small_t;\n"
     "typedef int[0, N - 1] id_t;\n"
     "typedef struct { int x; bool b[2]; small_t s; } rec_t;\n"
     "typedef rec_t recs_t[N];\n"
     "typedef scalar[3] colour_t;\n"
     "typedef int pair_t[2];\n"
     "typedef struct { rec_t inner; int w; } outer_t;\n"
     "rec_t r = {4, {true, false}, 1};\n"
     "rec_t rn = {x: 4, b: {false, true}, s: 2};\n"
     "recs_t all;\n"
     "colour_t colour;\n"
     "int bycolour[colour_t];\n"
     "scalar[2] pair;\n"
     "meta int[0, 3] counters[small_t];\n"
     "pair_t p = {1, 2};\n"
     "outer_t o = {{1, {true, true}, 0}, 5};\n"
     "struct { int a; bool t; } anonymous;\n"
     "meta struct { int q; } metaRecord;\n"
     "id_t who;\n"},
    {"FunctionsWithEveryStatement", true,
     "const int N = 3;\n"
     "typedef int[0, N - 1] id_t;\n"
     "typedef struct { int x; bool b[2]; } rec_t;\n"
     "int v[N];\n"
     "rec_t r;\n"
     "int total_of(int &w[N], const int bias, rec_t &rr) {\n"
     "    int total = bias;\n"
     "    int j;\n"
     "    for (i : id_t) { total += w[i]; }\n"
     "    for (i : int[0, 2]) { total -= w[i]; }\n"
     "    for (j = 0; j < N; j++) { if (w[j] > 0) { total++; } else { total--; } }\n"
     "    while (total > 100) { total = total / 2; }\n"
     "    do { total -= 1; } while (total > 50);\n"
     "    do { int t = total; total = t - 1; } while (total > 40);\n"
     "    { int k = total; total = k + 1; }\n"
     "    { int k = 2; { int inner = k; total = inner; } }\n"
     "    if (total > 0) { int k = 3; total += k; } else { total = rr.x; }\n"
     "    while (total < 0) { int step = 2; total += step; }\n"
     "    if (total == 7) { total = -total; }\n"
     "    while (total > 1000) ;\n"
     "    assert total >= 0;\n"
     "    rr.b[1] = total != 0;\n"
     "    return total;\n"
     "}\n"
     "void reset() {\n"
     "    int k;\n"
     "    for (k = 0; k < N; ++k) { v[k] = 0; }\n"
     "    r.x = total_of(v, 1, r);\n"
     "    return;\n"
     "}\n"
     "bool check(int x) { return x > 0 && x < N || x == -1; }\n"
     "id_t pick(const id_t a, id_t b, int[0, 5] &c[2]) {\n"
     "    const int L = 2;\n"
     "    int arr[L] = {1, -2};\n"
     "    rec_t loc = {x: 1, b: {true, false}};\n"
     "    for (k : id_t) { int seen[2] = {k, k}; c[0] = seen[1]; }\n"
     "    do { int t = arr[0]; arr[1] = t; } while (arr[1] > 3);\n"
     "    return loc.b[0] ? a : b;\n"
     "}\n"
     "double half(double x) { return x / 2.0; }\n"},
    {"ExpressionsQuantifiersAndBuiltins", true,
     "const int N = 4;\n"
     "typedef int[0, N - 1] id_t;\n"
     "int a[N];\n"
     "int x, y;\n"
     "double d;\n"
     "bool all() { return forall (i : id_t) a[i] > 0; }\n"
     "bool any() { return exists (i : int[0, 3]) a[i] == 0; }\n"
     "int total() { return sum (i : id_t) a[i]; }\n"
     "int ops() {\n"
     "    x = (x + y) * 2 - (x - (y - 1));\n"
     "    x = x / 3 % 2 + (1 << 3) - (16 >> 2);\n"
     "    x = (x & 7) | (y ^ 3);\n"
     "    x = x <? y >? 2;\n"
     "    x = 2 ** 3;\n"
     "    x = x > 0 ? y : (y > 1 ? 2 : 3);\n"
     "    x = - -y;\n"
     "    x = -(-y);\n"
     "    x = -(x - y);\n"
     "    y = !(x > 0) ? 1 : 0;\n"
     "    x += 1; x -= 1; x *= 2; x /= 2; x %= 5; x &= 3; x |= 4; x ^= 1; x <<= 1; x >>= 1;\n"
     "    x++; x--; ++x; --x;\n"
     "    x = y = 3;\n"
     "    a[x % N] = a[(x + 1) % N];\n"
     "    return x;\n"
     "}\n"
     "double maths() {\n"
     "    d = fabs(d) + pow(d, 2.0) + fma(d, d, d) + sqrt(2.0) + sin(d) * cos(d);\n"
     "    d = fmod(d, 3.0) + ln(2.0) + exp(1e-3) + floor(d) + ceil(d);\n"
     "    x = abs(-3) + fint(2.5);\n"
     "    d = random(1.0) + random_normal(0.0, 1.0);\n"
     "    return d + M_PI + INT8_MAX;\n"
     "}\n"},
    {"ConstantsOfDefinedTypes", true,
     "typedef int[0, 3] r_t;\n"
     "const r_t c = 2;\n"
     "typedef struct { int a; } s_t;\n"
     "const s_t S = {1};\n"
     "const int arr[2] = {1, 2};\n"
     "const int M = c + 1;\n"},
    {"OldSyntax", false,
     "const N 3, M 4;\n"
     "int a[N];\n"
     "int[0,5] b = M;\n"
     "clock c;\n"
     "chan go;\n"
     "urgent chan u;\n"},
};

class RoundTrip : public ::testing::TestWithParam<Case>
{};

TEST_P(RoundTrip, PrintedTextParsesBackAndPrintsTheSame)
{
    const Case& c = GetParam();
    const RoundTripParsed first = parse(c.text, c.newSyntax, c.newSyntax);
    ASSERT_EQ(first.errors(), "") << c.text;
    // The built-in constants and types of the new syntax are part of the
    // first document, so the printed text declares them itself.
    const std::string printed = first.text();
    const RoundTripParsed second = parse(printed, true, false);
    ASSERT_EQ(second.errors(), "") << printed;
    EXPECT_EQ(second.text(), printed);
    EXPECT_EQ(shape(second.document->globals), shape(first.document->globals)) << printed;
}

INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A body or branch that stands alone is written in braces, so it reads back as
// a block of one statement: the same function, whose text then stays the same.
TEST(RoundTripOfBodies, UnbracedBodiesReadBackAsTheSameFunctionsAndSettle)
{
    const char* const text =
        "int x;\n"
        "int f(int n) {\n"
        "    int k;\n"
        "    if (n > 0) if (n > 1) x = 1; else x = 2;\n"
        "    if (n < 0) x = 3; else if (n < -1) x = 4; else x = 5;\n"
        "    for (k = 0; k < n; k++) x += k;\n"
        "    for (i : int[0, 3]) x -= i;\n"
        "    while (x > 10) x /= 2;\n"
        "    do x++; while (x < 3);\n"
        "    while (x > 100) ;\n"
        "    return x;\n"
        "}\n";
    const RoundTripParsed first = parse(text, true, false);
    ASSERT_EQ(first.errors(), "");
    const std::string once = first.text();
    const RoundTripParsed second = parse(once, true, false);
    ASSERT_EQ(second.errors(), "") << once;
    EXPECT_EQ(shape(second.document->globals), shape(first.document->globals)) << once;
    const std::string twice = second.text();
    const RoundTripParsed third = parse(twice, true, false);
    ASSERT_EQ(third.errors(), "") << twice;
    EXPECT_EQ(third.text(), twice);
}

}  // namespace
