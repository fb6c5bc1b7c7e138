// A checker computes its locations' clock bounds for a check only when its System or
// the check's global bounds differ from those of the last computation. After every
// check of a sequence on one checker, the bounds every location holds must be those
// the plain computation gives for that check's global bounds, and every verdict the
// one a checker made for that query alone gives.

#include "verifier/checker/checker_test_util.h"

#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace local_bounds_reuse_test {

using checker_testing::baseOptions;

// Two processes, two clocks: bounds from invariants, guards, a reset and a difference.
const char* const model = R"(
clock x, y;
int[0,3] n;

process P() {
    state a { x <= 5 }, b { y < 2 }, c;
    init a;
    trans
        a -> b { guard x >= 3; assign y = 0, n = 1; },
        b -> c { guard y - x < 4; },
        c -> a { guard x > 12; assign x = 0; };
}

process Q() {
    state s { y <= 9 }, t;
    init s;
    trans
        s -> t { guard y >= 7; },
        t -> s { guard n == 1; assign y = 0; };
}

system P, Q;
)";

/** The plain computation: every process's bounds for the global bounds, computed anew. */
void computeLocalBounds(System& system, const ExtrapolationInfo& global)
{
    for (size_t p = 0; p < system.processCount(); ++p)
        if (Process* process = system.processAt(p))
            process->computeLocalBounds(system, global);
}

/** Shows the global bounds the checker's last initialisation used. */
class OpenChecker : public ModelChecker
{
public:
    using ModelChecker::ModelChecker;
    const ExtrapolationInfo& globalBounds() const { return extrapolation; }
};

std::vector<ExtrapolationInfo> boundsOfEveryLocation(System& system)
{
    std::vector<ExtrapolationInfo> all;
    for (size_t p = 0; p < system.processCount(); ++p)
        if (Process* process = system.processAt(p))
            for (Location* location : process->locations)
                if (location != nullptr)
                    all.push_back(location->localBounds);
    return all;
}

/** The model without its difference guard (for the extrapolations that refuse one). */
std::string modelWithoutDifferences()
{
    std::string text = model;
    const std::string guard = "guard y - x < 4; ";
    text.erase(text.find(guard), guard.size());
    return text;
}

int32_t checkAlone(const std::string& text, const std::string& query, const VerificationOptions& options)
{
    checker_testing::Checked alone(text, options);
    return alone.check(query).status;
}

TEST(LocalBoundsReuse, EveryCheckFindsTheBoundsOfItsOwnGlobalBounds)
{
    // Queries that raise different clocks by different constants, a difference, none
    // at all, and repeats of earlier ones (whose bounds may be kept).
    const std::vector<std::string> queries = {
        "E<> P.c && x > 20",
        "A[] x >= 0",
        "E<> P.c && x > 20",
        "E<> y - x > 4",
        "E<> Q.t && y > 30",
        "E<> deadlock",
        "A[] x >= 0",
        "E<> P.b && y < 1",
        "E<> P.c && x > 20",
        "A[] not deadlock",
    };
    struct Variant
    {
        const char* name;
        bool differences;  // the model with its difference guard, and the difference query
        int32_t extrapolation;
    };
    const Variant variants[] = {{"Automatic", true, 0},         {"None", true, 1},
                                {"Difference", true, 2},        {"AutomaticWithout", false, 0},
                                {"LocalWithoutDifferences", false, 3}, {"LowerUpperWithoutDifferences", false, 4}};
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        VerificationOptions options = baseOptions();
        options.extrapolation = variant.extrapolation;
        const std::string text = variant.differences ? std::string(model) : modelWithoutDifferences();
        std::vector<std::string> asked;
        for (const std::string& query : queries)
            if (variant.differences || query.find(" - ") == std::string::npos)
                asked.push_back(query);
        // Each document moves the parser's positions on: the verdicts of the queries
        // alone are taken before the document of the sequence is read.
        std::vector<int32_t> alone;
        for (const std::string& query : asked)
            alone.push_back(checkAlone(text, query, options));
        QOVA::Document document;
        ASSERT_TRUE(QOVA::loadXTA(text.c_str(), document, true));
        auto checker = std::make_shared<OpenChecker>(&document, options);
        checker->compileSystem();
        ASSERT_FALSE(document.hasErrors());
        auto builder = checker->createPropertyBuilder();
        for (size_t q = 0; q < asked.size(); ++q) {
            const std::string& query = asked[q];
            SCOPED_TRACE(query);
            ASSERT_EQ(builder->parseSingle(query.c_str()), PropertyBuilder::QueryCount::one)
                << (document.errors.empty() ? std::string() : document.errors.front().toString());
            std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
            builder->clear();
            checker->check(job);
            EXPECT_EQ(job->getStatus(), alone[q]);

            System& system = *checker->getSystem();
            const std::vector<ExtrapolationInfo> held = boundsOfEveryLocation(system);
            computeLocalBounds(system, checker->globalBounds());
            const std::vector<ExtrapolationInfo> fresh = boundsOfEveryLocation(system);
            ASSERT_EQ(held.size(), fresh.size());
            for (size_t i = 0; i < held.size(); ++i)
                EXPECT_TRUE(held[i] == fresh[i]) << "location " << i << ": " << held[i] << " instead of " << fresh[i];
        }
    }
}

} // namespace local_bounds_reuse_test
