#pragma once
// The one session behind every command: the library search paths, the current
// options, the progress listener, the loaded document with its model checker
// (the game checker, KoluModelChecker, which answers every other query as the
// base checker does) and query builder, and the two selected strategies: the
// concrete simulator follows one, the symbolic successor listing the other.
//
// States of the session:
//   empty     no document, no checker;
//   rejected  a document whose loading or type checking reported errors, no
//             checker; option changes leave it so (nothing is compiled);
//   ready     a document and its checker (the document may carry compilation
//             or initial-state errors found after the checker was made).
// A new model drops the checker and the builder first (both point into the
// document). The errors a load reported are answered by the load itself and
// then emptied from the document; the first error of a failed compilation (or
// of the initial state) is kept, and every check of that model answers it: a
// model that did not compile has no verdicts to give.
//
// Lifetime: the checker, the builder, the strategies and the document hold
// states, zones and transitions of process-wide stores. The session makes
// those stores before it is complete, so that they outlive it wherever it
// lives (a static object, a test's local), and it releases its parts in
// dependency order: any owner may simply destroy it.
//
// A query runs as a Job: its ticks come from the search, and about once per
// second (of wall-clock time) it reports progress through the listener, whose
// answer may interrupt the check. The engines tick the job whether or not a
// listener is installed: the ticks also hold the check to its memory budget.

#include "server/progress_listener.h"
#include "server/query_result.h"
#include "server/symbolic_state_json.h"
#include "verifier/abstract_job.h"
#include "verifier/verification_options.h"

#include "qova/document/position.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <vector>

class CannotEvaluateExpression;
class InitialStateUndefinedException;
class ModelChecker;
class PropertyBuilder;
class StrategyInterface;
class SymbolicState;
struct StatisticsEntry;
namespace QOVA {
class Document;
}

/** Texts of the session. */
namespace session_text
{
inline constexpr const char* no_checker = "Model Checker requested when not initialized";
inline constexpr const char* no_document = "No document received";
inline constexpr const char* one_property = "$Can_only_handle_one_property_at_a_time";
/** The initial invariant of the model fails: at load, for the simulators and for the
 * command loop alike. */
inline constexpr const char* initial_state_undefined = "$The_initial_state_is_undefined";
/** The same failure met by the command loop with no document to position it in. */
inline constexpr const char* initial_state_not_defined = "$The_initial_state_is_not_defined";
inline constexpr const char* initial_state_invalid_invariant = "$The_initial_state_with_invalid_invariant";
inline constexpr const char* invalid_invariant = "Invalid invariant for this state";
inline constexpr const char* interrupted = "Interrupted by the user";
/** A check whose memory grew past what a check may use: the megabytes it had taken and the
 * megabytes allowed. */
inline constexpr const char* check_memory_exceeded =
    "The check needs more memory than it may use: it took about %llu MB, a check may use %llu MB";
}  // namespace session_text

class engine_session
{
public:
    class Job;

    engine_session();
    engine_session(const engine_session&) = delete;
    engine_session& operator=(const engine_session&) = delete;
    ~engine_session();

    /** The search paths for libraries of external functions become dir/"lib" and dir. */
    void set_library_path(const std::filesystem::path& dir);
    const std::vector<std::filesystem::path>& get_library_paths() const noexcept { return library_paths; }

    const VerificationOptions& get_options() const noexcept { return options; }

    /** Applies a change to the options and brings the model checker in line: an
     * option that invalidates the checker rebuilds it (and drops the builder),
     * any other change updates it in place. The change works on a copy, which is
     * installed only when the change succeeds. */
    void modify_options(const std::function<void(VerificationOptions&)>& change);

    /** "setOptions": the options become the defaults with the option string
     * applied; an invalid string leaves them untouched and throws. */
    void reset_options(const std::string& option_string);

    /** The XML option schema of the current options. */
    void write_option_schema(std::ostream& out) const;

    progress_listener* get_listener() const noexcept { return listener; }
    /** A progress report while no check runs (a long reply is being built, a concrete
     * simulator's request works), with the process's figures, to the installed listener if
     * any. Answers whether the client answered "interrupt": a reply being built goes on
     * whole (its check is over), a request's own work stops. */
    bool report_progress_between_checks();
    /** Installs the listener (null removes it). Progress is reported while one is
     * installed; the engines of the session's checks tick their job either way (their
     * "--silence-progress" is never set), since the ticks also keep each check within its
     * memory budget. */
    void set_listener(progress_listener* value) noexcept;
    /** Installs the question a running check asks about four times a second, progress or
     * not: whether the client has gone (an empty function: never). When it answers true the
     * check stops as an interrupt stops it. */
    void set_client_probe(std::function<bool()> probe) { client_probe = std::move(probe); }
    /** Whether the installed probe answers that the client has gone. */
    bool client_gone() const { return client_probe && client_probe(); }
    /** The tick of a request's own long work while no check runs (the concrete simulator's
     * steps, the closure of a large zone of the symbolic simulator): as a check's ticks do, it
     * asks whether the client has gone about four times a second and reports progress about
     * once a second (report_progress_between_checks). Throws InterruptedException "Interrupted
     * by the user" when the client answered "interrupt" or has gone. Between those looks it
     * reads the clock and nothing else, allocating nothing: cheap enough for every row of a
     * zone of a thousand clocks; work finer than that ticks every so many steps. */
    void tick_request_work();
    /** A request's work begins: the first report of tick_request_work comes a second later. */
    void begin_request_work() noexcept;

    // ---- model ------------------------------------------------------------------
    /** Loads a model from XML text; the document carries the errors and warnings of
     * the load (for the caller to report, then forget_load_diagnostics). */
    QOVA::Document* new_system(const std::string& xml);
    /** Empties the document's errors and warnings once the load has answered them. */
    void forget_load_diagnostics();
    QOVA::Document* get_document() const noexcept { return document.get(); }
    /** Makes the model checker for the current document when there is none and the
     * document was accepted; protocol_error "No document received" without one. */
    void create_model_checker();
    /** The current checker; RuntimeException "Model Checker requested when not initialized". */
    ModelChecker* get_model_checker();
    bool has_model_checker() const noexcept { return checker != nullptr; }
    /** Counts the checkers this session has made: a new checker gets a number no
     * earlier one had (unlike its address, which the allocator may hand out again). */
    uint64_t checker_generation() const noexcept { return checkers_made; }
    /** Releases the model checker and then the query builder, when they exist. */
    void drop_model_checker();
    /** Releases the query builder and the model checker, before static objects go. */
    void release_at_exit();
    /** The memory work a request leaves for after its reply has gone out: what the
     * checker's last search left behind, and the free zones and federations the pools
     * hold beyond a few megabytes; the heap's free pages then go back to the system.
     * The work is done in slices of a few milliseconds (slice_states stored states each);
     * after each, request_waiting is asked, and when it answers true the rest waits for the
     * end of the next reply (none: all of it is done now). True once no work is left. */
    bool after_reply(const std::function<bool()>& request_waiting = {},
                     size_t slice_states = release_slice_states) noexcept;
    /** What earlier checks left for after their replies (a request came before it could
     * go), freed before a check begins when the process holds more than a
     * 1/leftover_share part of a check's memory budget beyond what it held when that work
     * was last done: in slices (slice_states stored states each) with one of the job's
     * ticks after each (its progress reports go on, and an interrupt stops the release:
     * false then; a failed progress exchange throws as it does in the check). The heap's
     * free memory then goes back to the system, and the job's memory budget counts from what
     * the process holds after that. Before all this, releases still running on threads of
     * their own are waited for (with the job's ticks), and the budget counts from what the
     * process holds once they are over. True when the check may begin. */
    bool release_before_check(Job& job, size_t slice_states = release_slice_states);
    /** The heap's free memory goes back to the system at the end of the next after_reply. */
    void trim_heap_after_reply() noexcept { trim_after_reply = true; }
    /** As trim_heap_after_reply, when the process holds at least `bytes` more than where it
     * last settled (what a check took, whether still held or freed into the heap). Reads the
     * process's figures only: asking the allocator how much it holds free walks every free
     * chunk with its lock held, a tenth of a second after a large game. */
    void trim_heap_after_reply_if_grown(size_t bytes) noexcept;
    /** See release_before_check: a check begins beside leftovers of at most this part of a
     * budget, so the process stays within 1 + 1/leftover_share budgets (and what a check
     * takes between two looks at its memory). */
    static constexpr uint64_t leftover_share = 10;
    /** What a model's cell is counted to take while the model is loaded (a few hundred bytes
     * measured, more under the sanitizers): a model may declare as many cells as the check's
     * memory budget holds at this size (and never more than the compiler's own limit). */
    static constexpr uint64_t load_bytes_per_cell = 1024;
        /** How long release_before_check waits for a background release between two ticks. */
    static constexpr int background_wait_ms = 5;
        /** Stored states released per slice of after_reply. */
    static constexpr size_t release_slice_states = size_t{1} << 14;
    /** Free zones and federation items the pools let go of per slice of after_reply. */
    static constexpr size_t release_slice_items = size_t{1} << 16;
    /** Back to the empty state: no document, checker, builder or strategies (tests). */
    void forget_model();

    // ---- queries --------------------------------------------------------------------
    /** Checks one query text, from the start state when given (taken over). */
    query_result run_query(const std::string& text, pooled_symbolic_state start = {});
    /** Runs the job and assembles its result. */
    query_result run_job(const std::shared_ptr<Job>& job, const std::string& text);
    /** The number of query records the builder keeps (0 without builder). */
    size_t kept_queries() const;

    // ---- states -------------------------------------------------------------------------
    /** The initial symbolic state (the caller returns it to its pool). */
    pooled_symbolic_state get_initial_state();
    /** Lists the successors of the state (changed in place: it may be delayed). */
    std::vector<successor_record> get_successors(SymbolicState& state, StrategyInterface* strategy);

    // ---- strategies -------------------------------------------------------------------
    /** The names of the checker's strategies, ascending; RuntimeException without a checker. */
    std::vector<std::string> get_strategy_names();
    /** The strategy stored under the name, or empty; an empty answer also clears the
     * concrete simulator's selection. RuntimeException without a checker. */
    std::shared_ptr<StrategyInterface> find_strategy(const std::string& name);
    /** Select the concrete simulator's / the successor listing's strategy by name: the
     * empty name clears it (with or without a model); a name the checker does not hold
     * leaves it empty, without an error. */
    void set_strategy(const std::string& name);
    void set_zone_strategy(const std::string& name);
    /** The selected strategies. A selection ends with its strategy: once the checker no
     * longer stores that very strategy under the selected name (a later query under the
     * name lost, failed or stored another one; the checker was replaced), the selection
     * is empty. */
    std::shared_ptr<StrategyInterface> get_zone_strategy() { return current_selection(zone_strategy, zone_strategy_name); }
    std::shared_ptr<StrategyInterface> get_strategy() { return current_selection(strategy, strategy_name); }

    /** Positioned errors for the failures the command loop answers with a record. */
    QOVA::error_t to_error(const CannotEvaluateExpression& e) const;
    QOVA::error_t to_error(const InitialStateUndefinedException& e) const;
    /** The error of an evaluation failure with another message. */
    QOVA::error_t to_error(QOVA::position_t position, std::string message, std::string context) const;

    /** The result of a finished job (Job status 2..6 or interrupted). */
    query_result collect_result(Job& job, const std::string& text);
    /** 0..5 into "TFMNEI"; Bug "Internal error" for an unfinished job. */
    static int32_t result_status(const Job& job);

private:
    /** The selection, emptied first when the checker no longer stores it under its name. */
    std::shared_ptr<StrategyInterface> current_selection(std::shared_ptr<StrategyInterface>& selected,
                                                         const std::string& name);

    symbolic_result make_symbolic_result(Job& job);
    statistical_result make_statistical_result(Job& job);
    error_result make_error_result(Job& job, const error_record& record);
    /** The re-derived path of the job's traces; empty when it has none or none results. */
    std::shared_ptr<Path> derive_path(Job& job, bool with_goal, int32_t& loop_length);

    std::vector<std::filesystem::path> library_paths;
    VerificationOptions options;
    progress_listener* listener = nullptr;
    std::function<bool()> client_probe;  ///< see set_client_probe
    /** See tick_request_work: when the client was last looked at and last reported to. */
    std::chrono::steady_clock::time_point work_last_look{};
    std::chrono::steady_clock::time_point work_last_report{};
    std::shared_ptr<PropertyBuilder> builder;
    std::shared_ptr<StrategyInterface> zone_strategy;
    std::shared_ptr<StrategyInterface> strategy;
    /** The names under which the two selections were made. */
    std::string zone_strategy_name;
    std::string strategy_name;
    std::shared_ptr<ModelChecker> checker;
    std::unique_ptr<QOVA::Document> document;
    /** The text the document was loaded from and its syntax: chart queries read it
     * again into a document of their own. */
    std::string model_xml;
    bool model_new_syntax = true;
    bool rejected = false;  ///< the document's load reported errors: it is never compiled
    /** The first error of the document's compilation: every check answers it. */
    std::unique_ptr<QOVA::error_t> compile_error;
    /** The load found the initial state undefined (or failing to evaluate): every
     * check from it answers this error. */
    std::unique_ptr<QOVA::error_t> initial_state_error;
    /** After a check that grew the process by much, the heap's free memory goes back to
     * the system at the end of after_reply (a trim meanwhile would hold back every
     * allocation of the reply and of the releases). */
    void give_memory_back(const Job& job);
    /** What one pass of release_slices did: done (no work left; false when `waiting`
     * answered true first) and whether any memory went back to the heap. */
    struct ReleaseProgress
    {
        bool done = false;
        bool released = false;
    };
    /** The after-reply work in slices, asking `waiting` after each (see after_reply); what
     * `waiting` throws goes to the caller, with the work left as it stood. */
    ReleaseProgress release_slices(const std::function<bool()>& waiting, size_t slice_states);
    bool trim_after_reply = false;  ///< see give_memory_back
    /** The process's resident size in kB when the after-reply work was last done (0: none
     * yet): what it holds beyond this is what earlier checks left (see release_before_check). */
    uint64_t settled_resident_kb = 0;
    uint64_t checkers_made = 0;  ///< see checker_generation
    /** A release of the pools' free memory is under way (after_reply goes on with it). */
    bool pools_releasing = false;
};

/** One query under check, with progress reports and interruption. */
class engine_session::Job final : public AbstractJob
{
public:
    Job(PropertyRecord&& record, engine_session& session);

    void resetStatistics() override { load_entry = nullptr; }
    void tick() override;
    /** Throws protocol_error with the message. */
    void error(const char* message) override;

    /** Reports progress to the session's listener. An interruption marks the job
     * interrupted and stops the running check; answered to the closing report (after
     * the check), it marks the finished job, whose result then reads "I". */
    void report_progress();
    /** Marks the job interrupted and stops the running check with the interruption's text. */
    void interrupt();
    /** Refreshes the host and process figures. */
    void refresh_figures();
    /** Stops the running check when the process's resident memory has grown by more than
     * the budget since the job was made (see check_memory_budget_bytes). The ticks call it
     * at least four times a second, whether or not progress is reported, and more often as
     * the check nears its budget (next_memory_look_seconds); they ask the session whether the
     * client has gone (client_gone) four times a second: the check is then interrupted. */
    void check_memory();
    /** Asked by the zone library before it takes a large piece of memory (bytes) while this
     * job's check runs: a piece that would grow the process past the budget since the job
     * was made is refused with std::bad_alloc, and the check stops with the budget's error
     * (memory_exceeded, taken_kb what it would have taken). The process's size is read only
     * once the pieces asked since the last reading pass half of what the budget then left. */
    void admit_allocation(size_t bytes);

    bool interrupted = false;
    /** Set by check_memory when it stopped the check: its answer is the error. */
    bool memory_exceeded = false;
    uint64_t tick_total = 0;
    uint64_t start_resident_kb = 0;  ///< resident size of the process when the job was made
    uint64_t taken_kb = 0;           ///< growth seen when the budget stopped the check

private:
    const StatisticsEntry* load_entry = nullptr;
    std::chrono::system_clock::time_point start_time = std::chrono::system_clock::now();
    double interval = 1.0;  ///< seconds between two progress reports (see progress_report_seconds)
    double clock_interval = 1e-3;  ///< seconds of ticks between two readings of the clock
    double since_report = 0;
    double elapsed = 0;
    double last_report = 0;
    /** Seconds to the next look at the memory budget (next_memory_look_seconds), and when
     * the last one came with the growth it saw. */
    double memory_interval = client_look_seconds;
    double last_memory_check = 0;
    uint64_t last_grown_kb = 0;
    /** Seconds between two questions whether the client has gone. */
    static constexpr double client_look_seconds = 0.25;
    double last_client_look = 0;
    uint64_t tick_count = 0;
    uint64_t tick_capacity = 1;
    /** See admit_allocation: kB asked since the process's size was last read, and how much
     * may be asked before it is read again. */
    uint64_t asked_since_reading_kb = 0;
    uint64_t admit_without_reading_kb = 0;
    engine_session* session;
};

/** Seconds from one look at a check's memory budget to the next: soon enough that at the
 * growth the last two looks saw (kB a second) the check takes at most a quarter of the room it
 * has left (kB) before the next, so that it stops near its budget, not a quarter of a second's
 * growth past it; at most 0.25 s, at least 2 ms (a look reads the process's figures, tens of
 * microseconds). */
double next_memory_look_seconds(uint64_t room_kb, double growth_kb_per_second) noexcept;

/** The memory one check may take, in bytes: the budget of the kept runs of a statistical check
 * (half the host's physical memory, at most half the address-space limit), or
 * VELTRA_CHECK_MEMORY_MB megabytes when that environment variable holds a positive number. */
uint64_t check_memory_budget_bytes();

/** A piece of memory refused by the memory budget before it was taken. A bad_alloc, so that
 * the zone library and the engines give up the operation as they do for any failed
 * allocation; the request (or the check) then answers the budget's error. */
struct memory_budget_refusal : std::bad_alloc
{
    const char* what() const noexcept override { return "refused by the memory budget"; }
};

/** Holds one request to a check's memory budget while it is served: the zone library's large
 * pieces (a zone of thousands of clocks, a matrix of its algorithms) that the request's work
 * outside a check asks for (the initial state, a state read from the request, the listing of
 * successors, ...) are refused with memory_budget_refusal once the process would grow past the
 * budget since the request came. A check of the request is held to its own budget instead,
 * counted from where the check begins. One scope at a time (requests do not nest). */
class request_memory_scope
{
public:
    request_memory_scope();
    ~request_memory_scope();
    request_memory_scope(const request_memory_scope&) = delete;
    request_memory_scope& operator=(const request_memory_scope&) = delete;

    /** Whether a piece was refused while this scope was in force. */
    bool refused() const noexcept { return refused_kb != 0; }
    /** The budget's error, naming what the process would have taken with the refused piece
     * (the text a check stopped by the budget answers). */
    std::string error_text() const;
    /** Asked for every guarded piece while no check runs: throws memory_budget_refusal when
     * it does not fit. */
    void admit(size_t bytes);
    /** The count starts anew from what the process holds now (after the request's check,
     * whose memory was held to the check's own budget). */
    void restart() noexcept;

private:
    uint64_t start_resident_kb = 0;
    uint64_t asked_since_reading_kb = 0;
    uint64_t admit_without_reading_kb = 0;
    uint64_t refused_kb = 0;  ///< what the process would have taken with the refused piece
    request_memory_scope* before;
    void (*guard_before)(size_t);
};

/** The process-wide session. */
engine_session& the_session();

/** The server's default options record, built on first use (at start-up): the record an
 * option string that names no option gives (VerificationOptions' values, every switch off).
 * A fresh session holds it, and every "setOptions" applies its string to a copy of it. */
const VerificationOptions& default_options();

/** Reads the environment's flags (sweep-line, symmetry, old syntax) and builds the default
 * options now, as the server does at start-up before any request. */
void read_start_up_settings();

/** Under VELTRA_COMPILE_ONLY (without VELTRA_DEBUG_VM) a load prints the compiled layout
 * and ends the process with status 0. */
bool compile_only_requested() noexcept;
