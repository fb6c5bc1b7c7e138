#include "server/engine_session.h"

#include "server/option_parser.h"
#include "server/option_table.h"
#include "server/protocol_errors.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/host_figures.h"
#include "base/memory_release.h"
#include "base/random_generator.h"
#include "compiler/compiler_visitor.h"
#include "compiler/program.h"
#include "dbm/allocation_guard.h"
#include "dbm/dbm_table.h"
#include "dbm/fed.h"
#include "games/kolu_model_checker.h"
#include "model/errors.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_state.h"
#include "model/state/transition.h"
#include "model/strategy_interface.h"
#include "pipeline/statistics.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "simulation/trajectory.h"
#include "smc/checker_frame.h"
#include "smc/registration.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>

engine_session& the_session()
{
    static engine_session session;
    return session;
}

const VerificationOptions& default_options()
{
    static const VerificationOptions defaults = [] {
        VerificationOptions o;
        o.seed = static_cast<int64_t>(std::time(nullptr));
        o.oldSyntax = oldSyntaxEnabled();
        // The defaults are what an option string that names no option gives: the record's
        // values with every switch off, a switch being on only where the string names it. A
        // fresh session and every "setOptions" start from this one record, so that an option
        // string changes exactly the options it names against a fresh session (and a first
        // "setOptions" that names no option rebuilding the checker keeps it, strategies
        // and all).
        parseOptionString(o, "");
        return o;
    }();
    return defaults;
}

void read_start_up_settings()
{
    sweeplineDisabled();
    symmetryDisabled();
    oldSyntaxEnabled();
    default_options();
}

bool compile_only_requested() noexcept
{
    static const bool requested =
        std::getenv("VELTRA_COMPILE_ONLY") != nullptr && std::getenv("VELTRA_DEBUG_VM") == nullptr;
    return requested;
}

engine_session::engine_session(): options(default_options())
{
    options.silenceProgress = false;  // see modify_options
    // The stores that the checker's states, zones and transitions go back to are
    // function-local statics made on first use. Made here, before this session is
    // complete, they are destroyed after it even when the session itself is a static
    // object that outlives main: its parts can always be given back.
    dbm::dbmAllocator();
    dbm::fedBlockPool();
    dbm::fedNodePool();
    Transition::storedCount();
    checkerContext();
    defaultEvaluationContext();
    // Every model checker the session makes answers statistical queries too.
    smc::registerStatisticalEngines();
}

engine_session::~engine_session()
{
    // Users before what they use: the builder and the strategies belong to the
    // checker, the checker (with its current job, traces and stored states) points
    // into the document.
    builder.reset();
    zone_strategy.reset();
    strategy.reset();
    checker.reset();
    document.reset();
    // What a check left to be freed in the background is gone before the process ends.
    base::waitForBackgroundReleases();
}

void engine_session::set_library_path(const std::filesystem::path& dir)
{
    library_paths.clear();
    library_paths.push_back(dir / "lib");
    library_paths.push_back(dir);
}

void engine_session::set_listener(progress_listener* value) noexcept
{
    // The engines tick the job whatever the listener (see modify_options): the job reports
    // to the listener it finds at each tick.
    listener = value;
}

void engine_session::modify_options(const std::function<void(VerificationOptions&)>& change)
{
    VerificationOptions changed = options;
    change(changed);
    // The engines always tick the job, whatever the option string: a tick also keeps the
    // check within its memory budget, which holds whether or not progress is reported. The
    // job reports progress only while a listener is installed.
    changed.silenceProgress = false;
    const bool rebuild = optionsRecompile(options, changed);
    options = std::move(changed);
    if (rebuild) {
        drop_model_checker();
        if (document)
            create_model_checker();
    } else if (checker) {
        checker->updateOptions(options);
    }
}

void engine_session::reset_options(const std::string& option_string)
{
    modify_options([&](VerificationOptions& o) {
        o = default_options();
        parseOptionString(o, option_string);
    });
    // A seed starts the random numbers anew here too: the concrete simulator's random steps
    // after the same "setOptions" repeat, whatever the session did before it.
    if (options.seedGiven) {
        if (checker)
            checker->restartRandom();
        else
            base::RandomGenerator::startSeededRun(static_cast<uint64_t>(options.seed));
    }
}

void engine_session::write_option_schema(std::ostream& out) const
{
    writeOptionSchema(out, default_options(), options);
}

bool engine_session::report_progress_between_checks()
{
    if (listener == nullptr)
        return false;
    base::HostMemory host;
    base::readHostMemory(host);
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    progress_info info;
    info.vm = usage.virtualSize;
    info.rss = usage.residentSize;
    info.avail = host.free;
    info.swapfree = host.swapFree;
    info.user = usage.userTime;
    info.sys = usage.systemTime;
    info.timestamp = usage.wallClock;
    return listener->progress(info);
}

namespace
{
/** Seconds between two progress reports: one, or the milliseconds of the environment variable
 * VELTRA_PROGRESS_INTERVAL_MS (1 to 1000; anything else is the second), which lets a test
 * that answers reports run its checks back to back without waiting a second for each. Read once
 * per process. */
double progress_report_seconds()
{
    static const double seconds = [] {
        const char* text = std::getenv("VELTRA_PROGRESS_INTERVAL_MS");
        if (text == nullptr)
            return 1.0;
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || ms < 1 || ms > 1000)
            return 1.0;
        return static_cast<double>(ms) / 1000.0;
    }();
    return seconds;
}
}  // namespace

void engine_session::begin_request_work() noexcept
{
    work_last_look = work_last_report = std::chrono::steady_clock::now();
}

void engine_session::tick_request_work()
{
    // The looks of a check's ticks, at the same pace (Job::client_look_seconds, Job::interval).
    constexpr auto look_interval = std::chrono::milliseconds(250);
    const auto report_interval = std::chrono::duration<double>(progress_report_seconds());
    const auto now = std::chrono::steady_clock::now();
    if (now - work_last_look < look_interval)
        return;
    work_last_look = now;
    bool stop = client_gone();
    if (!stop && listener != nullptr && now - work_last_report >= report_interval) {
        stop = report_progress_between_checks();
        work_last_report = std::chrono::steady_clock::now();
    }
    if (stop)
        throw InterruptedException("%s", session_text::interrupted);
}

// ---- model -------------------------------------------------------------------------

namespace
{
/** While a load looks at the model's initial symbolic state: a zone larger than a check's
 * memory budget is refused (Refused), before it is made. */
class LoadZoneGuard
{
public:
    struct Refused
    {
    };
    LoadZoneGuard(): before(dbm::setAllocationGuard(&refuse_beyond_budget)) {}
    ~LoadZoneGuard() { dbm::setAllocationGuard(before); }
    LoadZoneGuard(const LoadZoneGuard&) = delete;
    LoadZoneGuard& operator=(const LoadZoneGuard&) = delete;

private:
    static void refuse_beyond_budget(size_t bytes)
    {
        if (bytes > check_memory_budget_bytes())
            throw Refused{};
    }
    dbm::AllocationGuard before;
};
}  // namespace

QOVA::Document* engine_session::new_system(const std::string& xml)
{
    drop_model_checker();
    // The strategies belong to the checker of the old model.
    zone_strategy.reset();
    strategy.reset();
    compile_error.reset();
    initial_state_error.reset();
    document = std::make_unique<QOVA::Document>();
    rejected = true;  // until the load has succeeded
    model_xml = xml;
    model_new_syntax = !oldSyntaxEnabled();
    QOVA::loadXMLBuffer(xml, *document, model_new_syntax, library_paths);
    if (document->hasErrors())
        return document.get();
    rejected = false;

    create_model_checker();
    if (compile_only_requested()) {
        // The compile-only run prints the layout of the System the checker keeps and ends.
        if (CompilerVisitor* compiler = checker->getCompiler())
            compiler->writeLayoutDump(std::cout);
        std::cout.flush();
        // Release the checker while the process-wide pools it uses still exist.
        release_at_exit();
        std::exit(0);
    }
    if (document->hasErrors())
        return document.get();

    try {
        // A zone larger than a check's budget is not made for the load's look at the initial
        // state: the model loads, and a symbolic check of it stops at the budget.
        const LoadZoneGuard guard;
        checker->getSystem()->initialSymbolicState()->release();
    } catch (const LoadZoneGuard::Refused&) {
    } catch (const InitialStateUndefinedException& e) {
        document->addError(e.getPosition(), session_text::initial_state_undefined, e.getContext());
        initial_state_error = std::make_unique<QOVA::error_t>(document->errors.back());
    } catch (const SymbolicEvaluationError& e) {
        document->addWarning(e.getPosition(), session_text::initial_state_invalid_invariant, e.getContext());
    } catch (const CannotEvaluateExpression& e) {
        document->addError(e.getPosition(), e.what(), e.getContext());
        initial_state_error = std::make_unique<QOVA::error_t>(document->errors.back());
    }
    return document.get();
}

void engine_session::forget_load_diagnostics()
{
    if (document) {
        document->errors.clear();
        document->warnings.clear();
    }
}

void engine_session::create_model_checker()
{
    if (checker)
        return;
    if (!document)
        throw protocol_error(session_text::no_document);
    if (rejected)
        return;  // a document with load errors is never compiled
    const size_t errors_before = document->errors.size();
    // The game checker answers every query the base checker does, and the timed games.
    checker = std::make_shared<KoluModelChecker>(document.get(), options);
    ++checkers_made;
    // A chart query composes its observer in a document of its own, read from the
    // model's text as it was loaded, so that the loaded document stays as it is.
    checker->setDocumentSource([xml = model_xml, new_syntax = model_new_syntax, paths = library_paths] {
        auto copy = std::make_unique<QOVA::Document>();
        QOVA::loadXMLBuffer(xml, *copy, new_syntax, paths);
        return copy;
    });
    // A load takes no more of the memory than a check may: every cell of the model costs
    // some hundreds of bytes while it is loaded (its object, its name, its place in the state).
    CompilerVisitor::setModelCellLimit(static_cast<int64_t>(check_memory_budget_bytes() / load_bytes_per_cell));
    checker->compileSystem();
    // The checker stays (the load describes what it could compile), but what it
    // compiled is not the model: its checks answer the compilation's first error.
    if (!compile_error && document->errors.size() > errors_before)
        compile_error = std::make_unique<QOVA::error_t>(document->errors[errors_before]);
}

ModelChecker* engine_session::get_model_checker()
{
    if (!checker)
        throw RuntimeException("%s", session_text::no_checker);
    return checker.get();
}

void engine_session::drop_model_checker()
{
    if (!checker)
        return;
    checker.reset();
    builder.reset();
    // What the checker held (its stores, what a stopped game or search left, its states) is
    // free in the heap now (or is being freed on threads of their own), where it would stay
    // resident: the new model's checks would count their budget from beside it. It goes back
    // to the system here, as it does before a check that begins beside more than its share of
    // leftovers, so that the load's reply shows the process where the next check begins.
    base::waitForBackgroundReleases();
    base::trimHeapNow();
    trim_after_reply = false;
}

void engine_session::release_at_exit()
{
    builder.reset();
    checker.reset();
}

void engine_session::forget_model()
{
    drop_model_checker();
    zone_strategy.reset();
    strategy.reset();
    initial_state_error.reset();
    compile_error.reset();
    document.reset();
    model_xml.clear();
    rejected = false;
}

// ---- queries -------------------------------------------------------------------------

size_t engine_session::kept_queries() const { return builder ? builder->getProperties().size() : 0; }

namespace
{
// The code a query compiles (its formula, its bounds, its observed expressions) is appended
// to the model's one bytecode program. Once the check is over nothing runs it again, unless
// the query left something that does: a strategy (its objective, its features), code the
// compiler keeps for later (a constant, an instance of a dynamic template), or a learning or
// game result kept without a name. Otherwise the program goes back to where it stood, and a
// long session of checks does not grow it by one query's code and stack room per check.
class QueryCodeScope
{
public:
    explicit QueryCodeScope(ModelChecker& checker): checker(checker)
    {
        CompilerVisitor* compiler = checker.getCompiler();
        if (compiler == nullptr || !compiler->getProgram())
            return;
        program = compiler->getProgram();
        point = program->checkpoint();
        kept = compiler->keptCodeCount();
        for (const auto& entry : checker.getStrategies())
            strategies.emplace_back(entry.first, entry.second.get());
    }
    QueryCodeScope(const QueryCodeScope&) = delete;
    QueryCodeScope& operator=(const QueryCodeScope&) = delete;
    ~QueryCodeScope()
    {
        if (!program || keeps_code)
            return;
        CompilerVisitor* compiler = checker.getCompiler();
        if (compiler == nullptr || compiler->getProgram() != program || compiler->keptCodeCount() != kept)
            return;
        const auto& now = checker.getStrategies();
        if (now.size() != strategies.size())
            return;
        size_t i = 0;
        for (const auto& entry : now) {
            if (entry.first != strategies[i].first || entry.second.get() != strategies[i].second)
                return;
            ++i;
        }
        program->restore(point);
    }
    /** The query's kind may leave a result that runs its code later (games, learning). */
    void set_kind(const AbstractJob& job)
    {
        const int32_t kind = job.getKind();
        keeps_code = job.isControl() || (kind >= 34 && kind <= 39);
    }

private:
    ModelChecker& checker;
    std::shared_ptr<Program> program;
    Program::Checkpoint point;
    size_t kept = 0;
    std::vector<std::pair<std::string, const StrategyInterface*>> strategies;
    bool keeps_code = false;
};
}  // namespace

query_result engine_session::run_query(const std::string& text, pooled_symbolic_state start)
{
    ModelChecker* mc = get_model_checker();
    // Made before the job, so that it ends after it: the job holds the query's compiled code.
    QueryCodeScope code_scope(*mc);
    if (compile_error) {
        // Whatever the start state, the compiled system is not the model.
        forget_load_diagnostics();
        error_result answer;
        answer.error = to_error_record(*compile_error);
        return answer;
    }
    if (initial_state_error && !start) {
        // A check from the initial state fails as the load said: same text, same place.
        forget_load_diagnostics();
        error_result answer;
        answer.error = to_error_record(*initial_state_error);
        return answer;
    }
    if (!builder)
        builder = mc->createPropertyBuilder();
    const size_t before = builder->getProperties().size();
    const PropertyBuilder::QueryCount count = builder->parseSingle(text.c_str());

    if (document->hasErrors()) {
        error_result answer;
        answer.error = to_error_record(document->errors.front(), text);
        forget_load_diagnostics();
        return answer;
    }
    if (count == PropertyBuilder::QueryCount::none) {
        symbolic_result none;
        none.status = 5;
        return none;
    }
    if (count == PropertyBuilder::QueryCount::several)
        throw protocol_error(session_text::one_property);

    PropertyRecord record = std::move(builder->getProperties().back());
    // The job holds the record from now on; keeping it in the builder as well would make
    // a long session grow by one record per query.
    builder->discardAfter(before);
    auto job = std::make_shared<Job>(std::move(record), *this);
    code_scope.set_kind(*job);
    if (start)
        job->setStartState(start.release());
    return run_job(job, text);
}

namespace
{
/** The job whose check runs now: the zone library's allocation guard holds it to its budget. */
engine_session::Job* guarded_job = nullptr;
/** The request being served: outside its check, the guard holds it to the budget. */
request_memory_scope* guarded_request = nullptr;

void zone_allocation_guard(size_t bytes)
{
    if (guarded_job != nullptr)
        guarded_job->admit_allocation(bytes);
    else if (guarded_request != nullptr)
        guarded_request->admit(bytes);
}

/** Whether a piece of `bytes` fits the memory budget counted from the process's resident size
 * start_kb. The process's size is read, and the piece added to it, only once the pieces asked
 * since the last reading pass half of what the budget then left (what was asked since counts
 * as held, freed or not); the two counters carry that from call to call. When the piece does
 * not fit, would_take_kb is what the process would have grown by with it. */
bool fits_budget(uint64_t start_kb, uint64_t& asked_since_reading_kb, uint64_t& admit_without_reading_kb, size_t bytes,
                 uint64_t& would_take_kb)
{
    const uint64_t asked_kb = (static_cast<uint64_t>(bytes) + 1023) >> 10;
    if (asked_since_reading_kb + asked_kb <= admit_without_reading_kb) {
        asked_since_reading_kb += asked_kb;
        return true;
    }
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    const uint64_t grown_kb = usage.residentSize > start_kb ? usage.residentSize - start_kb : 0;
    const uint64_t budget_kb = check_memory_budget_bytes() >> 10;
    if (grown_kb + asked_kb <= budget_kb) {
        asked_since_reading_kb = 0;
        admit_without_reading_kb = (budget_kb - grown_kb - asked_kb) / 2;
        return true;
    }
    would_take_kb = grown_kb + asked_kb;
    return false;
}

/** The budget's error text for a process that took (or would have taken) taken_kb. */
std::string memory_exceeded_text(uint64_t taken_kb)
{
    constexpr uint64_t kb_per_mb = 1024;
    return RuntimeException(session_text::check_memory_exceeded,
                            static_cast<unsigned long long>((taken_kb + kb_per_mb - 1) / kb_per_mb),
                            static_cast<unsigned long long>(check_memory_budget_bytes() >> 20))
        .what();
}

/** Puts the zone library's large allocations under the job's budget while the job's check
 * runs (checks do not nest: one job at a time). */
class GuardedJob
{
public:
    explicit GuardedJob(engine_session::Job& job): before(guarded_job)
    {
        guarded_job = &job;
        dbm::setAllocationGuard(&zone_allocation_guard);
    }
    ~GuardedJob()
    {
        guarded_job = before;
        // What the check holds until after the reply (its stores) is the check's: the rest of
        // the request (the trace of its answer) counts from where the check left the process.
        if (guarded_request != nullptr)
            guarded_request->restart();
    }
    GuardedJob(const GuardedJob&) = delete;
    GuardedJob& operator=(const GuardedJob&) = delete;

private:
    engine_session::Job* before;
};
}  // namespace

request_memory_scope::request_memory_scope():
    before(guarded_request), guard_before(dbm::setAllocationGuard(&zone_allocation_guard))
{
    restart();
    guarded_request = this;
}

void request_memory_scope::restart() noexcept
{
    base::ProcessUsage usage;
    try {
        base::readProcessUsage(usage);
    } catch (...) {
        return;  // no figures: the count goes on from where it began
    }
    start_resident_kb = usage.residentSize;
    asked_since_reading_kb = 0;
    admit_without_reading_kb = 0;
}

request_memory_scope::~request_memory_scope()
{
    guarded_request = before;
    dbm::setAllocationGuard(guard_before);
}

void request_memory_scope::admit(size_t bytes)
{
    uint64_t would_take_kb = 0;
    if (refused_kb == 0 &&
        fits_budget(start_resident_kb, asked_since_reading_kb, admit_without_reading_kb, bytes, would_take_kb))
        return;
    // Once refused, every later piece is refused too: the request fails with the first.
    if (refused_kb == 0)
        refused_kb = std::max<uint64_t>(would_take_kb, 1);
    throw memory_budget_refusal();
}

std::string request_memory_scope::error_text() const { return memory_exceeded_text(refused_kb); }

namespace
{
/** The answer of a check interrupted before it began: status "I", and its text says that the
 * user stopped it (an empty text told nothing). */
symbolic_result interrupted_before_check()
{
    symbolic_result stopped;
    stopped.message = session_text::interrupted;
    return stopped;
}
}  // namespace

query_result engine_session::run_job(const std::shared_ptr<Job>& job, const std::string& text)
{
    if (listener != nullptr) {
        job->refresh_figures();
        job->report_progress();
        if (job->interrupted) {
            // Interrupted before it began: the check is not run at all.
            forget_load_diagnostics();
            return interrupted_before_check();
        }
    }
    if (!release_before_check(*job)) {
        // Interrupted while what the last checks left was being freed: the check is not run.
        forget_load_diagnostics();
        return interrupted_before_check();
    }
    std::shared_ptr<AbstractJob> abstract = job;
    // A check over its memory budget was stopped as an interruption is; it answers the
    // budget's error, whatever the stopped engine made of the stop.
    auto memory_error = [&] { return RuntimeException("%s", memory_exceeded_text(job->taken_kb).c_str()); };
    try {
        const GuardedJob guarded(*job);
        checker->check(abstract);
    } catch (...) {
        // A check that ends by an exception leaves no errors behind for the next query.
        forget_load_diagnostics();
        give_memory_back(*job);
        if (job->memory_exceeded)
            throw memory_error();
        throw;
    }
    give_memory_back(*job);
    if (job->memory_exceeded) {
        forget_load_diagnostics();
        throw memory_error();
    }
    job->resetStatistics();
    if (listener != nullptr) {
        job->refresh_figures();
        job->report_progress();
    }
    // A run cut short by the interruption may have left NaN values in its recorded
    // trajectories: they would reach the plots as values no client can draw.
    if (job->interrupted && job->simulation)
        dropNaNTrajectories(*job->simulation);
    query_result result = collect_result(*job, text);
    if (document) {
        document->warnings.clear();
        document->errors.clear();
    }
    return result;
}

namespace
{
// A check that grew the process by this much gives the heap's free part back to the
// system when it ends; smaller ones leave it to the allocator for the next check.
constexpr uint64_t trim_after_growth_kb = 64 * 1024;
// Free zones and federations cached by their pools beyond this go back to the heap after
// a reply: the pools would otherwise keep the largest search's zones for the session.
constexpr size_t release_cached_above_bytes = size_t{4} << 20;
}  // namespace

engine_session::ReleaseProgress engine_session::release_slices(const std::function<bool()>& waiting,
                                                               size_t slice_states)
{
    ReleaseProgress progress;
    while (checker != nullptr) {
        const ModelChecker::ReleaseStep step = checker->releaseAfterCheck(slice_states);
        progress.released = progress.released || step.released;
        if (!step.more)
            break;
        if (waiting())
            return progress;
    }
    if (pools_releasing || dbm::cachedPoolBytes() > release_cached_above_bytes) {
        pools_releasing = true;
        progress.released = true;
        while (!dbm::releaseCachedPoolMemory(release_slice_items)) {
            if (waiting())
                return progress;
        }
        pools_releasing = false;
    }
    progress.done = true;
    return progress;
}

bool engine_session::after_reply(const std::function<bool()>& request_waiting, size_t slice_states) noexcept
{
    // A request that comes meanwhile is served first and the rest waits for the end of its
    // reply. Nor is the heap trimmed before the work is done: a trim holds the allocator's
    // lock, and every allocation of that request would wait for it.
    const ReleaseProgress progress = release_slices(
        [&request_waiting] {
            try {
                return request_waiting && request_waiting();
            } catch (...) {
                return true;  // the loop reads on and meets the failure itself
            }
        },
        slice_states);
    if (!progress.done)
        return false;
    // A store still being freed on a thread of its own counts as held until it is gone: the
    // process settles at the end of a later reply, and a check that begins meanwhile beside
    // more than its share of leftovers waits for it in release_before_check. That thread
    // gives the heap back when it ends.
    if ((checker != nullptr && checker->storesBeingFreed()) ||
        !base::waitForBackgroundReleasesFor(std::chrono::milliseconds(0))) {
        if (progress.released || trim_after_reply)
            base::trimHeap();
        trim_after_reply = false;
        return true;
    }
    // Nothing is left to free: the heap's free pages go back here and now, and what the
    // process holds then is where the next check's leftovers are counted from. Read while
    // a trim still ran, the figure would count the pages not yet given back as held for good:
    // a check that then began beside the next leftovers (free zones the budget's guard does
    // not see when they are taken again) would count them as none.
    if (progress.released || trim_after_reply)
        base::trimHeapNow();
    trim_after_reply = false;
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    settled_resident_kb = usage.residentSize;
    return true;
}

void engine_session::trim_heap_after_reply_if_grown(size_t bytes) noexcept
{
    try {
        base::ProcessUsage usage;
        base::readProcessUsage(usage);
        if (settled_resident_kb == 0 || usage.residentSize >= settled_resident_kb + (bytes >> 10))
            trim_after_reply = true;
    } catch (...) {
        trim_after_reply = true;  // no figures: the trim decides by itself
    }
}

bool engine_session::release_before_check(Job& job, size_t slice_states)
{
    // A client that sends its next check as soon as the last reply is out leaves no idle
    // moment for the after-reply work: what a stopped game or search left would stay beside
    // the next check, whose budget counts from where it begins, and a run of such checks
    // would pile their leftovers up. Once what the process holds beyond where it last settled
    // is a good part of a budget, it goes first, with the job's ticks between the slices.
    //
    // What a stopped check handed to a thread of its own to free is still held while that
    // thread runs, and goes soon after: a base taken meanwhile would count it, and the check
    // could then grow to its budget beside what is already gone, twice the budget at its peak.
    // The base is taken once those threads are done (with the job's ticks while they run).
    if (!base::waitForBackgroundReleasesFor(std::chrono::milliseconds(0))) {
        while (!base::waitForBackgroundReleasesFor(std::chrono::milliseconds(background_wait_ms))) {
            job.tick();
            if (job.interrupted)
                return false;
        }
        base::trimHeapNow();
        trim_after_reply = false;
        base::ProcessUsage usage;
        base::readProcessUsage(usage);
        job.start_resident_kb = usage.residentSize;
    }
    const uint64_t left_kb =
        job.start_resident_kb > settled_resident_kb ? job.start_resident_kb - settled_resident_kb : 0;
    if (settled_resident_kb == 0 || left_kb <= (check_memory_budget_bytes() >> 10) / leftover_share) {
        if (settled_resident_kb == 0)
            settled_resident_kb = job.start_resident_kb;
        return true;
    }
    const ReleaseProgress progress = release_slices(
        [&job] {
            job.tick();  // a failed progress exchange goes to the caller, as in the check
            return job.interrupted;
        },
        slice_states);
    if (!progress.done)
        return false;
    // Here and now: the budget counts from what the process holds once it is back.
    base::waitForBackgroundReleases();
    base::trimHeapNow();
    trim_after_reply = false;
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    job.start_resident_kb = usage.residentSize;
    settled_resident_kb = usage.residentSize;
    return true;
}

void engine_session::give_memory_back(const Job& job)
{
    // What a large check freed stays with the allocator (in its arenas, below the top of
    // the heap) unless it is handed back: the server would keep the peak of its largest
    // check for the rest of the session.
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    const uint64_t peak_kb = std::max(usage.residentSize, job.peakUsage.residentSize);
    if (peak_kb > job.start_resident_kb + trim_after_growth_kb)
        trim_after_reply = true;
}

// ---- jobs ---------------------------------------------------------------------------------

engine_session::Job::Job(PropertyRecord&& record, engine_session& session):
    AbstractJob(std::move(record)), session(&session)
{
    interval = progress_report_seconds();
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    start_resident_kb = usage.residentSize;
}

uint64_t check_memory_budget_bytes() { return smc::kept_memory::budget(); }

namespace
{
// The stop message of a check over its memory budget. The checker keeps the message by
// pointer until its next check: the text lives as long as the process.
std::string& memory_stop_text()
{
    static std::string text;
    return text;
}

}  // namespace

double next_memory_look_seconds(uint64_t room_kb, double growth_kb_per_second) noexcept
{
    constexpr double longest = 0.25;
    constexpr double shortest = 0.002;
    if (!(growth_kb_per_second > 0))
        return longest;
    const double seconds = static_cast<double>(room_kb) / 4 / growth_kb_per_second;
    return std::clamp(seconds, shortest, longest);
}

void engine_session::Job::check_memory()
{
    if (memory_exceeded || interrupted)
        return;
    base::ProcessUsage usage;
    base::readProcessUsage(usage);
    const uint64_t grown_kb = usage.residentSize > start_resident_kb ? usage.residentSize - start_resident_kb : 0;
    const uint64_t budget_kb = check_memory_budget_bytes() >> 10;
    const double since = elapsed - last_memory_check;
    if (grown_kb <= budget_kb) {
        const double growth = grown_kb > last_grown_kb && since > 0
                                  ? static_cast<double>(grown_kb - last_grown_kb) / since
                                  : 0;
        memory_interval = next_memory_look_seconds(budget_kb - grown_kb, growth);
        last_memory_check = elapsed;
        last_grown_kb = grown_kb;
        return;
    }
    memory_exceeded = true;
    taken_kb = grown_kb;
    if (session->checker) {
        memory_stop_text() = session_text::check_memory_exceeded;
        session->checker->stop(memory_stop_text().c_str());
    }
}

void engine_session::Job::admit_allocation(size_t bytes)
{
    uint64_t would_take_kb = 0;
    if (!memory_exceeded &&
        fits_budget(start_resident_kb, asked_since_reading_kb, admit_without_reading_kb, bytes, would_take_kb))
        return;
    // Refused before it is taken: the check stops with the budget's error, naming what it
    // would have taken with the piece.
    if (!memory_exceeded) {
        memory_exceeded = true;
        taken_kb = would_take_kb;
        if (session->checker) {
            memory_stop_text() = session_text::check_memory_exceeded;
            session->checker->stop(memory_stop_text().c_str());
        }
    }
    throw memory_budget_refusal();
}

void engine_session::Job::error(const char* message) { throw protocol_error(message); }

void engine_session::Job::refresh_figures()
{
    base::readHostMemory(hostMemory);
    base::updatePeakProcessUsage(peakUsage);
}

void engine_session::Job::tick()
{
    ++tick_total;
    if (++tick_count < tick_capacity)
        return;
    // The clock is read about once a millisecond at the rate the ticks came so far, not
    // once a report: when the ticks slow down (a check turns from cheap steps to costly
    // ones) the next reading comes at most a few hundred times later than planned, and
    // the report with it stays within the second.
    const auto now = std::chrono::system_clock::now();
    const double previous = elapsed;
    elapsed = std::chrono::duration<double>(now - start_time).count();
    since_report = elapsed - last_report;
    const double since_reading = elapsed - previous;
    if (since_reading >= 1e-6) {
        const auto c = static_cast<uint64_t>(static_cast<double>(tick_count) * clock_interval / since_reading);
        tick_capacity = c == 0 ? 1 : std::min(c, tick_capacity * 2);
    } else {
        tick_capacity *= 2;
    }
    tick_count = 0;
    if (since_report >= interval) {
        last_report = elapsed;
        // A client that has gone cannot answer the report: the check stops as interrupted
        // instead of failing in the exchange deep inside a stage.
        if (!interrupted && session->client_gone()) {
            interrupt();
        } else {
            refresh_figures();
            report_progress();
        }
    }
    // More often than the reports: a check can take hundreds of megabytes in a second.
    if (elapsed - last_memory_check >= memory_interval)
        check_memory();
    if (elapsed - last_client_look >= client_look_seconds) {
        last_client_look = elapsed;
        if (!interrupted && session->client_gone())
            interrupt();
    }
}

void engine_session::Job::report_progress()
{
    progress_info info;
    if (load_entry != nullptr) {
        info.load = load_entry->provider != nullptr
                        ? static_cast<int32_t>(load_entry->provider->getStatistic(load_entry->id))
                        : 0;
    } else {
        if (auto* collector = dynamic_cast<DefaultStatisticsCollector*>(statistics.get()))
            load_entry = collector->find("Load");
        info.load = 0;
    }
    info.vm = peakUsage.virtualSize;
    info.rss = peakUsage.residentSize;
    info.cache = hostMemory.reserved;
    info.avail = hostMemory.free;
    info.swap = peakUsage.reserved;
    info.swapfree = hostMemory.swapFree;
    info.user = peakUsage.userTime;
    info.sys = peakUsage.systemTime;
    info.timestamp = peakUsage.wallClock;

    progress_listener* l = session->listener;
    if (l == nullptr)
        return;
    // Answered to the closing report, the interruption marks the finished job: its
    // result reads "I". The stop message then only stays with the checker until its
    // next check begins.
    if (l->progress(info))
        interrupt();
}

void engine_session::Job::interrupt()
{
    interrupted = true;
    if (session->checker)
        session->checker->stop(session_text::interrupted);
}

// ---- strategies ------------------------------------------------------------------------

std::vector<std::string> engine_session::get_strategy_names()
{
    // Every name of the table, also one that a satisfied query left with no strategy
    // behind it (a game under partial observability): the query named it and was
    // satisfied. Selecting such a name selects nothing, and it is not zone-stable.
    std::vector<std::string> names;
    for (const auto& entry : get_model_checker()->getStrategies())
        names.push_back(entry.first);
    return names;
}

// A name the checker does not hold finds nothing; the concrete simulator's selection
// is dropped with it, so that a failed look-up never leaves the simulator steered by
// a strategy the client no longer asked for.
std::shared_ptr<StrategyInterface> engine_session::find_strategy(const std::string& name)
{
    auto& strategies = get_model_checker()->getStrategies();
    auto it = strategies.find(name);
    if (it == strategies.end() || !it->second) {
        strategy.reset();
        return nullptr;
    }
    return it->second;
}

// The empty name clears the selection (also without a model); any other name
// selects what find_strategy answers, which leaves the selection empty for a name
// the checker does not hold.
void engine_session::set_strategy(const std::string& name)
{
    if (name.empty()) {
        strategy.reset();
        return;
    }
    strategy = find_strategy(name);
    strategy_name = name;
}

void engine_session::set_zone_strategy(const std::string& name)
{
    if (name.empty()) {
        zone_strategy.reset();
        return;
    }
    zone_strategy = find_strategy(name);
    zone_strategy_name = name;
}

// The checker's table is the one place where strategies live: a query under the name
// removes the stored strategy when it loses or fails and replaces it when it wins. A
// selection is checked against the table each time it is used, so that it never
// steers by a strategy the table has let go.
std::shared_ptr<StrategyInterface> engine_session::current_selection(std::shared_ptr<StrategyInterface>& selected,
                                                                     const std::string& name)
{
    if (!selected)
        return nullptr;
    if (!checker) {
        selected.reset();
        return nullptr;
    }
    const auto& table = checker->getStrategies();
    const auto it = table.find(name);
    if (it == table.end() || it->second != selected)
        selected.reset();
    return selected;
}

// ---- errors ------------------------------------------------------------------------------

QOVA::error_t engine_session::to_error(QOVA::position_t position, std::string message, std::string context) const
{
    if (!document || position.isUnknown())
        return QOVA::error_t(QOVA::Positions::line_t{}, QOVA::Positions::line_t{}, position, std::move(message),
                             std::move(context));
    return QOVA::error_t(document->findPosition(position.start), document->findPosition(position.end), position,
                         std::move(message), std::move(context));
}

QOVA::error_t engine_session::to_error(const CannotEvaluateExpression& e) const
{
    return to_error(e.getPosition(), e.what(), e.getContext());
}

QOVA::error_t engine_session::to_error(const InitialStateUndefinedException& e) const
{
    // The same failure reads the same as at load whenever the model is there to say so.
    return to_error(e.getPosition(),
                    document ? session_text::initial_state_undefined : session_text::initial_state_not_defined,
                    e.getContext());
}
