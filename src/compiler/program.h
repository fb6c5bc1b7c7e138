#pragma once
// Program: the one bytecode program holding all compiled model code of a
// compiled system (guards, invariants, updates, function bodies, query code and
// the compiler's scratch code for constant evaluation).
//
// Code is a flat vector of int32 words (instruction format and opcodes in
// compiler/opcodes.h); `positions` runs parallel to it, one source position per
// word, every word of an instruction carrying the instruction's position. A
// piece of code is addressed by the word index of its first instruction and runs
// until `halt`.
//
// Code is appended only through emit (and reserve), which hands every new
// instruction to a peephole optimiser working on the `window` of instructions
// emitted since the last barrier (label, reserve, mark, halt, return). Scratch
// code is bracketed by mark and rewind.
//
// The stacks live in the Program and are sized ahead: every emitted instruction
// adds the slots it can grow its stack by to a push count that is never lowered;
// when a count exceeds the stack size the stack grows to twice the count.

#include "base/random_generator.h"
#include "compiler/opcodes.h"
#include "qova/document/position.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

class CompilerVisitor;
class EvaluationContext;
class Expression;
class FFIFunction;
class System;

class Program : public std::enable_shared_from_this<Program>
{
public:
    using Opcode = bytecode::Opcode;
    using position_t = QOVA::position_t;
    /** A closed interval of variable-table indices. */
    struct Interval
    {
        int32_t low;
        int32_t high;
        friend bool operator==(const Interval&, const Interval&) = default;
    };

    static constexpr size_t kInitialCodeCapacity = 4000;
    static constexpr size_t kInitialIntStackSize = 1024;
    static constexpr size_t kInitialDoubleStackSize = 512;

    /** A fresh program for the system (create through std::make_shared). */
    explicit Program(std::shared_ptr<System> system);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // ---- the compiled system, external functions, compiler --------------------
    const std::shared_ptr<System>& getSystem() const noexcept { return system; }
    /** Takes ownership; answers the function's number for ecall. */
    int32_t addExternalFunction(std::shared_ptr<FFIFunction> function);
    /** Function number i (as added); null beyond the end. */
    FFIFunction* getExternalFunction(size_t i) const noexcept;
    size_t externalFunctionCount() const noexcept { return externalFunctions.size(); }
    CompilerVisitor* getCompiler() const noexcept { return compiler; }
    void setCompiler(CompilerVisitor* visitor) noexcept { compiler = visitor; }
    base::RandomGenerator& getRandom() noexcept { return random; }

    // ---- reading and patching code --------------------------------------------
    /** Number of code words (the address of the next instruction). */
    int32_t size() const noexcept { return static_cast<int32_t>(code.size()); }
    /** The opcode at address; Bug "Bad opcode <word> at <address>" for a word
     * that is no opcode (also for an address outside the code). */
    int16_t getOpcode(int32_t address) const;
    /** Argument words of an opcode (0 to 4); Bug for a bad opcode. */
    static int getArgumentCount(int32_t opcode);
    int32_t getArgument(int32_t address) const { return code.at(static_cast<size_t>(address)); }
    /** The words at address (low) and address + 1 (high) as one 64-bit value. */
    uint64_t getArgumentPair(int32_t address) const;
    /** The double stored in the two words at address (low word first). */
    double getDoubleArgument(int32_t address) const;
    const int32_t* getCodePointer(int32_t address) const { return code.data() + address; }
    void setArgument(int32_t address, int32_t value) { code.at(static_cast<size_t>(address)) = value; }
    void setOpcode(int32_t address, Opcode opcode)
    {
        code.at(static_cast<size_t>(address)) = static_cast<int32_t>(opcode);
    }
    const position_t& getPosition(int32_t address) const { return positions.at(static_cast<size_t>(address)); }
    const std::vector<int32_t>& getCode() const noexcept { return code; }
    const std::vector<position_t>& getPositions() const noexcept { return positions; }

    /** The low and high words of a double's bit pattern. */
    static int32_t lowWord(double value) noexcept;
    static int32_t highWord(double value) noexcept;
    /** The double of a low and a high word. */
    static double joinWords(int32_t low, int32_t high) noexcept;

    // ---- emitting (emitter.cpp) -------------------------------------------------
    /** Appends an instruction with 0 to 3 argument words (the count must match the
     * opcode: std::logic_error "Wrong number of instruction arguments: <count>"),
     * raises the push counts, and optimises the tail unless the optimiser is off. */
    void emit(position_t position, Opcode opcode);
    void emit(position_t position, Opcode opcode, int32_t a1);
    void emit(position_t position, Opcode opcode, int32_t a1, int32_t a2);
    void emit(position_t position, Opcode opcode, int32_t a1, int32_t a2, int32_t a3);
    /** emit doublePush with the two words of value. */
    void emitDoublePush(position_t position, double value);
    /** Closes the window and emits n `nop`; answers the address of the first. */
    int32_t reserve(position_t position, int32_t n);
    /** Closes the window; answers the address of the next instruction. */
    int32_t label();
    /** Emits a jump with target 0 and closes the window behind it, so that no rewrite moves
     * it; answers the address of its target word (setArgument once the target is known). */
    int32_t emitForwardJump(position_t position, Opcode opcode);
    /** Saves the window, closes it and answers the current end (scratch start). */
    int32_t mark();
    /** truncate to address, then restores the window saved by the matching mark. */
    void rewind(int32_t address);
    /** Cuts code and positions to length address and the window entries at or
     * above it; push counts and stack sizes stay. */
    void truncate(int32_t address);
    /** The end of the code and the push counts at one moment. */
    struct Checkpoint
    {
        int32_t size = 0;
        uint64_t intPushCount = 0;
        uint64_t doublePushCount = 0;
    };
    Checkpoint checkpoint() const noexcept { return {size(), intPushCount, doublePushCount}; }
    /** Drops the code emitted since the checkpoint (truncate) and lowers the push counts to
     * theirs, so that code compiled for a while (a query) and run no more leaves neither
     * code nor stack growth behind. Nothing may address the dropped code any more. */
    void restore(const Checkpoint& point);
    /** Start addresses of the instructions since the last barrier, oldest first. */
    const std::vector<int32_t>& getWindow() const noexcept { return window; }

    /** Whether this program runs the peephole optimiser on emitted code. Starts
     * as the process-wide setting (off when VELTRA_DISABLE_OPTIMISER is set). */
    bool isOptimising() const noexcept { return optimising; }
    void setOptimising(bool on) noexcept { optimising = on; }
    /** The process-wide setting read from the environment at start-up. */
    static bool optimiserEnabledByEnvironment() noexcept;

    /** Whether integer arithmetic whose result does not fit in 32 bits fails with
     * "$Overflow" at the operation instead of wrapping around. Set while values are
     * computed at compile time (constants, initial values, bounds: a wrapped value there
     * would stand for another without a word); runs of the model wrap. */
    bool strictIntegers = false;

    // ---- stacks ------------------------------------------------------------------
    uint64_t getIntStackSize() const noexcept { return intStackSize; }
    uint64_t getDoubleStackSize() const noexcept { return doubleStackSize; }
    uint64_t getIntPushCount() const noexcept { return intPushCount; }
    uint64_t getDoublePushCount() const noexcept { return doublePushCount; }
    std::vector<int32_t>& getIntStack() noexcept { return intStack; }
    std::vector<double>& getDoubleStack() noexcept { return doubleStack; }

    // ---- running (interpreter) ---------------------------------------------------
    /** Runs from start until halt against the context; answers the index in the
     * int stack of the integer result (0 when the run left nothing). */
    int32_t execute(EvaluationContext& context, int32_t start);

    // ---- expressions and printing (program_expression.cpp, program_printer.cpp) --
    /** The run-time expression for the code at start (see program_expression.h). */
    std::shared_ptr<Expression> makeExpression(int32_t start, const std::vector<Interval>& reads,
                                               const std::vector<Interval>& writes);
    /** makeExpression with interval sets of another type (any range of
     * intervals with members low and high, such as the range analysis's). */
    template <class IntervalRange>
    std::shared_ptr<Expression> makeExpression(int32_t start, const IntervalRange& reads, const IntervalRange& writes)
    {
        return makeExpression(start, toIntervals(reads), toIntervals(writes));
    }
    template <class IntervalRange>
    static std::vector<Interval> toIntervals(const IntervalRange& range)
    {
        std::vector<Interval> intervals;
        for (const auto& interval : range) intervals.push_back({interval.low, interval.high});
        return intervals;
    }
    /** One instruction as a line of text. */
    void printInstruction(std::ostream& out, int32_t address) const;
    /** Every instruction of the code. */
    std::ostream& print(std::ostream& out) const;
    /** "Function {", the instructions from address up to the first halt, "}". */
    std::ostream& printFunction(std::ostream& out, int32_t address) const;

    // ---- run-time data shared with the interpreter --------------------------------
    /** One past the top of the double stack at the last halt (index into the
     * double stack; the double result is the element below it). An index rather
     * than a pointer so that growing the stack keeps it valid. */
    size_t doubleResultTop = 0;
    /** First free cells of the run in progress: a run started while another is
     * under way (dynamic evaluation, spawn, a call back from a library) starts
     * above them, so it does not overwrite the outer run's stacks. Zero when no
     * run is in progress; maintained by the interpreter. */
    size_t intStackInUse = 0;
    size_t doubleStackInUse = 0;

private:
    void appendInstruction(position_t position, Opcode opcode, const int32_t* arguments, int count);
    void growStacks();
    void peepholeOptimise();
    bool tryFourInstructionRules();
    enum class RuleResult { none, stop, again };
    RuleResult tryThreeInstructionRules();
    RuleResult tryTwoInstructionRules();
    RuleResult tryOneInstructionRules();
    Opcode opAt(size_t windowIndex) const;

    std::shared_ptr<System> system;                           ///< the compiled system
    std::vector<std::shared_ptr<FFIFunction>> externalFunctions;  ///< by ecall number
    std::vector<int32_t> code;                                ///< instruction words
    std::vector<position_t> positions;                        ///< one per code word
    uint64_t intStackSize = kInitialIntStackSize;             ///< slots of intStack
    uint64_t doubleStackSize = kInitialDoubleStackSize;       ///< slots of doubleStack
    uint64_t intPushCount = 1;                                ///< int slots emitted code may add
    uint64_t doublePushCount = 1;                             ///< double slots emitted code may add
    std::vector<int32_t> intStack;                            ///< the int stack cells
    std::vector<double> doubleStack;                          ///< the double stack cells
    std::vector<int32_t> window;                              ///< instructions since the last barrier
    std::vector<std::vector<int32_t>> markStack;              ///< windows saved by mark
    base::RandomGenerator random;                             ///< engine of the random draws
    CompilerVisitor* compiler = nullptr;                      ///< owner, for spawn
    bool optimising;                                          ///< run the peephole optimiser
};
