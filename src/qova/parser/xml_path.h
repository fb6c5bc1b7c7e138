#pragma once
// Element codes of the XML model format and the stack of element paths that
// the XML reader keeps while it streams through a document. A path is printed
// in an XPath-like form such as /nta/template[2]/location[3]/label[1]; it is
// what errors and parsed texts carry so that the client can show them at
// their element.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QOVA {

/** Codes of the element names of the XML model format. */
enum tag_t : int32_t {
    TAG_NTA = 0,
    TAG_PROJECT = 1,
    TAG_IMPORTS = 2,
    TAG_DECLARATION = 3,
    TAG_TEMPLATE = 4,
    TAG_INSTANTIATION = 5,
    TAG_SYSTEM = 6,
    TAG_NAME = 7,
    TAG_PARAMETER = 8,
    TAG_LOCATION = 9,
    TAG_INIT = 10,
    TAG_TRANSITION = 11,
    TAG_URGENT = 12,
    TAG_COMMITTED = 13,
    TAG_BRANCHPOINT = 14,
    TAG_SOURCE = 15,
    TAG_TARGET = 16,
    TAG_LABEL = 17,
    TAG_NAIL = 18,
    TAG_LSC = 19,
    TAG_TYPE = 20,
    TAG_MODE = 21,
    TAG_YLOCCOORD = 22,
    TAG_LSCLOCATION = 23,
    TAG_PRECHART = 24,
    TAG_INSTANCE = 25,
    TAG_TEMPERATURE = 26,
    TAG_MESSAGE = 27,
    TAG_CONDITION = 28,
    TAG_UPDATE = 29,
    TAG_ANCHOR = 30,
    TAG_QUERIES = 31,
    TAG_QUERY = 32,
    TAG_FORMULA = 33,
    TAG_COMMENT = 34,
    TAG_OPTION = 35,
    TAG_RESOURCE = 36,
    TAG_EXPECT = 37,
    TAG_RESULT = 38,
    TAG_DETAILS = 39,
    TAG_SAMPLES = 40,
    TAG_PLOT = 41,
    TAG_SERIES = 43,
    TAG_UNKNOWN = 45,
};

/** Number of distinct codes, TAG_UNKNOWN included. */
inline constexpr int32_t TAG_COUNT = TAG_UNKNOWN + 1;

/** The code of a local element name (without namespace prefix); TAG_UNKNOWN
 * for a name that is not part of the format. */
tag_t elementCode(std::string_view localName);

/** The element name of a code as the document writes it, empty for
 * TAG_UNKNOWN and the unused codes. */
std::string_view elementName(tag_t code);

/**
 * The path of the element being read. One level per open element plus the
 * document level; each level remembers the code of the element open at that
 * depth and how many children of each code were started so far, so that an
 * indexed segment prints the element's rank among its same-named siblings.
 * Levels are kept when closed and reused, so streaming a document allocates
 * only while it reaches a new greatest depth.
 */
class ElementPath
{
public:
    ElementPath();

    /** An element with the code starts below the innermost open element. */
    void enter(tag_t code);

    /** The innermost open element ends; false when its code is not the given
     * one or no element is open (the path is left unchanged then). */
    bool leave(tag_t code);

    /** Number of open elements. */
    std::size_t depth() const { return top; }

    /** Code of the innermost open element, TAG_UNKNOWN when none is open. */
    tag_t innermost() const;

    /** Code of the open element at the given depth (1 for the root). */
    tag_t openAt(std::size_t depth) const { return levels[depth - 1].open; }

    /** The path from the root down to the innermost open element, or down to
     * the outermost open element with the stop code when one is open
     * (TAG_UNKNOWN: no stop).
     * Elements whose name has no segment (names outside the format, plot,
     * series) print no segment; the reader skips such elements whole, so it
     * never hands out a path inside one. */
    std::string text(tag_t stopCode = TAG_UNKNOWN) const;

    /** Appends the path to out (see text). */
    void appendText(std::string& out, tag_t stopCode = TAG_UNKNOWN) const;

private:
    struct Level
    {
        tag_t open{TAG_UNKNOWN};                ///< the latest child started
        std::array<uint32_t, TAG_COUNT> started{};  ///< children started, by code
    };
    std::vector<Level> levels;  ///< levels[0] is the document
    std::size_t top{0};         ///< index of the innermost level (its children are being read)
};

}  // namespace QOVA
