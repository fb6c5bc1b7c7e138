/*
 * Turns declared types and document frames into a tree of Symbol nodes and answers lookups and
 * offset questions on that tree. addFrame and addProcess feed declarations to addSymbol, which
 * recurses by kind of type and appends nodes through addChild. A function body is walked with the
 * new function node as the visitor, so its locals land in that same node. The document symbol and
 * index of a node are filled in by the caller after addSymbol returns, so resolve is meant for a
 * finished tree. Lookups climb the plain parent links, while ownership runs down through
 * firstChild and next.
 */
#include "compiler/symbol.h"

#include "qova/document/document.h"
#include "qova/document/statement.h"

#include <cassert>
#include <iostream>

using QOVA::expression_t;
using QOVA::frame_t;
using QOVA::instance_t;
using QOVA::position_t;
using QOVA::type_t;

Symbol::~Symbol()
{
    // Release the sibling chain iteratively: destroying it through the nested
    // `next` pointers would recurse once per sibling.
    std::shared_ptr<Symbol> chain = std::move(firstChild);
    // lastChild is a second owner of the tail, so it is dropped before the loop.
    lastChild.reset();
    while (chain) {
        // The link is moved out before the node is released, so a node dies with an empty next and
        // its destructor has no sibling to descend into. Recursion remains for nesting depth
        // alone.
        std::shared_ptr<Symbol> following = std::move(chain->next);
        chain = std::move(following);
    }
}

std::shared_ptr<Symbol> Symbol::addChild(const std::string& childName, const type_t& childType)
{
    auto child = std::make_shared<Symbol>();
    child->name = childName;
    child->type = childType;
    child->parent = this;
    // lastChild makes appending constant in time. It is null exactly when there are no children
    // yet, and then the child also becomes firstChild.
    if (lastChild)
        lastChild->next = child;
    else
        firstChild = child;
    lastChild = child;
    return child;
}

namespace {

bool isLeafKind(const type_t& t)
{
    using namespace QOVA;
    return t.isIntegral() || t.is(CLOCK) || t.is(CHANNEL) || t.is(LOCATION) || t.is(LOCATION_EXPR) ||
           t.is(SCALAR) || t.is(COST) || t.is(DOUBLE) || t.is(STRING);
}

}  // namespace

// The type decides what the untyped declaration pointer is cast to: instance_t for processes,
// function_t for functions, variable_t for types with storage. A caller must pass a matching
// object or null. The branch order matters, because the first matching test wins.
std::shared_ptr<Symbol> Symbol::addSymbol(const std::string& symbolName, const type_t& symbolType,
                                          void* symbolDeclaration, position_t position)
{
    using namespace QOVA;
    std::shared_ptr<Symbol> r;
    // References are tested first, so one is not taken for the kind it refers to. The target child
    // gets a null declaration, which leaves an initialiser on the reference node itself.
    if (symbolType.is(REF)) {
        r = addChild(symbolName, symbolType);
        r->ref = true;
        r->addSymbol(symbolName, stripReference(symbolType), nullptr, position);
        r->declaration = symbolDeclaration;
    } else if (isLeafKind(symbolType)) {
        r = addChild(symbolName, symbolType);
        r->declaration = symbolDeclaration;
    } else if (symbolType.is(ARRAY)) {
        r = addChild(symbolName, symbolType);
        r->declaration = symbolDeclaration;
        // The element receives the array's own declaration, so for an element type with storage it
        // carries the same initialiser as the array.
        r->addSymbol("", symbolType.getSub(0), symbolDeclaration, position);
    } else if (symbolType.is(RECORD)) {
        r = addChild(symbolName, symbolType);
        r->declaration = symbolDeclaration;
        // Stripped so that size, labels and subscripts address the fields and not a wrapper around
        // the record. Fields get a null declaration, so the initialiser stays on the record node.
        const type_t record = symbolType.strip();
        for (uint32_t i = 0; i < record.size(); ++i) {
            auto field = r->addSymbol(record.getLabel(i), record[i], nullptr, position);
            if (field) {
                field->index = static_cast<int32_t>(i);
                field->symbol = symbol;
            }
        }
    } else if (symbolType.is(PROCESS) || symbolType.is(PROCESS_SET)) {
        r = addChild(symbolName, symbolType);
        r->declaration = symbolDeclaration;
        auto* process = static_cast<instance_t*>(symbolDeclaration);
        Symbol* holder = r.get();
        if (process != nullptr) {
            // A process set is an array over its unbound parameters: one level each.
            for (uint64_t level = 0; level < process->unbound; ++level) {
                auto nested = holder->addChild(symbolName, symbolType);
                nested->declaration = process;
                holder = nested.get();
            }
            holder->addProcessMembers(*process, process->templ ? process->templ->parameters.getSize() : 0,
                                      position);
        }
    } else if (symbolType.is(FUNCTION) || symbolType.is(EXTERNAL_FUNCTION)) {
        r = addChild(symbolName, symbolType);
        r->declaration = symbolDeclaration;
        // Entered before the body is walked, so the return value is the first child. For a void
        // return type the child is still appended, although the call answers null.
        r->addSymbol(returnValueName, symbolType.strip()[0], nullptr, position);
        auto* function = static_cast<function_t*>(symbolDeclaration);
        if (function != nullptr && function->body)
            function->body->accept(r.get());
    } else {
        // A void name leaves a child in the tree but the caller gets null, so its index stays -1
        // and its document symbol empty. Other unhandled kinds leave nothing.
        if (symbolType.is(VOID))
            addChild(symbolName, symbolType);
        return nullptr;
    }
    // This cast relies on hasStorage being false for process and function types, whose
    // declarations are not variable_t.
    if (symbolDeclaration != nullptr && hasStorage(symbolType)) {
        r->hasValue = true;
        r->value = static_cast<variable_t*>(symbolDeclaration)->init;
    }
    return r;
}

// Expects the template's frame to begin with its parameters: those are entered by the first loop,
// and firstDeclaration must be the position just after them, or parameters would be entered twice
// or declarations skipped.
void Symbol::addProcessMembers(instance_t& process, uint64_t firstDeclaration, position_t position)
{
    QOVA::template_t* templ = process.templ;
    if (templ == nullptr)
        return;
    const frame_t& declared = templ->frame;
    // The template's parameters, each bound to the argument of this process
    // (an empty expression when the process gives none).
    for (const QOVA::symbol_t& parameter : templ->parameters) {
        auto p = addSymbol(parameter.getName(), parameter.getType(),
                           const_cast<QOVA::symbol_t&>(parameter).getData(), position);
        if (!p)
            continue;
        // The position is taken from the template's whole frame, so parameters and declarations
        // share one numbering.
        p->index = declared.getIndexOfSymbol(parameter);
        p->symbol = parameter;
        p->hasValue = true;
        p->isBoundParameter = true;
        // Overwrites whatever value addSymbol took from the declaration. The subscript also
        // inserts an empty expression into the process's mapping when the parameter has no entry,
        // so the process is modified here.
        p->value = process.mapping[parameter];
    }
    for (uint32_t i = static_cast<uint32_t>(firstDeclaration); i < declared.getSize(); ++i) {
        QOVA::symbol_t member = declared[static_cast<int32_t>(i)];
        auto d = addSymbol(member.getName(), member.getType(), member.getData(), position);
        if (!d)
            continue;
        d->index = static_cast<int32_t>(i);
        d->symbol = member;
        d->isBoundParameter = false;
    }
}

void Symbol::addFrame(const frame_t& frame, position_t position)
{
    for (uint32_t i = 0; i < frame.getSize(); ++i) {
        QOVA::symbol_t s = frame[static_cast<int32_t>(i)];
        auto r = addSymbol(s.getName(), s.getType(), s.getData(), position);
        if (r) {
            // The index is the frame position, not the rank among the children: a symbol for which
            // addSymbol answers null leaves a gap in the numbering.
            r->index = static_cast<int32_t>(i);
            r->symbol = s;
        }
    }
}

std::shared_ptr<Symbol> Symbol::addProcess(instance_t& process)
{
    // Without a template the reference binds to a temporary empty frame, which lives as long as
    // the reference does.
    const frame_t& declared = process.templ ? process.templ->frame : frame_t();
    auto r = addChild("", type_t::createProcess(declared));
    r->declaration = &process;
    r->addProcessMembers(process, process.unbound, position_t::unknown());
    return r;
}

Symbol* Symbol::resolve(const QOVA::symbol_t& documentSymbol)
{
    for (Symbol* scope = this; scope != nullptr; scope = scope->parent)
        if (Symbol* found = scope->findInScope(documentSymbol))
            return found;
    return nullptr;
}

Symbol* Symbol::findInScope(const QOVA::symbol_t& documentSymbol)
{
    // Small scopes are scanned; an index pays off only beyond a few dozen children.
    constexpr size_t scanLimit = 32;
    // A scan that finds the symbol returns at once, so the index is first built by a miss over at
    // least 32 children. An empty symbol is always scanned for, since children with an empty
    // symbol are not entered in the index.
    if (!childIndex || documentSymbol.empty()) {
        size_t count = 0;
        for (Symbol* c = firstChild.get(); c != nullptr; c = c->next.get()) {
            if (c->symbol == documentSymbol)
                return c;
            ++count;
        }
        if (count < scanLimit || documentSymbol.empty())
            return nullptr;
        childIndex = std::make_unique<ChildIndex>();
    }
    // Index the children appended since the last lookup (all of them the first time).
    for (Symbol* c = childIndex->last != nullptr ? childIndex->last->next.get() : firstChild.get(); c != nullptr;
         c = c->next.get()) {
        if (!c->symbol.empty())
            childIndex->bySymbol.try_emplace(c->symbol.identity(), c); // the first of equal ones wins, as a scan
        childIndex->last = c;
    }
    auto it = childIndex->bySymbol.find(documentSymbol.identity());
    Symbol* found = it != childIndex->bySymbol.end() ? it->second : nullptr;
#ifndef NDEBUG
    // Debug builds repeat the lookup as a plain scan, so there the index saves no time but a
    // disagreement stops the program.
    Symbol* scanned = nullptr;
    for (Symbol* c = firstChild.get(); c != nullptr && scanned == nullptr; c = c->next.get())
        if (c->symbol == documentSymbol)
            scanned = c;
    assert(found == scanned && "a child's document symbol changed after it was indexed");
#endif
    return found;
}

// The parameter hides the member of the same name. Indexes can repeat within a function, because
// the locals of nested blocks are numbered from zero per frame; the first match is answered.
Symbol* Symbol::findChild(int32_t childIndex) const
{
    for (Symbol* c = firstChild.get(); c != nullptr; c = c->next.get())
        if (c->index == childIndex)
            return c;
    return nullptr;
}

int32_t Symbol::getAbsoluteOffset() const
{
    int32_t sum = 0;
    for (const Symbol* s = this; s != nullptr; s = s->parent)
        sum += s->offset;
    return sum;
}

void Symbol::setAbsoluteOffset(int32_t absolute)
{
    // The parent chain must already have its final offsets: with ancestors summing to 7, absolute
    // 10 stores 3, and a later change to an ancestor shifts this symbol too.
    offset = parent == nullptr ? absolute : absolute - parent->getAbsoluteOffset();
}

void Symbol::print(const std::string& prefix) const
{
    std::cout << prefix << "name: '" << name << "'" << ", array: " << lower << " to " << upper
              << ", size: " << size << ", offset: " << offset << ", ref: " << (ref ? 1 : 0)
              << ", type: " << type.toString() << std::endl;
    const std::string nested = prefix + "    ";
    for (const Symbol* c = firstChild.get(); c != nullptr; c = c->next.get())
        c->print(nested);
}

void Symbol::printTree() const
{
    const Symbol* root = this;
    while (root->parent != nullptr)
        root = root->parent;
    root->print("");
}

bool Symbol::hasStorage(const type_t& t)
{
    using namespace QOVA;
    switch (t.getKind()) {
    case CLOCK:
    case INT:
    case DOUBLE:
    case STRING:
    case BOOL:
        return true;
    case RECORD:
        // One field with storage is enough for the whole record.
        for (uint32_t i = 0; i < t.size(); ++i)
            if (hasStorage(t[i]))
                return true;
        return false;
    case PROCESS:
    case PROCESS_SET:
    case INSTANCE:
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case LSC_INSTANCE:
        return false;
    default:
        // Wrappers such as arrays, ranges and prefixes are judged by their first part; a kind
        // without parts has no storage.
        return t.size() > 0 && hasStorage(t[0]);
    }
}

type_t Symbol::stripReference(const type_t& t)
{
    if (t.getKind() == QOVA::REF)
        return stripReference(t[0]);
    if (!t.isPrefix() || t.size() == 0)
        return t;
    // Other prefixes are rebuilt around the stripped inner type, so a constant reference to int
    // becomes a constant int. The descent ends at the first type that is not a prefix.
    return type_t::createPrefix(t.getKind(), stripReference(t[0]));
}

int32_t Symbol::visitBlockStatement(QOVA::BlockStatement* stat)
{
    // The block's own names are added before the nested statements are visited, so outer locals
    // precede inner ones in the flattened child list.
    addFrame(stat->frame, position_t::unknown());
    return AbstractStatementVisitor::visitBlockStatement(stat);
}

int32_t Symbol::visitIterationStatement(QOVA::IterationStatement* stat)
{
    // Takes the loop variable from the statement and not from a frame, so its index stays -1.
    auto r = addSymbol(stat->symbol.getName(), stat->symbol.getType(), nullptr, position_t::unknown());
    if (r)
        r->symbol = stat->symbol;
    return AbstractStatementVisitor::visitIterationStatement(stat);
}
