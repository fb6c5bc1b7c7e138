#pragma once
// Model loaders: fill a whole document from one source (an XML text, file or
// descriptor, or a model text), then type-check it and decide the analysis
// methods it allows. Exceptions of the reader or the grammar pass through to
// the caller; the builder a loader creates is released on every path.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qova/document/document.h"
#include "qova/document/expression.h"

namespace QOVA {

/** Reads an XML model into the document; when reading succeeded and left no
 * error, type-checks it and stores the supported methods. Returns the
 * reader's result (0 on success). */
int loadXMLBuffer(const char* xml, Document& document, bool newSyntax,
                  const std::vector<std::filesystem::path>& libraryPaths = {});
int loadXMLBuffer(const std::string& xml, Document& document, bool newSyntax,
                  const std::vector<std::filesystem::path>& libraryPaths = {});

/** The same from a file or an open descriptor, without the feature check. */
int loadXMLFile(const char* fileName, Document& document, bool newSyntax,
                const std::vector<std::filesystem::path>& libraryPaths = {});
int loadXMLFd(int fd, Document& document, bool newSyntax,
              const std::vector<std::filesystem::path>& libraryPaths = {});

/** Reads a whole model text and type-checks it when it parsed without error.
 * True when the document holds no error afterwards. */
bool loadXTA(const char* text, Document& document, bool newSyntax);
bool loadXTA(FILE* stream, Document& document, bool newSyntax);

/** Parses one expression against the document's globals and types it when
 * the document holds no error; an empty expression when nothing was parsed. */
expression_t parseExpression(const char* text, Document& document, bool newSyntax);

}  // namespace QOVA
