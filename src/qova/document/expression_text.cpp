// Model text of expressions: fixed spacing per kind, parentheses only where
// the precedences demand them.

#include "qova/document/expression.h"
#include "qova/document/expression_data.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace QOVA {

namespace {

// A sentinel well below the precedences in use, which run from -1 to 110. Zero and -1 are real
// values, so neither could mark a kind that has no precedence.
constexpr int32_t noPrecedence = -1000;

// A larger number binds tighter, and operands are parenthesised by comparing these numbers alone.
// Changing one value therefore changes where parentheses appear in every expression that mixes
// that kind with its neighbours: PLUS at 70 under MULT at 80 gives "(a + b) * c", while the
// reverse nesting gives "a + b * c".
int32_t precedenceOf(int32_t k)
{
    if (isBuiltinKind(k))
        return 110;
    if (isAssignmentKind(k))
        return 10;
    switch (k) {
    case VAR_INDEX:
    case IDENTIFIER:
    case CONSTANT:
    case POSTINCREMENT:
    case POSTDECREMENT:
    case DEADLOCK:
    case FUNCALL:
    case FUNCALL_EXT: return 110;
    case ARRAY: return 105;
    case RATE:
    case DOT: return 100;
    case NOT:
    case PREINCREMENT:
    case PREDECREMENT:
    case UNARY_MINUS: return 90;
    case POW: return 85;
    case MULT:
    case DIV:
    case MOD: return 80;
    case PLUS:
    case MINUS: return 70;
    case BIT_LSHIFT:
    case BIT_RSHIFT: return 60;
    case MIN:
    case MAX: return 55;
    case LT:
    case LE:
    case GE:
    case GT:
    case SIMULATE: return 50;
    case EQ:
    case NEQ: return 40;
    case BIT_AND: return 37;
    case BIT_XOR: return 35;
    case BIT_OR: return 30;
    case AND: return 25;
    case OR: return 22;
    case XOR: return 20;
    case INLINE_IF: return 15;
    case FRACTION: return 14;
    case FORALL:
    case EXISTS:
    case SUM: return 8;
    case A_UNTIL:
    case A_WEAKUNTIL:
    case AG_AND_AF: return 7;
    case EF:
    case EG:
    case AF:
    case AG: return 6;
    case LEADSTO:
    case SCENARIO:
    case SCENARIO_BOUNDS: return 5;
    case COMMA: return 4;
    case PROBA_QUALITATIVE_BOX:
    case PROBA_QUALITATIVE_DIAMOND:
    case PROBA_QUANTITATIVE_BOX:
    case PROBA_QUANTITATIVE_DIAMOND:
    case PROBA_EXPECTED:
    case SUP:
    case INF: return 3;
    case SYNC: return 0;
    case LIST:
    case PROCESS_VAR: return -1;
    default: break;
    }
    // These range tests depend on the order of the enumerators: a kind inserted between the two
    // ends silently takes the precedence of the range. Kinds that match neither the switch nor a
    // range end up with the sentinel.
    if (k >= CONTROL && k <= LOAD_STRAT)
        return 3;
    if (k >= MITL_FORMULA && k <= MITL_ATOM)
        return -1;
    if (k >= SPAWN && k <= DYNAMIC_EVAL)
        return -1;
    return noPrecedence;
}

// Returns the operator with its surrounding spaces, or null when the kind is not written as a
// plain infix operator. Null is an ordinary answer here: appendToBuffer uses it to go on to the
// other forms. XOR is absent because its text parenthesises both operands unconditionally.
const char* binaryOperator(int32_t k)
{
    switch (k) {
    case PLUS: return " + ";
    case MINUS: return " - ";
    case MULT: return " * ";
    case DIV: return " / ";
    case MOD: return " % ";
    case BIT_AND: return " & ";
    case BIT_OR: return " | ";
    case BIT_XOR: return " ^ ";
    case BIT_LSHIFT: return " << ";
    case BIT_RSHIFT: return " >> ";
    case AND: return " && ";
    case OR: return " || ";
    case POW: return " ** ";
    case MIN: return " <? ";
    case MAX: return " >? ";
    case FRACTION: return " : ";
    case LT: return " < ";
    case LE: return " <= ";
    case EQ: return " == ";
    case NEQ: return " != ";
    case GE: return " >= ";
    case GT: return " > ";
    case ASSIGN: return " = ";
    case ASSPLUS: return " += ";
    case ASSMINUS: return " -= ";
    case ASSDIV: return " /= ";
    case ASSMOD: return " %= ";
    case ASSMULT: return " *= ";
    case ASSAND: return " &= ";
    case ASSOR: return " |= ";
    case ASSXOR: return " ^= ";
    case ASSLSHIFT: return " <<= ";
    case ASSRSHIFT: return " >>= ";
    default: return nullptr;
    }
}

}  // namespace

// Tries plain six-decimal text first and keeps it only if it parses back to exactly the same
// double. So 0.5 becomes "0.500000", but 1e-7 would print as "0.000000", which reads as zero, and
// so becomes "1e-07".
std::string formatModelDouble(double value)
{
    // An infinite value (a literal beyond the largest double reads as one)
    // has no literal of its own: write a literal that reads back as it.
    if (std::isinf(value))
        return value > 0 ? "1e999" : "-1e999";
    // Large enough for "%f" of the largest finite double: a sign, 309 digits, the point and six
    // decimals make 317 characters.
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    if (n > 0 && static_cast<std::size_t>(n) < 64 && std::strtod(buffer, nullptr) == value)
        return std::string(buffer, static_cast<std::size_t>(n));
    // Six decimals would lose the value (or the text would be very long): use
    // the shortest text that reads back to the same double, and make sure it
    // still reads as a floating literal.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // The 'e' covers exponent forms such as "1e-07". The 'n' covers NaN, which fails the equality
    // test above because it never equals itself, and must not turn into "nan.0".
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// Throws for a kind without a precedence. Since appendToBuffer asks for the precedence before it
// writes anything for a node, such a kind fails there instead of yielding partial text of its own.
int32_t expression_t::getPrecedence(int32_t kind)
{
    int32_t p = precedenceOf(kind);
    if (p == noPrecedence)
        throw std::logic_error("Unknown precedence of the expression");
    return p;
}

// Needs a non-empty expression, since the node is read without a test.
int32_t expression_t::getPrecedence() const
{
    return getPrecedence(data->kind);
}

// An empty expression gives an empty string. With oldAssign, plain assignment is written ":="
// instead of "="; the compound assignments keep their spelling.
std::string expression_t::toString(bool oldAssign) const
{
    std::string out;
    out.reserve(16);
    appendToBuffer(out, oldAssign);
    return out;
}

namespace {

/** The constant's text, chosen by the node's type. */
void appendConstant(std::string& out, const expression_t& e)
{
    type_t t = e.getType();
    // The stored value is looked at before the type, so a boolean whose value is held as a double
    // still prints as a truth value and not as a number.
    if (e.holdsDouble()) {
        if (t.is(BOOL))
            out += e.getDoubleValue() != 0.0 ? "true" : "false";
        else
            out += formatModelDouble(e.getDoubleValue());
        return;
    }
    if (t.is(DOUBLE)) {
        out += formatModelDouble(e.getDoubleValue());
    } else if (t.is(STRING)) {
        // Writes the string's index, not its characters: index 3 gives "string#3".
        out += "string#";
        out += std::to_string(e.getIndex());
    } else if (t.is(INT)) {
        out += std::to_string(e.getIndex());
    } else {
        // Types other than DOUBLE, STRING and INT land here and print as a truth value, with any
        // non-zero index as "true".
        out += e.getIndex() != 0 ? "true" : "false";
    }
}

}  // namespace

// Appends the text of this node and, recursively, of its operands to one shared buffer. Text
// already in the buffer is kept, so a caller may have written a prefix first. If a nested node
// throws, what was appended before it stays in the buffer.
void expression_t::appendToBuffer(std::string& out, bool oldAssign) const
{
    if (!data)
        return;
    const int32_t k = data->kind;
    const int32_t P = getPrecedence(k);
    // These kinds do have a precedence, so the lookup above lets them through; they are turned
    // away here before any text is written.
    if (k == MIN_EXP || k == MAX_EXP || k == SCENARIO || k == SCENARIO_BOUNDS)
        throw std::logic_error("Support is not implemented for the given expression type");

    const std::span<const expression_t> sub = std::as_const(*data).sub();
    auto operand = [&](std::size_t i) -> const expression_t& {
        // Static because the lambda returns a reference, which has to outlive the call. An index
        // past the last operand thus acts as an empty expression and writes nothing.
        static const expression_t none;
        return i < sub.size() ? sub[i] : none;
    };
    auto text = [&](std::size_t i) { operand(i).appendToBuffer(out, oldAssign); };
    auto precedenceOfOperand = [&](std::size_t i) {
        const expression_t& e = operand(i);
        // An empty operand ranks above every real precedence, so a missing operand never produces
        // a stray "()".
        return e.empty() ? 1000 : getPrecedence(e.data->kind);
    };
    // Operand i, in parentheses when its precedence is below (or, with
    // `orEqual`, not above) the node's.
    auto wrapped = [&](std::size_t i, bool orEqual) {
        // The strict test suits the left operand of a left-associative operator, the inclusive one
        // the right operand. With MINUS at 70, (a - b) - c prints as "a - b - c", while a - (b -
        // c) keeps its parentheses because 70 <= 70.
        int32_t q = precedenceOfOperand(i);
        bool paren = orEqual ? q <= P : q < P;
        if (paren)
            out += '(';
        text(i);
        if (paren)
            out += ')';
    };
    // Writes the left side of a run bound including "<=", leaving the limit to the caller. A
    // constant 0 gives "#<=", any other constant just "<=", and an expression x gives "x<=".
    auto bound = [&](std::size_t i) {
        const expression_t& x = operand(i);
        if (!x.empty() && x.data->kind == CONSTANT) {
            if (x.getValue() == 0)
                out += '#';
        } else {
            x.appendToBuffer(out, false);
        }
        out += "<=";
    };
    // Covers the half-open range from `from` up to but not including `to`, with separators only
    // between items; an empty range writes nothing.
    auto joined = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (i > from)
                out += ", ";
            text(i);
        }
    };

    if (const char* op = binaryOperator(k)) {
        wrapped(0, false);
        out += (k == ASSIGN && oldAssign) ? " := " : op;
        wrapped(1, true);
        return;
    }
    // The number of arguments comes from the kind table, not from the node, so a built-in with a
    // wrong count there loses arguments or prints empty ones. Arguments are separated by a bare
    // comma, as in "fmod(a,b)", unlike the ", " of ordinary calls.
    if (isBuiltinKind(k)) {
        out += builtinFunctionName(k);
        out += '(';
        int32_t n = kindOperandCount(k);
        for (int32_t i = 0; i < n; ++i) {
            if (i > 0)
                out += ',';
            text(static_cast<std::size_t>(i));
        }
        out += ')';
        return;
    }
    switch (k) {
    case XOR:
        out += '(';
        text(0);
        out += ") xor (";
        text(1);
        out += ')';
        return;
    case RATE:
        text(0);
        out += '\'';
        return;
    case NOT:
        out += '!';
        wrapped(0, false);
        return;
    case FORALL:
    case EXISTS:
    case SUM: {
        out += k == FORALL ? "forall (" : k == EXISTS ? "exists (" : "sum (";
        // Operand 0 carries the bound variable through its symbol and operand 1 is the body.
        // Without a symbol the parentheses stay empty.
        symbol_t s = operand(0).getSymbol();
        if (!s.empty()) {
            out += s.getName();
            out += ':';
            // The builder makes the bound variable constant itself; write
            // the range as the model declares it.
            type_t t = s.getType();
            if (t.getKind() == CONSTANT && t.size() > 0)
                t = t[0];
            out += t.toModelString();
        }
        out += ") ";
        text(1);
        return;
    }
    case EF: out += "E<> "; text(0); return;
    case EG: out += "E[] "; text(0); return;
    case AF: out += "A<> "; text(0); return;
    case AG: out += "A[] "; text(0); return;
    case LEADSTO:
        text(0);
        out += " --> ";
        text(1);
        return;
    case A_UNTIL:
    case A_WEAKUNTIL:
        out += "A[";
        text(0);
        out += k == A_UNTIL ? " U " : " W ";
        text(1);
        out += "] ";
        return;
    case AG_AND_AF:
        out += "A[] ((";
        text(0);
        out += ") and A<> ";
        text(1);
        out += ") ";
        return;
    case PROBA_QUALITATIVE_BOX:
    case PROBA_QUALITATIVE_DIAMOND:
    case PROBA_QUANTITATIVE_BOX:
    case PROBA_QUANTITATIVE_DIAMOND: {
        // Operands 0 and 1 form the bound, 2 is the formula and 3 the probability, which only the
        // qualitative forms print. A constant non-zero operand 0 with limit 100 gives
        // "Pr[<=100](<> p) ?" for the quantitative diamond.
        bool box = k == PROBA_QUALITATIVE_BOX || k == PROBA_QUANTITATIVE_BOX;
        bool qualitative = k == PROBA_QUALITATIVE_BOX || k == PROBA_QUALITATIVE_DIAMOND;
        out += "Pr[";
        bound(0);
        text(1);
        out += box ? "]([] " : "](<> ";
        text(2);
        if (qualitative) {
            out += ") >= ";
            const expression_t& p = operand(3);
            out += formatModelDouble(p.empty() ? 0.0 : p.getDoubleValue());
        } else {
            out += ") ?";
        }
        return;
    }
    case PROBA_EXPECTED: {
        out += "E[";
        bound(0);
        text(1);
        out += "; ";
        text(2);
        out += "] (";
        // Operand 4 selects the word and is read before operand 3, the measured expression, is
        // written. A missing or zero operand 4 means "min: ".
        const expression_t& m = operand(4);
        out += (!m.empty() && m.getIndex() != 0) ? "max: " : "min: ";
        text(3);
        out += ')';
        return;
    }
    // Operand 0 is the number of runs, 1 and 2 form the bound, and everything from 3 on is listed
    // in the braces, as in "simulate[5x <=100]{x, y}". The length comes from the node because the
    // kind table holds no fixed count for this kind.
    case SIMULATE:
        out += "simulate[";
        text(0);
        out += "x ";
        bound(1);
        text(2);
        out += "]{";
        joined(3, getSize());
        out += '}';
        return;
    case CONTROL: out += "control: "; text(0); return;
    case PO_CONTROL:
        out += "{ ";
        text(0);
        out += "} control: ";
        text(1);
        return;
    case EF_CONTROL: out += "E<> control: "; text(0); return;
    // In the three control_t* forms the last operand is the formula and those before it are the
    // arguments in parentheses, so the formula's index shifts from 2 to 1 to 0.
    case CONTROL_T2:
        out += "control_t*(";
        text(0);
        out += ',';
        text(1);
        out += "): ";
        text(2);
        return;
    case CONTROL_T1:
        out += "control_t*(";
        text(0);
        out += "): ";
        text(1);
        return;
    case CONTROL_T0: out += "control_t*: "; text(0); return;
    case CONTROL_BOUNDED:
        out += "control[";
        bound(0);
        text(1);
        out += "]: ";
        text(2);
        return;
    // The operand is not written; the text is the same for every node of this kind.
    case SAVE_STRAT: out += "saveStrategy (...)"; return;
    case LOAD_STRAT:
        out += "loadStrategy (";
        text(0);
        // The two braced lists are written together or not at all: one true operand is enough to
        // drop both.
        if (!(operand(1).isTrue() || operand(2).isTrue())) {
            out += ", {";
            text(1);
            out += "} -> {";
            text(2);
            out += '}';
        }
        out += ')';
        return;
    case SUP:
    case INF:
        out += k == SUP ? "sup{" : "inf{";
        text(0);
        out += "}: ";
        text(1);
        return;
    case VAR_INDEX:
    case CONSTANT: appendConstant(out, *this); return;
    case IDENTIFIER:
        if (!data->symbol().empty())
            out += data->symbol().getName();
        return;
    case ARRAY:
        wrapped(0, false);
        out += '[';
        text(1);
        out += ']';
        return;
    case POSTINCREMENT:
    case POSTDECREMENT:
        // Postfix operators rank above indexing (110 against 105), so an array element is written
        // "(a[0])++", while the prefix form gives "++a[0]".
        wrapped(0, false);
        out += k == POSTINCREMENT ? "++" : "--";
        return;
    case PREINCREMENT:
    case PREDECREMENT:
        out += k == PREINCREMENT ? "++" : "--";
        wrapped(0, false);
        return;
    case UNARY_MINUS: {
        out += '-';
        // A minus before an operand that itself begins with a minus (a
        // negation or a negative constant) would read back as the decrement
        // operator "--": such an operand gets parentheses.
        const std::size_t start = out.size();
        wrapped(0, false);
        // The check looks at the written text, not at the operand's kind. A nested negation has
        // equal precedence and a constant -5 a higher one, so wrapped() adds nothing to either;
        // the insertion yields "-(-x)" and "-(-5)". An operand already wrapped starts with '(' and
        // is left alone. The size test covers an empty operand.
        if (out.size() > start && out[start] == '-') {
            out.insert(start, 1, '(');
            out += ')';
        }
        return;
    }
    case LIST: joined(0, getSize()); return;
    case DOT: {
        // The node stores only the member's index; its name has to be looked up in the type of the
        // operand.
        type_t t = operand(0).getType();
        if (t.is(RECORD) || t.is(PROCESS)) {
            wrapped(0, false);
            out += '.';
            out += t.getRecordLabel(static_cast<uint32_t>(getIndex()));
        }
        return;
    }
    case INLINE_IF:
        // The inclusive test on all three parts puts any nested conditional in parentheses, as in
        // "a ? b : (c ? d : e)".
        wrapped(0, true);
        out += " ? ";
        wrapped(1, true);
        out += " : ";
        wrapped(2, true);
        return;
    case COMMA:
        text(0);
        out += ", ";
        text(1);
        return;
    case SYNC:
        text(0);
        // Value 0 is written '?' and 1 is written '!'; any other value leaves the channel without
        // a suffix.
        if (getSync() == 0)
            out += '?';
        else if (getSync() == 1)
            out += '!';
        return;
    case DEADLOCK: out += "deadlock"; return;
    case FUNCALL:
    case FUNCALL_EXT:
        // Operand 0 is the function itself, so the arguments start at 1.
        text(0);
        out += '(';
        joined(1, getSize());
        out += ')';
        return;
    case MITL_FORMULA: out += "MITL: "; text(0); return;
    // Operands 1 and 2 are the interval between the two formulas, as in "pU[0;5]q".
    case MITL_RELEASE:
    case MITL_UNTIL:
        text(0);
        out += k == MITL_RELEASE ? "R[" : "U[";
        text(1);
        out += ';';
        text(2);
        out += ']';
        text(3);
        return;
    case MITL_CONJ:
    case MITL_DISJ:
        text(0);
        out += k == MITL_CONJ ? "/\\" : "\\/";
        text(1);
        return;
    case MITL_NEXT:
        out += "X(";
        text(0);
        out += ')';
        return;
    case MITL_ATOM:
    case PROCESS_VAR: text(0); return;
    case SPAWN: out += "SPAWN"; return;
    case EXIT: out += "EXIT"; return;
    case NUMOF:
        out += "numof(";
        text(0);
        out += ')';
        return;
    case FORALL_DYNAMIC:
    case EXISTS_DYNAMIC:
    case SUM_DYNAMIC:
    case FOREACH_DYNAMIC:
        out += k == FORALL_DYNAMIC ? "forall (" : k == EXISTS_DYNAMIC ? "exists (" : k == SUM_DYNAMIC ? "sum (" : "foreach (";
        text(0);
        out += " : ";
        text(1);
        out += " )( ";
        text(2);
        out += ')';
        return;
    case DYNAMIC_EVAL:
        // The operands are written in reverse: operand 1 stands before the dot and operand 0 after
        // it.
        text(1);
        out += '.';
        text(0);
        return;
    default: break;
    }
    // A kind with a precedence but no text form.
    throw std::logic_error("Support is not implemented for the given expression type");
}

}  // namespace QOVA
