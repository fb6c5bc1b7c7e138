#pragma once
// ProbaEChecker: the stage that answers E[bound; N](max: e) and
// E[bound; N](min: e). Inside its one put it generates N bounded random runs,
// each watched by a ValueObserver, takes from each the largest (max:) or the
// smallest (min:) value e had along the run, and reports the mean of these N
// values with its Student-t interval at level alpha, the sample itself and its
// histogram; the last run becomes the job's witness when a trace option asks
// for one.
//
// An interrupted check (stop before the first run, or a run the loop refused)
// leaves an empty sample: the job gets no values, keeps its interval, and the
// feedback reads "(0 runs) ". A check stopped after some runs hands the
// partial sample and its interval to the job (when the feedback is set) and
// builds no histogram.
//
// Infinite values are values: a run whose maximum is +inf contributes +inf,
// and the mean of a sample holding +inf is +inf ("≈ inf"). A sample holding
// both +inf and -inf has no mean: the check fails with UNDEFINED_MEAN at the
// observed expression. A NaN value of e fails its run (ValueObserver).
//
// Registered as engine_name::PROBA_E_CHECKER ("proba-e-checker").

#include "smc/checker_frame.h"
#include "stats/statistics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConcreteState;
class Expression;
class FilterConfiguration;

namespace smc {

namespace checker_text {
/** Label prefixes of the sample's histogram. */
inline constexpr const char* MAX_LABEL = "max: ";
inline constexpr const char* MIN_LABEL = "min: ";
/** The runs gave both +inf and -inf: their mean is undefined. */
inline constexpr const char* UNDEFINED_MEAN = "Expected value is undefined: the runs gave both +inf and -inf";
/** Internal fault: put without an observed expression. */
inline constexpr const char* NO_OBSERVED_EXPRESSION = "An expected-value check was run without its expression";
} // namespace checker_text

class ProbaEChecker : public StatisticalChecker
{
public:
    /** A stage with every pointer empty, silent and time-bounded (the registry is not used). */
    explicit ProbaEChecker(FilterConfiguration* registry = nullptr);

    /** "verifier:JOB" also reads the number of runs; "verifier:EXPRESSION" takes the
     * observed expression; the common keys as StatisticalChecker. */
    void setProperty(const char* key, void* value) override;
    /** The whole check from the initial state; true (also when interrupted). */
    bool put(ConcreteState* initial) override;

    int64_t runs = 0;                        ///< N, the job's number of runs
    std::shared_ptr<Expression> expression;  ///< "verifier:EXPRESSION": the observed expression e

private:
    /** "max: " or "min: " and the observed expression's text. */
    std::string histogramLabel() const;
    /** The observed expression is not of an integral type (a clock, a double). */
    bool realValued() const;
    /** The interval of the mean of the sample; throws CannotEvaluateExpression
     * UNDEFINED_MEAN at the observed expression when the sample holds both infinities. */
    ConfidenceInterval meanInterval(const std::vector<double>& sample) const;
};

/** The registry's factory of "proba-e-checker". */
pipeline::Connectable* makeProbaEChecker(FilterConfiguration& registry);

} // namespace smc
