// LogisticRegressionCloud: trains liblinear's L1-regularised logistic regression on the
// kept samples (one class per action) and values actions by their predicted probability.

#include "learning/logistic_regression_cloud.h"

#include <linear.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace
{
/** liblinear reports its progress through a print function that writes to standard output,
 * which carries the protocol: every training goes through this one, which drops the text. */
void dropLibraryOutput(const char*) {}

void silenceLibrary()
{
    // Installed once, before the first training (function-local statics initialise once,
    // also when several threads train at the same time).
    static const bool installed = [] {
        set_print_string_function(&dropLibraryOutput);
        return true;
    }();
    (void)installed;
}

/** liblinear's solver visits the instances in an order shuffled with the C library's rand(),
 * whose state the process seeds from the clock, so a model would depend on the time of start
 * and on every earlier draw. Training runs instead on a private random() state (the generator
 * behind rand()) reset to one seed for every fit, so that a model is a function of its samples
 * alone; the caller's state is put back afterwards, and other users of rand() see no draws. */
constexpr unsigned kShuffleSeed = 1;

struct model* trainWithOwnShuffle(const problem& prob, const parameter& param)
{
    static std::mutex stateLock;
    static char shuffleState[256];
    std::lock_guard<std::mutex> lock(stateLock);
    char* previous = initstate(kShuffleSeed, shuffleState, sizeof shuffleState);
    struct model* trained = train(&prob, &param);
    setstate(previous);
    return trained;
}

/** The value of an action is 100 times its class probability, but never below this. */
constexpr double kMinValue = 1;
constexpr double kValueScale = 100;
}  // namespace

ModelWrapper::~ModelWrapper()
{
    if (trained != nullptr) free_and_destroy_model(&trained);
}

void LogisticRegressionCloud::update(FilterBase& filter)
{
    updated = true;
    const std::vector<FilterSample>& kept = filter.samples();
    if (kept.empty()) {
        model.reset();
        return;
    }
    // Labels follow the first occurrence of each action in the filter's order.
    actions.clear();
    std::vector<double> labels;
    labels.reserve(kept.size());
    uint64_t features = 0;
    size_t nodeCount = 0;
    for (const FilterSample& sample : kept) {
        const uint64_t key = edgeKey(sample.action);
        auto at = std::find(actions.begin(), actions.end(), key);
        if (at == actions.end()) at = actions.insert(actions.end(), key);
        labels.push_back(static_cast<double>(at - actions.begin() + 1));
        features = std::max(features, sample.count);
        nodeCount += sample.count + 2;  // the features, the bias and the end marker
    }
    // The problem spans the widest sample (liblinear sizes its weights by the feature count
    // and reads every node index of every instance against them); the bias feature comes
    // after it, at the same index in every instance.
    const int biasIndex = static_cast<int>(features) + 1;
    std::vector<feature_node> nodes;
    nodes.reserve(nodeCount);
    std::vector<size_t> starts;
    starts.reserve(kept.size());
    for (const FilterSample& sample : kept) {
        starts.push_back(nodes.size());
        for (uint64_t j = 0; j < sample.count; ++j)
            nodes.push_back({static_cast<int>(j + 1), sample.features[j]});
        if (bias >= 0) nodes.push_back({biasIndex, static_cast<double>(bias)});
        nodes.push_back({-1, 0.0});
    }
    std::vector<feature_node*> rows;
    rows.reserve(kept.size());
    for (size_t start : starts) rows.push_back(nodes.data() + start);

    problem prob{};
    prob.l = static_cast<int>(kept.size());
    prob.n = bias >= 0 ? biasIndex : static_cast<int>(features);
    prob.y = labels.data();
    prob.x = rows.data();
    prob.bias = bias;

    parameter param{};
    param.solver_type = L1R_LR;
    param.eps = 0.01;
    param.C = 1;
    param.nr_weight = 0;
    param.weight_label = nullptr;
    param.weight = nullptr;
    param.p = 0.1;
    param.init_sol = nullptr;

    silenceLibrary();
    // The model keeps no reference to the problem, whose arrays go with this scope.
    model = std::make_shared<ModelWrapper>(trainWithOwnShuffle(prob, param));
}

std::pair<double, double> LogisticRegressionCloud::lookup(std::vector<ActionCandidate>& candidates,
                                                          size_t pointCount, const double* point) const
{
    if (!updated || model == nullptr || model->trained == nullptr) return {0, 0};
    const struct model* trained = model->trained;
    const int classes = get_nr_class(trained);
    const int modelFeatures = get_nr_feature(trained);

    // Buffers reused across lookups of this thread: lookups sit on the decision path.
    thread_local std::vector<feature_node> instance;
    thread_local std::vector<double> probability;
    instance.clear();
    // Only the features the model was trained on: liblinear would read a further index as
    // the bias feature. The bias node goes at the model's bias index.
    const size_t used = std::min(pointCount, static_cast<size_t>(std::max(modelFeatures, 0)));
    for (size_t i = 0; i < used; ++i) instance.push_back({static_cast<int>(i + 1), point[i]});
    if (bias >= 0) instance.push_back({modelFeatures + 1, static_cast<double>(bias)});
    instance.push_back({-1, 0.0});
    probability.assign(static_cast<size_t>(classes), 0.0);
    predict_probability(trained, instance.data(), probability.data());

    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    for (ActionCandidate& candidate : candidates) {
        auto at = std::find(actions.begin(), actions.end(), candidateKey(candidate));
        if (at != actions.end()) {
            // The model lists its classes by label; find the class of this action's label.
            const int label = static_cast<int>(at - actions.begin()) + 1;
            const int* begin = trained->label;
            const int* found = std::find(begin, begin + classes, label);
            if (found != begin + classes)
                candidate.value = std::max(kValueScale * probability[static_cast<size_t>(found - begin)], kMinValue);
        }
        smallest = std::min(smallest, candidate.value);
        largest = std::max(largest, candidate.value);
    }
    return {smallest, largest};
}
