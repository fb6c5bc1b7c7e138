/*
 * Checks the exception family through what its callers see: the text from what(), the handlers
 * that catch a thrown object, and the lifetime of the two texts in copies. Each test builds its
 * own exceptions and shares no state with the others.
 */
#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

TEST(BaseExceptions, LongMessageIsCutTo255Characters)
{
    // 300 characters exceed the 256-byte buffer, which keeps 255 of them and the terminating zero.
    std::string long_text(300, 'x');
    RuntimeException e("%s", long_text.c_str());
    EXPECT_EQ(std::string(e.what()), std::string(255, 'x'));
}

TEST(BaseExceptions, FormatsArguments)
{
    RuntimeException e("Invalid theta+delta = %g", 2.5);
    EXPECT_STREQ(e.what(), "Invalid theta+delta = 2.5");
    InterruptedException i("%s", "Interrupted by the user");
    EXPECT_STREQ(i.what(), "Interrupted by the user");
}

TEST(BaseExceptions, KindsAreVeltraExceptionsButNotStandardLogicOrRuntimeErrors)
{
    // Handlers are tried in order, so the two standard families come first: were RuntimeException
    // derived from either, that handler would take it before the VeltraException one.
    try {
        throw RuntimeException("$Combinatorial_explosion_caused_overflow");
    } catch (const std::logic_error&) {
        FAIL() << "must not be a std::logic_error";
    } catch (const std::runtime_error&) {
        FAIL() << "must not be a std::runtime_error";
    } catch (const VeltraException& e) {
        EXPECT_STREQ(e.what(), "$Combinatorial_explosion_caused_overflow");
    }
}

TEST(BaseExceptions, SuccessorExceptionMessageIsNotOneOfItsTexts)
{
    SuccessorException e("state A", "edge B", "Successor overflow");
    EXPECT_STREQ(e.what(), "Successor overflow");
    EXPECT_EQ(e.getFirstText(), "state A");
    EXPECT_EQ(e.getSecondText(), "edge B");
}

TEST(BaseExceptions, SuccessorMessageWithPercentIsKeptLiterally)
{
    // The message is plain text; a '%' in it must not be read as a conversion.
    SuccessorException e("a", "b", "100% %s %n done");
    EXPECT_STREQ(e.what(), "100% %s %n done");
}

TEST(BaseExceptions, SuccessorExceptionCopiesOwnTheirTexts)
{
    // Copies made while throwing and catching must not share (and doubly free)
    // the texts: each copy stays readable after the others are gone.
    SuccessorException* copy = nullptr;
    {
        SuccessorException original("first", "second", "msg");
        SuccessorException a = original;
        // The heap copy, made from a copy, outlives both stack objects, so its texts are read
        // after theirs are destroyed.
        copy = new SuccessorException(a);
    }
    EXPECT_EQ(copy->getFirstText(), "first");
    EXPECT_EQ(copy->getSecondText(), "second");
    delete copy;
    std::exception_ptr thrown;
    try {
        throw SuccessorException("x", "y", "z");
    } catch (...) {
        // The exception_ptr keeps the exception alive beyond its handler, so the rethrow below
        // still finds the texts.
        thrown = std::current_exception();
    }
    try {
        std::rethrow_exception(thrown);
    } catch (const SuccessorException& e) {
        EXPECT_EQ(e.getFirstText(), "x");
    }
}
