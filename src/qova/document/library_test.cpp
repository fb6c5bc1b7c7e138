/*
 * Opens a small library of external functions, by full path and by stem, and checks symbol lookup,
 * error texts and how often the library is closed. The closing tests watch the loader itself: it
 * counts opens and closes per process, and isLoaded() asks whether the library is still resident.
 * Those tests need every earlier library_t to be gone when they start, so they assert that first.
 */
#include "qova/document/library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "qova/document/document.h"

namespace {

const char* const libraryPath = VELTRA_EXT_FUNCTIONS_LIBRARY;
const char* const libraryStem = VELTRA_EXT_FUNCTIONS_STEM;  // the path without ".so"

/** True while the test library is loaded in the process. */
bool isLoaded()
{
    // RTLD_NOLOAD yields a handle only when the library is already resident. That handle counts as
    // a reference too, so it is given back below; otherwise the probe itself would keep the
    // library loaded.
    void* h = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

std::string openFailure(const std::string& path)
{
    try {
        library_t lib(path.c_str());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Reached only when the constructor did not throw. ADD_FAILURE() marks the test as failed but
    // lets it go on, so a string must still be returned.
    ADD_FAILURE() << "opening " << path << " did not fail";
    return "";
}

TEST(LibraryTest, OpensByFullPathAndFindsFunctions)
{
    library_t lib(libraryPath);
    auto add = reinterpret_cast<int (*)(int, int)>(lib.lookup("ext_add"));
    auto half = reinterpret_cast<double (*)(double)>(lib.lookup("ext_half"));
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_DOUBLE_EQ(half(3.0), 1.5);
}

TEST(LibraryTest, RetriesWithSuffixAppended)
{
    library_t lib(libraryStem);
    auto add = reinterpret_cast<int (*)(int, int)>(lib.lookup("ext_add"));
    EXPECT_EQ(add(40, 2), 42);
}

TEST(LibraryTest, FailureNamesTheLastAttempt)
{
    struct Case
    {
        std::string path;
        std::string lastAttempt;
    };
    const Case cases[] = {
        {"/nonexistent/libmissing.so", "/nonexistent/libmissing.so"},  // no second attempt
        {"/nonexistent/libmissing", "/nonexistent/libmissing.so"},
        {"/nonexistent/libmissing.txt", "/nonexistent/libmissing.txt.so"},
    };
    for (const Case& c : cases) {
        std::string message = openFailure(c.path);
        EXPECT_NE(message.find(c.lastAttempt), std::string::npos) << c.path << ": " << message;
        // The suffix is added at most once, and not to a path that already has it.
        EXPECT_EQ(message.find(".so.so"), std::string::npos) << c.path << ": " << message;
    }
}

TEST(LibraryTest, UnknownFunctionThrowsLoaderText)
{
    library_t lib(libraryPath);
    try {
        lib.lookup("no_such_function");
        FAIL() << "lookup of an undefined name succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_function"), std::string::npos) << e.what();
    }
}

TEST(LibraryTest, NullSymbolWithoutLoaderErrorStillGivesAText)
{
    // The symbol's address is 0: dlsym answers null and dlerror() has no text.
    library_t lib(libraryPath);
    try {
        lib.lookup("ext_null_symbol");
        FAIL() << "lookup of a null symbol succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

TEST(LibraryTest, MovedFromRecordClosesNothing)
{
    ASSERT_FALSE(isLoaded());
    {
        // Once owner has taken over the other handle there are two references. The end of owner
        // drops one; a further close by the moved-from record would drop this one and unload the
        // library.
        library_t keeper(libraryPath);  // holds the second reference
        {
            auto movedFrom = std::make_unique<library_t>(libraryPath);
            {
                library_t owner(std::move(*movedFrom));
                EXPECT_EQ(movedFrom->handle(), nullptr);
            }
            EXPECT_TRUE(isLoaded());
            movedFrom.reset();  // must not close the keeper's reference
            EXPECT_TRUE(isLoaded());
        }
    }
    EXPECT_FALSE(isLoaded());
}

TEST(LibraryTest, DocumentClosesEachLibraryOnceAndKeepsTheLast)
{
    ASSERT_FALSE(isLoaded());
    {
        QOVA::Document doc;
        // The inner catch checks the text and rethrows, so that EXPECT_THROW can still check the
        // type.
        EXPECT_THROW(
            {
                try {
                    doc.lastLibrary();
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "$No_library_loaded");
                    throw;
                }
            },
            std::runtime_error);
        doc.addLibrary(library_t(libraryPath));
        doc.addLibrary(library_t(libraryStem));
        void* second = doc.libraries[1].handle();
        EXPECT_EQ(doc.lastLibrary().handle(), second);
        EXPECT_TRUE(isLoaded());
    }
    // Two opens, two closes: the library is gone, and a third close would
    // have been an error in the loader.
    EXPECT_FALSE(isLoaded());
}

}  // namespace
