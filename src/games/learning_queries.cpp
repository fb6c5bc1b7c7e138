// The queries of KoluModelChecker that play no game: the learning queries (kinds
// 34-37), handed to the strategy-learning engine, and the strategy-file queries
// (38 loads a strategy document, 39 writes the kept strategy). Each of them
// leaves its result in the kept strategy, which a strategy name then stores.

#include "games/kolu_model_checker.h"

#include "base/errors.h"
#include "learning/kolu_smc.h"
#include "learning/simple_tree_strategy.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/document/document.h"
#include "pipeline/keys.h"
#include "verifier/stages/stop_sinks.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

std::system_error fileError(const char* what, const std::string& fileName, int error)
{
    return std::system_error(error, std::system_category(), std::string(what) + " \"" + fileName + "\"");
}

/** The open file descriptor of a new file beside `target` that no other file has, or -1
 * (errno set). The name is left in `name`. */
int createTemporaryBeside(const std::string& target, std::string& name)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // 0666 under the process's umask: the saved file gets the permissions a plain
        // create would have given it.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

/** Writes the whole text to the descriptor; answers 0 or the errno of the failure. */
int writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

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
        const QOVA::expression_t& formula = job->getProperty().formula;
        engine.query().probability = formula.getSize() > 4 && formula[4].getKind() == QOVA::CONSTANT &&
                                     formula[4].getValue() == 1;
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

bool KoluModelChecker::loadStrategy(AbstractJob& target)
{
    const std::string fileName = fileNameArgument(target);
    // A directory opens as a stream on this platform and fails at the first read: refused
    // here with the reason, like a file that cannot be opened.
    struct stat info;
    if (::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw fileError("Failed to open file", fileName, EISDIR);
    std::ifstream in(fileName);
    if (!in)
        throw fileError("Failed to open file", fileName, errno);

    learning::LearningQuery features;
    const bool bothAbsent = target.argumentCount() >= 3 && target.getSourceArgument(1).isTrue() &&
                            target.getSourceArgument(2).isTrue();
    if (bothAbsent)
        learning::defaultFeatures(*system, features);
    else if (!learning::featuresFromArguments(target, 1, features))
        throw Bug("Current implementation of strategy load expects a feature-mapping");

    std::shared_ptr<SimpleTreeStrategy> loaded = loadSimpleTreeStrategy(
        *system, in, std::move(features.stateVariables), std::move(features.pointVariables),
        std::move(features.stateVariableNames), std::move(features.pointVariableNames));
    if (!loaded)
        return false;
    strategy = std::move(loaded);
    return true;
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
    // Nothing is opened without a strategy to write: an existing file keeps its contents.
    if (!which)
        throw Bug("No strategy to write to \"" + fileName + "\"");
    std::ostringstream text;
    which->print(text);
    if (!text)
        throw fileError("Failed to write to file", fileName, EIO);
    const std::string& contents = text.str();

    // A device or a pipe is written in place (it cannot be replaced by a rename); a regular
    // file, or a new one, is written beside it and renamed over it once every byte reached
    // the disk, so that a failed save never leaves a truncated strategy behind.
    struct stat info;
    if (::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            throw fileError("Failed to write to file", fileName, errno);
        const int error = writeAll(fd, contents);
        const int closed = ::close(fd) == 0 ? 0 : errno;
        if (error != 0 || closed != 0)
            throw fileError("Failed to write to file", fileName, error != 0 ? error : closed);
        return true;
    }

    std::string temporary;
    const int fd = createTemporaryBeside(fileName, temporary);
    if (fd < 0)
        throw fileError("Failed to write to file", fileName, errno);
    int error = writeAll(fd, contents);
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), fileName.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw fileError("Failed to write to file", fileName, error);
    }
    return true;
}
