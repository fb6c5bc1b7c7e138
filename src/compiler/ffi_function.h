#pragma once
// A function of an external shared library called from model code through
// libffi. The call interface is prepared once from the declared parameter and
// result types; each call copies the current values of the parameter
// variables into argument cells (arrays into one contiguous buffer per
// parameter), calls the C function, stores its result into the call site's
// result variable and writes reference arguments back into the model's
// variables. No call allocates: all cells and buffers live as long as the
// function.

#include "qova/document/position.h"
#include "qova/document/type.h"

#include <ffi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CompilerVisitor;
class EvaluationContext;
class System;
class Variable;

/** Per-parameter marshalling state of an FFIFunction. */
struct FFIParameter
{
    /** ARRAY for a reference to an array, REF for a reference to anything else,
     * otherwise the kind of the by-value parameter (INT, RANGE, BOOL, DOUBLE, CLOCK, RECORD). */
    int32_t kind = 0;
    /** REF: the referenced kind; ARRAY: the element kind. */
    int32_t referencedKind = 0;
    /** ARRAY: the element count. */
    uint32_t count = 0;
    /** A reference or array whose target the function must not change. */
    bool readOnly = false;
    /** By-value cells and the temporary cell of a reference to a number. */
    int32_t intValue = 0;
    uint8_t boolValue = 0;
    double doubleValue = 0;
    /** The pointer handed to the function (references, arrays, records). */
    void* pointer = nullptr;
    /** ARRAY: the element buffer (8-byte cells cover doubles and record pairs). */
    std::vector<uint64_t> buffer;
    /** REF to a number: the variable referenced in this call, for the write-back. */
    int32_t target = -1;
    /** The parameter's variable (the first cell of a record), attached by the compiler. */
    Variable* variable = nullptr;
};

class FFIFunction
{
public:
    /** Prepares the call interface of a function of the given type (child 0 the
     * result, children 1..n the parameters) at the given C address. Throws
     * CompileError at the offending type for types that cannot be passed or
     * returned. The compiler evaluates array bounds. */
    FFIFunction(const QOVA::type_t& type, void* function, CompilerVisitor& compiler);
    virtual ~FFIFunction();
    FFIFunction(const FFIFunction&) = delete;
    FFIFunction& operator=(const FFIFunction&) = delete;

    size_t getParameterCount() const noexcept { return parameters.size(); }
    /** Attaches the variable that holds parameter i (a record: its first field). */
    void setParameterVariable(size_t i, Variable* variable);
    /** Attaches the function's "return" variable: its value is the index of the
     * variable that receives the result. */
    void setReturnVariable(std::shared_ptr<Variable> variable) { returnVariable = std::move(variable); }

    /** Calls the function with the current values of the parameter variables.
     * Bad references (variable indices, string constants, channels) and results
     * or write-backs that a variable refuses throw CannotEvaluateExpression at
     * the given position. */
    void call(EvaluationContext& context, System& system, const QOVA::position_t& position);

private:
    void* function;
    ffi_cif callInterface{};
    ffi_type* returnType = nullptr;
    int32_t returnKind = 0;
    std::vector<ffi_type*> argumentTypes;
    std::vector<void*> argumentValues;
    std::vector<FFIParameter> parameters;
    std::shared_ptr<Variable> returnVariable;
};
