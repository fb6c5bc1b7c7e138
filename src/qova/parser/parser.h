#pragma once
// Entry points of the model parser: one part of a model text, a whole model
// text or stream, and query texts. Each entry prepares the process-wide parse
// state, runs the grammar once over one text and answers 0 when the text was
// accepted (possibly after errors at which the grammar resynchronised) or -1
// when the parse was abandoned. Syntax, lexical and builder errors reach the
// builder through ParserBuilder::handleError. One parse runs at a time.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace QOVA {

class ParserBuilder;

/** Which part of a model a text is; selects the grammar's start symbol. */
enum xta_part_t : int32_t {
    PART_XTA = 0,
    PART_DECLARATION = 1,
    PART_LOCAL_DECL = 2,
    PART_INST = 3,
    PART_SYSTEM = 4,
    PART_PARAMETERS = 5,
    PART_INVARIANT = 6,
    PART_EXPONENTIALRATE = 7,
    PART_SELECT = 8,
    PART_GUARD = 9,
    PART_SYNC = 10,
    PART_ASSIGN = 11,
    PART_EXPRESSION = 12,
    PART_EXPRESSION_LIST = 13,
    PART_PROPERTY = 14,
    PART_XTA_PROCESS = 15,
    PART_PROBABILITY = 16,
    PART_INSTANCELINE = 17,
    PART_MESSAGE = 18,
    PART_UPDATE = 19,
    PART_CONDITION = 20,
};

/** Raised when the lexer meets a fault it cannot go on from (its input could
 * not be read or allocated). The parse ends; the process goes on. */
class ScannerFatalError : public std::runtime_error
{
public:
    explicit ScannerFatalError(const std::string& message): std::runtime_error(message) {}
};

/** Parses one part of a model. */
int parseXTA(const char* text, ParserBuilder* builder, bool newSyntax, xta_part_t part, const std::string& path);

/** The same for a text that lies in mapped pages of its own, as
 * NodePool::allocateBuffer maps a large buffer, and that the caller does not
 * read again: the pages the lexer has read are given back to the system as
 * the parse goes on (their bytes then read as zeros). A text of megabytes
 * then does not stay whole beside the document built from it. */
int parseXTAReleasing(const char* text, ParserBuilder* builder, bool newSyntax, xta_part_t part,
                      const std::string& path);

/** Parses a whole model text (the built-in declarations first in the new
 * syntax). */
int parseXTA(const char* text, ParserBuilder* builder, bool newSyntax);

/** Parses a whole model read from a stream. */
int parseXTA(FILE* stream, ParserBuilder* builder, bool newSyntax);

/** Parses a list of queries, one per line, in query syntax. */
int parseProperty(const char* text, ParserBuilder* builder, const std::string& path);

/** Parses a list of queries read from a stream. */
int parseProperty(FILE* stream, ParserBuilder* builder);

/** The declarations every model of the new syntax sees before its own. */
const char* builtinDeclarations();

/** The start token of a part in the given syntax, 0 for a value outside the
 * enumeration. */
int32_t startToken(xta_part_t part, bool newSyntax);

}  // namespace QOVA
