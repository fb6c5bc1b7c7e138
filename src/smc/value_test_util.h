#pragma once
// Test helpers of the expected-value checker (test header only): a model text
// compiled by a model checker, an expected-value query compiled into a job
// (its observed expression is argument 0), and look-ups by name.

#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "verifier/checker/checker_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace value_testing {

/** A model compiled by a checker, and queries compiled into jobs over it. */
struct Model
{
    checker_testing::Checked checked;

    explicit Model(const std::string& text, const VerificationOptions& options = checker_testing::baseOptions()):
        checked(text, options)
    {}

    System& system() const { return *checked.checker->getSystem(); }
    std::shared_ptr<System> sharedSystem() const { return checked.checker->getSharedSystem(); }

    /** The query parsed and compiled into a new job of type J, made from the query's record
     * (arguments filled, nothing run); null when the text is not one query. */
    template <typename J = BasicJob>
    std::shared_ptr<J> compile(const std::string& query)
    {
        const auto count = checked.builder->parseSingle(query.c_str());
        EXPECT_EQ(count, PropertyBuilder::QueryCount::one) << query;
        if (count != PropertyBuilder::QueryCount::one)
            return nullptr;
        PropertyRecord record = std::move(checked.builder->getProperties().back());
        checked.builder->clear();
        auto typed = std::make_shared<J>(std::move(record));
        std::shared_ptr<AbstractJob> job = typed;
        checked.checker->compileProperty(job);
        return typed;
    }

    /** The observed expression of "E[<=1; 1](max: text)". */
    std::shared_ptr<Expression> observed(const std::string& text)
    {
        std::shared_ptr<AbstractJob> job = compile("E[<=1; 1](max: " + text + ")");
        if (!job || job->argumentCount() == 0)
            throw std::logic_error("no observed expression for " + text);
        return job->getArgument(0);
    }

    Variable& variable(const std::string& name) const
    {
        const auto& v = system().findVariable(name);
        if (!v)
            throw std::logic_error("no variable " + name);
        return *v;
    }

    /** The state slot of an integer, double or meta variable. */
    int32_t slot(const std::string& name) const { return static_cast<int32_t>(variable(name).getStateIndex()); }

    int32_t clock(const std::string& name) const
    {
        auto* c = dynamic_cast<ClockVariable*>(&variable(name));
        if (c == nullptr)
            throw std::logic_error("no clock " + name);
        return c->getClockIndex();
    }

    int32_t process(const std::string& name) const
    {
        Process* p = system().getProcess(name);
        if (p == nullptr)
            throw std::logic_error("no process " + name);
        return static_cast<int32_t>(p->index);
    }

    std::unique_ptr<ConcreteState> initialState() const { return ConcreteState::makeInitial(system()); }
};

} // namespace value_testing
