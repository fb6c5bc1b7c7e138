/*
 * Runs one search inside another: put starts the reachability stage, whose results pass through
 * the bridge into the liveness checker, and witnesses leave through the sink given to connect.
 * Properties go to both searches, and the job must be set before prepare wires the chain.
 */
#include "verifier/liveness/leadsto_checker.h"

#include "model/expr/expression.h"
#include "pipeline/keys.h"
#include "verifier/abstract_job.h"
#include "verifier/liveness/liveness_checker.h"

#include <cassert>

// The reachability stage hands on a null successor at the end of a series on some paths;
// the liveness checker takes real states only.
class LeadsToChecker::Bridge final : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    bool put(Successor* item) override
    {
        if (item == nullptr || item->state == nullptr)
            return true;
        // The whole liveness search runs inside this call and takes over the item's state; the
        // reachability step resumes afterwards.
        next->put(item);
        return true;
    }
};

LeadsToChecker::LeadsToChecker(pipeline::Filter<Successor, Successor>* reachability,
                               FilterConfiguration* configuration):
    reachability(reachability), liveness(new LivenessChecker(configuration)), bridge(new Bridge())
{
    children.add(liveness);
    children.add(bridge);
}

void LeadsToChecker::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::JOB && value != nullptr) {
        auto* job = static_cast<AbstractJob*>(value);
        std::shared_ptr<Expression> p = job->getArgument(0);
        std::shared_ptr<Expression> notQ = job->getArgument(1);
        if (reachability != nullptr) {
            reachability->setProperty(pipeline::key::SUP_FEEDBACK, nullptr);
            reachability->setProperty(pipeline::key::EXPRESSION, p.get());
        }
        // This also selects the convex or restricted delay stage, which the liveness checker links
        // in when it is prepared.
        liveness->setProperty(pipeline::key::EXPRESSION, notQ.get());
    }
    if (reachability != nullptr)
        reachability->setProperty(key, value);
    children.setProperty(key, value);
}

void LeadsToChecker::connect(pipeline::Sink<trace_t>* sink)
{
    next = sink;
}

void LeadsToChecker::prepare()
{
    assert(reachability != nullptr && "the leads-to checker needs the reachability stage");
    reachability->connect(bridge);
    bridge->connect(liveness);
    // Must precede preparing the children: the liveness checker then passes this sink on to its
    // search stack and detectors.
    liveness->connect(next);
    reachability->prepare();
    children.prepare();
}

bool LeadsToChecker::put(Successor* initial)
{
    return reachability->put(initial);
}

void LeadsToChecker::finish()
{
    reachability->finish();
    // Empties the passed list shared by the searches from successive p-states.
    children.finish();
}
