// Deterministic fuzzing of the model loader and the query checks: valid
// models are mutated at random (tokens, bytes, lines, truncation, keywords in
// place of names, deep nesting) and each result is loaded into a fresh
// document. Bad input may only give document errors or the exceptions the
// server answers; a crash, a sanitizer report or any other exception fails.
#include "qova/checking/model_loader.h"
#include "qova/checking/query_collector_test_util.h"
#include "qova/checking/type_checker.h"

#include "qova/builders/document_builder.h"
#include "qova/builders/expression_builder.h"
#include "qova/builders/parser_builder.h"
#include "qova/document/type_exception.h"
#include "qova/parser/parser.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace QOVA;

// Globals of every kind, a function with every statement kind, a template
// with parameters, selects, guards, syncs and updates, a dynamic template and
// queries over all of it.
const char* const richModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<declaration>const int N = 3;
typedef int[0,N-1] id_t;
typedef struct { int a; bool b; int arr[2]; } S;
S s = { 1, true, { 2, 3 } };
int a[N] = { 1, 2, 3 };
int[0,10] bounded;
bool flag;
double d = 0.5;
clock x, y;
chan c[N];
broadcast chan bc;
urgent chan uc;
meta int m;
int f(int &amp;r, const int v) {
  int l = v;
  ;
  { l++; }
  if (l &gt; 2) l = 0; else { l = 1; }
  while (l &lt; 5) l++;
  do { l--; } while (l &gt; 0);
  for (l = 0; l &lt; 3; l++) { r += l; }
  for (i : id_t) { a[i] = i; }
  assert(l &gt;= 0);
  return l + r;
}
void g() { s.a = f(s.b ? s.arr[0] : s.arr[1], 1); flag = !flag; d = d * 2.0; }
dynamic D(int k);</declaration>
<template><name>P</name><parameter>const id_t id</parameter>
<declaration>clock z; int loc;
void h() { loc = id; }</declaration>
<location id="a"><name>A</name><label kind="invariant">z &lt;= 5</label></location>
<location id="b"><name>B</name><urgent/></location>
<location id="cc"><name>C</name><committed/></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="select">e : id_t</label><label kind="guard">z &gt;= 1 &amp;&amp; e != id</label><label kind="synchronisation">c[e]!</label><label kind="assignment">z = 0, h(), g()</label></transition>
<transition><source ref="b"/><target ref="cc"/><label kind="synchronisation">c[id]?</label><label kind="assignment">loc = f(loc, 2)</label></transition>
<transition><source ref="cc"/><target ref="a"/><label kind="synchronisation">bc!</label><label kind="assignment">spawn D(id)</label></transition>
</template>
<template><name>D</name><parameter>int k</parameter>
<location id="d0"><name>D0</name></location><location id="d1"><name>D1</name></location><init ref="d0"/>
<transition><source ref="d0"/><target ref="d1"/><label kind="guard">k &gt; 0</label><label kind="assignment">exit()</label></transition>
</template>
<template><name>Q</name><location id="q"><name>Q0</name></location><init ref="q"/>
<transition><source ref="q"/><target ref="q"/><label kind="synchronisation">bc?</label></transition>
</template>
<system>P0 = P(0);
system P0, P, Q;</system>
<queries>
<query><formula>A[] not deadlock</formula></query>
<query><formula>E&lt;&gt; P0.C &amp;&amp; x &gt; 2</formula></query>
<query><formula>P0.A --&gt; P0.B</formula></query>
<query><formula>A[] forall (i : id_t) a[i] &gt;= 0</formula></query>
<query><formula>Pr[&lt;=10](&lt;&gt; numOf(D) &gt; 1)</formula></query>
<query><formula>sup: x, s.a</formula></query>
</queries>
</nta>
)";

// Probabilistic branches, rates, priorities and a two-dimensional array.
const char* const stochasticModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<declaration>clock t;
chan go;
int n;
int grid[2][3];
const double rate = 1.5;</declaration>
<template><name>R</name>
<location id="r0"><name>R0</name><label kind="exponentialrate">rate</label></location>
<location id="r1"><name>R1</name><label kind="invariant">t &lt;= 4</label></location>
<branchpoint id="bp"/>
<init ref="r0"/>
<transition><source ref="r0"/><target ref="bp"/><label kind="synchronisation">go!</label></transition>
<transition><source ref="bp"/><target ref="r1"/><label kind="probability">3</label><label kind="assignment">n++, grid[1][2] = n</label></transition>
<transition><source ref="bp"/><target ref="r0"/><label kind="probability">1</label></transition>
<transition><source ref="r1"/><target ref="r0"/><label kind="guard">t &gt;= 2</label><label kind="assignment">t = 0</label></transition>
</template>
<template><name>W</name><location id="w0"><name>W0</name></location><init ref="w0"/>
<transition><source ref="w0"/><target ref="w0"/><label kind="synchronisation">go?</label></transition>
</template>
<system>system R &lt; W;</system>
<queries>
<query><formula>E[&lt;=20; 100](max: n)</formula></query>
<query><formula>simulate[&lt;=10]{ n, t }</formula></query>
</queries>
</nta>
)";

// A chart over two templates, progress measures and a gantt chart.
const char* const chartModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<declaration>chan ask;
clock x;
int i;</declaration>
<template><name>P</name><location id="a"><name>A</name></location><init ref="a"/>
<transition><source ref="a"/><target ref="a"/><label kind="synchronisation">ask!</label></transition></template>
<template><name>Q</name><location id="b"><name>B</name></location><init ref="b"/>
<transition><source ref="b"/><target ref="b"/><label kind="synchronisation">ask?</label></transition></template>
<lsc>
<name>Exchange</name>
<type>Universal</type>
<mode>invariant</mode>
<yloccoord number="0" y="0"/>
<instance id="i0" x="0" y="0"><name>P</name></instance>
<instance id="i1" x="100" y="0"><name>Q</name></instance>
<prechart y="50"><lsclocation>50</lsclocation></prechart>
<message><source ref="i0"/><target ref="i1"/><lsclocation>60</lsclocation><label kind="message">ask</label></message>
<condition><anchor instanceid="i0"/><lsclocation>90</lsclocation><temperature>hot</temperature><label kind="condition">i &gt; 0</label></condition>
<update><anchor instanceid="i1"/><lsclocation>100</lsclocation><label kind="update">i = 1</label></update>
</lsc>
<system>system P, Q;
progress { i &gt; 0 : i; }
gantt { G : i &gt; 1 -&gt; 1; }</system>
</nta>
)";

// The same kinds of declarations as a whole model text.
const char* const fuzzModelText = R"(const int N = 2;
typedef int[0,N-1] id_t;
typedef struct { int a; bool b; } S;
S s;
int a[N];
clock x;
chan c[N];
broadcast chan bc;
int f(int v) {
  int l = v;
  while (l > 0) l--;
  do { l++; } while (l < 2);
  for (i : id_t) { a[i] = i; }
  if (l == 0) return 1; else return 0;
}
process P(const id_t id) {
  clock z;
  state A { z <= 5 }, B;
  urgent B;
  init A;
  trans A -> B { select e : id_t; guard z >= 1 && e != id; sync c[e]!; assign z = 0, s.a = f(id); },
        B -> A { sync c[id]?; };
}
process Q() {
  state Q0;
  init Q0;
  trans Q0 -> Q0 { sync bc?; };
}
system P, Q;
)";

// Used in two ways. Put in place of a name, an entry keeps the blanks around it and stands as a
// whole word. Inserted as a new token, it gets no blanks of its own and can fuse with a neighbour:
// "int" put before "x" gives "intx".
const std::vector<std::string> keywordTokens = {
    "int",   "bool",   "double", "clock", "chan",     "const",  "typedef", "struct", "urgent", "broadcast", "meta",
    "if",    "else",   "while",  "do",    "for",      "return", "assert",  "void",   "system", "process",   "state",
    "init",  "trans",  "select", "guard", "sync",     "assign", "dynamic", "spawn",  "exit",   "numOf",     "forall",
    "exists", "sum",   "true",   "false", "deadlock", "scalar", "priority", "default", "break", "progress",  "sup",
    "control", "imply", "not",   "and",   "or",       "string", "hybrid",  "Pr"};

// The entity forms such as &lt; keep the XML well formed and reach the grammar as operators, while
// the bare &, < and > and the tag pieces disturb the markup itself. In texts that are not XML the
// roles turn round: there the bare forms are the operators. 99999999999999999999 does not fit into
// 64 bits.
const std::vector<std::string> punctuationTokens = {
    "(",  ")",  "{",  "}",  "[",  "]",      ";",     ",",       ".",        ":",        "?",   "!",   "-",  "+",
    "*",  "/",  "%",  "=",  "==", "&lt;",   "&gt;",  "&amp;&amp;", "->",    "'",        "\"",  "&",   "<",  ">",
    "0",  "1",  "-1", "2147483647", "99999999999999999999", "1.5e308", "</label>", "<label kind=\"guard\">",
    "</template>", "<![CDATA["};

// The flags are set by tokenize only. A token made from pick() or nesting() has both false, so the
// rounds that look for names pass over it until a byte or line mutation splits the text again.
struct Token
{
    std::string text;
    bool name = false;
    bool number = false;
};

// Splits without loss: each character, blanks included, ends up in exactly one token, so
// join(tokenize(text)) gives the text back. Characters of no special class become tokens of their
// own: "c[id]?;" gives c, [, id, ], ? and ;.
std::vector<Token> tokenize(std::string_view text)
{
    std::vector<Token> out;
    std::size_t i = 0;
    // The cast matters because mutated texts hold bytes above 127. Where char is signed these are
    // negative, and passing such a value to isalnum is undefined.
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    while (i < text.size()) {
        const char c = text[i];
        std::size_t j = i + 1;
        Token token;
        if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_') {
            while (j < text.size() && isNameChar(text[j])) ++j;
            token.name = true;
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            while (j < text.size() && (isNameChar(text[j]) || text[j] == '.')) ++j;
            // Letters and dots are taken into the number, so "1.5e308" is one token. A sign is
            // not, so "1e-5" becomes 1e, - and 5.
            token.number = true;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])) != 0) ++j;
        } else if (c == '&') {
            while (j < text.size() && j < i + 6 && text[j] != ';') ++j;
            // Takes the closing semicolon of an entity, so "&amp;" is one token. The scan before
            // it stops after six characters; with no semicolon in reach those six form the token
            // whatever they are. In the plain model text "&& e != id" starts with the token "&& e
            // !", which hides the name e from the name mutations.
            if (j < text.size() && text[j] == ';') ++j;
        }
        token.text = std::string(text.substr(i, j - i));
        out.push_back(std::move(token));
        i = j;
    }
    return out;
}

std::string join(const std::vector<Token>& tokens)
{
    std::string out;
    for (const Token& t : tokens) out += t.text;
    return out;
}

// All choices are drawn from one generator, so a seed and the same sequence of calls give the same
// texts again, which is what makes the reported seed and iteration enough to repeat a failure.
// Adding, removing or reordering a draw changes the texts that follow it. The distribution is not
// fixed by the C++ standard, so another standard library may give other texts.
class Mutator
{
public:
    explicit Mutator(std::uint32_t seed): random(seed) {}

    // Gives a number from 0 to n - 1, so below(4) == 0 holds in one of four cases. For n == 0 the
    // upper bound n - 1 would wrap round to the largest size_t, hence the separate answer 0; that
    // 0 is not a valid index into an empty container.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

    std::string pick()
    {
        // The list is chosen first and the entry second, so keywords and punctuation come up
        // equally often however long the two lists are.
        if (below(2) == 0)
            return keywordTokens[below(keywordTokens.size())];
        return punctuationTokens[below(punctuationTokens.size())];
    }

    /** Deeply nested text of one of several kinds. */
    std::string nesting()
    {
        // Openers nest through the parser stack; the chains after them grow
        // left-associative trees without it.
        static constexpr std::array<std::pair<const char*, const char*>, 11> kinds = {{
            {"(", ")"}, {"{", "}"}, {"[", "]"}, {"-", ""}, {"!", ""}, {"<a>", "</a>"}, {"f(", ")"},
            {"", " + 1"}, {"", "[0]"}, {"", " &amp;&amp; 1"}, {"", "++"}}};
        // The pair is an opener and a closer, either of which may be empty. With "(" and ")" at
        // depth 20 the result is twenty opening brackets, the core and twenty closing ones; with
        // "" and " + 1" it is the core followed by twenty additions.
        const auto& [open, close] = kinds[below(kinds.size())];
        static constexpr std::array<std::size_t, 4> depths = {20, 200, 2000, 20000};
        const std::size_t depth = depths[below(depths.size())];
        std::string out;
        for (std::size_t i = 0; i < depth; ++i) out += open;
        out += below(2) == 0 ? "1" : "x";
        // One time in four the closers are left out. For the bracket kinds this gives unbalanced
        // text; for the kinds with an empty opener only the core "1" or "x" remains.
        if (below(4) != 0)
            for (std::size_t i = 0; i < depth; ++i) out += close;
        return out;
    }

    /** Mostly mutates the text of one element (a declaration, label or
     * formula) and keeps the markup, so that the grammar and the checkers see
     * the faults; otherwise mutates the whole document. */
    std::string mutateModel(const std::string& xml)
    {
        if (below(4) == 0)
            return mutate(xml);
        // Start and length of each run of text between two tags, as offsets into xml.
        std::vector<std::pair<std::size_t, std::size_t>> texts;
        for (std::size_t close = xml.find('>'); close != std::string::npos; close = xml.find('>', close + 1)) {
            const std::size_t open = xml.find('<', close);
            // After the last tag there is no further '<', so the search for texts is over.
            if (open == std::string::npos)
                break;
            // Keeps a run only if something other than blanks and newlines stands before the next
            // tag. "<name>P</name>" yields P with length 1, while the line break between two
            // elements is skipped. When nothing is found the result is npos, which is not below
            // open either.
            if (xml.find_first_not_of(" \n", close + 1) < open)
                texts.emplace_back(close + 1, open - close - 1);
        }
        // Each run has the same chance, so a one-letter name is picked as often as a whole
        // declaration block.
        const auto [at, length] = texts[below(texts.size())];
        // The text before and after the run is copied unchanged. The run gets one or two rounds,
        // and since 1 + below(2) is not zero, mutate does not draw a number of its own.
        return xml.substr(0, at) + mutate(xml.substr(at, length), 1 + below(2)) + xml.substr(at + length);
    }

    /** Applies one to four mutations to a text. */
    std::string mutate(const std::string& text, std::size_t rounds = 0)
    {
        std::vector<Token> tokens = tokenize(text);
        // Zero stands for "not given" and is replaced by a random count from 1 to 4. A round may
        // leave the text as it was, for instance when a token is swapped with itself, so the
        // result can equal the input.
        if (rounds == 0)
            rounds = 1 + below(4);
        // The test for empty tokens keeps the index drawn below valid, since erasing or truncating
        // may have removed the last token in an earlier round.
        for (std::size_t round = 0; round < rounds && !tokens.empty(); ++round) {
            const std::size_t at = below(tokens.size());
            // Of the twelve equal outcomes, 0, 1, 2, 5 and 6 have one mutation each, 3 and 4 share
            // the keyword replacement, and the remaining five, 7 to 11, go to the byte and line
            // mutations.
            switch (below(12)) {
            // Blanks are tokens too, so erasing one can join its neighbours: "int x" becomes
            // "intx".
            case 0: tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at)); break;
            case 1: tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), Token{pick()}); break;
            case 2: std::swap(tokens[at], tokens[below(tokens.size())]); break;
            case 3:  // a name replaced by a keyword
            case 4: {
                std::vector<std::size_t> names;
                for (std::size_t i = 0; i < tokens.size(); ++i)
                    if (tokens[i].name) names.push_back(i);
                // The name flag stays set on the replaced token, so a later round can choose it
                // again.
                if (!names.empty()) tokens[names[below(names.size())]].text = keywordTokens[below(keywordTokens.size())];
                break;
            }
            case 5: {  // a name or number replaced by another one of the model
                std::vector<std::size_t> names;
                for (std::size_t i = 0; i < tokens.size(); ++i)
                    if (tokens[i].name || tokens[i].number) names.push_back(i);
                // Target and source are drawn separately, so they may be the same token. A name
                // can take the place of a number and the other way round: "z >= 1" may turn into
                // "1 >= 1" or "z >= z", texts that can still parse and so get as far as the type
                // checks.
                if (names.size() > 1)
                    tokens[names[below(names.size())]].text = tokens[names[below(names.size())]].text;
                break;
            }
            // The whole nested text goes in as one token, so a later round erases or moves it as a
            // unit, unless a byte or line mutation has split it in between.
            case 6: tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), Token{nesting()}); break;
            default: {  // byte and line mutations on the whole text
                std::string flat = join(tokens);
                if (flat.empty()) break;
                const std::size_t pos = below(flat.size());
                switch (below(5)) {
                case 0: flat.erase(pos, 1); break;
                // The inserted byte lies between 1 and 255, so this case does not bring in a zero
                // byte.
                case 1: flat.insert(pos, 1, static_cast<char>(1 + below(255))); break;
                // Flips one of the eight bits: 'a' (0x61) with bit 5 flipped is 'A' (0x41).
                // Flipping bit 5 of a space (0x20) gives a zero byte, where a text later passed on
                // through c_str() ends.
                case 2: flat[pos] = static_cast<char>(flat[pos] ^ (1 << below(8))); break;
                // Keeps the first pos characters. With pos 0 the text is empty, which ends the
                // rounds and makes the result an empty string.
                case 3: flat.resize(pos); break;
                default: {  // one line duplicated
                    // The line starts after the last newline at or before pos, or at 0 when there
                    // is none. If pos is itself on a newline, begin is pos + 1 and end is pos, the
                    // length below comes to 0, and nothing is duplicated.
                    const std::size_t begin = flat.rfind('\n', pos) == std::string::npos ? 0 : flat.rfind('\n', pos) + 1;
                    const std::size_t end = flat.find('\n', pos);
                    // The copy includes its newline, so it stands as a line of its own before the
                    // original. A last line without a newline is joined to its copy: "ab" becomes
                    // "abab".
                    const std::string line = flat.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
                    flat.insert(begin, line);
                }
                }
                // The flat text has to be split again, because the old tokens and their flags no
                // longer match it and the next round indexes into them.
                tokens = tokenize(flat);
            }
            }
        }
        return join(tokens);
    }

private:
    std::mt19937 random;
};

/** Loads one text into a fresh document; true when it ended normally or
 * with one of the exceptions callers answer. */
::testing::AssertionResult loadsWithoutFault(const std::string& xml, bool newSyntax)
{
    // Handlers are tried in order, so the three accepted types have to come before std::exception,
    // which would otherwise take any of them derived from it. Their empty handlers fall through to
    // the success at the end.
    try {
        // Made anew for each call, so that neither errors nor declarations of one mutated text
        // reach the next.
        Document document;
        loadXMLBuffer(xml, document, newSyntax);
        for (const query_t& query : document.getQueries()) {
            // The parser reports to the collector, which gathers the finished expressions in
            // queries for the checker to go through afterwards.
            checking_testing::QueryCollector collector(document);
            parseProperty(query.formula.c_str(), &collector, query.location);
            // This sees all errors in the document, including those of the load and of earlier
            // queries. After the first error the remaining queries are still parsed, but no longer
            // checked.
            if (document.hasErrors())
                continue;
            TypeChecker checker(document, false);
            for (const expression_t& q : collector.queries) checker.checkProperty(q);
        }
    } catch (const TypeException&) {
    } catch (const NotSupportedException&) {
    } catch (const ScannerFatalError&) {
    } catch (const std::exception& e) {
        // The whole text goes into the message, so a failing input can be copied straight into a
        // test of its own.
        return ::testing::AssertionFailure() << "unexpected exception " << e.what() << " for:\n" << xml;
    }
    return ::testing::AssertionSuccess();
}

/** Parses and checks one query text against a loaded document. */
::testing::AssertionResult checksWithoutFault(Document& document, const std::string& text)
{
    // Unlike loadsWithoutFault, this works on a document owned by the caller and does not look at
    // its errors: expressions are checked even if the parse or an earlier query left some. New
    // errors stay in the document for the caller to read or clear.
    try {
        checking_testing::QueryCollector collector(document);
        parseProperty(text.c_str(), &collector, "");
        TypeChecker checker(document, false);
        for (const expression_t& q : collector.queries) checker.checkProperty(q);
    } catch (const TypeException&) {
    } catch (const NotSupportedException&) {
    } catch (const ScannerFatalError&) {
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "unexpected exception " << e.what() << " for query: " << text;
    }
    return ::testing::AssertionSuccess();
}

// The mutation tests depend on this one. A seed model with an error of its own would make
// loadsWithoutFault skip the checks of its queries, so mutants would exercise less without any
// test failing.
TEST(LoadFuzz, SeedModelsLoadWithoutErrors)
{
    for (const char* xml : {richModel, stochasticModel, chartModel}) {
        Document document;
        EXPECT_EQ(loadXMLBuffer(xml, document, true), 0);
        // The streamed part of an assertion is evaluated only when it fails, so errors[0] is not
        // read while the list is empty.
        EXPECT_FALSE(document.hasErrors()) << document.errors[0].toString();
        for (const query_t& query : document.getQueries())
            EXPECT_TRUE(checksWithoutFault(document, query.formula));
        // Asked a second time because the queries have been parsed and checked since, and their
        // errors go into the same document.
        EXPECT_FALSE(document.hasErrors()) << document.errors[0].toString();
    }
}

TEST(LoadFuzz, MutatedModelsGiveErrorsNotFaults)
{
    constexpr int iterations = 400;
    const std::array<const char*, 3> seeds = {richModel, stochasticModel, chartModel};
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        Mutator mutator(seed);
        for (int n = 0; n < iterations; ++n) {
            // The index n % 3 goes round the three models, and each mutant starts from the
            // unchanged seed, so damage does not add up over the iterations.
            const std::string xml = mutator.mutateModel(seeds[n % seeds.size()]);
            // Iterations 0, 7, 14 and so on, 58 of the 400, load with newSyntax false. As 3 and 7
            // have no common factor, each of the three models is loaded in both ways.
            ASSERT_TRUE(loadsWithoutFault(xml, n % 7 != 0)) << "seed " << seed << " iteration " << n;
        }
    }
}

TEST(LoadFuzz, MutatedModelTextsGiveErrorsNotFaults)
{
    {
        // The unmutated text has to load first, or the mutants would start from something already
        // rejected. The block ends the life of this document before the loop.
        Document document;
        ASSERT_TRUE(loadXTA(fuzzModelText, document, true)) << document.errors[0].toString();
    }
    Mutator mutator(7);
    for (int n = 0; n < 400; ++n) {
        const std::string text = mutator.mutate(fuzzModelText);
        try {
            Document document;
            // Every fifth text, 80 of the 400, is read with newSyntax false.
            loadXTA(text.c_str(), document, n % 5 != 0);
        } catch (const TypeException&) {
        } catch (const NotSupportedException&) {
        } catch (const ScannerFatalError&) {
        } catch (const std::exception& e) {
            FAIL() << "unexpected exception " << e.what() << " for:\n" << text;
        }
    }
}

TEST(LoadFuzz, MutatedAndRandomQueriesGiveErrorsNotFaults)
{
    // One document serves all queries of this test, so only the query text varies and the model is
    // loaded once.
    Document document;
    ASSERT_EQ(loadXMLBuffer(richModel, document, true), 0);
    ASSERT_FALSE(document.hasErrors()) << document.errors[0].toString();
    // These go straight to parseProperty and not through XML, so operators are written bare, as in
    // "E<> P0.C && x > 2", where the same formula in the model has &lt; and &amp;.
    const std::vector<std::string> queries = {
        "A[] not deadlock",
        "E<> P0.C && x > 2",
        "P0.A --> P0.B",
        "A[] forall (i : id_t) a[i] >= 0",
        "E<> exists (i : id_t) P(i).B",
        "Pr[<=10](<> numOf(D) > 1)",
        "Pr[x<=10](<> P0.B) >= 0.5",
        "Pr[<=5](<> flag) >= Pr[<=5]([] flag)",
        "sup: x, s.a",
        "inf{P0.B}: y",
        "E[<=20; 100](max: sum (i : id_t) a[i])",
        "simulate[<=10; 5]{ x, d, a[1] }",
        "control: A<> P0.B",
        "{x >= 2, y < 3} control: A[] flag",
        "saveStrategy(\"s.json\", S1)",
        "strategy S1 = control: A[] flag",
    };
    for (const std::string& query : queries) {
        EXPECT_TRUE(checksWithoutFault(document, query));
        EXPECT_FALSE(document.hasErrors()) << query << ": " << document.errors[0].toString();
        // Without this, one rejected query would make all queries after it fail the error test as
        // well.
        document.errors.clear();
    }
    Mutator mutator(11);
    for (int n = 0; n < 1500; ++n) {
        std::string text;
        // Every third text, 500 of the 1500, is 1 to 16 random tokens. The space after each keeps
        // them apart, unlike the tokens inserted by mutate.
        if (n % 3 == 0) {
            const std::size_t length = 1 + mutator.below(16);
            for (std::size_t i = 0; i < length; ++i) text += mutator.pick() + " ";
        } else {
            // There are 16 queries, and 16 shares no factor with 3, so each of them is reached
            // although every third n goes to the other branch.
            text = mutator.mutate(queries[n % queries.size()]);
        }
        // The errors left by these texts are neither read nor cleared; the loop stops only at an
        // exception outside the accepted ones.
        ASSERT_TRUE(checksWithoutFault(document, text)) << "iteration " << n;
    }
}

/** A template P with the given local declarations, one location A, and P as
 * the system. */
std::string templateWithDeclarations(const std::string& declarations)
{
    // The declarations are pasted in as they are, so characters special to XML have to be escaped
    // by the caller. The one location and the one edge are what FoundInputsGiveDocumentErrors
    // counts after the load.
    return "<nta><template><name>P</name><declaration>" + declarations +
           "</declaration><location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"a\"/></transition></template>"
           "<system>system P;</system></nta>";
}

/** A model with a global int g and array a, one template P whose edge has
 * the guard, and P as the system; the query is added when given. */
std::string modelWithGuard(const std::string& guard, const std::string& query = "")
{
    // The guard and the query are pasted unescaped, so callers write &gt; and &amp;&amp;
    // themselves.
    std::string xml = "<nta><declaration>int g; int a[2];</declaration><template><name>P</name>"
                      "<location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
                      "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">" +
                      guard + "</label></transition></template><system>system P;</system>";
    if (!query.empty())
        xml += "<queries><query><formula>" + query + "</formula></query></queries>";
    return xml + "</nta>";
}

/** first, then count times the step. */
std::string chain(const std::string& first, const std::string& step, uint32_t count)
{
    // chain("g", " + 1", 3) gives "g + 1 + 1 + 1"; with count 0 only the first part is returned.
    // The tree built from it is about as deep as count, though the text has no brackets.
    std::string out = first;
    for (uint32_t n = 0; n < count; ++n) out += step;
    return out;
}

/** A model with the given globals and one template P (with the local
 * declarations) whose self-loop carries the labels given; the system line
 * and one query are added as given. */
std::string edgeModel(const std::string& globals, const std::string& select = "", const std::string& guard = "",
                      const std::string& update = "", const std::string& system = "system P;",
                      const std::string& query = "")
{
    std::string xml = "<nta><declaration>" + globals +
                      "</declaration><template><name>P</name><location id=\"a\"><name>A</name></location>"
                      "<init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>";
    // An empty argument leaves the label out altogether and does not write an empty one. The
    // system element is different: it is written even when its text is empty, and one of the
    // hostile inputs uses that.
    if (!select.empty())
        xml += "<label kind=\"select\">" + select + "</label>";
    if (!guard.empty())
        xml += "<label kind=\"guard\">" + guard + "</label>";
    if (!update.empty())
        xml += "<label kind=\"assignment\">" + update + "</label>";
    xml += "</transition></template><system>" + system + "</system>";
    if (!query.empty())
        xml += "<queries><query><formula>" + query + "</formula></query></queries>";
    return xml + "</nta>";
}

/** Globals with typedefs T1..Tn, each a struct of the given number of fields
 * of the previous one, and two variables of the last. */
std::string typedefChain(uint32_t n, uint32_t fields)
{
    // For n = 2 and one field this gives T0 as int, T1 as a struct holding a T0, T2 as a struct
    // holding a T1, and then the variables s and t of type T2. With two fields each step doubles
    // the number of ints inside: 1024 at n = 10, and 2 to the power of 40 at n = 40.
    std::string out = "typedef int T0;";
    for (uint32_t i = 1; i <= n; ++i) {
        out += " typedef struct {";
        for (uint32_t f = 0; f < fields; ++f) out += " T" + std::to_string(i - 1) + " f" + std::to_string(f) + ";";
        out += " } T" + std::to_string(i) + ";";
    }
    return out + " T" + std::to_string(n) + " s, t; void copy() { s = t; }";
}

// Inputs that once broke the loader, reduced by hand, and the chains next to
// the depth limit: each gives its positioned error, or loads and checks
// cleanly when no error is given.
TEST(LoadFuzz, FoundInputsGiveDocumentErrors)
{
    struct Case
    {
        std::string xml;
        // Message of the first error in the document; an empty text means that the model and its
        // queries have to pass without one.
        const char* firstError;
    };
    // The ten levels on either side leave room for the nodes around a chain, such as the
    // comparison in "... &gt; 0", so a small change in how these are counted does not move a case
    // across the limit.
    const uint32_t below = maxExpressionDepth - 10;
    const uint32_t above = maxExpressionDepth + 10;
    // The typedef cases lie ten declarations on either side of maxTypeDepth / 2, so they hold only
    // while one typedef uses up about two levels of the type limit. A change to that count or to
    // either limit's meaning has to be matched here.
    const Case cases[] = {
        {templateWithDeclarations("dynamic h();"), "Dynamic templates can only be declared globally"},
        {templateWithDeclarations("dynamic h(int k);"), "Dynamic templates can only be declared globally"},
        // Left-associative chains build deep trees with a shallow parser stack.
        {modelWithGuard(chain("g", " + 1", below) + " &gt; 0"), ""},
        {modelWithGuard(chain("true", " &amp;&amp; true", below)), ""},
        {modelWithGuard(chain("g", " + 1", above) + " &gt; 0"), "$Expression_is_nested_too_deeply"},
        {modelWithGuard(chain("true", " &amp;&amp; true", above)), "$Expression_is_nested_too_deeply"},
        {modelWithGuard(chain("a", "[0]", above) + " &gt; 0"), "$Expression_is_nested_too_deeply"},
        {templateWithDeclarations("int g; void f() { g" + chain("", "++", above) + "; }"),
         "$Expression_is_nested_too_deeply"},
        {modelWithGuard("g &gt; 0", "E&lt;&gt; " + chain("true", " &amp;&amp; g &gt; 0", below / 2)), ""},
        {modelWithGuard("g &gt; 0", chain("true", " imply true", above)), "$Expression_is_nested_too_deeply"},
        // Typedefs nest a type one level per declaration, or double it with
        // two fields of the previous type.
        {edgeModel(typedefChain(maxTypeDepth / 2 - 10, 1)), ""},
        {edgeModel(typedefChain(maxTypeDepth / 2 + 10, 1)), "$Type_is_too_large"},
        {edgeModel(typedefChain(10, 2)), ""},
        {edgeModel(typedefChain(40, 2)), "$Type_is_too_large"},
    };
    for (const Case& c : cases) {
        const std::string start = c.xml.substr(0, 120);
        // The input is loaded twice. This first run turns an unexpected exception into a readable
        // failure; the second keeps its document, which the comparisons below need.
        ASSERT_TRUE(loadsWithoutFault(c.xml, true)) << start;
        Document document;
        loadXMLBuffer(c.xml, document, true);
        for (const query_t& query : document.getQueries()) {
            checking_testing::QueryCollector collector(document);
            // Queries are parsed and checked here even when the load left errors, so an error of
            // the load stays the first one in the list and is the one compared.
            parseProperty(query.formula.c_str(), &collector, query.location);
            TypeChecker checker(document, false);
            for (const expression_t& q : collector.queries) checker.checkProperty(q);
        }
        if (*c.firstError == '\0') {
            EXPECT_FALSE(document.hasErrors()) << start << ": " << document.errors[0].toString();
            continue;
        }
        // Has to be an ASSERT, because the next lines read errors[0], which does not exist if the
        // list is empty.
        ASSERT_TRUE(document.hasErrors()) << start;
        // Only the first error is compared; further errors may follow it.
        EXPECT_EQ(document.errors[0].message, c.firstError) << start;
        EXPECT_FALSE(document.errors[0].hasUnknownPosition()) << start;
        // front() on an empty container is undefined, so the size is settled first. Together with
        // the next two lines this shows that loading goes on past the error and still builds the
        // template with its location and its edge.
        ASSERT_EQ(document.templates.size(), 1u) << start;
        EXPECT_EQ(document.templates.front().locations.size(), 1u) << start;
        EXPECT_EQ(document.templates.front().edges.size(), 1u) << start;
    }
}

// A label far deeper than the limit (a sum of many terms, an update of many
// assignments) is one too-deep expression: one error for it, however many
// times the chain passes the limit. Two such chains in one label are two.
TEST(LoadFuzz, AnExpressionFarTooDeepIsReportedOnce)
{
    struct Case
    {
        std::string xml;
        std::size_t tooDeep;
    };
    // More than five times the limit, so a count that started afresh after each report would reach
    // the limit again several times within one chain and give more than one error.
    const uint32_t farAbove = 5 * maxExpressionDepth + 10;
    // In the last case the two long chains are the two sides of one comparison, so each is too
    // deep by itself and two errors are expected.
    const Case cases[] = {
        {modelWithGuard(chain("g", " + 1", farAbove) + " &gt; 0"), 1},
        {modelWithGuard(chain("true", " &amp;&amp; true", farAbove)), 1},
        {edgeModel("int g;", "", "", chain("g = 1", ", g = 1", farAbove)), 1},
        {modelWithGuard(chain("g", " + 1", farAbove) + " &gt; " + chain("g", " + 1", 2 * maxExpressionDepth)), 2},
    };
    for (const Case& c : cases) {
        const std::string start = c.xml.substr(0, 160);
        Document document;
        loadXMLBuffer(c.xml, document, true);
        // Counts this message alone, so other errors that the same input may cause do not disturb
        // the comparison.
        std::size_t tooDeep = 0;
        for (const QOVA::error_t& error : document.errors) {
            if (error.message == "$Expression_is_nested_too_deeply") {
                ++tooDeep;
                EXPECT_FALSE(error.hasUnknownPosition()) << start;
            }
        }
        EXPECT_EQ(tooDeep, c.tooDeep) << start;
    }
}

/** A function body of the statement, written count times. */
std::string repeatedBody(const std::string& head, const std::string& step, uint32_t count, const std::string& tail)
{
    // Declares g, a and s so that the statements have an int, an array and a struct to work on.
    // repeatedBody("g = 1", " + 1", 2, ";") gives the body "g = 1 + 1 + 1;". The tail completes
    // the statement or closes what the steps opened.
    return "int g; int a[2]; typedef struct { int a; } S; S s; void f() { " + chain(head, step, count) + tail + " }";
}

// Hand-written hostile inputs: extreme sizes and ranges, self reference,
// unterminated tokens, long names, deep nesting of every kind (through the
// parser stack and through left-associative chains), misplaced declarations
// and broken XML structure. Each may only give errors.
TEST(LoadFuzz, HostileInputsGiveErrorsNotFaults)
{
    constexpr uint32_t many = maxExpressionDepth + 1000;
    // Ten thousand elements are opened and not one is closed, so the final </nta> does not match
    // the innermost open element.
    std::string deepXml = "<nta>";
    for (int i = 0; i < 10000; ++i) deepXml += "<a>";
    deepXml += "</nta>";
    std::string entities = "<?xml version=\"1.0\"?><!DOCTYPE nta [<!ENTITY e0 \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    // Each entity names the one before it ten times, so e9 stands for ten to the power of nine
    // copies of e0, from a text of only a few hundred characters.
    for (int i = 1; i < 10; ++i)
        entities += "<!ENTITY e" + std::to_string(i) + " \"" + chain("", "&e" + std::to_string(i - 1) + ";", 10) + "\">";
    // The reference to e9 sits in a line comment of the declaration, and the newline after it ends
    // that comment, so the model itself is plain whether or not the entity is expanded.
    entities += "]><nta><declaration>int x; // &e9;\n</declaration><template><name>P</name><location id=\"a\"/>"
                "<init ref=\"a\"/></template><system>system P;</system></nta>";
    // No messages are listed because only the absence of a fault counts; some entries may well
    // load without errors. The text with \0 is built with its length of 45, as the string
    // constructor without a length would stop at the zero byte and keep only the 24 characters
    // before it.
    const std::vector<std::string> inputs = {
        edgeModel("int a[2147483647];"), edgeModel("int a[-1];"), edgeModel("int a[0];"), edgeModel("int[5,1] r;"),
        edgeModel("int[-2147483648,2147483647] r;"), edgeModel("", "e : int[-2147483648,2147483647]"),
        edgeModel("typedef struct { int a; } S; typedef S S;"), edgeModel("int f() { return f(); }"),
        edgeModel("const int a = a;"), edgeModel("scalar[0] s;"), edgeModel("scalar[-1] s;"),
        edgeModel("scalar[2147483647] s;"), edgeModel("chan c[2147483647];"), edgeModel("int a[3] = {1,2,3,4,5};"),
        edgeModel("int a[2][2] = {{1},{1,2,3}};"), edgeModel("const int N = 1/0; int a[N];"),
        edgeModel("const int N = -2147483647 - 1; int a[N % -1];"), edgeModel("int a[1 &lt;&lt; 40];"),
        edgeModel("int a[2147483647 * 2];"), edgeModel("int[0, 2147483647 + 1] r;"), edgeModel("/* unterminated"),
        edgeModel("int x; // no line end"), edgeModel("string s = \"abc"), edgeModel("int " + std::string(65536, 'n') + ";"),
        edgeModel("", "", "", "", "P0 = P(P0); system P0;"), edgeModel("", "", "", "spawn P(1)"),
        edgeModel("", "", "", "exit()"), edgeModel("int a[3];", "", "forall (i : int[0, 2147483647]) a[i] &gt; 0"),
        edgeModel("clock x;", "", "x' == 2"), edgeModel("void f() { break; continue; }"),
        edgeModel("", "", "", "", "system P &lt; P;"),
        edgeModel("", "", "", "", "system P;", "Pr[&lt;=2147483647; 2147483647](&lt;&gt; true)"),
        edgeModel("", "", "", "", "system P;", "E[&lt;=10; 0](max: 1)"),
        edgeModel("", "", "", "", "system P;", "simulate[&lt;=10; -1]{1}"), edgeModel("int a[3]; int b = a;"),
        edgeModel("typedef int[0, N] T; const int N = 3;"), edgeModel("typedef struct { T t; } T;"),
        edgeModel("struct { int a; } s = { 1, 2, 3 };"), edgeModel("meta int m[3]; meta clock x;"),
        edgeModel("int f(int a[2147483647]) { return a[0]; }"), edgeModel("void f(int &amp;r) { r = 1; } void g() { f(1); }"),
        edgeModel("dynamic D(); dynamic D();"), edgeModel("dynamic P();"), edgeModel("chan c; chan priority c &lt; c &lt; default;"),
        edgeModel("", "", "", "", "P(1);"), edgeModel("", "", "", "", "system;"), edgeModel("", "", "", "", ""),
        edgeModel(repeatedBody("", "{", 150, chain("", "}", 150))), edgeModel(repeatedBody("", "if (true) ", 150, ";")),
        edgeModel(repeatedBody("if (g) g = 1;", " else if (g) g = 1;", many, "")),
        edgeModel(repeatedBody("g = 1", " + 1", many, ";")), edgeModel(repeatedBody("g = 1", ", g = 1", many, ";")),
        edgeModel(repeatedBody("g", " = g", many, ";")), edgeModel(repeatedBody("g = ", "- ", many, "1;")),
        edgeModel(repeatedBody("g = ", "g ? 1 : ", many, "1;")), edgeModel(repeatedBody("s", ".a", many, " = 1;")),
        edgeModel(repeatedBody("a", "[0]", many, " = 1;")), edgeModel(repeatedBody("g", "++", many, ";")),
        edgeModel(repeatedBody("", "g++;", many, "")), edgeModel(chain("int a", "[1]", many) + ";"),
        edgeModel("", "", chain("true", " &amp;&amp; true", many)), edgeModel("", "", chain("", "! ", many) + "true"),
        edgeModel("", "", "", "", "system P;", chain("E&lt;&gt; true", " &amp;&amp; true", many)),
        edgeModel("", "", "", "", "system P;", chain("true", " imply true", many)),
        edgeModel(typedefChain(5000, 1)), edgeModel(typedefChain(64, 2)), edgeModel(typedefChain(12, 4)),
        templateWithDeclarations("P0 = P();"), templateWithDeclarations("chan c; chan priority c &lt; default;"),
        templateWithDeclarations("int g; before_update { g = 1 }"), templateWithDeclarations("dynamic P(); dynamic P();"),
        templateWithDeclarations("P(1);"),
        "<nta><declaration>dynamic D();</declaration><template><name>D</name><declaration>dynamic E();</declaration>"
        "<location id=\"a\"/><init ref=\"a\"/></template><system>system D;</system></nta>",
        deepXml, entities, std::string("<nta><declaration>int x;\0</declaration></nta>", 45), "<nta>", "", "<",
        "<nta/>", "<project/>", "<nta><template/></nta>", "<nta><template><name/></template></nta>",
        "<nta><template><name>P</name><transition/></template></nta>",
        "<nta><template><name>P</name><init/></template></nta>",
        "<nta><template><name>P</name><branchpoint/><init ref=\"x\"/></template></nta>", "<nta><lsc/></nta>",
        "<nta><lsc><name>L</name><prechart/><message/><condition/><update/></lsc></nta>",
        "<nta><queries><query/><query><formula/></query></queries></nta>",
    };
    // EXPECT lets the loop go on after a failure, so one run shows all bad inputs. The number
    // printed is the position in the list above, counted from 0, and both settings of newSyntax
    // are tried on each input.
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        EXPECT_TRUE(loadsWithoutFault(inputs[n], true)) << "input " << n;
        EXPECT_TRUE(loadsWithoutFault(inputs[n], false)) << "input " << n;
    }
}

}  // namespace
