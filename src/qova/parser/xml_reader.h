#pragma once
// The reader of XML model documents (root element "nta" or "project"). It
// streams through the document once over libxml2's text reader, never builds
// a tree, calls the builder's operations for the structure the XML carries
// (templates, locations, branch points, transitions, chart elements, queries
// and options) and hands every text of the model language to the grammar
// together with the part of the model it is and the path of its element.
//
// Every problem of the document becomes a document error or warning through
// the builder, positioned at the element (or the text) it concerns; XML that
// libxml2 cannot read to its end is reported at its line and column, and
// reading stops there. Only exceptions of the builder other than a
// TypeException leave the reader.

#include "qova/parser/id_names.h"
#include "qova/parser/parser.h"
#include "qova/parser/xml_comments.h"
#include "qova/parser/xml_path.h"
#include "qova/parser/xml_reader_error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _xmlTextReader;
struct _xmlError;

namespace QOVA {

class ParserBuilder;

/** Reads the XML model in the NUL-terminated buffer into the builder.
 * Answers 0 when the document was read (its problems, including XML that
 * could not be read to the end, are errors of the builder), -1 when libxml2
 * gave no reader for the buffer (nothing is reported then). */
int parseXMLBuffer(const char* xml, ParserBuilder* builder, bool newSyntax);

/** The same for a file; texts made of blanks only are dropped by libxml2. */
int parseXMLFile(const char* fileName, ParserBuilder* builder, bool newSyntax);

/** The same for an open file descriptor (not closed). */
int parseXMLFd(int fd, ParserBuilder* builder, bool newSyntax);

class XMLReader
{
public:
    /** Takes ownership of the libxml2 reader. The text it reads, when known,
     * is checked for start tags too long to read before reading begins. When
     * libxml2 reads a rewritten text (handed), its places are mapped back to
     * those of the original text. */
    XMLReader(_xmlTextReader* reader, ParserBuilder* builder, bool newSyntax, const char* text = nullptr,
              std::size_t length = 0, const xml_comments::Rewritten* handed = nullptr);
    ~XMLReader();
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    /** Reads the whole document: the structure into the builder, then done().
     * A document that cannot be read to its end is reported and reading
     * stops without done(). */
    void read();

    /** Reads nothing of a document holding bytes that are no character of the encoding it
     * declares: reports them at their line and column, as libxml2 reports such bytes in UTF-8
     * (libxml2 would stop converting there and report no more than an unexpected end). */
    void refuse(const xml_comments::ForeignBytes& foreign);

private:
    struct PendingLabel
    {
        std::string kind;
        bool hasKind{false};
        bool hasText{false};
        std::string text;
        std::string path;
    };
    struct XmlDiagnostic
    {
        std::string message;
        int line{0};
        int column{0};
        bool error{false};  ///< an error rather than a warning of libxml2
    };
    struct Reference
    {
        bool seen{false};
        bool hasRef{false};
        std::string ref;
        std::string path;
    };

    // libxml2 access and the path stack.
    void advance();
    void finishElement(std::size_t depth);
    void skipElement();
    template <typename OnChild>
    void readChildren(OnChild&& onChild);
    bool readContent(std::string& out);
    std::string attribute(const char* name, bool* present = nullptr);
    static void onXmlError(void* self, _xmlError* error);

    // Positions and reports.
    void markElement(const std::string& elementPath);
    void markText(const std::string& textPath, std::size_t length);
    void markXmlPlace(const std::string& elementPath, int line, int column);
    void report(const std::string& message);
    void reportAt(const std::string& elementPath, const std::string& message);
    void warnAt(const std::string& elementPath, const std::string& message);
    void reportFailure(const std::string& message);
    void flushDiagnostics();
    void ignoreElement(tag_t code);

    // Shared reading steps.
    std::string readName(bool raw);
    int readCoordinate(int32_t& y);
    int parseText(const std::string& text, xta_part_t part, const std::string& textPath);
    /** Parses the text just read into content; a large one from mapped
     * pages given back as they are read (content is emptied then). */
    int parseContent(xta_part_t part, const std::string& textPath);
    void readTextElement(xta_part_t part, bool evenWhenBlank);
    void collectLabel();
    bool resolve(const Reference& reference, std::string& name);
    void collectReference(Reference& reference, const char* attributeName);
    void registerId(const std::string& id, const std::string& name);
    void parseLabels(std::size_t count);

    // The document and its parts.
    void readDocument();
    void readSystem();
    void readTemplate();
    void readLocation();
    void readBranchpoint();
    void readTransition();
    void readChart();
    void readInstanceLine();
    void readPrechart();
    /** What messages, conditions and updates (and a prechart, its
     * coordinate) read of their children. */
    struct ChartElement
    {
        int coordinate{0};  ///< as readCoordinate answers
        bool coordinateRead{false};
        int32_t y{-1};
        bool labelFound{false};  ///< a label element that is not an empty tag
    };
    void readChartCoordinate(ChartElement& element);
    /** Reads a child that every chart element may hold (lsclocation, label);
     * any other child is ignored. */
    void readChartChild(ChartElement& element);
    /** False, with the report due, when the element has no usable coordinate. */
    bool placeChartElement(const ChartElement& element, const std::string& elementPath);
    /** Parses the first count labels, or reports labelRequired when the
     * element had no label. */
    void parseChartLabels(const ChartElement& element, std::size_t count, const std::string& elementPath,
                          const char* labelRequired);
    void readMessage();
    void readCondition();
    void readUpdate();
    void ensurePrechart();
    void readQueries();
    void readModelOption();
    void readQuery();
    void readExpectation();

    bool checkTagLengths();
    /** False (reported) when the document type's internal subset is longer than can be read
     * in time that grows linearly with it. */
    bool checkInternalSubset();
    /** The column of the original text of a place libxml2 gives. */
    int originalColumn(int line, int column) const;

    std::unique_ptr<_xmlTextReader, void (*)(_xmlTextReader*)> reader;
    const char* text;
    std::size_t length;
    const xml_comments::Rewritten* handed;
    IdNames idNames;  ///< id attribute -> name given to the element
    ParserBuilder* builder;
    bool newSyntax;
    ElementPath path;
    bool rootIsNta{true};
    int32_t prechartY{-1};
    std::string chartType;
    std::string chartMode;

    // The current node.
    int nodeType{0};
    tag_t code{TAG_UNKNOWN};
    bool emptyElement{false};

    // State of the chart being read.
    bool prechartDone{false};  ///< hasPrechart was called for it

    // Reused buffers.
    std::vector<PendingLabel> labels;  ///< labels of the element being read; only the first labelCount count
    std::size_t labelCount{0};
    std::string content;

    std::vector<XmlDiagnostic> diagnostics;  ///< what libxml2 reported, oldest first
};

}  // namespace QOVA
