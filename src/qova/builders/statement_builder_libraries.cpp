// Statement builder: libraries of external functions named by a model, and
// the declaration of the functions taken from them.
//
// A model may name a library to load; loading runs the library's code. The
// search therefore stays within the directories of the search list: every
// candidate handed to the dynamic loader is a path (it contains a "/"), so
// the loader never falls back on its own search (LD_LIBRARY_PATH, the cache
// of system libraries, the default directories). A bare name taken from the
// empty path entry is looked up in the working directory as "./name".

#include "qova/builders/statement_builder.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {

namespace {

/** The text handed to the dynamic loader for directory and library name. */
std::string candidatePath(const std::filesystem::path& directory, const std::string& name)
{
    std::string candidate = (directory / name).string();
    if (candidate.find('/') == std::string::npos)
        candidate = "./" + candidate;
    return candidate;
}

}  // namespace

void StatementBuilder::dynamicLoad(const char* literal)
{
    const std::string text = literal != nullptr ? literal : "";
    if (text.size() < 3) {
        report("Cannot_load_empty_library_path");
        return;
    }
    const std::string name = text.substr(1, text.size() - 2);
    std::vector<std::string> failures;
    for (const std::filesystem::path& directory : librarySearchPaths) {
        const std::string candidate = candidatePath(directory, name);
        try {
            library_t library(candidate.c_str());
            document.addLibrary(std::move(library));
            return;
        } catch (const std::runtime_error& error) {
            failures.emplace_back(error.what());
        }
    }
    for (const std::string& failure : failures)
        report(failure);
}

void StatementBuilder::declExternalFunc(const char* name, const char* alias)
{
    abandonFunction();
    type_t returnType = takeType();
    void* address = nullptr;
    try {
        address = document.lastLibrary().lookup(name);
    } catch (const std::runtime_error& error) {
        report(error.what());
    }
    const bool returnsValue = !returnType.is(VOID);
    frame_t scope = beginFunction(true, std::move(returnType), alias);
    auto body = std::make_unique<ExternalBlockStatement>(scope, address, returnsValue);
    BlockStatement* raw = body.get();
    if (currentFunction != nullptr)
        currentFunction->body = std::move(body);
    openBlock(raw, currentFunction != nullptr ? nullptr : std::move(body), std::move(scope));
    declFuncEnd();
}

}  // namespace QOVA
