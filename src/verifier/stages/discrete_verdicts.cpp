/*
 * Finds out whether a predicate can be answered from the discrete part of a state alone, and
 * caches its verdicts by the locations and integer slots it reads. collectDiscreteReads walks the
 * expression tree and its bytecode, and refuses whatever it does not recognise.
 * DiscreteVerdictCache::reset turns the collected reads into a key layout, kept either as a dense
 * table of two bits per location combination or as a hash table. A caller asks find, and on
 * kUnknown works out the verdict and hands it to remember. remember uses the position left behind
 * by that find, so no other find may come between them.
 */
#include "verifier/stages/discrete_verdicts.h"

#include "compiler/opcodes.h"
#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <new>
#include <typeinfo>
#include <utility>

namespace {

using bytecode::Opcode;

/** Instructions whose effect is a function of their operands, the code and the
 * variables they load (checked against the read set separately): integer and
 * double arithmetic, comparisons, loads of integer variables and locations,
 * jumps. Stores, clocks, calls, random draws, double variables and dynamic
 * processes are missing on purpose; so is every instruction added later. */
bool isPureInstruction(Opcode op) noexcept
{
    switch (op) {
    case Opcode::push: case Opcode::load: case Opcode::loadN: case Opcode::loadL: case Opcode::lid:
    case Opcode::plus: case Opcode::minus: case Opcode::mult: case Opcode::div: case Opcode::mod:
    case Opcode::band: case Opcode::bor: case Opcode::bxor: case Opcode::blsh: case Opcode::brsh:
    case Opcode::and_: case Opcode::xor_: case Opcode::lt: case Opcode::le: case Opcode::eq:
    case Opcode::min: case Opcode::max: case Opcode::compareN: case Opcode::uminus: case Opcode::not_:
    case Opcode::copy: case Opcode::pop: case Opcode::swap: case Opcode::array: case Opcode::jmp:
    case Opcode::jmpz: case Opcode::halt: case Opcode::assert_: case Opcode::abs: case Opcode::nop:
    case Opcode::doublePush: case Opcode::doublePlus: case Opcode::doubleMinus: case Opcode::doubleMul:
    case Opcode::doubleDiv: case Opcode::doubleNeg: case Opcode::int2Double: case Opcode::doubleRet:
    case Opcode::rational2Double: case Opcode::doubleEQ: case Opcode::doubleLT: case Opcode::doubleLE:
    case Opcode::doubleMin: case Opcode::doubleMax:
        return true;
    // This test depends on the order of the enumerators: whatever stands between doubleFAbs and
    // doubleIsUnordered is accepted as pure. An instruction with side effects must therefore be
    // declared outside that range.
    default:
        // The mathematical functions of doubles (fabs .. isunordered) are pure too.
        return op >= Opcode::doubleFAbs && op <= Opcode::doubleIsUnordered;
    }
}

/** What a predicate reads while it is walked: besides the reads themselves, the
 * locations met through location tests and the processes whose location number is
 * read as a number (every location of those is told apart). */
struct Gathered
{
    // Refers to the caller's result, so entries gathered before a refusal stay in it.
    DiscreteReads& reads;
    std::vector<std::pair<uint32_t, const Location*>> tested;
    // Processes listed here keep every location apart, even if location tests alone would allow
    // some to be merged.
    std::vector<uint32_t> numbered;
};

/** Adds what the variable contributes to the key; false for a variable whose value
 * is not a function of the discrete state (clocks, meta values, doubles, values
 * held outside the state). */
bool addVariable(const Variable& variable, Gathered& gathered)
{
    DiscreteReads& reads = gathered.reads;
    // The exact dynamic type is compared, not the base class, so a class derived from one of these
    // is refused until it is added here on purpose.
    const std::type_info& type = typeid(variable);
    if (type == typeid(ConstantVariable) || type == typeid(ConstantFPVariable))
        return true;
    if (type == typeid(StateVariable)) {
        reads.intSlots.push_back(static_cast<uint32_t>(static_cast<const StateVariable&>(variable).getSlot()));
        return true;
    }
    // The whole slot that holds the bit goes into the key. States that differ only in other bits
    // of the slot get separate entries, which costs space but never mixes up verdicts.
    if (type == typeid(StateBitVariable)) {
        reads.intSlots.push_back(static_cast<uint32_t>(static_cast<const StateBitVariable&>(variable).getSlot()));
        return true;
    }
    if (type == typeid(LocationVariable)) {
        // Its value is 1 in the one location it tests and 0 elsewhere.
        const auto& test = static_cast<const LocationVariable&>(variable);
        const auto process = static_cast<uint32_t>(test.getProcess());
        reads.processes.push_back(process);
        gathered.tested.emplace_back(process, test.getLocation());
        return true;
    }
    return false;
}

bool addTableIndex(int64_t index, const System& system, Gathered& gathered)
{
    // The index comes from bytecode or from a read interval, so it is checked as a signed 64-bit
    // value before the cast; a negative one would otherwise turn into a huge position.
    if (index < 0 || static_cast<uint64_t>(index) >= system.variableCount())
        return false;
    const Variable* variable = system.variableAt(static_cast<size_t>(index));
    return variable != nullptr && addVariable(*variable, gathered);
}

/** Walks every path of the code from start to halt; false when one leaves the code or
 * meets an instruction that is not pure. Records the processes of location loads and
 * the variables of fixed loads. */
bool addCode(const BytecodeExpression& expression, const System& system, Gathered& gathered)
{
    const Program& program = *expression.getProgram();
    const std::vector<int32_t>& code = program.getCode();
    const int32_t size = program.size();
    // Each address is visited at most once, so the walk ends even when the code contains loops.
    std::vector<bool> seen(static_cast<size_t>(std::max(size, 0)), false);
    // Holds the start addresses of branches still to be followed; the inner loop follows one path
    // until it halts or meets code already seen.
    std::vector<int32_t> pending{expression.getStart()};
    while (!pending.empty()) {
        int32_t address = pending.back();
        pending.pop_back();
        for (;;) {
            if (address < 0 || address >= size)
                return false;
            if (seen[static_cast<size_t>(address)])
                break;
            seen[static_cast<size_t>(address)] = true;
            const int32_t word = code[static_cast<size_t>(address)];
            // The word is tested before the cast because a jump may land on an argument or on any
            // other number that is no instruction.
            if (!bytecode::isOpcode(word))
                return false;
            const auto op = static_cast<Opcode>(word);
            if (!isPureInstruction(op))
                return false;
            if (op == Opcode::halt)
                break;
            // The last argument must still lie inside the code. With size 10, an instruction at
            // address 9 that takes one argument gives 9 + 1 >= 10 and is refused.
            if (address + bytecode::argumentCount(op) >= size)
                return false;
            const int32_t argument = bytecode::argumentCount(op) > 0 ? code[static_cast<size_t>(address) + 1] : 0;
            // The location number itself goes onto the stack and may be used in arithmetic, so the
            // process is also marked as numbered and none of its locations are merged later.
            if (op == Opcode::loadL) {
                if (argument < 0)
                    return false;
                gathered.reads.processes.push_back(static_cast<uint32_t>(argument));
                gathered.numbered.push_back(static_cast<uint32_t>(argument));
            } else if (op == Opcode::lid && !addTableIndex(argument, system, gathered)) {
                return false;
            }
            // The target is not checked here; the range test at the top of the inner loop does
            // that for jumps and for plain steps alike.
            if (op == Opcode::jmp) {
                address = argument;
                continue;
            }
            // Both outcomes are explored: the target waits in pending while this path goes on with
            // the next instruction.
            if (op == Opcode::jmpz)
                pending.push_back(argument);
            address += 1 + bytecode::argumentCount(op);
        }
    }
    return true;
}

bool addCompiled(const BytecodeExpression& expression, const System& system, Gathered& gathered)
{
    // An expression that writes cannot be cached, since answering from the cache would skip its
    // writes.
    if (!expression.getWrites().empty() || expression.getProgram() == nullptr)
        return false;
    // Loads that take their address from the stack cannot be resolved by walking the code, so
    // every variable in the declared read intervals is added, both ends included. The 64-bit index
    // can step past a 32-bit upper end without overflow.
    for (const auto& interval : expression.getReads())
        for (int64_t index = interval.lo; index <= interval.hi; ++index)
            if (!addTableIndex(index, system, gathered))
                return false;
    return addCode(expression, system, gathered);
}

bool addExpression(Expression& expression, const System& system, Gathered& reads)
{
    const std::type_info& type = typeid(expression);
    if (type == typeid(Constant) || type == typeid(DoubleConstant))
        return true;
    // The cast accepts any kind of variable here, and addVariable then decides by exact type.
    if (auto* variable = dynamic_cast<Variable*>(&expression))
        return addVariable(*variable, reads);
    if (type == typeid(NotExpression))
        return addExpression(*static_cast<NotExpression&>(expression).getOperand(), system, reads);
    // Both operands are gathered, even where evaluation could stop after the left one, because
    // which side gets read may differ from state to state. A refusal on either side refuses the
    // whole predicate.
    if (type == typeid(AndExpr)) {
        auto& e = static_cast<AndExpr&>(expression);
        return addExpression(*e.getLhs(), system, reads) && addExpression(*e.getRhs(), system, reads);
    }
    if (type == typeid(OrExpr)) {
        auto& e = static_cast<OrExpr&>(expression);
        return addExpression(*e.getLhs(), system, reads) && addExpression(*e.getRhs(), system, reads);
    }
    if (type == typeid(Product)) {
        auto& e = static_cast<Product&>(expression);
        return addExpression(*e.getLhs(), system, reads) && addExpression(*e.getRhs(), system, reads);
    }
    if (type == typeid(CommaExpression)) {
        auto& e = static_cast<CommaExpression&>(expression);
        return addExpression(*e.getFirst(), system, reads) && addExpression(*e.getSecond(), system, reads);
    }
    if (type == typeid(BytecodeExpression))
        return addCompiled(static_cast<BytecodeExpression&>(expression), system, reads);
    return false;
}

/** The classes of the locations of a process of `count` locations that the predicate
 * meets only through the tests in `tested` (sorted): each tested location a class of
 * its own, the others one class together, numbered in local-index order. Empty (every
 * location its own class) when a test names a location that is not the process's own. */
std::vector<uint32_t> classesOf(const Process& process, uint32_t count,
                                std::vector<std::pair<uint32_t, const Location*>>::const_iterator begin,
                                std::vector<std::pair<uint32_t, const Location*>>::const_iterator end)
{
    std::vector<bool> isTested(count, false);
    for (auto it = begin; it != end; ++it) {
        const Location* location = it->second;
        // Comparing the pointer as well as the index catches a location of another process that
        // happens to have a valid index here.
        if (location == nullptr || location->localIndex < 0 || static_cast<uint32_t>(location->localIndex) >= count ||
            process.locations[static_cast<size_t>(location->localIndex)] != location)
            return {};
        isTested[static_cast<size_t>(location->localIndex)] = true;
    }
    // With four locations of which only index 2 is tested, the result is 0, 0, 1, 0: the first
    // untested location opens the shared class 0 and the tested one gets class 1. If all are
    // tested, no shared class is created.
    std::vector<uint32_t> classes(count);
    uint32_t next = 0;
    uint32_t others = UINT32_MAX;
    for (uint32_t k = 0; k < count; ++k) {
        if (isTested[k]) {
            classes[k] = next++;
        } else {
            if (others == UINT32_MAX)
                others = next++;
            classes[k] = others;
        }
    }
    return classes;
}

void sortUnique(std::vector<uint32_t>& values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace

// The lists are meaningful only when this returns true; after a refusal they may hold part of the
// walk. On success locationCounts and locationClasses have one entry per element of processes, in
// the same sorted order.
bool collectDiscreteReads(Expression& predicate, const System& system, DiscreteReads& reads)
{
    reads.processes.clear();
    reads.intSlots.clear();
    reads.locationCounts.clear();
    reads.locationClasses.clear();
    Gathered gathered{reads, {}, {}};
    if (!predicate.trivial || !addExpression(predicate, system, gathered))
        return false;
    sortUnique(reads.processes);
    sortUnique(reads.intSlots);
    sortUnique(gathered.numbered);
    // Pairs sort by process first, so the tests of one process form a run and the loop below can
    // move through them in step with the sorted process list.
    std::sort(gathered.tested.begin(), gathered.tested.end());
    gathered.tested.erase(std::unique(gathered.tested.begin(), gathered.tested.end()), gathered.tested.end());
    auto tests = gathered.tested.cbegin();
    for (const uint32_t p : reads.processes) {
        const Process* process = system.processAt(p);
        // An unknown process gets count 0, which later makes the cache use the hash table instead
        // of the dense one.
        const uint32_t count = process != nullptr ? static_cast<uint32_t>(process->locations.size()) : 0;
        reads.locationCounts.push_back(count);
        while (tests != gathered.tested.cend() && tests->first < p)
            ++tests;
        auto last = tests;
        while (last != gathered.tested.cend() && last->first == p)
            ++last;
        // A process read as a number gets an empty class list, which reset takes to mean one class
        // per location.
        const bool numbered = std::binary_search(gathered.numbered.begin(), gathered.numbered.end(), p);
        if (process != nullptr && !numbered)
            reads.locationClasses.push_back(classesOf(*process, count, tests, last));
        else
            reads.locationClasses.emplace_back();
        tests = last;
    }
    return true;
}

// ---- DiscreteVerdictCache --------------------------------------------------------------------

void DiscreteVerdictCache::FreeDeleter::operator()(uint64_t* p) const noexcept { std::free(p); }

void DiscreteVerdictCache::reset(DiscreteReads newReads)
{
    reads = std::move(newReads);
    keyWords = reads.processes.size() + reads.intSlots.size();
    key.assign(keyWords, 0);
    // The dense table is dropped before clear runs, so clear does not allocate one with the old
    // layout.
    dense.reset();
    denseCount = 0;
    denseWords = 0;
    digits.clear();
    classOf.clear();
    weights.clear();
    clear();
    // The class of every location of each tested process (its local index when no
    // classes are given), and the number of classes per process.
    bool countsKnown = reads.locationCounts.size() == reads.processes.size();
    std::vector<uint32_t> classCounts;
    for (size_t i = 0; i < reads.processes.size(); ++i) {
        const uint32_t count = countsKnown ? reads.locationCounts[i] : 0;
        const std::vector<uint32_t>* classes =
            i < reads.locationClasses.size() && reads.locationClasses[i].size() == count && count > 0
                ? &reads.locationClasses[i] : nullptr;
        // The last field is the offset at which this process's classes begin in classOf, a single
        // array shared by all processes.
        digits.push_back({reads.processes[i], count, static_cast<uint32_t>(classOf.size())});
        uint32_t classCount = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t c = classes != nullptr ? (*classes)[k] : k;
            classOf.push_back(static_cast<int32_t>(c));
            classCount = std::max(classCount, c + 1);
        }
        classCounts.push_back(classCount);
        // Once one count is missing, the remaining processes are entered with count 0 as well.
        // find then uses their local index as the key word without mapping it to a class.
        countsKnown = countsKnown && count > 0;
    }
    // Integer slots have no known range to number, so one of them is enough to rule out the dense
    // table. On this return dense stays null, and that is how find and remember recognise the hash
    // form.
    if (!reads.intSlots.empty() || !countsKnown)
        return;
    // Combinations are numbered like digits of a mixed-radix number. Class counts 3 and 4 give
    // strides 1 and 3 and 12 combinations, so classes 2 and 1 have the index 2 + 3 = 5. A
    // predicate that reads nothing has a single combination, index 0.
    uint64_t vectors = 1;
    std::vector<uint64_t> strides;
    for (const uint32_t count : classCounts) {
        if (count == 0 || vectors * count > kDenseLimit)
            return;
        strides.push_back(vectors);
        vectors *= count;
    }
    // Each location's class is multiplied by its stride in advance, so that find only has to add
    // up one weight per process.
    weights.resize(classOf.size());
    for (size_t i = 0; i < digits.size(); ++i)
        for (uint32_t k = 0; k < digits[i].count; ++k)
            weights[digits[i].offset + k] = strides[i] * static_cast<uint32_t>(classOf[digits[i].offset + k]);
    // Two bits per combination, rounded up to whole words: 12 combinations need 24 bits and (24 +
    // 63) / 64 = 1 word.
    denseWords = static_cast<size_t>((2 * vectors + 63) / 64);
    allocateDense();
}

void DiscreteVerdictCache::allocateDense()
{
    // calloc: large blocks come zeroed from the system, untouched pages stay unmapped.
    dense.reset(static_cast<uint64_t*>(std::calloc(denseWords, sizeof(uint64_t))));
    if (!dense)
        throw std::bad_alloc();
    denseCount = 0;
}

// Forgets the verdicts but keeps the key layout. Resetting keyStorable makes a remember that
// follows without a new find do nothing, and a dense table without entries is kept because it is
// still all zero.
void DiscreteVerdictCache::clear()
{
    keyStorable = false;
    arena.clear();
    hashes.clear();
    verdicts.clear();
    table.clear();
    if (dense && denseCount > 0)
        allocateDense();
}

uint64_t DiscreteVerdictCache::hashKey() const noexcept
{
    // Multiply-xorshift over the words, then a final avalanche (keys are short).
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ keyWords;
    for (const int32_t word : key) {
        // The cast to unsigned keeps a negative word from being sign-extended over the upper half
        // of the hash.
        h ^= static_cast<uint32_t>(word);
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

bool DiscreteVerdictCache::sameKey(uint32_t entry) const noexcept
{
    // Keys lie back to back in arena, keyWords words each, so the entry number alone gives the
    // position. Widening it first keeps the product from wrapping at 32 bits.
    const int32_t* stored = arena.data() + static_cast<size_t>(entry) * keyWords;
    return std::equal(key.begin(), key.end(), stored);
}

int DiscreteVerdictCache::find(const DiscreteState& state)
{
    const size_t processCount = state.locations.size();
    if (dense) {
        uint64_t index = 0;
        for (const Digit& digit : digits) {
            const Location* location = digit.process < processCount ? state.locations[digit.process] : nullptr;
            // As an unsigned number a negative local index becomes very large, so this one
            // comparison refuses both ends of the range. The verdict is then unknown and remember
            // will not store it.
            if (location == nullptr || static_cast<uint32_t>(location->localIndex) >= digit.count) {
                keyStorable = false;
                return kUnknown;
            }
            index += weights[digit.offset + static_cast<uint32_t>(location->localIndex)];
        }
        denseIndex = index;
        keyStorable = true;
        // The low bit of a pair says that the verdict is known and the high bit holds it. Index 40
        // lies in word 1 at shift 16.
        const uint64_t bits = dense[index / 32] >> (2 * (index % 32));
        return (bits & 1) != 0 ? static_cast<int>((bits >> 1) & 1) : kUnknown;
    }
    size_t w = 0;
    for (const Digit& digit : digits) {
        const Location* location = digit.process < processCount ? state.locations[digit.process] : nullptr;
        // The value -1 stands for a process without a location; class numbers start at 0, so the
        // two cannot clash.
        int32_t word = -1;
        if (location != nullptr) {
            word = location->localIndex;
            if (digit.count > 0) {
                // A location outside the process's own numbering has no class.
                if (static_cast<uint32_t>(word) >= digit.count) {
                    keyStorable = false;
                    return kUnknown;
                }
                word = classOf[digit.offset + static_cast<uint32_t>(word)];
            }
        }
        key[w++] = word;
    }
    for (const uint32_t slot : reads.intSlots)
        key[w++] = slot < state.intValues.size() ? state.intValues[slot] : 0;
    keyStorable = true;
    keyHash = hashKey();
    // The first table is made before the mask is taken, as an empty table would have no valid mask
    // or slot.
    if (table.empty())
        grow();
    const size_t mask = table.size() - 1;
    // Linear probing that wraps at the end, from slot 63 to 0 in a table of 64. The search ends
    // because remember keeps at least half of the slots empty.
    for (size_t slot = keyHash & mask;; slot = (slot + 1) & mask) {
        const uint32_t entry = table[slot];
        if (entry == kEmpty) {
            // The empty slot that ended the search is where this key belongs, so remember can fill
            // it without probing again.
            keySlot = slot;
            return kUnknown;
        }
        // The stored hash is compared first because it is cheap; equal hashes do not prove equal
        // keys, so the words are compared too.
        if (hashes[entry] == keyHash && sameKey(entry))
            return verdicts[entry];
    }
}

void DiscreteVerdictCache::remember(bool verdict)
{
    if (!keyStorable)
        return;
    // The position is good for one store only. The table may also grow below, after which keySlot
    // would no longer be valid.
    keyStorable = false;
    if (dense) {
        // 3 marks a known true verdict and 1 a known false one. Or-ing them in is enough because
        // the pair is still 00 after a find that answered kUnknown.
        dense[denseIndex / 32] |= uint64_t{verdict ? 3u : 1u} << (2 * (denseIndex % 32));
        ++denseCount;
        return;
    }
    assert(!table.empty() && table[keySlot] == kEmpty && "remember follows a find that answered kUnknown");
    // The entry number is the common position in verdicts, hashes and arena, so all three have to
    // be extended together.
    const auto entry = static_cast<uint32_t>(verdicts.size());
    arena.insert(arena.end(), key.begin(), key.end());
    hashes.push_back(keyHash);
    verdicts.push_back(verdict ? 1 : 0);
    table[keySlot] = entry;
    // Keep the table at most half full so that probe runs stay short.
    if (2 * verdicts.size() > table.size())
        grow();
}

void DiscreteVerdictCache::grow()
{
    // Sizes start at 64 and double, so they stay powers of two, which the mask relies on. The 33rd
    // entry makes 66 > 64 and brings the table to 128 slots.
    const size_t size = table.empty() ? 64 : 2 * table.size();
    table.assign(size, kEmpty);
    const size_t mask = size - 1;
    // Only the slots are rebuilt; keys and verdicts stay where they are. The saved hashes spare
    // hashing again, and no keys are compared because the entries are already distinct.
    for (uint32_t entry = 0; entry < verdicts.size(); ++entry) {
        size_t slot = hashes[entry] & mask;
        while (table[slot] != kEmpty)
            slot = (slot + 1) & mask;
        table[slot] = entry;
    }
}
