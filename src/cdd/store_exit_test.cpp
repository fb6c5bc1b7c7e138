// The library's memory is given back when a program ends without calling done (a server
// that keeps diagram strategies until it exits): a leak check at exit finds nothing.

#include "cdd/cdd.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cdd {
namespace {

/** Starts the library and keeps one diagram counted (as a strategy held until the end would);
 * no reference stays on the caller's stack. */
[[gnu::noinline]] void useTheLibrary()
{
    doneIfInitialised();
    initialise(64, 100, 100);
    setCollectHandler(nullptr);
    setRehashHandler(nullptr);
    addClocks(3);
    ref(upper(pairLevel(1, 0), dbm::boundLe(5)));
}

TEST(StoreAtExit, ProgramEndFreesThePages)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            useTheLibrary();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace cdd
