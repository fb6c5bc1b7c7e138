/*
 * Implements the kinds of variable an expression can read or write, each mapping the same get and
 * set calls to its own storage. State kinds go through the evaluation context to a slot of the
 * int, meta or double vector, bit kinds share a word by mask, and constants and system meta
 * variables keep their value in the object itself. Integer and double access fall back on each
 * other in the base class, so a kind overrides just what differs. Setters return false for a
 * refused value and leave the storage as it was; kinds that cannot be written throw Bug.
 */
#include "model/expr/variable.h"

#include "base/errors.h"
#include "model/expr/expression_visitor.h"
#include "model/network/location.h"
#include "model/state/evaluation_context.h"

#include <cmath>
#include <ostream>
#include <string>

namespace
{
constexpr const char* kNoSetValue = "Variable::setValue() should never be called.";
constexpr const char* kNoFPInitial = "Variable::getFPInitial() should never be called.";
constexpr const char* kNoStateIndex = "Variable::getStateIndex() should never be called.";

/** True when the value truncated toward zero is an int32. */
bool fitsInt32(double value) noexcept { return value > -2147483649.0 && value < 2147483648.0; }

// Compares with zero instead of returning the masked word, so the result is 1 even for bit 31,
// where the masked word is negative.
int32_t readBit(int32_t word, int32_t mask) noexcept { return (word & mask) != 0 ? 1 : 0; }

// Changes the masked bit only; every nonzero value sets it. Word 5 with mask 2 and value 7 becomes
// 7; word 5 with mask 4 and value 0 becomes 1.
int32_t writeBit(int32_t word, int32_t mask, int32_t value) noexcept
{
    return value != 0 ? (word | mask) : (word & ~mask);
}

int32_t maskOf(int32_t bit) noexcept
{
    // Only the low five bits of the position count, so bit 33 gives the same mask as bit 1, which
    // is 2. The shift is done unsigned because bit 31 would not fit a signed 1.
    return static_cast<int32_t>(uint32_t{1} << (static_cast<uint32_t>(bit) & 31u));
}
}  // namespace

// ---- Variable ---------------------------------------------------------------

Variable::Variable(bool constant, int32_t initial, int32_t minimum, int32_t maximum, std::string name):
    constant(constant), initial(initial), minimum(minimum), maximum(maximum), name(std::move(name))
{}

// Double dispatch: each kind's acceptVariableVisitor picks the visitor operation for its class.
void Variable::accept(ExpressionVisitor& visitor) { acceptVariableVisitor(visitor); }
int32_t Variable::evaluate(EvaluationContext& context) { return getValue(context, nullptr); }
bool Variable::isConstant() const { return constant; }

std::ostream& Variable::printIndex(std::ostream& out) const { return out << index << ':'; }

// Fallback for a kind without a print form; it ends the line itself, which the overrides below do
// not.
std::ostream& Variable::print(std::ostream& out) const { return out << index << ":unknown" << '\n'; }

// Answers without touching the context, so it also works where no state exists.
int32_t Variable::getValue(EvaluationContext&, const QOVA::position_t*) const { return initial; }

double Variable::getDoubleValue(EvaluationContext& context, const QOVA::position_t* where) const
{
    // Goes through the virtual getValue, so an integer kind gets its double reading without code
    // of its own.
    return static_cast<double>(getValue(context, where));
}

bool Variable::setValue(EvaluationContext&, int32_t, const QOVA::position_t*) { throw Bug(kNoSetValue); }

bool Variable::setDoubleValue(EvaluationContext& context, double value, const QOVA::position_t*)
{
    // NaN fails both comparisons of the test and is refused here as well.
    if (!fitsInt32(value)) {
        // No int32 holds it: refused like any other value outside the range.
        // Kinds that can never be written still say so.
        const int32_t kind = getKind();
        // Without this test a huge value would make a constant or a location return false, while a
        // small one makes it throw from setValue.
        if (kind == kConstant || kind == kConstantFP || kind == kLocation) {
            throw Bug(kNoSetValue);
        }
        return false;
    }
    // The check above is what makes this cast defined; the kind's own setValue still tests minimum
    // and maximum.
    return setValue(context, static_cast<int32_t>(value), nullptr);
}

bool Variable::increment(EvaluationContext& context, int32_t n)
{
    // The sum passes through setValue, so a bounded variable refuses to leave its range: at 3 with
    // maximum 3, adding 1 returns false and keeps 3.
    return setValue(context, wrappingAdd(getValue(context, nullptr), n), nullptr);
}

const std::string& Variable::getName() const { return name; }
int32_t Variable::getInitial() const { return initial; }
double Variable::getFPInitial() const { throw Bug(kNoFPInitial); }
// The result of setValue is dropped, so a refused value leaves the variable unchanged without
// telling the caller.
void Variable::assign(EvaluationContext& context, int32_t value) { setValue(context, value, nullptr); }
void Variable::assignDouble(EvaluationContext& context, double value) { setDoubleValue(context, value, nullptr); }

// Tests the class and not getKind, because StateVariable and StateMetaVariable both report kState.
// The number is an index into the vector of that class (ints, metas or doubles), so equal results
// from different classes do not mean the same storage. Kinds without a slot reach the throw.
uint64_t Variable::getStateIndex() const
{
    if (auto* v = dynamic_cast<const StateVariable*>(this)) {
        return v->getSlot();
    }
    if (auto* v = dynamic_cast<const StateMetaVariable*>(this)) {
        return v->getSlot();
    }
    if (auto* v = dynamic_cast<const StateBitVariable*>(this)) {
        return v->getSlot();
    }
    if (auto* v = dynamic_cast<const StateMetaBitVariable*>(this)) {
        return v->getSlot();
    }
    if (auto* v = dynamic_cast<const FPVariable*>(this)) {
        return v->getSlot();
    }
    throw Bug(kNoStateIndex);
}

// ---- ConstantVariable ---------------------------------------------------------

ConstantVariable::ConstantVariable(int32_t value, bool dynamic):
    Variable(!dynamic, value, value, value, std::to_string(value))
{}

int32_t ConstantVariable::getKind() const { return kConstant; }
void ConstantVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitConstantVariable(*this); }

// Sets the fields directly, since the base version would go through setValue. All three move
// together to keep the range at exactly this one value; the name keeps the text made at
// construction.
void ConstantVariable::assign(EvaluationContext&, int32_t value)
{
    initial = value;
    minimum = value;
    maximum = value;
}

std::ostream& ConstantVariable::print(std::ostream& out) const
{
    return printIndex(out) << "const:" << initial;
}

// ---- ConstantFPVariable -------------------------------------------------------

ConstantFPVariable::ConstantFPVariable(double value): Variable(true, 0, 0, 0, std::string()), value(value) {}

int32_t ConstantFPVariable::getKind() const { return kConstantFP; }
// The double has a field of its own; the initial value and range handed to the base are plain
// zeros.
double ConstantFPVariable::getDoubleValue(EvaluationContext&, const QOVA::position_t*) const { return value; }
void ConstantFPVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitConstantFPVariable(*this); }
void ConstantFPVariable::assignDouble(EvaluationContext&, double v) { value = v; }

std::ostream& ConstantFPVariable::print(std::ostream& out) const
{
    return printIndex(out) << "const:" << value;
}

// ---- ClockVariable ------------------------------------------------------------

ClockVariable::ClockVariable(std::string name, int32_t clockIndex, double fpInitial):
    Variable(true, 0, 0, 1073741823, std::move(name)), clockIndex(clockIndex), fpInitial(fpInitial)
{}

int32_t ClockVariable::getKind() const { return kClock; }
// As an integer a clock yields its index, not its time; the time is read through getDoubleValue.
int32_t ClockVariable::getValue(EvaluationContext&, const QOVA::position_t*) const { return clockIndex; }

double ClockVariable::getDoubleValue(EvaluationContext& context, const QOVA::position_t* where) const
{
    return context.getClock(clockIndex, where);
}

// Negative times are refused before the context is touched; 0, the usual reset, is accepted.
bool ClockVariable::setValue(EvaluationContext& context, int32_t value, const QOVA::position_t*)
{
    if (value < 0) {
        return false;
    }
    context.setClock(clockIndex, value);
    return true;
}

bool ClockVariable::setDoubleValue(EvaluationContext& context, double value, const QOVA::position_t* where)
{
    // Handed on unchanged, fraction included, and reported as done; the result carries no range
    // check.
    context.setClockDouble(clockIndex, where, value);
    return true;
}

void ClockVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitClockVariable(*this); }
double ClockVariable::getFPInitial() const { return fpInitial; }

std::ostream& ClockVariable::print(std::ostream& out) const
{
    // The index prints as unsigned, so -1 would appear as 4294967295.
    return printIndex(out) << "clock:" << static_cast<uint32_t>(clockIndex) << ':' << name;
}

// ---- StateVariable, StateMetaVariable -------------------------------------------

StateVariable::StateVariable(int32_t initial, int32_t minimum, int32_t maximum, std::string name,
                             uint64_t stateIndex):
    Variable(false, initial, minimum, maximum, std::move(name)), stateIndex(stateIndex)
{}

int32_t StateVariable::getKind() const { return kState; }

int32_t StateVariable::getValue(EvaluationContext& context, const QOVA::position_t*) const
{
    return context.getInt(stateIndex);
}

// Both bounds are inclusive: with a range of 0 to 3, writing 3 is stored and writing 4 returns
// false with the slot untouched.
bool StateVariable::setValue(EvaluationContext& context, int32_t value, const QOVA::position_t*)
{
    if (value < minimum || value > maximum) {
        return false;
    }
    context.setInt(stateIndex, value);
    return true;
}

void StateVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitStateVariable(*this); }

std::ostream& StateVariable::print(std::ostream& out) const
{
    return printIndex(out) << "var:" << minimum << ':' << maximum << ':' << initial << ':' << stateIndex << ':'
                           << name;
}

StateMetaVariable::StateMetaVariable(int32_t initial, int32_t minimum, int32_t maximum, std::string name,
                                     uint64_t stateIndex):
    Variable(false, initial, minimum, maximum, std::move(name)), stateIndex(stateIndex)
{}

// Shares its kind with StateVariable; code that must tell them apart needs the visitor or the
// class.
int32_t StateMetaVariable::getKind() const { return kState; }

int32_t StateMetaVariable::getValue(EvaluationContext& context, const QOVA::position_t*) const
{
    return context.getMeta(stateIndex);
}

// Same range rule as StateVariable, but the slot counts in the meta vector, so slot 0 here and
// slot 0 there are different storage.
bool StateMetaVariable::setValue(EvaluationContext& context, int32_t value, const QOVA::position_t*)
{
    if (value < minimum || value > maximum) {
        return false;
    }
    context.setMeta(stateIndex, value);
    return true;
}

void StateMetaVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitStateMetaVariable(*this); }

std::ostream& StateMetaVariable::print(std::ostream& out) const
{
    return printIndex(out) << "meta:" << minimum << ':' << maximum << ':' << initial << ':' << stateIndex << ':'
                           << name;
}

// ---- StateBitVariable, StateMetaBitVariable -------------------------------------

StateBitVariable::StateBitVariable(std::string name, int32_t bit, bool initial, uint64_t stateIndex):
    Variable(false, initial ? 1 : 0, 0, 1, std::move(name)), mask(maskOf(bit)), stateIndex(stateIndex)
{}

int32_t StateBitVariable::getKind() const { return kStateBit; }

int32_t StateBitVariable::getValue(EvaluationContext& context, const QOVA::position_t*) const
{
    return readBit(context.getInt(stateIndex), mask);
}

// The word may hold bits of other variables, so it is read, changed in one bit and written back.
// Reading through the same context matters: with buffered writes, a word taken from elsewhere
// would undo earlier changes to its neighbours. There is no range test; any nonzero value stores
// 1.
bool StateBitVariable::setValue(EvaluationContext& context, int32_t value, const QOVA::position_t*)
{
    context.setInt(stateIndex, writeBit(context.getInt(stateIndex), mask, value));
    return true;
}

void StateBitVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitStateBitVariable(*this); }

std::ostream& StateBitVariable::print(std::ostream& out) const
{
    // The range is fixed at 0 to 1, and the bit position is not printed, so variables sharing a
    // word show the same slot.
    return printIndex(out) << "var:0:1:" << initial << ':' << stateIndex << ':' << name;
}

StateMetaBitVariable::StateMetaBitVariable(std::string name, int32_t bit, bool initial, uint64_t stateIndex):
    Variable(false, initial ? 1 : 0, 0, 1, std::move(name)), mask(maskOf(bit)), stateIndex(stateIndex)
{}

int32_t StateMetaBitVariable::getKind() const { return kStateMetaBit; }

int32_t StateMetaBitVariable::getValue(EvaluationContext& context, const QOVA::position_t*) const
{
    return readBit(context.getMeta(stateIndex), mask);
}

// Read, change and write back as for StateBitVariable, on a word of the meta vector.
bool StateMetaBitVariable::setValue(EvaluationContext& context, int32_t value, const QOVA::position_t*)
{
    context.setMeta(stateIndex, writeBit(context.getMeta(stateIndex), mask, value));
    return true;
}

void StateMetaBitVariable::acceptVariableVisitor(VariableVisitor& visitor)
{
    visitor.visitStateMetaBitVariable(*this);
}

std::ostream& StateMetaBitVariable::print(std::ostream& out) const
{
    return printIndex(out) << "meta:0:1:" << initial << ':' << stateIndex << ':' << name;
}

// ---- FPVariable -----------------------------------------------------------------

FPVariable::FPVariable(std::string name, uint64_t stateIndex, double fpInitial):
    Variable(false, 0, 0, 0, std::move(name)), stateIndex(stateIndex), fpInitial(fpInitial)
{}

int32_t FPVariable::getKind() const { return kFP; }

int32_t FPVariable::getValue(EvaluationContext& context, const QOVA::position_t* where) const
{
    // Integer readers lose the fraction; the stored double is not changed by this.
    return truncateToInt32(context.getDouble(stateIndex, where));
}

double FPVariable::getDoubleValue(EvaluationContext& context, const QOVA::position_t* where) const
{
    return context.getDouble(stateIndex, where);
}

bool FPVariable::setValue(EvaluationContext& context, int32_t value, const QOVA::position_t* where)
{
    // Each int32 has an exact double, so nothing is lost on the way in.
    context.setDouble(stateIndex, where, static_cast<double>(value));
    return true;
}

// Replaces the base version, which would truncate 2.5 to 2. The 0 to 0 range given to the base is
// not consulted, so no value is refused.
bool FPVariable::setDoubleValue(EvaluationContext& context, double value, const QOVA::position_t* where)
{
    context.setDouble(stateIndex, where, value);
    return true;
}

void FPVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitFPVariable(*this); }
double FPVariable::getFPInitial() const { return fpInitial; }

std::ostream& FPVariable::print(std::ostream& out) const
{
    return printIndex(out) << "fpvar:" << fpInitial << ':' << stateIndex << ':' << name;
}

// ---- LocationVariable -------------------------------------------------------------

LocationVariable::LocationVariable(std::string name, uint64_t process, Location* location):
    Variable(false, 0, 0, 1, std::move(name)), process(process), location(location)
{}

int32_t LocationVariable::getKind() const { return kLocation; }

// Nothing is stored for this variable: the answer comes from the process's current location and
// changes when the process moves. Locations are compared by pointer, so equal names do not matter.
int32_t LocationVariable::getValue(EvaluationContext& context, const QOVA::position_t*) const
{
    return context.getLocation(process) == location ? 1 : 0;
}

void LocationVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitLocationVariable(*this); }

std::ostream& LocationVariable::print(std::ostream& out) const
{
    printIndex(out) << "location:";
    // Urgent wins when both flags are set. With neither flag, or with no location, the field stays
    // empty and two colons stand side by side.
    if (location != nullptr && location->urgent) {
        out << "urgent";
    } else if (location != nullptr && location->committed) {
        out << "committed";
    }
    return out << ':' << name;
}

// ---- SystemMetaVariable, SystemMetaFPVariable ---------------------------------------

SystemMetaVariable::SystemMetaVariable(int32_t initial, int32_t minimum, int32_t maximum, std::string name,
                                       bool silent):
    Variable(false, initial, minimum, maximum, std::move(name)), value(initial), silent(silent)
{}

int32_t SystemMetaVariable::getKind() const { return kSystemMeta; }

// The value lives in this object and not in the state, so evaluations over different states see
// the same one. A variable that is not silent tells the context about each read.
int32_t SystemMetaVariable::getValue(EvaluationContext& context, const QOVA::position_t*) const
{
    if (!silent) {
        context.notifyRead(index);
    }
    return value;
}

// A refused value returns before any notification. Writing the value already held succeeds but is
// not reported either: at 3, writing 3 returns true with no call to notifyWrite.
bool SystemMetaVariable::setValue(EvaluationContext& context, int32_t v, const QOVA::position_t*)
{
    if (v < minimum || v > maximum) {
        return false;
    }
    if (v != value && !silent) {
        // Comes before the store, so during the call the variable still holds the old value and
        // the new one is known only from the argument.
        context.notifyWrite(index, v);
    }
    value = v;
    return true;
}

void SystemMetaVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitSystemMetaVariable(*this); }

std::ostream& SystemMetaVariable::print(std::ostream& out) const
{
    return printIndex(out) << "sys_meta:" << minimum << ':' << maximum << ':' << name;
}

SystemMetaFPVariable::SystemMetaFPVariable(std::string name, bool silent, double value):
    Variable(false, 0, 0, 0, std::move(name)), value(value), silent(silent)
{}

int32_t SystemMetaFPVariable::getKind() const { return kSystemMetaFP; }

// An integer read is reported through notifyRead, a double read through notifyReadDouble, so one
// read gives one notification of the matching type.
int32_t SystemMetaFPVariable::getValue(EvaluationContext& context, const QOVA::position_t*) const
{
    if (!silent) {
        context.notifyRead(index);
    }
    return truncateToInt32(value);
}

double SystemMetaFPVariable::getDoubleValue(EvaluationContext& context, const QOVA::position_t*) const
{
    if (!silent) {
        context.notifyReadDouble(index);
    }
    return value;
}

bool SystemMetaFPVariable::setValue(EvaluationContext& context, int32_t v, const QOVA::position_t* where)
{
    // Integer writes take the double path, so the change test is kept in one place and the context
    // hears of them as double writes.
    return setDoubleValue(context, static_cast<double>(v), where);
}

bool SystemMetaFPVariable::setDoubleValue(EvaluationContext& context, double x, const QOVA::position_t*)
{
    // Writing NaN over NaN is therefore reported again, while -0.0 over 0.0 compares equal and is
    // stored without a report.
    if (!(x == value) && !silent) {  // NaN differs from everything, itself included
        context.notifyWriteDouble(index, x);
    }
    value = x;
    return true;
}

void SystemMetaFPVariable::acceptVariableVisitor(VariableVisitor& visitor)
{
    visitor.visitSystemMetaFPVariable(*this);
}

std::ostream& SystemMetaFPVariable::print(std::ostream& out) const
{
    // Prints the current value, so the text changes with writes; SystemMetaVariable prints its
    // range instead.
    return printIndex(out) << "sys_meta_fpvar:" << value << ':' << name;
}
