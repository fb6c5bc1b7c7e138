#pragma once
// Texts of bounds, zones and federations: the readable constraint text of a
// zone or federation with clock names (dbm_t::toString, fed_t::toString), and
// debugging dumps of bounds, constraint lists, matrices, federations and
// matrix differences (with terminal colours). Each dump taking a FILE writes
// the same text through an io::FileStreamBuffer and flushes the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "dbm/constraints.h"

namespace dbm
{
class dbm_t;
class fed_t;

/** Names the clocks of printed zones; clock 0 (the reference) is never asked
 * for. The returned strings must live while a text is being built. */
class ClockAccessor
{
public:
    virtual ~ClockAccessor();
    virtual const std::string& getClockName(uint32_t clock) const = 0;
};

/** "<=" or "<", then the value ("INF", "-INF", "illegal" or decimal): <=3, <INF. */
std::ostream& printBound(std::ostream& os, packed_bound_t b);
/** "INF", "-INF", "illegal" outside the range of bound values, else decimal. */
std::ostream& printValue(std::ostream& os, int32_t value);
/** x<i>-x<j> and the bound text: x1-x0<=5. */
std::ostream& printConstraint(std::ostream& os, const clock_constraint_t& c);
/** "[" bound texts separated by blanks "]". */
std::ostream& printBounds(std::ostream& os, const packed_bound_t* bounds, size_t count);
/** "[" value texts separated by blanks "]". */
std::ostream& printValues(std::ostream& os, const int32_t* values, size_t count);
/** (i)-(j) and the bound text per record, separated by blanks. */
std::ostream& printConstraints(std::ostream& os, const clock_constraint_t* cs, size_t count);
/** Rows of bound texts, each entry followed by a tab, each row by a backslash
 * and a line feed, each row after the dump prefix. */
std::ostream& printMatrix(std::ostream& os, const packed_bound_t* m, uint32_t dim);
/** The matrix dump of a non-empty zone; nothing for an empty zone. */
std::ostream& printZone(std::ostream& os, const dbm_t& z);
/** Dump of every member in the current federation dump style. */
std::ostream& printFederation(std::ostream& os, const fed_t& f);
/** Both matrices, entries that differ from the other's in bold red. */
std::ostream& printDiff(std::ostream& os, const packed_bound_t* a, const packed_bound_t* b,
                        uint32_t dim);
/** The matrix against its closure (with a warning when the closure is empty). */
std::ostream& printClosureDiff(std::ostream& os, const packed_bound_t* m, uint32_t dim);

void printBound(FILE* f, packed_bound_t b);
void printValue(FILE* f, int32_t value);
void printBounds(FILE* f, const packed_bound_t* bounds, size_t count);
void printValues(FILE* f, const int32_t* values, size_t count);
void printConstraints(FILE* f, const clock_constraint_t* cs, size_t count);
void printMatrix(FILE* f, const packed_bound_t* m, uint32_t dim);
void printDiff(FILE* f, const packed_bound_t* a, const packed_bound_t* b, uint32_t dim);
void printClosureDiff(FILE* f, const packed_bound_t* m, uint32_t dim);

/** Text written before every matrix row and federation separator (null: none). */
void setDumpPrefix(const char* prefix) noexcept;
/** false (initially): counting style "n DBMs dxd {...}"; true: list style "Fed(d) {...}". */
void setFederationDumpStyle(bool listStyle) noexcept;

}  // namespace dbm
