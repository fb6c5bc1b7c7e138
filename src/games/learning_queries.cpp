// The queries of KoluModelChecker that play no game: the learning queries (kinds
// 34-37), handed to the strategy-learning engine, and the strategy-file queries
// (38 loads a strategy document, 39 writes the kept strategy). Each of them
// leaves its result in the kept strategy, which a strategy name then stores.

#include "games/kolu_model_checker.h"
#include "games/kolu_property_builder.h"

#include "base/errors.h"
#include "base/output_file.h"
#include "compiler/compiler_visitor.h"
#include "learning/tree/simple_tree.h"
#include "model/errors.h"
#include "learning/kolu_smc.h"
#include "learning/learning_strategy.h"
#include "learning/simple_tree_strategy.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "pipeline/keys.h"
#include "verifier/stages/deadlock.h"
#include "verifier/stages/stop_sinks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ios>
#include <memory>
#include <ostream>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <unistd.h>

namespace {

std::system_error fileError(const char* what, const std::string& fileName, int error)
{
    return std::system_error(error, std::system_category(), std::string(what) + " \"" + fileName + "\"");
}

constexpr const char* open_failed = "Failed to open file";
constexpr const char* write_failed = "Failed to write to file";

/** A refusal of a strategy file query at the position of its file name. */
CompileError fileRefused(const char* what, const std::string& fileName, const char* why,
                         const QOVA::position_t& where)
{
    return CompileError(std::string(what) + " \"" + fileName + "\": " + why, where);
}

/** Whether a text that is no strategy document begins as the printed rules of a game strategy
 * (what saveStrategy writes for a strategy of `control:` and the other games) begin. */
bool printedGameRules(const std::string& start)
{
    const size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    static const char* const heads[] = {"Initial state:", "No valid strategy can be generated.",
                                        "Note: The 'strategy'", "Strategy to ", "Stragegy to ",
                                        "Counter strategy to ", "All paths lead to "};
    for (const char* head : heads)
        if (start.compare(first, std::strlen(head), head) == 0)
            return true;
    return false;
}

/** Why a learned strategy cannot be written as a document that loads back into the same
 * choices, or null when it can. The covariance and logistic-regression regressors have no
 * form in the document: a save of them would keep nothing of what was learned. */
const char* unsavedMethod(const StrategyInterface& strategy)
{
    if (dynamic_cast<const LearningStrategy<CovarianceCloud>*>(&strategy) != nullptr)
        return "0 (covariance clouds)";
    if (dynamic_cast<const LearningStrategy<LogisticRegressionCloud>*>(&strategy) != nullptr)
        return "2 (logistic regression)";
    return nullptr;
}

/** Closes the descriptor when it goes. */
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

/** The features the document names, each the model's feature of that name (the names the
 * strategy writer gives the default features: "<process>.location", variables and clocks by
 * name); a name the model does not have throws what `refuse` makes of it. */
template <typename Refuse>
void namedFeatures(const System& system, const pavlen::SimpleTree& tree, learning::LearningQuery& features,
                   Refuse&& refuse)
{
    learning::LearningQuery all;
    learning::defaultFeatures(system, all);
    std::unordered_map<std::string, std::shared_ptr<Expression>> byName;
    for (size_t i = 0; i < all.stateVariables.size(); ++i)
        byName.emplace(all.stateVariableNames[i], all.stateVariables[i]);
    for (size_t i = 0; i < all.pointVariables.size(); ++i)
        byName.emplace(all.pointVariableNames[i], all.pointVariables[i]);
    auto take = [&](const std::vector<std::string>& names, AbstractLearningStrategy::Expressions& expressions,
                    AbstractLearningStrategy::Names& kept) {
        expressions.clear();
        kept.clear();
        for (const std::string& name : names) {
            const auto found = byName.find(name);
            if (found == byName.end())
                throw refuse(name);
            expressions.push_back(found->second);
            kept.push_back(name);
        }
    };
    take(tree.stateVariables(), features.stateVariables, features.stateVariableNames);
    take(tree.pointVariables(), features.pointVariables, features.pointVariableNames);
}

/** Thrown by the progress hook of a load to stop the reading, and of a save to stop the
 * writing. */
struct LoadInterrupted
{};

}  // namespace

// ---------------------------------------------------------------------------
// Learning
// ---------------------------------------------------------------------------

std::shared_ptr<StrategyInterface> KoluModelChecker::findImitatedStrategy(AbstractJob& target)
{
    const PropertyRecord* imitation = target.getProperty().imitation;
    if (imitation == nullptr)
        return {};
    const std::string& name = imitation->strategyName;
    const auto found = strategies.find(name);
    if (found == strategies.end() || !found->second)
        refuseMissingStrategy(name, target.getProperty().imitationPosition);
    return found->second;
}

RunResult KoluModelChecker::learnStrategy()
{
    assert(job && system && "learnStrategy needs a job and a System");
    // Both references are resolved before anything changes: a name that stores nothing
    // leaves the kept strategy in place.
    std::shared_ptr<StrategyInterface> under = findStrategy(*job);
    std::shared_ptr<StrategyInterface> imitated = findImitatedStrategy(*job);

    learning::KoluSMCStage engine(learning::engineOptionsOf(options), options.smc, &strategy, std::move(under));
    SimpleStop sink;
    engine.connect(&sink);
    deletePipeline();

    engine.setProperty(pipeline::key::SYSTEM, system.get());
    engine.setProperty(pipeline::key::SILENT, &options.silenceProgress);
    engine.setProperty(pipeline::key::JOB, job.get());
    engine.setProperty(pipeline::key::FEEDBACK, &message);
    engine.setProperty(pipeline::key::STRATEGY, imitated.get());
    engine.setProperty(pipeline::key::SMCOPTIONS, &options.smc);
    if (job->statistics)
        engine.setProperty(pipeline::key::STATISTICS, job->statistics.get());
    // minPr and maxPr store the goal as their price; operand 4 of the query tells them from
    // minE and maxE (the run value is then whether the goal was reached, not a cost).
    const int32_t kind = job->getKind();
    if (kind == learning::kind_minimise || kind == learning::kind_maximise) {
        engine.query().probability = checker_kind::learnsProbability(job->getProperty().formula);
    }

    // The properties refuse what cannot be learned (a strategy that cannot be imitated)
    // before the kept strategy goes; from here on the learning replaces it.
    strategy.reset();

    struct ClearStopTarget
    {
        pipeline::Connectable*& target;
        ~ClearStopTarget() { target = nullptr; }
    } clearStopTarget{stopTarget};
    stopTarget = &engine;

    engine.prepare();
    try {
        std::unique_ptr<ConcreteState> initial = ConcreteState::makeInitial(*system);
        engine.put(initial.get());
    } catch (...) {
        try {
            engine.finish();
        } catch (...) {
            // The learning's own error is the one that passes on.
        }
        throw;
    }
    engine.finish();
    return {static_cast<uint8_t>(sink.getValue() ? 1 : 0), -1, -1};
}

// ---------------------------------------------------------------------------
// Strategy files
// ---------------------------------------------------------------------------

std::string KoluModelChecker::fileNameArgument(AbstractJob& target) const
{
    const std::shared_ptr<Expression> argument = target.argumentCount() > 0 ? target.getArgument(0) : nullptr;
    if (!argument)
        throw Bug("A strategy file query needs a file name");
    // The query's string literals join the document's table when the query is parsed,
    // after the System took its copy of the model's literals.
    const int32_t index = argument->evaluate(defaultEvaluationContext());
    if (document == nullptr || index < 0 || static_cast<size_t>(index) >= document->strings.size())
        throw Bug("A strategy file query needs a file name");
    return document->strings[static_cast<size_t>(index)];
}

QOVA::position_t KoluModelChecker::fileNamePosition(const AbstractJob* target) const
{
    if (target == nullptr)
        return QOVA::position_t::unknown();
    if (target->argumentCount() > 0 && !target->getSourceArgument(0).empty() &&
        !target->getSourceArgument(0).getPosition().isUnknown())
        return target->getSourceArgument(0).getPosition();
    return target->getProperty().formula.getPosition();
}

bool KoluModelChecker::loadStrategy(AbstractJob& target)
{
    const std::string fileName = fileNameArgument(target);
    const QOVA::position_t where = fileNamePosition(&target);
    // Only a regular file is read: a device or a pipe could give bytes without end, or none
    // for ever. The name is looked at before it is opened, and the file opened again after
    // (without waiting for a writer), in case the name changed between the two.
    struct stat info;
    if (::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw fileRefused(open_failed, fileName, base::NOT_REGULAR_FILE, where);
    FileDescriptor file{::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        throw fileError(open_failed, fileName, errno);
    if (::fstat(file.fd, &info) != 0)
        throw fileError(open_failed, fileName, errno);
    if (!S_ISREG(info.st_mode))
        throw fileRefused(open_failed, fileName, base::NOT_REGULAR_FILE, where);

    // The features are known before anything is read when the query gives them.
    learning::LearningQuery features;
    const bool bothAbsent = target.argumentCount() >= 3 && target.getSourceArgument(1).isTrue() &&
                            target.getSourceArgument(2).isTrue();
    if (!bothAbsent && !learning::featuresFromArguments(target, 1, features))
        throw Bug("Current implementation of strategy load expects a feature-mapping");

    // The document is read a block at a time; after each block the job reports progress,
    // and an interrupt stops the reading (the kept strategy stays).
    // The first bytes are kept to tell a text that is no document by what it is.
    std::string start;
    const pavlen::SimpleTree::Read read = [&](char* buffer, size_t capacity) -> size_t {
        for (;;) {
            const ssize_t got = ::read(file.fd, buffer, capacity);
            if (got >= 0) {
                if (start.size() < 256)
                    start.append(buffer, std::min(static_cast<size_t>(got), 256 - start.size()));
                return static_cast<size_t>(got);
            }
            if (errno != EINTR)
                throw fileError(open_failed, fileName, errno);
        }
    };
    const pavlen::SimpleTree::Progress progress = [&](uint64_t) {
        if (!options.silenceProgress)
            target.tick();
        if (stopMessage != nullptr)
            throw LoadInterrupted{};
    };
    pavlen::SimpleTree tree;
    try {
        tree = pavlen::SimpleTree::parse(read, false, false, 0.0, progress);
    } catch (const LoadInterrupted&) {
        return false;
    } catch (const pavlen::ParseError& e) {
        // A document that cannot be read is a refusal of the query, like any other.
        if (printedGameRules(start))
            throw CompileError("Failed to read the strategy file \"" + fileName +
                                   "\": it holds the printed rules of a game strategy, which cannot be loaded (only "
                                   "learned and loaded strategies are saved as documents that load back)",
                               where);
        throw CompileError("Failed to read the strategy file \"" + fileName + "\": " + e.what(), where);
    }
    // A state whose regressor was written as an error holds nothing of what was learned there:
    // loaded, the strategy would steer differently from the one that was saved.
    if (std::string key, text; tree.firstError(key, text))
        throw CompileError("Failed to read the strategy file \"" + fileName + "\": the regressor of state " + key +
                               " is the error " + text + ", not what the strategy learned there",
                           where);
    ::close(file.fd);
    file.fd = -1;

    if (bothAbsent) {
        // The features the document names, read from the model; a document that lists none
        // is read with the model's default features.
        if (tree.listsVariables())
            namedFeatures(*system, tree, features, [&](const std::string& name) {
                return CompileError("The strategy file \"" + fileName + "\" names the feature \"" + name +
                                        "\", which the model does not have",
                                    where);
            });
        else
            learning::defaultFeatures(*system, features);
    } else if (tree.listsVariables() && (features.stateVariables.size() != tree.stateVariables().size() ||
                                         features.pointVariables.size() != tree.pointVariables().size())) {
        // The tree is asked with the values of the query's features by position: lists of
        // other lengths would ask it for keys it never holds.
        const QOVA::position_t lists = target.getSourceArgument(1).getPosition();
        throw CompileError("The feature mapping gives " + std::to_string(features.stateVariables.size()) +
                               " state and " + std::to_string(features.pointVariables.size()) +
                               " point features, the strategy file \"" + fileName + "\" has " +
                               std::to_string(tree.stateVariables().size()) + " and " +
                               std::to_string(tree.pointVariables().size()),
                           lists.isUnknown() ? where : lists);
    }

    auto loaded = makeSimpleTreeStrategy(*system, std::move(tree), std::move(features.stateVariables),
                                         std::move(features.pointVariables), std::move(features.stateVariableNames),
                                         std::move(features.pointVariableNames));
    // The goal of the learning that made the strategy, where a run under it lets go of it as
    // under the learned strategy; read against the model like a query's goal. A document
    // without one (written before goals were kept) gives a strategy that decides on past it.
    if (!loaded->learningGoalText.empty()) {
        const size_t errorsBefore = document->errors.size();
        const QOVA::expression_t goal = QOVA::parseExpression(loaded->learningGoalText.c_str(), *document, true);
        std::shared_ptr<Expression> compiled;
        if (!goal.empty() && document->errors.size() == errorsBefore)
            compiled = compiler->compileConstraint(goal, makeDeadlockExpression(configuration, *system));
        const bool failed = !compiled || document->errors.size() != errorsBefore;
        // The model's document keeps none of the goal's errors: it is the file that is refused.
        document->errors.resize(errorsBefore);
        if (failed)
            throw CompileError("The strategy file \"" + fileName + "\" names the goal \"" + loaded->learningGoalText +
                                   "\", which the model cannot read",
                               where);
        loaded->learningGoal = std::move(compiled);
    }
    strategy = std::move(loaded);
    return strategy != nullptr;
}

std::shared_ptr<StrategyInterface> KoluModelChecker::strategyToSave(AbstractJob& target) const
{
    const auto& unders = target.getProperty().underStrategies;
    if (unders.empty() || unders.front() == nullptr)
        return strategy;
    const auto found = strategies.find(unders.front()->strategyName);
    return found == strategies.end() ? nullptr : found->second;
}

bool KoluModelChecker::saveStrategy(const std::string& fileName, const std::shared_ptr<StrategyInterface>& which)
{
    const QOVA::position_t where = fileNamePosition(job.get());
    // Nothing is opened without a strategy to write: an existing file keeps its contents.
    if (!which)
        throw CompileError("No strategy to write to \"" + fileName + "\"", where);
    if (const char* method = unsavedMethod(*which))
        throw CompileError(std::string("A strategy learned with learning method ") + method +
                               " cannot be saved: the strategy document has no form for its regressors, and \"" +
                               fileName + "\" would not load back into the same choices",
                           where);

    // An output file as every other (base/output_file.h): only a regular file is written, or a
    // new one (a device or a pipe could take the text for ever or carry it somewhere else, and
    // the server's own standard streams carry the protocol). A file a plain write by the
    // server's user would not change (one its owner made read-only, another user's) is not
    // replaced either, though the rename needs only the folder's permissions. A link is judged
    // by the file it leads to, and the saved file takes the link's name.
    base::OpenedOutput out = base::openOutputFile(fileName, base::Links::replaced);
    if (out.refusal != nullptr)
        throw fileRefused(write_failed, fileName, out.refusal, where);
    if (out.writeRefused)
        throw fileRefused(write_failed, fileName, std::strerror(out.error), where);
    if (out.fd < 0)
        throw fileError(write_failed, fileName, out.error);

    // The text goes into the new file beside the name, which takes the name once every byte
    // reached the disk, so that a failed or interrupted save never leaves a truncated strategy
    // behind; a file that exists keeps its permission bits. The document is written a block at
    // a time as it is printed (never held whole); after each block the job reports progress,
    // and an interrupt stops the writing (the new file goes, the target stays as it was).
    int error = 0;
    bool interrupted = false;
    {
        base::OutputFileBuffer file(std::move(out), [this] {
            if (!options.silenceProgress && job)
                job->tick();
            if (stopMessage != nullptr)
                throw LoadInterrupted{};
        });
        std::ostream text(&file);
        // A failed write, and the hook's stop, pass out of the printing at once.
        text.exceptions(std::ios::badbit);
        bool failed = false;
        try {
            which->print(text);
            text.flush();
        } catch (const LoadInterrupted&) {
            interrupted = true;
        } catch (const std::ios_base::failure&) {
            failed = true;
        } catch (...) {
            file.discard();
            throw;
        }
        if (interrupted || failed || text.fail()) {
            error = interrupted ? 0 : file.error() != 0 ? file.error() : EIO;
            file.discard();
        } else {
            error = file.close();
        }
    }
    if (interrupted)
        return false;
    if (error != 0)
        throw fileError(write_failed, fileName, error);
    return true;
}
