#pragma once
// SimpleTreeStrategy: a strategy read from a strategy document through the
// strategy-tree library. It answers decisions from the tree's values and
// cannot learn.
//
// Actions are bound to the model by name: each controllable edge that does not
// receive on a channel (the edges the strategy writer numbers) takes the first
// action whose name is the edge's text (Edge::print at indentation 0); the
// wait action takes the name "WAIT". An edge without a name is reported on
// standard error and, like an action the tree has no name or no value for,
// has no value: the worst one (+infinity when minimising, -infinity otherwise).
// Variables are bound by position: the tree is asked with the values of the
// strategy's own state and point variables, in their order.

#include "learning/abstract_learning_strategy.h"
#include "learning/tree/simple_tree.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class SimpleTreeStrategy : public AbstractLearningStrategy
{
public:
    /** The action index's position of an edge that matched no name. */
    static constexpr uint64_t unmatched = ~uint64_t{0};

    /** A strategy over the tree, minimising when the tree does; actions not yet matched. */
    SimpleTreeStrategy(const System* system, pavlen::SimpleTree tree);
    ~SimpleTreeStrategy() override;

    bool restrictSuccessor(SymbolicState& state, Transition transition) override;
    /** Exchanges only the settings: `deterministic`, `minimise` and the system. */
    void swap(AbstractLearningStrategy& other) override;
    void setDeterministic(bool /*value*/) override {}
    void forget() override;
    std::unique_ptr<AbstractLearningStrategy> copy() const override;
    void addSample(const StateKey& key, const StateKey& nextKey, const double* point, size_t pointCount,
                   const double* nextPoint, const uint64_t* actions, size_t actionCount, double value, double mean,
                   uint64_t action, uint64_t extra, const LearningOptions& options,
                   vostrel::action_span_t returnActions = {}) override;
    void addOnlineSample(const StateKey& key, const StateKey& nextKey, const double* point, size_t pointCount,
                         const double* nextPoint, const uint64_t* actions, size_t actionCount, double value,
                         double mean, uint64_t action, uint64_t extra, const LearningOptions& options) override;
    void updateDistribution() override;
    void updateDistribution(const StateKey& key, FilterBase& filter) override;
    void* at(const StateKey& key) override;
    /** Values the candidates (two or more) from the tree: the values of a state's records with
     * the samples written beside them, or, for a state of per-action weights, the weights as
     * the learned cloud reads them; the answer is always NaN. */
    double evaluate(ActionCandidates& candidates, ConcreteState& state, double horizon) override;
    /** The tree's own text of the regressors. */
    void printRegressors(std::ostream& out, ActionNumbers& numbers) const override;
    /** The learned strategy's greedy choice over the values of evaluate: the best value in the
     * strategy's direction, then the most samples, an edge before waiting, then an even draw
     * made as the learned strategy makes it. */
    std::pair<const Edge*, double> chooseAction(ActionCandidates& candidates, double horizon,
                                                double totalWeight) override;

    /** Fills the action index from the system's edges and the tree's names; writes "Could not
     * match \"<edge text>\"" and a line break to `diagnostics` per edge without a name. */
    void matchActions(std::ostream& diagnostics);

    const pavlen::SimpleTree& tree() const noexcept { return simpleTree; }
    /** The tree's position of the action (null: waiting); unmatched for an edge without a
     * name; none for an action the index does not hold. */
    bool actionPosition(const Edge* action, uint64_t& position) const;

private:
    /** The weights of a state of per-action weights (the state and point values read
     * before); answers their total. */
    double weighCandidates(std::vector<ActionCandidate>& list) const;
    /** Sets the candidate's value from the tree (state and point values read before). */
    void valueCandidate(ActionCandidate& candidate) const;
    /** Signalling NaN on every candidate, then each valued; answers {smallest, largest} of
     * the values that are numbers. */
    std::pair<double, double> valueCandidates(std::vector<ActionCandidate>& list) const;

    pavlen::SimpleTree simpleTree;
    bool weighedByCounts = false;  ///< the last evaluated state holds per-action weights
    std::unordered_map<uint64_t, uint64_t> actionIndex;  ///< action key -> position in the tree's names
};

/** Reads a strategy document from the stream (pavlen::ParseError on a document that cannot be
 * read; nothing is created), matches its actions (reports on standard error) and binds the
 * variables. The document's goal is kept as text (learningGoalText); the caller reads it
 * against the model into learningGoal. */
std::shared_ptr<SimpleTreeStrategy> loadSimpleTreeStrategy(System& system, std::istream& in,
                                                           AbstractLearningStrategy::Expressions stateVariables,
                                                           AbstractLearningStrategy::Expressions pointVariables,
                                                           AbstractLearningStrategy::Names stateNames,
                                                           AbstractLearningStrategy::Names pointNames);
/** The same from a parsed tree. */
std::shared_ptr<SimpleTreeStrategy> makeSimpleTreeStrategy(System& system, pavlen::SimpleTree tree,
                                                           AbstractLearningStrategy::Expressions stateVariables,
                                                           AbstractLearningStrategy::Expressions pointVariables,
                                                           AbstractLearningStrategy::Names stateNames,
                                                           AbstractLearningStrategy::Names pointNames);
/** Fills the strategy's action index, reporting unmatched edges on standard error. */
void matchStrategyActions(SimpleTreeStrategy& strategy);
