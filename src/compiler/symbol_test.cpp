/*
 * Checks the symbol tree against small hand-built documents. The tests fill frames with
 * declarations, let addFrame, addSymbol or addProcess build the tree, and then compare children,
 * bound values and lookups with what was declared. Declaration objects are stack variables whose
 * addresses travel through the frames as untyped pointers, so they have to outlive the tree's use
 * of them. Further tests cover offsets, printed output, the type helpers, the release of long
 * sibling chains and lookups in large scopes.
 */
#include "compiler/symbol.h"

#include "qova/document/document.h"
#include "qova/document/statement.h"

#include <gtest/gtest.h>

// The file's own namespace keeps its using-directives to itself (the test files of
// a program may be compiled as one unit).
namespace symbol_test {

using namespace QOVA;

namespace {

// The bounds are constant expressions; the result serves both as a variable's type and as an
// array's index type.
type_t symbolIntRange(int32_t lo, int32_t hi)
{
    return type_t::createPrimitive(INT).createRange(expression_t::createConstant(lo),
                                                    expression_t::createConstant(hi));
}

// Lists the direct children in the order they were appended. The pointers do not own anything, so
// the tree must stay alive while they are used.
std::vector<Symbol*> children(const Symbol& s)
{
    std::vector<Symbol*> out;
    for (Symbol* c = s.firstChild.get(); c != nullptr; c = c->next.get())
        out.push_back(c);
    return out;
}

}  // namespace

TEST(CompilerSymbol, DeclarationsBuildTheirStorageTrees)
{
    frame_t globals = frame_t::createFrame();
    variable_t xDecl;
    xDecl.init = expression_t::createConstant(3);
    // The frame carries the address of xDecl, which is how addSymbol later reaches the initialiser
    // 3.
    symbol_t x = globals.add("x", symbolIntRange(0, 5), position_t(), &xDecl);
    xDecl.uid = x;
    symbol_t a = globals.add("a", type_t::createArray(type_t::createPrimitive(INT), symbolIntRange(0, 2)), position_t());
    symbol_t r = globals.add("r",
                             type_t::createRecord({type_t::createPrimitive(INT), type_t::createPrimitive(BOOL)},
                                                  {"f", "g"}),
                             position_t());
    symbol_t ref = globals.add("p", type_t::createPrefix(REF, type_t::createPrimitive(INT)), position_t());
    // Takes frame position 4, the last one, so the indexes of the other symbols do not depend on
    // it.
    globals.add("nothing", type_t::createPrimitive(VOID), position_t());

    auto root = std::make_shared<Symbol>();
    root->addFrame(globals, position_t());

    Symbol* xs = root->resolve(x);
    ASSERT_NE(xs, nullptr);
    EXPECT_EQ(xs->name, "x");
    EXPECT_EQ(xs->index, 0);
    EXPECT_EQ(xs->firstChild, nullptr);  // a bounded integer is a leaf
    EXPECT_TRUE(xs->hasValue);
    EXPECT_EQ(xs->value.getValue(), 3);
    EXPECT_EQ(xs->declaration, &xDecl);

    Symbol* as = root->resolve(a);
    ASSERT_NE(as, nullptr);
    // The range 0 to 2 does not multiply the children: the element type is described once.
    ASSERT_EQ(children(*as).size(), 1u);  // one child describes every element
    EXPECT_EQ(as->firstChild->name, "");
    EXPECT_EQ(as->firstChild->parent, as);

    Symbol* rs = root->resolve(r);
    ASSERT_NE(rs, nullptr);
    const auto fields = children(*rs);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->name, "f");
    // For a record field the index is the field number, which is what findChild searches by.
    EXPECT_EQ(fields[0]->index, 0);
    EXPECT_EQ(fields[1]->name, "g");
    EXPECT_EQ(fields[1]->index, 1);
    EXPECT_EQ(rs->findChild(1), fields[1]);
    EXPECT_EQ(rs->findChild(2), nullptr);

    Symbol* ps = root->resolve(ref);
    ASSERT_NE(ps, nullptr);
    EXPECT_TRUE(ps->ref);
    ASSERT_EQ(children(*ps).size(), 1u);  // the int referred to
    // The target is built from the type with its reference marker stripped, so the flag stays on
    // the outer symbol.
    EXPECT_FALSE(ps->firstChild->ref);
    EXPECT_TRUE(ps->firstChild->type.is(INT));

    // The void declaration appends a child but answers no symbol.
    EXPECT_EQ(children(*root).size(), 5u);
}

TEST(CompilerSymbol, FunctionsHoldTheirReturnValueAndFlattenedLocals)
{
    frame_t globals = frame_t::createFrame();
    symbol_t g = globals.add("g", type_t::createPrimitive(INT), position_t());

    function_t f;
    frame_t body = frame_t::createFrame(globals);
    symbol_t local = body.add("l", type_t::createPrimitive(INT), position_t());
    // The statement is given the frame after l was added to it; the loop variable goes into a
    // separate frame below.
    f.body = std::make_unique<BlockStatement>(body);
    frame_t loop = frame_t::createFrame(body);
    symbol_t i = loop.add("i", symbolIntRange(0, 3), position_t());
    f.body->push(std::make_unique<IterationStatement>(i, loop, std::make_unique<EmptyStatement>()));
    // The function is registered with its address, so addFrame can walk the finished body when it
    // reaches this symbol.
    symbol_t fs = globals.add("f", type_t::createFunction(type_t::createPrimitive(BOOL), {}, {}), position_t(), &f);

    frame_t other = frame_t::createFrame();
    symbol_t foreign = other.add("z", type_t::createPrimitive(INT), position_t());

    auto root = std::make_shared<Symbol>();
    root->addFrame(globals, position_t());
    Symbol* function = root->resolve(fs);
    ASSERT_NE(function, nullptr);
    const auto members = children(*function);
    // The return value comes first, then l from the block's frame, then i from the iteration
    // statement. The loop's own frame is not added as well, so i appears once.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0]->name, Symbol::returnValueName);
    EXPECT_TRUE(members[0]->type.is(BOOL));
    EXPECT_EQ(members[1]->symbol, local);
    EXPECT_EQ(members[2]->symbol, i);
    // A function type has no storage, so its declaration is not read as a variable with an
    // initialiser.
    EXPECT_FALSE(function->hasValue);

    // Lookups from inside the function reach the globals through the parent chain.
    EXPECT_EQ(members[2]->resolve(g), root->resolve(g));
    EXPECT_EQ(function->resolve(local), members[1]);
    // The frame of z was not added to the tree, so the climb passes the root and ends with null.
    EXPECT_EQ(members[2]->resolve(foreign), nullptr);
}

TEST(CompilerSymbol, ProcessesBindTheirParametersAndListTheirDeclarations)
{
    template_t templ;
    // The template is its own template, which lets addProcess treat it as an instance further
    // down.
    templ.templ = &templ;
    templ.parameters = frame_t::createFrame();
    symbol_t p = templ.parameters.add("p", symbolIntRange(0, 9), position_t());
    templ.frame = frame_t::createFrame();
    // The frame must start with the parameters: p gets position 0 and v position 1, the numbering
    // the members are checked against.
    templ.frame.addAll(templ.parameters);
    variable_t vDecl;
    vDecl.init = expression_t::createConstant(1);
    symbol_t v = templ.frame.add("v", symbolIntRange(0, 3), position_t(), &vDecl);
    // addProcess uses this count as the position of the first declaration. With one parameter the
    // second loop starts at 1, at v, and p is not entered twice.
    templ.unbound = 1;

    instance_t process;
    process.templ = &templ;
    process.parameters = frame_t::createFrame();
    // The argument is keyed by the template's parameter symbol, not by a symbol of the process.
    process.mapping[p] = expression_t::createConstant(7);

    auto root = std::make_shared<Symbol>();
    auto ps = root->addSymbol("P", type_t::createProcess(process.parameters), &process, position_t());
    ASSERT_NE(ps, nullptr);
    const auto members = children(*ps);
    // The process has no unbound parameters, so its members hang directly under it with no level
    // in between.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]->symbol, p);
    EXPECT_TRUE(members[0]->isBoundParameter);
    EXPECT_TRUE(members[0]->hasValue);
    EXPECT_EQ(members[0]->value.getValue(), 7);
    EXPECT_EQ(members[0]->index, 0);
    EXPECT_EQ(members[1]->symbol, v);
    EXPECT_FALSE(members[1]->isBoundParameter);
    EXPECT_EQ(members[1]->index, 1);
    // The initialiser of v arrives through the declaration pointer in the frame, whereas the 7 of
    // p came from the mapping.
    EXPECT_EQ(members[1]->value.getValue(), 1);

    // A dynamic template enters through addProcess: the parameter has no
    // argument, so an empty one is entered.
    auto dynamic = root->addProcess(templ);
    EXPECT_EQ(dynamic->name, "");
    EXPECT_EQ(dynamic->declaration, &templ);
    const auto dynamicMembers = children(*dynamic);
    ASSERT_EQ(dynamicMembers.size(), 2u);
    EXPECT_TRUE(dynamicMembers[0]->isBoundParameter);
    EXPECT_TRUE(dynamicMembers[0]->value.empty());
    // Looking up the missing argument inserted an empty entry, so the template's mapping now
    // contains p.
    EXPECT_EQ(templ.mapping.count(p), 1u);
    EXPECT_EQ(dynamicMembers[1]->symbol, v);
}

TEST(CompilerSymbol, OffsetsAddUpAlongTheParentChain)
{
    auto root = std::make_shared<Symbol>();
    root->offset = 2;
    auto a = root->addChild("a", type_t::createPrimitive(INT));
    a->offset = 5;
    auto b = a->addChild("b", type_t::createPrimitive(INT));
    // The ancestors of b add up to 2 + 5 = 7, so an absolute offset of 10 is stored as 3.
    b->setAbsoluteOffset(10);
    EXPECT_EQ(b->offset, 3);
    EXPECT_EQ(b->getAbsoluteOffset(), 10);
    // The root has no parent, so the absolute value is stored unchanged. Descendants move along: b
    // would now answer 4 + 5 + 3 = 12.
    root->setAbsoluteOffset(4);
    EXPECT_EQ(root->offset, 4);
}

TEST(CompilerSymbol, PrintIndentsChildrenByFourBlanks)
{
    auto root = std::make_shared<Symbol>();
    auto child = root->addChild("x", type_t::createPrimitive(INT));
    child->lower = 1;
    child->upper = 4;
    child->size = 4;
    child->offset = 2;
    child->ref = true;
    testing::internal::CaptureStdout();
    // Called on the child, yet the output starts with the root, because printTree first climbs to
    // the top.
    child->printTree();
    const std::string out = testing::internal::GetCapturedStdout();
    // The root still has its default values, including a type that prints as unknown; the child's
    // line is indented by one step of four blanks.
    EXPECT_EQ(out, "name: '', array: 0 to 0, size: 0, offset: 0, ref: 0, type: unknown\n"
                   "    name: 'x', array: 1 to 4, size: 4, offset: 2, ref: 1, type: " +
                       type_t::createPrimitive(INT).toString() + "\n");
}

TEST(CompilerSymbol, StorageAndReferenceTypeHelpers)
{
    const type_t intType = type_t::createPrimitive(INT);
    EXPECT_TRUE(Symbol::hasStorage(intType));
    EXPECT_TRUE(Symbol::hasStorage(intType.createPrefix(CONSTANT)));
    // Arrays have no case of their own in hasStorage and are judged by their element type.
    EXPECT_TRUE(Symbol::hasStorage(type_t::createArray(intType, symbolIntRange(0, 2))));
    // The channel alone has no storage, but the int after it makes the record count; without that
    // field the next check is false.
    EXPECT_TRUE(Symbol::hasStorage(type_t::createRecord({type_t::createPrimitive(CHANNEL), intType}, {"c", "i"})));
    EXPECT_FALSE(Symbol::hasStorage(type_t::createRecord({type_t::createPrimitive(CHANNEL)}, {"c"})));
    EXPECT_FALSE(Symbol::hasStorage(type_t::createPrimitive(CHANNEL)));
    EXPECT_FALSE(Symbol::hasStorage(type_t::createFunction(intType, {}, {})));

    // The marker sits below another prefix, so stripping has to descend through the constant and
    // rebuild it around the int.
    const type_t stripped = Symbol::stripReference(type_t::createPrefix(CONSTANT, type_t::createPrefix(REF, intType)));
    EXPECT_EQ(stripped.getKind(), CONSTANT);
    EXPECT_EQ(stripped[0], intType);
    EXPECT_EQ(Symbol::stripReference(intType), intType);
}

TEST(CompilerSymbol, ALongSiblingChainIsReleasedWithoutDeepRecursion)
{
    auto root = std::make_shared<Symbol>();
    const type_t intType = type_t::createPrimitive(INT);
    // Appending goes through lastChild, so building the chain takes time linear in its length.
    for (int i = 0; i < 200000; ++i)
        root->addChild("v", intType);
    // The root has a single owner, so this releases the whole chain. One nested destructor call
    // per sibling would mean 200000 stack frames, and a failure would show as a crash, not as a
    // failed expectation.
    root.reset();  // must not overflow the stack
    SUCCEED();
}

TEST(CompilerSymbol, AProcessSetHasOneLevelPerUnboundParameter)
{
    template_t templ;
    templ.templ = &templ;
    templ.parameters = frame_t::createFrame();
    symbol_t p = templ.parameters.add("p", symbolIntRange(0, 9), position_t());
    templ.frame = frame_t::createFrame();
    templ.frame.addAll(templ.parameters);
    symbol_t start = templ.frame.add("start", type_t::createPrimitive(LOCATION), position_t());
    templ.unbound = 1;

    // P(i) = T(i) with i unbound: a set with one level.
    instance_t set;
    set.templ = &templ;
    set.parameters = frame_t::createFrame();
    symbol_t i = set.parameters.add("i", symbolIntRange(0, 2), position_t());
    // The argument is not a constant but the set's own unbound parameter, so the value bound to p
    // is an identifier that names i.
    set.mapping[p] = expression_t::createIdentifier(i);
    set.unbound = 1;

    auto root = std::make_shared<Symbol>();
    auto ps = root->addSymbol("P", type_t::createProcessSet(type_t::createProcess(set.parameters)), &set,
                              position_t());
    ASSERT_NE(ps, nullptr);
    const auto levels = children(*ps);
    // One unbound parameter gives one level, which repeats the name and declaration of the set.
    // The members belong to that level and not to the set symbol itself.
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0]->name, "P");
    EXPECT_EQ(levels[0]->declaration, &set);
    const auto members = children(*levels[0]);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]->symbol, p);
    EXPECT_EQ(members[0]->value.getSymbol(), i);
    EXPECT_EQ(members[1]->symbol, start);  // locations are leaves of the process
    EXPECT_TRUE(members[1]->type.is(LOCATION));
}

// Scopes with many names answer through an index; names appended after the
// first lookup, names of an enclosing scope and unknown names must still be
// found exactly as a scan of the children would find them.
TEST(CompilerSymbol, LargeScopesResolveEveryNameAlsoAfterGrowing)
{
    frame_t globals = frame_t::createFrame();
    std::vector<symbol_t> names;
    // Both 100 globals and the 40 locals below exceed the scan limit of 32 in findInScope, so
    // misses in either scope go through an index.
    for (int i = 0; i < 100; ++i)
        names.push_back(globals.add("g" + std::to_string(i), symbolIntRange(0, 1), position_t()));
    auto root = std::make_shared<Symbol>();
    root->addFrame(globals, position_t());

    frame_t locals = frame_t::createFrame();
    std::vector<symbol_t> inner;
    for (int i = 0; i < 40; ++i)
        inner.push_back(locals.add("l" + std::to_string(i), symbolIntRange(0, 1), position_t()));
    // This symbol becomes a child of the root without a document symbol, so an index of the root
    // passes over it.
    auto scope = root->addChild("P", type_t::createPrimitive(INT));
    scope->addFrame(locals, position_t());

    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // The first pass scans the 40 locals, finds nothing and builds the inner index; later
        // passes reuse it before climbing to the root.
        Symbol* s = scope->resolve(names[i]); // misses the inner index, hits the outer one
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name, "g" + std::to_string(i));
        EXPECT_EQ(s->parent, root.get());
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(scope->resolve(inner[i])->name, "l" + std::to_string(i));

    // Names added after the indexes exist.
    frame_t later = frame_t::createFrame();
    // Position 0 in its own frame gives late the same index as g0. Resolving compares document
    // symbols, so the two are not confused.
    symbol_t late = later.add("late", symbolIntRange(0, 1), position_t());
    root->addFrame(later, position_t());
    ASSERT_NE(scope->resolve(late), nullptr);
    EXPECT_EQ(scope->resolve(late)->name, "late");

    frame_t elsewhere = frame_t::createFrame();
    symbol_t unknown = elsewhere.add("unknown", symbolIntRange(0, 1), position_t());
    // The symbol's frame was not added to either scope, so both searches miss and the root's null
    // parent ends the climb.
    EXPECT_EQ(scope->resolve(unknown), nullptr);
}

}  // namespace symbol_test
