// The translator's expressions, declarations, channel copies and template
// operations, over small models loaded from text. Expected texts are written
// by hand from the model texts.

#include "scenarios/translator.h"

#include "compiler/model_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The file's own namespace keeps its using-directives to itself (the test files of
// a program may be compiled as one unit).
namespace translator_test {

namespace {

using namespace QOVA;

/** A loaded model (type-checked, not compiled) and a translator over it. */
struct Fixture
{
    explicit Fixture(const std::string& text): model(model_testing::load(text))
    {
        if (model)
            translator = std::make_unique<Translator>(*model->document, model->compiler.get(), nullptr, nullptr);
    }

    Document& document() { return *model->document; }

    template_t& templ(const std::string& name)
    {
        template_t* t = document().findTemplate(name);
        if (t == nullptr)
            throw std::logic_error("no template " + name);
        return *t;
    }

    instance_t& process(const std::string& name)
    {
        for (instance_t& p : document().processes)
            if (p.uid.getName() == name)
                return p;
        throw std::logic_error("no process " + name);
    }

    const variable_t* global(const std::string& name)
    {
        for (const variable_t& v : document().globals.variables)
            if (v.uid.getName() == name)
                return &v;
        return nullptr;
    }

    std::unique_ptr<model_testing::Model> model;
    std::unique_ptr<Translator> translator;
};

/** The message of the exception that f throws ("" when none). */
template <class F>
std::string thrown(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

/** The symbols of the identifiers named name inside e, in tree order. */
void identifiers(const expression_t& e, const std::string& name, std::vector<symbol_t>& out)
{
    if (e.empty())
        return;
    if (e.getKind() == IDENTIFIER && e.getSymbol().getName() == name)
        out.push_back(e.getSymbol());
    for (std::size_t i = 0; i < e.getSize(); ++i)
        identifiers(e.get(static_cast<uint32_t>(i)), name, out);
}

std::vector<symbol_t> identifiers(const expression_t& e, const std::string& name)
{
    std::vector<symbol_t> out;
    identifiers(e, name, out);
    return out;
}

/** A template as text: one line per location (name, invariant, rate, marks)
 * and one per edge (ends, selects, guard, sync, update). */
std::string templateText(const template_t& t)
{
    std::string out;
    for (const location_t& l : t.locations) {
        out += l.uid.getName();
        out += " {" + l.invariant.toString() + "; " + l.exponentialRate.toString() + "}";
        if (l.uid.getType().is(COMMITTED))
            out += " committed";
        if (l.uid.getType().is(URGENT))
            out += " urgent";
        if (l.uid == t.init)
            out += " init";
        out += "\n";
    }
    for (const edge_t& e : t.edges) {
        out += e.src->uid.getName() + (e.control ? " -> " : " -u-> ") + e.dst->uid.getName() + " {";
        for (const symbol_t& s : e.select)
            out += " select " + s.getName() + " : " + s.getType().toModelString() + ";";
        out += " " + e.guard.toString() + "; " + e.sync.toString() + "; " + e.assign.toString() + " }\n";
    }
    return out;
}

// ---- expressions -------------------------------------------------------------

const char* const expressionModel = R"(
int x; int y; bool f;
process P() {
    state A;
    init A;
    trans A -> A { guard y > 2; assign y = 1; };
}
system P;
)";

TEST(TranslatorExpressions, EqualitiesAndAssignmentsOnEveryKindOfStart)
{
    Fixture m(expressionModel);
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    const edge_t& edge = m.templ("P").edges[0];
    ASSERT_EQ(edge.guard.toString(), "y > 2");
    ASSERT_EQ(edge.assign.toString(), "y = 1");

    const expression_t equality = t.makeEquality("x", 3);
    EXPECT_EQ(equality.toString(), "x == 3");
    EXPECT_TRUE(equality.getType().empty());
    const expression_t assignment = t.makeAssignment("x", 3);
    EXPECT_EQ(assignment.toString(), "x = 3");
    EXPECT_EQ(assignment.getType(), m.global("x")->uid.getType());

    struct Case
    {
        const char* name;
        expression_t start;
        const char* guard;   // addEquality(start, x, 3); null: not a guard
        const char* update;  // addAssignment(start, x, 3); null: not an update
    };
    const std::vector<Case> cases = {
        // An empty start and the constant 1 (what a new edge carries) are
        // replaced; a constant 0 is a guard that never holds and stays; any
        // constant update does nothing and is replaced.
        {"empty", expression_t(), "x == 3", "x = 3"},
        {"constant 1", expression_t::createConstant(1), "x == 3", "x = 3"},
        {"constant 0", expression_t::createConstant(0), "0 && x == 3", "x = 3"},
        {"model guard", edge.guard, "y > 2 && x == 3", nullptr},
        {"model update", edge.assign, nullptr, "y = 1, x = 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.guard != nullptr) {
            EXPECT_EQ(t.addEquality(c.start, "x", 3).toString(), c.guard);
        }
        if (c.update != nullptr) {
            EXPECT_EQ(t.addAssignment(c.start, "x", 3).toString(), c.update);
        }
    }

    EXPECT_EQ(t.makeBoolAssignment("f", false).toString(), "f = false");
    EXPECT_EQ(t.addBoolAssignment(edge.assign, "f", true).toString(), "y = 1, f = true");
    EXPECT_EQ(t.makeFlagTest("f", true).toString(), "f");
    EXPECT_EQ(t.makeFlagTest("f", false).toString(), "!f");
}

TEST(TranslatorExpressions, UnknownNamesAreRefused)
{
    Fixture m(expressionModel);
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    for (auto op : std::vector<std::function<void()>>{
             [&] { t.makeEquality("nope", 1); },
             [&] { t.makeAssignment("nope", 1); },
             [&] { t.addEquality(expression_t(), "nope", 1); },
             [&] { t.addAssignment(expression_t(), "nope", 1); },
             [&] { t.makeBoolAssignment("nope", true); },
             [&] { t.makeFlagTest("nope", false); },
             [&] { t.resetSrcDst(); },  // src and dst are not declared yet
         })
        EXPECT_EQ(thrown(op), "Unresolved symbol");
}

// ---- declarations --------------------------------------------------------------

TEST(TranslatorDeclarations, TakenNamesGetSuffixesUntilFree)
{
    // src and src_o are taken: src becomes src_o_o; dst is free.
    Fixture m("int src; int src_o; bool mayFire;\nprocess P() { state A; init A; }\nsystem P;\n");
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    t.declareIntVariable(t.srcName);
    t.declareIntVariable(t.dstName);
    t.declareBoolVariable(t.mayFireName, true);
    t.declareBoolVariable(t.nxtCmtName, false);
    EXPECT_EQ(t.srcName, "src_o_o");
    EXPECT_EQ(t.dstName, "dst");
    EXPECT_EQ(t.mayFireName, "mayFire_o");
    EXPECT_EQ(t.nxtCmtName, "nxtCmt");

    ASSERT_NE(m.global("src_o_o"), nullptr);
    // int over its full 16-bit range (which the declaration text leaves out).
    for (const char* name : {"src_o_o", "dst"}) {
        SCOPED_TRACE(name);
        const type_t type = m.global(name)->uid.getType();
        EXPECT_EQ(m.global(name)->toString(), std::string("int ") + name);
        ASSERT_TRUE(type.is(RANGE));
        EXPECT_EQ(type.getRange().first.getValue(), -32768);
        EXPECT_EQ(type.getRange().second.getValue(), 32767);
        EXPECT_TRUE(m.global(name)->init.empty());
    }
    EXPECT_EQ(m.global("mayFire_o")->toString(), "bool mayFire_o = true");
    EXPECT_EQ(m.global("nxtCmt")->toString(), "bool nxtCmt = false");

    // The reset reads the names in force now.
    EXPECT_EQ(t.resetSrcDst().toString(), "src_o_o = 0, dst = 0");
}

TEST(TranslatorDeclarations, ChannelSuffixAvoidsEveryGlobalChannelName)
{
    struct Case
    {
        const char* globals;
        const char* suffix;
    };
    const std::vector<Case> cases = {
        {"chan a;", "_o"},
        {"chan a; chan b_o;", "_o0"},
        {"chan a_o; chan b_o0;", "_o1"},
        {"urgent chan a_o; broadcast chan b_o0[2]; chan c_o1[2][2];", "_o2"},
        {"int a_o; int b_o0;", "_o"},  // only channel names count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globals);
        Fixture m(std::string(c.globals) + "\nprocess P() { chan x_o; state A; init A; }\nsystem P;\n");
        ASSERT_TRUE(m.model);
        m.translator->chooseChannelSuffix();
        EXPECT_EQ(m.translator->channelSuffix, c.suffix);
    }
}

TEST(TranslatorDeclarations, ObserverChannelsMoveToCopiesShapedLikeTheChannel)
{
    // O stands in for the observer: its receiving edges move to the copies.
    // c is an array of four: one copy c_o[4] serves both edges on c; d has
    // two dimensions and its copy has both; e is a plain channel.
    Fixture m(R"(
chan c[4]; urgent chan d[2][3]; broadcast chan e;
process O() {
    state A;
    init A;
    trans A -> A { select i : int[0,3]; sync c[i]?; },
          A -> A { sync c[2]?; },
          A -> A { sync d[1][2]?; },
          A -> A { sync e?; },
          A -> A { };
}
system O;
)");
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    t.observerInstance = &m.process("O");
    const std::size_t before = m.document().globals.variables.size();
    t.redirectObserverChannels();

    std::string syncs;
    for (const edge_t& e : m.templ("O").edges)
        syncs += e.sync.toString() + ";";
    EXPECT_EQ(syncs, "c_o[i]?;c_o[2]?;d_o[1][2]?;e_o?;;");
    ASSERT_EQ(m.document().globals.variables.size(), before + 3);
    EXPECT_EQ(m.global("c_o")->toString(), "chan c_o[4]");
    EXPECT_EQ(m.global("d_o")->toString(), "chan d_o[2][3]");
    EXPECT_EQ(m.global("e_o")->toString(), "chan e_o");
    // The edges read the copies' own symbols, and the select variable stays.
    const edge_t& first = m.templ("O").edges[0];
    EXPECT_EQ(first.sync.get(0).getSymbol(), m.global("c_o")->uid);
    EXPECT_EQ(identifiers(first.sync, "i").at(0), first.select[0]);
}

// ---- templates -------------------------------------------------------------------

// T has a parameter, a local clock and variable, a local type name used by a
// function, locations that are committed, urgent, with invariant and with
// exit rate, and edges with two select variables, a select variable that
// shadows a global of the same name, a function call and a quantifier.
const char* const copyModel = R"(
clock g; chan c[3]; int i; int a[2];
process T(const int id) {
    typedef int[0,2] small_t;
    clock x; int v;
    small_t pick(small_t k) { return k; }
    state A { x <= 5 ; 2 }, B { ; 3 }, C, D;
    commit C;
    urgent D;
    init B;
    trans B -> A { select i : int[0,2], j : int[0,1]; guard pick(i) > j && v == id; sync c[i]!; assign v = i + j, x = 0; },
          A -u-> C { guard forall (k : int[0,1]) a[k] == 0; assign i = id; },
          C -> D { select i : int[0,1]; guard i == 1; },
          D -> B { };
}
P = T(0); Q = T(1); R = T(2);
system P, Q, R;
)";

TEST(TranslatorTemplates, CopyCarriesEveryLocationEdgeSelectAndRate)
{
    Fixture m(copyModel);
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    template_t& original = m.templ("T");
    const std::size_t errors = m.document().errors.size();

    std::string name = "P";
    template_t* copy = t.copyTemplate(original, name);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(name, "PTemplate");
    EXPECT_EQ(copy->uid.getName(), "PTemplate");
    EXPECT_EQ(m.document().findTemplate("PTemplate"), copy);
    EXPECT_EQ(t.getCurrentTemplate(), nullptr);
    EXPECT_EQ(m.document().errors.size(), errors) << model_testing::firstError(m.document());

    // The loaded document holds the invariant as "1 && x <= 5" and select
    // types as constants; the rest is the model text.
    const std::string expected = "A {1 && x <= 5; 2}\n"
                                 "B {; 3} init\n"
                                 "C {; } committed\n"
                                 "D {; } urgent\n"
                                 "B -> A { select i : const int[0,2]; select j : const int[0,1]; "
                                 "pick(i) > j && v == id; c[i]!; v = i + j, x = 0 }\n"
                                 "A -u-> C { forall (k:int[0,1]) a[k] == 0; ; i = id }\n"
                                 "C -> D { select i : const int[0,1]; i == 1; ; 1 }\n"
                                 "D -> B { 1; ; 1 }\n";
    EXPECT_EQ(templateText(*copy), expected);
    // The original reads the same.
    EXPECT_EQ(templateText(original), expected);

    // The copy has the same parameter and variables, and a function of its own.
    EXPECT_EQ(copy->parameters, original.parameters);
    ASSERT_EQ(copy->variables.size(), original.variables.size());
    EXPECT_EQ(copy->variables[0].uid, original.variables[0].uid);
    ASSERT_EQ(copy->functions.size(), 1u);
    EXPECT_NE(copy->functions.front().uid, original.functions.front().uid);
    EXPECT_EQ(copy->unbound, original.unbound);

    // Labels are bound to the copy: its function, its select variables (the
    // select i before the global i), and a quantifier keeps its variable.
    const edge_t& first = copy->edges[0];
    ASSERT_EQ(first.select.getSize(), 2u);
    EXPECT_EQ(identifiers(first.guard, "pick").at(0), copy->functions.front().uid);
    EXPECT_EQ(identifiers(first.guard, "i").at(0), first.select[0]);
    EXPECT_EQ(identifiers(first.guard, "j").at(0), first.select[1]);
    EXPECT_EQ(identifiers(first.assign, "j").at(0), first.select[1]);
    EXPECT_EQ(identifiers(first.sync, "i").at(0), first.select[0]);
    EXPECT_NE(first.select[0], original.edges[0].select[0]);
    EXPECT_EQ(identifiers(copy->edges[1].assign, "i").at(0), m.global("i")->uid);
    EXPECT_EQ(identifiers(copy->edges[2].guard, "i").at(0), copy->edges[2].select[0]);
    const std::vector<symbol_t> k = identifiers(copy->edges[1].guard, "k");
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0], k[1]);
}

TEST(TranslatorTemplates, BegunTemplateSharesParametersAndVariablesAndRedeclaresFunctions)
{
    Fixture m(copyModel);
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    template_t& original = m.templ("T");
    t.beginTemplateFrom(original, "Obs");
    template_t* begun = t.getCurrentTemplate();
    ASSERT_NE(begun, nullptr);
    EXPECT_EQ(begun->uid.getName(), "Obs");
    EXPECT_TRUE(begun->isTA);
    EXPECT_TRUE(begun->locations.empty());
    EXPECT_EQ(begun->parameters, original.parameters);
    EXPECT_EQ(begun->unbound, original.unbound);

    // Inside it, names resolve to the shared parameter and variables and to
    // the new function; rebinding a label of T does the same.
    symbol_t v;
    ASSERT_TRUE(t.resolve("v", v));
    EXPECT_EQ(v, original.variables[1].uid);
    ASSERT_EQ(begun->functions.size(), 1u);
    const expression_t guard = t.rebind(original.edges[0].guard);
    EXPECT_EQ(identifiers(guard, "pick").at(0), begun->functions.front().uid);
    EXPECT_EQ(identifiers(guard, "v").at(0), v);
    EXPECT_EQ(identifiers(guard, "id").at(0), original.parameters[0]);
    t.procEnd();
    EXPECT_EQ(t.getCurrentTemplate(), nullptr);
    EXPECT_FALSE(m.document().hasErrors()) << model_testing::firstError(m.document());
}

TEST(TranslatorTemplates, SharedTemplatesAreCopiedApartButForTheLastProcess)
{
    // The composer's preparation: each process whose template another
    // process still shares gets a copy named after it.
    Fixture m(copyModel);
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    template_t* shared = &m.templ("T");
    EXPECT_TRUE(t.isSharedTemplate(shared));
    for (instance_t& p : m.document().processes) {
        if (!t.isSharedTemplate(p.templ))
            continue;
        std::string name = p.uid.getName();
        p.templ = t.copyTemplate(*p.templ, name);
    }
    EXPECT_EQ(m.process("P").templ->uid.getName(), "PTemplate");
    EXPECT_EQ(m.process("Q").templ->uid.getName(), "QTemplate");
    EXPECT_EQ(m.process("R").templ, shared);
    EXPECT_FALSE(t.isSharedTemplate(shared));
}

TEST(TranslatorTemplates, BranchPointsAreRefusedWhereTheyStand)
{
    Fixture m(R"(
clock x;
process T() {
    state A, B;
    branchpoint X;
    init A;
    trans A -> X { guard x >= 1; }, X -> B { probability 1; }, X -> A { probability 3; };
}
P = T(); Q = T();
system P, Q;
)");
    ASSERT_TRUE(m.model);
    template_t& original = m.templ("T");
    const std::size_t templates = m.document().templates.size();
    std::string name = "P";
    try {
        m.translator->copyTemplate(original, name);
        FAIL() << "a template with a branch point was copied";
    } catch (const scenarios::ScenarioError& e) {
        EXPECT_STREQ(e.what(), "$Branch_points_cannot_be_observed_in_template: T");
        EXPECT_EQ(e.getPosition(), original.branchpoints[0].uid.getPosition());
        EXPECT_FALSE(e.getPosition().isUnknown());
    }
    EXPECT_EQ(name, "P");
    EXPECT_EQ(m.document().templates.size(), templates);
}

TEST(TranslatorTemplates, InstancesTakeTheirArgumentsInParameterOrder)
{
    Fixture m(R"(
process T(const int a, const int b) { state A; init A; }
P = T(1, 2);
system P;
)");
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    template_t& templ = m.templ("T");
    Translator::ArgumentMapping mapping;
    mapping[templ.parameters[0]] = expression_t::createConstant(7);
    mapping[templ.parameters[1]] = expression_t::createConstant(9);
    instance_t* made = t.instantiate("S", "T", 2, mapping, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->uid.getName(), "S");
    EXPECT_EQ(made->templ, &templ);
    EXPECT_EQ(made->unbound, 1u);
    EXPECT_EQ(made->arguments, 2u);
    EXPECT_EQ(made->mapping.at(templ.parameters[0]).getValue(), 7);
    EXPECT_EQ(made->mapping.at(templ.parameters[1]).getValue(), 9);
    EXPECT_FALSE(m.document().hasErrors());

    // Too few arguments: the builder reports it and no instance is made.
    Translator::ArgumentMapping one;
    one[templ.parameters[0]] = expression_t::createConstant(7);
    EXPECT_EQ(thrown([&] { t.instantiate("U", "T", 1, one, 0); }), "Unresolved symbol");
    // Nor is an older declaration of the name handed out.
    EXPECT_EQ(thrown([&] { t.instantiate("P", "T", 1, one, 0); }), "Unresolved symbol");
}

TEST(TranslatorTemplates, ArgumentTextsMustBeWholeNumbers)
{
    Fixture m(R"(
process T(const int[0,20] a, const int[-5,5] b) { state A; init A; }
system T;
)");
    ASSERT_TRUE(m.model);
    Translator& t = *m.translator;
    const template_t& templ = m.templ("T");
    auto bind = [](std::vector<std::pair<std::string, std::string>> pairs) {
        std::vector<Process::Argument> out;
        for (auto& [p, v] : pairs)
            out.push_back({p, v, false, true});
        return out;
    };

    const Translator::ArgumentMapping ok = t.getMapping(bind({{"b", "-3"}, {"a", "12"}, {"b", "5"}}), templ);
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok.at(templ.parameters[0]).toString(), "12");
    EXPECT_EQ(ok.at(templ.parameters[1]).toString(), "-3");  // the first binding of b stays

    for (const char* text : {"abc", "7x", "1.5", "", " 7", "+7", "99999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(thrown([&] { t.getMapping(bind({{"a", text}}), templ); }), "Error in Translator::getMapping().");
    }
    EXPECT_EQ(thrown([&] { t.getMapping(bind({{"c", "1"}}), templ); }), "Unresolved symbol");
}

}  // namespace

}  // namespace translator_test
