#pragma once
// Run-time variables: the eleven kinds of named quantities of a compiled model.
//
// Every variable is a trivial expression; evaluating it reads its value through
// the context. Where the value lives depends on the kind (kind code in
// brackets):
//   ConstantVariable [0]      `initial` (= minimum = maximum)
//   ConstantFPVariable [1]    `value` (double)
//   ClockVariable [2]         the context's clock valuation at clockIndex; as an
//                             expression it yields the clock index itself
//   StateVariable [3]         the state's integer vector at stateIndex
//   StateMetaVariable [3]     the state's meta vector at stateIndex
//   StateBitVariable [4]      one bit (mask) of an integer vector entry
//   StateMetaBitVariable [6]  one bit (mask) of a meta vector entry
//   FPVariable [7]            the state's double vector at stateIndex
//   LocationVariable [8]      computed: is process `process` in `location`?
//   SystemMetaVariable [9]    `value`, held by the variable object (shared by all states)
//   SystemMetaFPVariable [10] `value` (double), held by the variable object
//
// Writes are range-checked where the kind has a range: a refused write answers
// false and changes nothing (no notification either); the caller reports it.
// "where" is the source position the context reports its errors at (or null).
//
// The table index, the dynamic flag and the hybrid flag are set by the System
// when it registers the variable.

#include "model/expr/expression.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class Location;
class VariableVisitor;

class Variable : public TrivialExpression
{
public:
    /** Kind codes answered by getKind. */
    enum Kind : int32_t {
        kConstant = 0,
        kConstantFP = 1,
        kClock = 2,
        kState = 3,  ///< StateVariable and StateMetaVariable
        kStateBit = 4,
        kStateMetaBit = 6,
        kFP = 7,
        kLocation = 8,
        kSystemMeta = 9,
        kSystemMetaFP = 10,
    };

    Variable(bool constant, int32_t initial, int32_t minimum, int32_t maximum, std::string name);

    // Expression operations shared by every kind.
    /** Calls acceptVariableVisitor. */
    void accept(ExpressionVisitor& visitor) override;
    /** getValue without a source position. */
    int32_t evaluate(EvaluationContext& context) override;
    /** Answers `constant`. */
    bool isConstant() const override;
    /** The dump line (no line end). */
    std::ostream& print(std::ostream& out) const override;

    /** Kind code (see Kind). */
    virtual int32_t getKind() const = 0;
    /** The value in the context. Base: `initial`. */
    virtual int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const;
    /** The value as a double. Base: getValue converted. */
    virtual double getDoubleValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const;
    /** Writes the value; false (nothing written) when refused. Base: throws Bug. */
    virtual bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr);
    /** Writes a double. Base: setValue of the value truncated toward zero and
     * answers its result; a value no int32 can hold is refused (false). */
    virtual bool setDoubleValue(EvaluationContext& context, double value, const QOVA::position_t* where = nullptr);
    /** setValue of getValue + n (wrapping); answers the result of setValue. */
    virtual bool increment(EvaluationContext& context, int32_t n);
    /** The variable's name. */
    virtual const std::string& getName() const;
    /** Calls the visitor operation of the variable's kind. */
    virtual void acceptVariableVisitor(VariableVisitor& visitor) = 0;
    /** Answers `initial`. */
    virtual int32_t getInitial() const;
    /** Initial double value; throws Bug except for clocks and double variables. */
    virtual double getFPInitial() const;
    /** setValue without a position (constants replace themselves). */
    virtual void assign(EvaluationContext& context, int32_t value);
    /** setDoubleValue without a position (double constants replace themselves). */
    virtual void assignDouble(EvaluationContext& context, double value);

    int32_t getMinimum() const noexcept { return minimum; }
    int32_t getMaximum() const noexcept { return maximum; }
    /** The state slot of a state-held kind (integer, meta, bit, double); throws Bug for the others. */
    uint64_t getStateIndex() const;

    int32_t getIndex() const noexcept { return index; }
    void setIndex(int32_t value) noexcept { index = value; }
    bool isDynamic() const noexcept { return dynamic; }
    void setDynamic(bool value) noexcept { dynamic = value; }
    bool isHybrid() const noexcept { return hybrid; }
    void setHybrid(bool value) noexcept { hybrid = value; }

protected:
    /** Writes the index and ":" (every dump line starts so). */
    std::ostream& printIndex(std::ostream& out) const;

    int32_t index = 0;     ///< position in the System's variable table; 0 until registered
    bool constant;         ///< answer of isConstant
    bool dynamic = false;  ///< registered in the dynamic part of the table
    bool hybrid = false;   ///< a hybrid clock
    int32_t initial;       ///< initial value
    int32_t minimum;       ///< least admissible value
    int32_t maximum;       ///< greatest admissible value
    std::string name;      ///< the variable's name
};

using VariablePtr = std::shared_ptr<Variable>;

/** An int32 constant; constant unless made for a dynamic process. */
class ConstantVariable : public Variable
{
public:
    /** Name: the value in decimal. */
    ConstantVariable(int32_t value, bool dynamic);

    int32_t getKind() const override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    /** Replaces the constant (initial, minimum and maximum); touches no context. */
    void assign(EvaluationContext& context, int32_t value) override;
    std::ostream& print(std::ostream& out) const override;
};

/** A double constant. getValue answers `initial` (0); the double is read with getDoubleValue. */
class ConstantFPVariable : public Variable
{
public:
    explicit ConstantFPVariable(double value);

    int32_t getKind() const override;
    double getDoubleValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    /** Replaces the constant's value; touches no context. */
    void assignDouble(EvaluationContext& context, double value) override;
    std::ostream& print(std::ostream& out) const override;

    double getConstantValue() const noexcept { return value; }

private:
    double value;  ///< the constant
};

/** A clock: constant as an expression (its clock index); its time value is read
 * and written through the context's clock operations. */
class ClockVariable : public Variable
{
public:
    /** Range 0 to 2^30 - 1, initial 0. */
    ClockVariable(std::string name, int32_t clockIndex, double fpInitial);

    int32_t getKind() const override;
    /** The clock index. */
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    /** The clock's value in the context. */
    double getDoubleValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    /** Negative values are refused; else sets the clock. */
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    bool setDoubleValue(EvaluationContext& context, double value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    double getFPInitial() const override;
    std::ostream& print(std::ostream& out) const override;

    int32_t getClockIndex() const noexcept { return clockIndex; }
    void setClockIndex(int32_t value) noexcept { clockIndex = value; }

private:
    int32_t clockIndex;  ///< dimension in zones, position in concrete valuations
    double fpInitial;    ///< initial clock value of concrete states
};

/** A bounded integer in the state's integer vector. */
class StateVariable : public Variable
{
public:
    StateVariable(int32_t initial, int32_t minimum, int32_t maximum, std::string name, uint64_t stateIndex);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    /** Values outside [minimum, maximum] are refused. */
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& out) const override;

    uint64_t getSlot() const noexcept { return stateIndex; }

private:
    uint64_t stateIndex;  ///< slot in the integer vector
};

/** A bounded integer in the state's meta vector (does not distinguish states). */
class StateMetaVariable : public Variable
{
public:
    StateMetaVariable(int32_t initial, int32_t minimum, int32_t maximum, std::string name, uint64_t stateIndex);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    /** Values outside [minimum, maximum] are refused. */
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& out) const override;

    uint64_t getSlot() const noexcept { return stateIndex; }

private:
    uint64_t stateIndex;  ///< slot in the meta vector
};

/** One bit of an integer vector entry (a boolean array element). */
class StateBitVariable : public Variable
{
public:
    /** bit 0 to 31; range 0 to 1. */
    StateBitVariable(std::string name, int32_t bit, bool initial, uint64_t stateIndex);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    /** Sets the bit for a non-zero value, clears it for 0 (no range check). */
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& out) const override;

    int32_t getMask() const noexcept { return mask; }
    uint64_t getSlot() const noexcept { return stateIndex; }

private:
    int32_t mask;         ///< the one bit set
    uint64_t stateIndex;  ///< slot of the entry holding the bit
};

/** One bit of a meta vector entry. */
class StateMetaBitVariable : public Variable
{
public:
    StateMetaBitVariable(std::string name, int32_t bit, bool initial, uint64_t stateIndex);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& out) const override;

    int32_t getMask() const noexcept { return mask; }
    uint64_t getSlot() const noexcept { return stateIndex; }

private:
    int32_t mask;         ///< the one bit set
    uint64_t stateIndex;  ///< slot of the meta entry holding the bit
};

/** A double in the state's double vector (no range check). */
class FPVariable : public Variable
{
public:
    FPVariable(std::string name, uint64_t stateIndex, double fpInitial);

    int32_t getKind() const override;
    /** The double truncated toward zero (truncateToInt32). */
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    double getDoubleValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    bool setDoubleValue(EvaluationContext& context, double value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    double getFPInitial() const override;
    std::ostream& print(std::ostream& out) const override;

    uint64_t getSlot() const noexcept { return stateIndex; }

private:
    uint64_t stateIndex;  ///< slot in the double vector
    double fpInitial;     ///< initial value of concrete states
};

/** 1 when process `process` is in `location`, else 0 (read only). */
class LocationVariable : public Variable
{
public:
    LocationVariable(std::string name, uint64_t process, Location* location);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& out) const override;

    uint64_t getProcess() const noexcept { return process; }
    Location* getLocation() const noexcept { return location; }

private:
    uint64_t process;    ///< process index
    Location* location;  ///< the tested location (same System), not owned
};

/** A bounded integer held by the variable object itself; reads and accepted
 * changes are reported to the context's hooks unless silent. */
class SystemMetaVariable : public Variable
{
public:
    /** Holds `initial` at construction (the declared initial value). */
    SystemMetaVariable(int32_t initial, int32_t minimum, int32_t maximum, std::string name, bool silent);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    /** Values outside [minimum, maximum] are refused; a change notifies before it is stored. */
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& out) const override;

    int32_t getHeldValue() const noexcept { return value; }
    /** Puts back a value this variable held before (no range check, no notification). */
    void restoreHeldValue(int32_t v) noexcept { value = v; }
    bool isSilent() const noexcept { return silent; }

private:
    int32_t value;  ///< the held value
    bool silent;    ///< no notifications
};

/** A double held by the variable object itself (no range check). */
class SystemMetaFPVariable : public Variable
{
public:
    SystemMetaFPVariable(std::string name, bool silent, double value);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    double getDoubleValue(EvaluationContext& context, const QOVA::position_t* where = nullptr) const override;
    bool setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where = nullptr) override;
    /** A change (NaN counts as a change) notifies before it is stored. */
    bool setDoubleValue(EvaluationContext& context, double value, const QOVA::position_t* where = nullptr) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& out) const override;

    double getHeldValue() const noexcept { return value; }
    /** Puts back a value this variable held before (no notification). */
    void restoreHeldValue(double v) noexcept { value = v; }
    bool isSilent() const noexcept { return silent; }

private:
    double value;  ///< the held value
    bool silent;   ///< no notifications
};
