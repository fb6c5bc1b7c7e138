// Compilation of model functions: the function's block of cells (entry
// address, return cell, parameters, locals), its body code, the table of the
// cells it reads and writes, and the four hook functions run when the System
// is built or torn down and when a run begins or ends.
//
// Effects are recorded under the function's qualified name (the process
// prefix followed by the name: "P.f" for function f of process P, "f" for a
// global function), so functions of equal names in different templates or
// processes never share an entry; the range analysis looks calls up by the
// same name (Symbol::qualifiedName).
#include "compiler/compiler_visitor.h"
#include "compiler/compiler_messages.h"
#include "compiler/ffi_function.h"

#include "base/errors.h"
#include "compiler/program.h"
#include "model/analysis/read_write.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "qova/document/statement.h"

#include <climits>

using QOVA::expression_t;
using QOVA::position_t;
using QOVA::type_t;
using QOVA::kind_t;
using enum QOVA::kind_t;  // kind constants

namespace {

// The reserved names that turn a function into a hook of the System.
constexpr const char* onConstructName = "__ON_CONSTRUCT__";
constexpr const char* onDestructName = "__ON_DESTRUCT__";
constexpr const char* onBeginName = "__ON_BEGIN__";
constexpr const char* onEndName = "__ON_END__";

constexpr const char* hooksMustBeVoid = "$Initializer_and_deinitializers_must_be_void";
constexpr const char* hooksTakeNoArguments = "$Initializer_and_deinitializers_must_not_accept_arguments";
constexpr const char* hooksMustNotTouchState = "$Constructor_and_destructor_must_not_read_or_write_state_variables";

bool isHookName(const std::string& name)
{
    return name == onConstructName || name == onDestructName || name == onBeginName || name == onEndName;
}

/** True for the kinds a construct or destruct hook must not touch: integer,
 * boolean and double state variables and clocks. Meta and system-held
 * variables and constants are allowed. */
bool isStateCell(Variable* v)
{
    if (v == nullptr)
        return false;
    switch (v->getKind()) {
    case Variable::kState:
        return dynamic_cast<StateMetaVariable*>(v) == nullptr;
    case Variable::kStateBit:
    case Variable::kFP:
    case Variable::kClock:
        return true;
    default:
        return false;
    }
}

}  // namespace

void CompilerVisitor::compileFunction(Symbol& symbol, bool dynamic, const std::string& prefix)
{
    const type_t functionType = symbol.type.strip();
    const bool external = symbol.type.is(EXTERNAL_FUNCTION);
    auto* declaration = static_cast<QOVA::function_t*>(symbol.declaration);
    const uint32_t parameterCount = functionType.size() > 0 ? static_cast<uint32_t>(functionType.size() - 1) : 0;

    // 1-2. The entry: the code address of the body; for an external function
    // the number of its FFIFunction, which ecall runs.
    std::shared_ptr<FFIFunction> foreign;
    if (external) {
        auto* body = declaration ? dynamic_cast<QOVA::ExternalBlockStatement*>(declaration->body.get()) : nullptr;
        if (body == nullptr || body->functionAddress == nullptr)
            throw CompileError(compiler_messages::cannot_build_expression, symbol.type.getPosition());
        foreign = std::make_shared<FFIFunction>(symbol.type, body->functionAddress, *this);
    }
    const int32_t address = external ? program->addExternalFunction(foreign) : program->label();
    system->addIntConstant(address, dynamic);

    // 3-4. The return cell: where the caller wants the result.
    symbol.returnCell = variableCount(dynamic);
    system->addSystemMetaVariable("return", true, INT32_MIN, INT32_MAX, 0, dynamic);

    // 5. One fixed set of cells for the parameters and locals.
    const std::string framePrefix = prefix + symbol.name + "::";
    uint32_t position = 0;
    for (Symbol* child = symbol.firstChild ? symbol.firstChild->next.get() : nullptr; child != nullptr;
         child = child->next.get(), ++position) {
        if (position < parameterCount && child->declaration == nullptr)
            child->isBoundParameter = true;
        if (position >= parameterCount && child->declaration == nullptr && hasEmptyRange(*child)) {
            // The counter of a loop over an empty range never takes a value
            // (the loop emits no code); its cell only keeps the layout.
            child->setAbsoluteOffset(variableCount(dynamic));
            system->addSystemMetaVariable(framePrefix + child->name, true, INT32_MIN, INT32_MAX, 0, dynamic);
            child->size = 1;
            continue;
        }
        // Parameters and locals are cells of the model like its other declarations: a
        // local array past the limit is refused here, before any of its cells is made.
        countModelCells(*child, framePrefix, computeLayout(*child));
        allocateVariables(framePrefix, *child, dynamic);
    }

    // An external function reads its arguments from the parameter cells and
    // learns where its result goes from the return cell.
    if (foreign) {
        auto cell = [&](int32_t index) {
            const size_t statics = system->variables.size();
            return static_cast<size_t>(index) < statics ? system->variables[static_cast<size_t>(index)]
                                                        : system->dynamicVariables[static_cast<size_t>(index) - statics];
        };
        foreign->setReturnVariable(cell(symbol.returnCell));
        size_t i = 0;
        for (Symbol* child = symbol.firstChild ? symbol.firstChild->next.get() : nullptr;
             child != nullptr && i < foreign->getParameterCount(); child = child->next.get(), ++i)
            foreign->setParameterVariable(i, cell(child->getAbsoluteOffset()).get());
    }

    // The result's layout: the size that return statements store.
    if (symbol.firstChild && !symbol.firstChild->type.is(VOID))
        requireLayoutFits(*symbol.firstChild, prefix + symbol.name, computeLayout(*symbol.firstChild));

    // 6. The effects entry under the qualified name.
    const std::string qualified = prefix + symbol.name;
    symbol.qualifiedName = qualified;
    functionEffects.try_emplace(qualified);

    // 7. The body.
    if (!external) {
        if (declaration == nullptr || !declaration->body)
            throw Bug("Function without body");
        const std::shared_ptr<Symbol> outer = currentScope;
        struct Restore
        {
            CompilerVisitor& compiler;
            std::shared_ptr<Symbol> scope;
            ~Restore()
            {
                compiler.functionsInCompilation.pop_back();
                if (scope)
                    compiler.enterScope(*scope);
            }
        };
        enterScope(symbol);
        functionsInCompilation.push_back(&symbol);
        {
            Restore restore{*this, outer};
            declaration->body->accept(this);
            indexrange_t reads;
            indexrange_t writes;
            collectSymbolCells(declaration->depends, reads);
            collectSymbolCells(declaration->changes, writes);
            // Called functions: what they read and write.
            for (const auto* set : {&declaration->depends, &declaration->changes})
                for (const QOVA::symbol_t& s : *set)
                    if (Symbol* called = currentScope->resolve(s);
                        called != nullptr && called->type.is(FUNCTION) && !called->qualifiedName.empty())
                        if (auto it = functionEffects.find(called->qualifiedName); it != functionEffects.end()) {
                            reads.insert(it->second.first);
                            writes.insert(it->second.second);
                        }
            functionEffects[qualified] = {std::move(reads), std::move(writes)};
        }
        if (functionType.size() == 0 || functionType[0].is(VOID))
            program->emit(position_t::unknown(), Opcode::return_);
    }

    // 8. Hooks.
    if (isHookName(symbol.name)) {
        if (functionType.size() == 0 || !functionType[0].is(VOID))
            throw CompileError(hooksMustBeVoid);
        if (functionType.size() > 1)
            throw CompileError(hooksTakeNoArguments);
        compileHook(symbol, symbol.name);
        return;
    }

    // 9. A function without effects keeps no entry.
    auto it = functionEffects.find(qualified);
    if (it != functionEffects.end() && it->second.first.empty() && it->second.second.empty())
        functionEffects.erase(it);
}

bool CompilerVisitor::hasEmptyRange(const Symbol& symbol)
{
    if (symbol.ref || !(symbol.type.is(INT) || symbol.type.is(SCALAR)))
        return false;
    const auto [low, high] = symbol.type.getRange();
    return !low.empty() && !high.empty() && evaluate(high) < evaluate(low);
}

void CompilerVisitor::collectSymbolCells(const std::set<QOVA::symbol_t>& symbols, indexrange_t& cells)
{
    for (const QOVA::symbol_t& s : symbols) {
        Symbol* found = currentScope->resolve(s);
        if (found == nullptr || found->type.is(FUNCTION) || found->type.is(EXTERNAL_FUNCTION))
            continue;
        cells.insert(analyser->collectCells(expression_t::createIdentifier(s)));
    }
}

void CompilerVisitor::compileHook(Symbol& symbol, const std::string& name)
{
    const kind_t kind = symbol.type.is(EXTERNAL_FUNCTION) ? FUNCALL_EXT : FUNCALL;
    const type_t functionType = symbol.type.strip();
    const expression_t call = expression_t::createNary(kind, {expression_t::createIdentifier(symbol.symbol)},
                                                       position_t::unknown(), functionType[0]);
    std::shared_ptr<Expression> compiled = compileProgramExpression(call);
    if (name == onConstructName || name == onDestructName) {
        ReadWriteVisitor visitor(*system);
        compiled->accept(visitor);
        for (const IntervalSet* set :
             {&visitor.readVariables, &visitor.writtenVariables, &visitor.readClocks, &visitor.writtenClocks})
            for (const auto& interval : *set)
                for (int64_t i = interval.lo; i <= interval.hi; ++i)
                    if (isStateCell(getVariable(static_cast<int32_t>(i))))
                        throw CompileError(hooksMustNotTouchState);
    }
    if (name == onConstructName)
        system->constructFunctions.push_back(std::move(compiled));
    else if (name == onDestructName)
        system->destructFunctions.push_back(std::move(compiled));
    else if (name == onBeginName)
        system->beginFunctions.push_back(std::move(compiled));
    else
        system->endFunctions.push_back(std::move(compiled));
}

const CompilerVisitor::indexrange_t* CompilerVisitor::getFunctionReads(const std::string& name)
{
    auto it = functionEffects.find(name);
    return it == functionEffects.end() ? nullptr : &it->second.first;
}

const CompilerVisitor::indexrange_t* CompilerVisitor::getFunctionWrites(const std::string& name)
{
    auto it = functionEffects.find(name);
    return it == functionEffects.end() ? nullptr : &it->second.second;
}
