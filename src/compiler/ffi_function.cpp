// External functions called through libffi (see ffi_function.h).

#include "compiler/ffi_function.h"

#include "compiler/compiler_visitor.h"
#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"

#include <cassert>
#include <cstring>
#include <string>

using QOVA::type_t;
using enum QOVA::kind_t;  // kind constants

namespace {
constexpr const char* kArrayByValue = "Array must be sent as reference";
constexpr const char* kNotSupported = "Passing to external function of this type is not supported";
constexpr const char* kRecordShape =
    "Records are currently used for external pointers - thus must have one integer-field for 32 bit platform, "
    "two for a 64 bit platform.";
constexpr const char* kReturnReference = "Return of reference-type from external function is not supported";
constexpr const char* kArrayElement = "Array type not supported for FFI";
constexpr const char* kPrepareFailed = "Failed to prepare the external function";
constexpr const char* kReturnNotSupported = "Return type from external function is not supported";
// The texts above are thrown as CompileError while an FFIFunction is constructed; this one and the
// two after it go through refuse during a call. The tests compare several of both sorts literally,
// so rewording one breaks them.
constexpr const char* kBadVariable = "External function call: variable index out of range";
constexpr const char* kBadString = "External function call: string constant out of range";
constexpr const char* kBadChannel = "External function call: channel reference out of range";

/** The type without labels and prefixes (const and the like); constant tells
 * whether a const prefix was among them. */
type_t peel(type_t type, bool* constant = nullptr)
{
    // Labels and prefixes can nest in any order, so each round goes one child deeper until a plain
    // kind or an empty type is left. The flag is set but not cleared here, so a caller can pass
    // the same one to several calls and collect const from all of them.
    while (!type.empty() && (type.getKind() == LABEL || type.isPrefix())) {
        if (constant != nullptr && type.getKind() == CONSTANT) *constant = true;
        type = type[0];
    }
    return type;
}

/** The number kinds (after peeling). */
bool isIntKind(int32_t k) { return k == INT || k == RANGE; }
// Clocks travel as C doubles, so every test for a double must accept both kinds.
bool isDoubleKind(int32_t k) { return k == DOUBLE || k == CLOCK; }

/** A record stands for a C pointer whose two 32-bit halves (low first) are its
 * two integer fields; records of other shapes are refused. */
void checkRecord(const type_t& record)
{
    // Field kinds are checked before their number, and this decides the message: a bool and an int
    // give the general refusal although there are two fields, while three ints pass the loop and
    // fail on the shape. An empty record also fails on the shape.
    const size_t fields = record.getRecordSize();
    for (size_t i = 0; i < fields; ++i)
        if (!isIntKind(peel(record[static_cast<uint32_t>(i)]).getKind()))
            throw CompileError(kNotSupported, record.getPosition());
    if (fields != 2) throw CompileError(kRecordShape, record.getPosition());
}

/** The libffi descriptor of a by-value type (after peeling). */
ffi_type* valueType(const type_t& type)
{
    // The addresses returned here also serve as tags: call() compares returnType with them to
    // choose how the result is read. A new descriptor therefore needs a matching branch there.
    switch (type.getKind()) {
    // Void is meant for results; the constructor turns it down for parameters.
    case VOID: return &ffi_type_void;
    // One byte, matching the uint8_t cell boolValue that the argument is read from.
    case BOOL: return &ffi_type_uint8;
    case INT:
    case RANGE: return &ffi_type_sint32;
    case CLOCK:
    case DOUBLE: return &ffi_type_double;
    // The C side sees a single pointer argument or result, not a struct of two ints.
    case RECORD: checkRecord(type); return &ffi_type_pointer;
    case ARRAY: throw CompileError(kArrayByValue, type.getPosition());
    default: throw CompileError(kNotSupported, type.getPosition());
    }
}

/** Bytes per element of an array parameter buffer. */
size_t elementSize(int32_t kind)
{
    // These sizes must agree with the strides and memcpy lengths used in call(), in both
    // directions. Zero means that the kind cannot be an array element.
    switch (kind) {
    case CLOCK:
    case DOUBLE:
    case RECORD: return 8;
    case INT:
    case RANGE: return 4;
    case BOOL: return 1;
    default: return 0;
    }
}

/** Cells of the variable table one element of the kind takes. */
int64_t cellsOf(int32_t kind) { return kind == RECORD ? 2 : 1; }

// Being noreturn lets callers use the value they have just checked without a further branch.
[[noreturn]] void refuse(const std::string& text, const QOVA::position_t& position)
{
    throw CannotEvaluateExpression(text, position);
}

// The index is 64 bits wide so that sums such as first + 1 or base + cells - 1 are formed without
// wrapping at the 32-bit limit. Negative values are rejected before the cast, which would
// otherwise turn them into huge positive ones.
Variable* variableAt(System& system, int64_t index, const QOVA::position_t& position)
{
    if (index < 0 || static_cast<size_t>(index) >= system.variableCount()) refuse(kBadVariable, position);
    return system.variableAt(static_cast<size_t>(index));
}

// The text starts with the phase, kResult or kWriteBack, so that a refused result can be told from
// a refused reference argument.
std::string refusedText(const char* what, const std::string& value, const Variable& variable)
{
    return std::string(what) + value + " is out of range of '" + variable.getName() + "'";
}

// The variable itself decides whether it accepts the value; a false from setValue becomes the
// exception. Writing 50 into small, declared int[0,10], gives "External function write-back 50 is
// out of range of 'small'".
void setInt(EvaluationContext& context, Variable& v, int32_t value, const char* what, const QOVA::position_t& at)
{
    if (!v.setValue(context, value, &at)) refuse(refusedText(what, std::to_string(value), v), at);
}

// Like setInt, for doubles and clocks; std::to_string prints six decimals, so 0.5 is reported as
// 0.500000.
void setDouble(EvaluationContext& context, Variable& v, double value, const char* what, const QOVA::position_t& at)
{
    if (!v.setDoubleValue(context, value, &at)) refuse(refusedText(what, std::to_string(value), v), at);
}

constexpr const char* kResult = "External function result ";
constexpr const char* kWriteBack = "External function write-back ";
}  // namespace

// Every type is checked before libffi is asked to prepare the interface, so an unsupported one is
// reported at its own position in the model. For each parameter the loop fixes a libffi descriptor
// and the address of the cell that call() will fill.
FFIFunction::FFIFunction(const type_t& type, void* function, CompilerVisitor& compiler): function(function)
{
    const type_t functionType = peel(type);
    // Child 0 is the result, so the parameters number one less than the children. The guard keeps
    // the unsigned subtraction from wrapping when there are none.
    const size_t n = functionType.size() > 0 ? functionType.size() - 1 : 0;
    // The vectors get their final size before any address is taken. argumentValues points into the
    // elements of parameters, and callInterface keeps the argumentTypes array, so resizing either
    // later would leave dangling pointers.
    argumentTypes.resize(n);
    argumentValues.resize(n);
    parameters.resize(n);

    // The result.
    const type_t result = peel(functionType[0]);
    if (result.getKind() == REF) throw CompileError(kReturnReference, result.getPosition());
    returnKind = result.getKind();
    // valueType would refuse these three kinds too, but with the message meant for parameters.
    switch (returnKind) {
    case STRING:
    case CHANNEL:
    case BROADCAST:
        // No C value of these kinds can be stored into a model variable.
        throw CompileError(kReturnNotSupported, result.getPosition());
    default: returnType = valueType(result);
    }

    for (size_t i = 0; i < n; ++i) {
        FFIParameter& p = parameters[i];
        type_t parameter = peel(functionType[static_cast<uint32_t>(i + 1)]);
        if (parameter.getKind() == REF) {
            // One flag serves both peel calls below, so const on the array or on its element type
            // makes the whole parameter read-only.
            bool constant = false;
            const type_t target = peel(parameter[0], &constant);
            p.readOnly = constant;
            argumentTypes[i] = &ffi_type_pointer;
            if (target.getKind() == ARRAY) {
                p.kind = ARRAY;
                const auto [lower, upper] = target.getArraySize().getRange();
                if (lower.empty() || upper.empty()) throw CompileError(kNotSupported, target.getPosition());
                // Both bounds are inclusive: 0 and 3 give 3 - 0 + 1 = 4 elements. Widening to 64
                // bits first keeps the subtraction from overflowing, and a range whose upper bound
                // lies below the lower one counts as empty.
                const int64_t count = int64_t{compiler.evaluate(upper)} - compiler.evaluate(lower) + 1;
                p.count = count > 0 ? static_cast<uint32_t>(count) : 0;
                const type_t element = peel(target.getSub(0), &constant);
                p.readOnly = constant;
                p.referencedKind = element.getKind();
                // An array of arrays ends here: the element of int &a[2][2] is itself an ARRAY,
                // for which elementSize returns 0.
                const size_t size = elementSize(p.referencedKind);
                if (size == 0) throw CompileError(kArrayElement, element.getPosition());
                // elementSize accepts any record as 8 bytes, so the shape has to be checked
                // separately.
                if (p.referencedKind == RECORD) checkRecord(element);
                // The byte count is rounded up to whole 8-byte cells and one cell is added: four
                // ints need (16 + 7) / 8 + 1 = 3 cells. The extra cell means that even an array
                // without elements hands the function a real address.
                p.buffer.assign((p.count * size + 7) / 8 + 1, 0);
                p.pointer = p.buffer.data();
            } else {
                const int32_t k = target.getKind();
                if (!(isIntKind(k) || isDoubleKind(k) || k == BOOL || k == STRING || k == CHANNEL || k == BROADCAST))
                    throw CompileError(kNotSupported, target.getPosition());
                // Unlike the address of an array buffer, the pointer of such a reference is set
                // anew in each call, because its target may differ from call to call.
                p.kind = REF;
                p.referencedKind = k;
            }
            // libffi expects the address of each argument's value. The value is the pointer
            // itself, hence the address of the pointer cell and not the pointer.
            argumentValues[i] = &p.pointer;
            continue;
        }
        argumentTypes[i] = valueType(parameter);
        // valueType maps VOID for the sake of results, so it must be turned down here.
        if (argumentTypes[i] == &ffi_type_void) throw CompileError(kNotSupported, parameter.getPosition());
        p.kind = parameter.getKind();
        if (p.kind == BOOL)
            argumentValues[i] = &p.boolValue;
        else if (isDoubleKind(p.kind))
            argumentValues[i] = &p.doubleValue;
        else if (p.kind == RECORD)
            argumentValues[i] = &p.pointer;
        else
            argumentValues[i] = &p.intValue;
    }

    // The prepared interface refers to argumentTypes instead of copying it, which is why that
    // vector is a member and not a local.
    if (ffi_prep_cif(&callInterface, FFI_DEFAULT_ABI, static_cast<unsigned>(n), returnType,
                     argumentTypes.data()) != FFI_OK)
        throw CompileError(kPrepareFailed, type.getPosition());
}

FFIFunction::~FFIFunction() = default;

// Only the raw pointer is stored, and nothing here frees it, so the variable must outlive the last
// call. Every parameter needs one before call() runs; a missing one is reported there as a Bug.
void FFIFunction::setParameterVariable(size_t i, Variable* variable)
{
    assert(i < parameters.size() && "parameter number out of range");
    parameters[i].variable = variable;
}

void FFIFunction::call(EvaluationContext& context, System& system, const QOVA::position_t& position)
{
    // 1. Arguments.
    for (FFIParameter& p : parameters) {
        // A missing variable is a mistake in the compiler, not in the model, hence Bug and not an
        // evaluation error.
        if (p.variable == nullptr) throw Bug("External function parameter without variable");
        switch (p.kind) {
        // Any nonzero value becomes 1, so the C side receives a proper bool.
        case BOOL: p.boolValue = p.variable->getValue(context, &position) != 0; break;
        case INT:
        case RANGE: p.intValue = p.variable->getValue(context, &position); break;
        case CLOCK:
        case DOUBLE: p.doubleValue = p.variable->getDoubleValue(context, &position); break;
        case RECORD: {
            // A record is located by the index of its first cell, whereas arrays and references
            // below use the variable's value as an index. The second field is the next cell.
            const int64_t first = p.variable->getIndex();
            // Both halves go through uint32_t so that a negative field is not sign-extended: a low
            // half of -1 would otherwise overwrite the high half with ones. Low 5 and high 7
            // combine to 0x700000005.
            const auto low = static_cast<uint32_t>(variableAt(system, first, position)->getValue(context, &position));
            const auto high =
                static_cast<uint32_t>(variableAt(system, first + 1, position)->getValue(context, &position));
            p.pointer = reinterpret_cast<void*>(static_cast<uintptr_t>((uint64_t{high} << 32) | low));
            break;
        }
        case ARRAY: {
            // The value of an array parameter is the index of its first element in the variable
            // table.
            const int64_t base = p.variable->getValue(context, &position);
            const int64_t cells = cellsOf(p.referencedKind) * p.count;
            if (p.count > 0) {
                // Checking both ends covers all cells between them, so the loop can index
                // directly. Three records from index 10 take 6 cells, and 10 and 15 are checked.
                // An empty array has no last cell and skips this.
                variableAt(system, base, position);
                variableAt(system, base + cells - 1, position);
            }
            auto* bytes = reinterpret_cast<unsigned char*>(p.buffer.data());
            for (uint32_t k = 0; k < p.count; ++k) {
                switch (p.referencedKind) {
                case INT:
                case RANGE: {
                    const int32_t v = system.variableAt(base + k)->getValue(context, &position);
                    // memcpy places the value in the 64-bit buffer without accessing those cells
                    // through a pointer of another type.
                    std::memcpy(bytes + 4 * k, &v, 4);
                    break;
                }
                case CLOCK:
                case DOUBLE: {
                    const double v = system.variableAt(base + k)->getDoubleValue(context, &position);
                    std::memcpy(bytes + 8 * k, &v, 8);
                    break;
                }
                case BOOL: bytes[k] = system.variableAt(base + k)->getValue(context, &position) != 0; break;
                case RECORD: {
                    // The fields are stored low first; on a little-endian platform these 8 bytes
                    // read as the 64-bit pointer.
                    const int32_t pair[2] = {system.variableAt(base + 2 * k)->getValue(context, &position),
                                             system.variableAt(base + 2 * k + 1)->getValue(context, &position)};
                    std::memcpy(bytes + 8 * k, pair, 8);
                    break;
                }
                }
            }
            break;
        }
        case REF: {
            const int32_t target = p.variable->getValue(context, &position);
            Variable* referenced = variableAt(system, target, position);
            // The index is kept for the write-back, which then reaches the same variable even if
            // storing the result has changed the parameter's value.
            p.target = target;
            switch (p.referencedKind) {
            case STRING: {
                const int32_t s = referenced->getValue(context, &position);
                if (s < 0 || static_cast<size_t>(s) >= system.strings.size()) refuse(kBadString, position);
                // The function gets the model's own characters, not a copy, so it must treat them
                // as read-only; the cast merely fits the pointer cell.
                p.pointer = const_cast<char*>(system.strings[static_cast<size_t>(s)].c_str());
                break;
            }
            case CHANNEL:
            case BROADCAST: {
                // A channel reference may carry a sign, which is dropped: 3 and -3 name the same
                // channel. Ids start at 1, so 0 is refused and the channel count itself is still
                // valid. Widening first lets the smallest int be negated without overflow.
                const int64_t c = referenced->getValue(context, &position);
                const int64_t id = c < 0 ? -c : c;
                if (id < 1 || static_cast<size_t>(id) > system.channelCount()) refuse(kBadChannel, position);
                p.pointer = const_cast<char*>(system.channelById(static_cast<int32_t>(id)).name.c_str());
                break;
            }
            case CLOCK:
            case DOUBLE:
                // The function works on this temporary cell, not on the model's variable, so a
                // changed value still has to pass the variable's own check in the write-back.
                p.doubleValue = referenced->getDoubleValue(context, &position);
                p.pointer = &p.doubleValue;
                break;
            case BOOL:
                p.boolValue = referenced->getValue(context, &position) != 0;
                p.pointer = &p.boolValue;
                break;
            default:
                p.intValue = referenced->getValue(context, &position);
                p.pointer = &p.intValue;
            }
            break;
        }
        default: throw Bug("External function parameter of unknown kind");
        }
    }

    // 2. The call and its result.
    union
    {
        // libffi widens integer results narrower than a register to ffi_arg, so the storage must
        // be at least that large. The int and bool branches below narrow this member again.
        ffi_arg integral;
        double real;
        void* pointer;
        unsigned char bytes[16];
    } result{};
    Variable* r = nullptr;
    // The destination is looked up before the external function runs, so a bad index stops the
    // call before the function can have side effects.
    if (returnType != &ffi_type_void) {
        if (!returnVariable) throw Bug("External function without return variable");
        r = variableAt(system, returnVariable->getValue(context, &position), position);
    }
    ffi_call(&callInterface, FFI_FN(function), &result, argumentValues.data());
    if (returnType == &ffi_type_sint32) {
        setInt(context, *r, static_cast<int32_t>(result.integral), kResult, position);
    } else if (returnType == &ffi_type_uint8) {
        // Just the low byte carries the bool; the rest of the widened value is cut off before the
        // test.
        setInt(context, *r, static_cast<uint8_t>(result.integral) != 0, kResult, position);
    } else if (returnType == &ffi_type_double) {
        setDouble(context, *r, result.real, kResult, position);
    } else if (returnType == &ffi_type_pointer) {
        // The value is widened to 64 bits before the shift by 32, which would be undefined on a
        // 32-bit uintptr_t.
        const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(result.pointer));
        setInt(context, *r, static_cast<int32_t>(static_cast<uint32_t>(bits)), kResult, position);
        // The high half goes to the cell after the low one, the same layout that by-value records
        // are read from.
        Variable* high = variableAt(system, int64_t{r->getIndex()} + 1, position);
        setInt(context, *high, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)), kResult, position);
    }

    // 3. Write-back of references and arrays, in parameter order.
    for (FFIParameter& p : parameters) {
        if (p.readOnly) continue;
        if (p.kind == REF) {
            // These pointers lead to the model's own text, so there is no temporary value to copy
            // back.
            if (p.referencedKind == STRING || p.referencedKind == CHANNEL || p.referencedKind == BROADCAST) continue;
            // The index needs no new check, since variableAt accepted it while the arguments were
            // gathered.
            Variable* target = system.variableAt(static_cast<size_t>(p.target));
            if (target->isConstant()) continue;
            if (isDoubleKind(p.referencedKind))
                setDouble(context, *target, p.doubleValue, kWriteBack, position);
            else if (p.referencedKind == BOOL)
                setInt(context, *target, p.boolValue != 0, kWriteBack, position);
            else
                setInt(context, *target, p.intValue, kWriteBack, position);
        } else if (p.kind == ARRAY) {
            const int64_t base = p.variable->getValue(context, &position);
            const auto* bytes = reinterpret_cast<const unsigned char*>(p.buffer.data());
            for (uint32_t k = 0; k < p.count; ++k) {
                // Records advance two cells per element: with base 10, element 2 starts at cell
                // 14.
                const int64_t cell = base + cellsOf(p.referencedKind) * k;
                Variable* v = system.variableAt(static_cast<size_t>(cell));
                if (v->isConstant() && !isDoubleKind(p.referencedKind)) break;
                switch (p.referencedKind) {
                case INT:
                case RANGE: {
                    int32_t x;
                    std::memcpy(&x, bytes + 4 * k, 4);
                    setInt(context, *v, x, kWriteBack, position);
                    break;
                }
                case CLOCK:
                case DOUBLE: {
                    double x;
                    std::memcpy(&x, bytes + 8 * k, 8);
                    setDouble(context, *v, x, kWriteBack, position);
                    break;
                }
                case BOOL: setInt(context, *v, bytes[k] != 0, kWriteBack, position); break;
                case RECORD: {
                    int32_t pair[2];
                    std::memcpy(pair, bytes + 8 * k, 8);
                    setInt(context, *v, pair[0], kWriteBack, position);
                    setInt(context, *system.variableAt(static_cast<size_t>(cell + 1)), pair[1], kWriteBack, position);
                    break;
                }
                }
            }
        }
    }
}
