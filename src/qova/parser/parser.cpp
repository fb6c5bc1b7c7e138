/*
 * Runs the generated parser over a model, a part of one, or a list of queries, and sends what it
 * finds to a builder. A parse entry opens a ParseSession that fills the shared parse state, hands
 * the text or stream to the lexer, then lets runParse announce the text to the position tracker
 * and call the grammar. The start token chosen from the part is delivered ahead of the text and
 * steers the grammar to the right rule. The state is global, so sessions must follow one another
 * and not nest.
 */
#include "qova/parser/parser.h"

#include "qova/builders/expression_builder.h"
#include "qova/builders/parser_builder.h"
#include "qova/builders/statement_builder.h"
#include "qova/parser/parse_state.h"
#include "qova/parser/position_tracker.h"
#include "qova/parser/keywords.h"
#include "qova/parser/tokens.h"

#include <cstdlib>
#include <exception>
#include <optional>

namespace QOVA {

namespace {

/** Sets up the process-wide parse state for one parse and restores it when
 * the parse ends, whether normally or by an exception: the builder pointer is
 * cleared, the input released, the lexer back in its normal state, no start
 * token pending, no array declarator open and no message buffer held. When an
 * exception leaves the parse, a builder with stacks and scopes is also
 * unwound: an open function body is abandoned, and the expression, type and
 * scope stacks return to their sizes at the start of the parse. */
class ParseSession
{
public:
    ParseSession(ParserBuilder* builder, int32_t syntaxMask, int32_t start):
        builder(builder), exceptionsAtEntry(std::uncaught_exceptions())
    {
        reset();
        // The builder's stack depths are noted before the parse can change them; for a builder
        // that is not an ExpressionBuilder they stay empty and unwinding restores none.
        if (auto* expressions = dynamic_cast<ExpressionBuilder*>(builder)) depthsAtEntry = expressions->depths();
        ParseState& state = parseState();
        state.syntaxMask = syntaxMask;
        state.pendingStartToken = start;
        state.builder = builder;
    }
    ~ParseSession()
    {
        reset();
        // Compares with the count at entry, not with zero, because a parse may be started while
        // another exception is already unwinding the stack; only an exception raised since then
        // counts as one leaving this parse.
        if (std::uncaught_exceptions() > exceptionsAtEntry) unwindBuilder();
    }
    // A copy would run the destructor a second time and reset the state of whichever parse is
    // running then.
    ParseSession(const ParseSession&) = delete;
    ParseSession& operator=(const ParseSession&) = delete;

private:
    static void reset()
    {
        ParseState& state = parseState();
        state.builder = nullptr;
        state.pendingStartToken = 0;
        state.indexTypes.clear();
        state.savedSource[0] = '\0';
        state.endModelQuery();
        if (state.messageBuffer != nullptr) {
            std::free(state.messageBuffer);
            state.messageBuffer = nullptr;
        }
        lexerRelease();
    }

    // Runs in a destructor while an exception is on its way, where a second exception escaping
    // would end the program; hence noexcept and the catch of everything.
    void unwindBuilder() noexcept
    {
        try {
            if (auto* statements = dynamic_cast<StatementBuilder*>(builder)) statements->abandonFunction();
            if (auto* expressions = dynamic_cast<ExpressionBuilder*>(builder); expressions && depthsAtEntry) {
                expressions->restoreDepths(*depthsAtEntry);
            }
        } catch (...) {
            // The exception already under way is the one the caller sees.
        }
    }

    ParserBuilder* builder;
    int exceptionsAtEntry;
    std::optional<ExpressionBuilder::Depths> depthsAtEntry;
};

int runParse(ParserBuilder* builder, const std::string& path)
{
    PositionTracker::instance().beginText(*builder, path);
    return xta_parse() == 0 ? 0 : -1;
}

struct StartTokens
{
    int32_t newSyntax;
    int32_t oldSyntax;
};

using namespace tokens;

// Indexed by the value of xta_part_t, so rows must keep the order of the enumeration: PART_GUARD
// is 9 and picks the tenth row, T_NEW_GUARD or T_OLD_GUARD. A row with the same token twice is a
// part that starts alike in both syntaxes.
constexpr StartTokens startTokens[] = {
    {T_NEW, T_OLD},
    {T_NEW_DECLARATION, T_OLD_DECLARATION},
    {T_NEW_LOCAL_DECL, T_OLD_LOCAL_DECL},
    {T_NEW_INST, T_OLD_INST},
    {T_NEW_SYSTEM, T_NEW_SYSTEM},
    {T_NEW_PARAMETERS, T_OLD_PARAMETERS},
    {T_NEW_INVARIANT, T_OLD_INVARIANT},
    {T_EXPONENTIALRATE, T_EXPONENTIALRATE},
    {T_NEW_SELECT, T_NEW_SELECT},
    {T_NEW_GUARD, T_OLD_GUARD},
    {T_NEW_SYNC, T_NEW_SYNC},
    {T_NEW_ASSIGN, T_OLD_ASSIGN},
    {T_EXPRESSION, T_EXPRESSION},
    {T_EXPRESSION_LIST, T_EXPRESSION_LIST},
    {T_PROPERTY, T_PROPERTY},
    {T_XTA_PROCESS, T_XTA_PROCESS},
    {T_PROBABILITY, T_PROBABILITY},
    {T_INSTANCELINE, T_INSTANCELINE},
    {T_MESSAGE, T_MESSAGE},
    {T_UPDATE, T_UPDATE},
    {T_CONDITION, T_CONDITION},
};

const std::string emptyPath;

}  // namespace

int32_t startToken(xta_part_t part, bool newSyntax)
{
    const auto index = static_cast<int32_t>(part);
    // The table has 21 rows, for 0 to 20; 21 or -1 gives 0, which ParseState takes as no pending
    // token.
    if (index < 0 || index >= static_cast<int32_t>(std::size(startTokens))) return 0;
    return newSyntax ? startTokens[index].newSyntax : startTokens[index].oldSyntax;
}

int parseXTA(const char* text, ParserBuilder* builder, bool newSyntax, xta_part_t part, const std::string& path)
{
    // A part outside the enumeration delivers no start token; the text is
    // then read without one and fails as a syntax error.
    ParseSession session(builder, newSyntax ? syntax::NEW_MODEL_MASK : syntax::OLD_MODEL_MASK,
                         startToken(part, newSyntax));
    // Has to follow the session, whose constructor calls lexerRelease and would drop an input set
    // earlier.
    lexerUseText(text);
    return runParse(builder, path);
}

int parseXTAReleasing(const char* text, ParserBuilder* builder, bool newSyntax, xta_part_t part,
                      const std::string& path)
{
    ParseSession session(builder, newSyntax ? syntax::NEW_MODEL_MASK : syntax::OLD_MODEL_MASK,
                         startToken(part, newSyntax));
    lexerUseText(text, true);
    return runParse(builder, path);
}

int parseXTA(const char* text, ParserBuilder* builder, bool newSyntax)
{
    // Of the entries here, only the whole-model ones restart the positions; parts and queries go
    // on from where the last text ended, so the texts of one document do not share positions.
    PositionTracker::instance().beginDocument();
    if (newSyntax) {
        // This call opens and closes its own session before the model's begins. Its answer is not
        // looked at.
        parseXTA(builtinDeclarations(), builder, true, PART_DECLARATION, emptyPath);
    }
    return parseXTA(text, builder, newSyntax, PART_XTA, emptyPath);
}

int parseXTA(FILE* stream, ParserBuilder* builder, bool newSyntax)
{
    PositionTracker::instance().beginDocument();
    if (newSyntax) {
        parseXTA(builtinDeclarations(), builder, true, PART_DECLARATION, emptyPath);
    }
    // Opened after the built-in declarations are done: their session resets the shared state when
    // it ends and would wipe the builder and start token set here.
    ParseSession session(builder, newSyntax ? syntax::NEW_MODEL_MASK : syntax::OLD_MODEL_MASK,
                         newSyntax ? T_NEW : T_OLD);
    lexerUseStream(stream);
    return runParse(builder, emptyPath);
}

int parseProperty(const char* text, ParserBuilder* builder, const std::string& path)
{
    ParseSession session(builder, syntax::PROPERTY_MASK, T_PROPERTY);
    lexerUseText(text);
    return runParse(builder, path);
}

int parseProperty(FILE* stream, ParserBuilder* builder)
{
    ParseSession session(builder, syntax::PROPERTY_MASK, T_PROPERTY);
    lexerUseStream(stream);
    return runParse(builder, emptyPath);
}

namespace {

std::vector<ScannedToken> scanAll(ParserBuilder* builder)
{
    PositionTracker::instance().beginText(*builder, emptyPath);
    std::vector<ScannedToken> tokens;
    for (;;) {
        // Empties the value so that text left by the previous token cannot show up in this one.
        xta_lval.setText("");
        const int code = xta_lex();
        ScannedToken token{code, {}, 0, 0.0, xta_lloc};
        // The value holds different views, and only the one that fits the token's code is read;
        // the others keep their zero or empty defaults.
        if (code == T_ID || code == T_TYPENAME || code == T_CHARARR) token.text = xta_lval.text;
        if (code == T_NAT) token.number = xta_lval.number;
        if (code == T_FLOATING) token.floating = xta_lval.floating;
        tokens.push_back(std::move(token));
        // End of input is code 0 and is stored before the loop ends, so the result closes with
        // that token.
        if (code == 0) break;
    }
    return tokens;
}

}  // namespace

std::vector<ScannedToken> scanTokens(const char* text, ParserBuilder* builder, int32_t syntaxMask)
{
    ParseSession session(builder, syntaxMask, 0);
    lexerUseText(text);
    return scanAll(builder);
}

std::vector<ScannedToken> scanTokens(FILE* stream, ParserBuilder* builder, int32_t syntaxMask)
{
    ParseSession session(builder, syntaxMask, 0);
    lexerUseStream(stream);
    return scanAll(builder);
}

void* allocateMessageBuffer(std::size_t size)
{
    ParseState& state = parseState();
    void* buffer = std::malloc(size);
    // A failed allocation leaves the remembered pointer as it was. Only one buffer is remembered,
    // so an earlier one has to be released before the next is requested.
    if (buffer != nullptr) state.messageBuffer = buffer;
    return buffer;
}

void releaseMessageBuffer(void* buffer)
{
    ParseState& state = parseState();
    // Forgotten before it is freed, so that ParseSession::reset does not free it a second time.
    if (buffer == state.messageBuffer) state.messageBuffer = nullptr;
    std::free(buffer);
}

const char* builtinDeclarations()
{
    // Order matters: the typedefs use the constants above them, so int8_t becomes int[-128,127]
    // through INT8_MIN and INT8_MAX.
    return "const int INT8_MIN   =        -128;\n"
           "const int INT8_MAX   =         127;\n"
           "const int UINT8_MAX  =         255;\n"
           "const int INT16_MIN  =      -32768;\n"
           "const int INT16_MAX  =       32767;\n"
           "const int UINT16_MAX =       65535;\n"
           "const int INT32_MIN  = -2147483648;\n"
           "const int INT32_MAX  =  2147483647;\n"
           "typedef int[INT8_MIN,INT8_MAX]   int8_t;\n"
           "typedef int[0,UINT8_MAX]         uint8_t;\n"
           "typedef int[INT16_MIN,INT16_MAX] int16_t;\n"
           "typedef int[0,UINT16_MAX]        uint16_t;\n"
           "typedef int[INT32_MIN,INT32_MAX] int32_t;\n"
           "const double FLT_MIN    = 1.1754943508222875079687365372222456778186655567720875e-38;\n"
           "const double FLT_MAX    = 340282346638528859811704183484516925440.0;\n"
           "const double DBL_MIN    = 2.2250738585072013830902327173324040642192159804623318e-308;\n"
           "const double DBL_MAX    = 1.79769313486231570814527423731704356798070567525845e+308;\n"
           "const double M_PI       = 3.141592653589793115997963468544185161590576171875;\n"
           "const double M_PI_2     = 1.5707963267948965579989817342720925807952880859375;\n"
           "const double M_PI_4     = 0.78539816339744827899949086713604629039764404296875;\n"
           "const double M_E        = 2.718281828459045090795598298427648842334747314453125;\n"
           "const double M_LOG2E    = 1.442695040888963387004650940070860087871551513671875;\n"
           "const double M_LOG10E   = 0.43429448190325181666793241674895398318767547607421875;\n"
           "const double M_LN2      = 0.69314718055994528622676398299518041312694549560546875;\n"
           "const double M_LN10     = 2.30258509299404590109361379290930926799774169921875;\n"
           "const double M_1_PI     = 0.31830988618379069121644420192751567810773849487304688;\n"
           "const double M_2_PI     = 0.63661977236758138243288840385503135621547698974609375;\n"
           "const double M_2_SQRTPI = 1.1283791670955125585606992899556644260883331298828125;\n"
           "const double M_SQRT2    = 1.4142135623730951454746218587388284504413604736328125;\n"
           "const double M_SQRT1_2  = 0.70710678118654757273731092936941422522068023681640625;\n";
}

}  // namespace QOVA
