#pragma once
// The one session behind every command: the library search paths, the current
// options and the progress listener. Models, checkers, queries and strategies
// join it as the engine grows.

#include "server/progress_listener.h"
#include "verifier/verification_options.h"

#include "qova/document/position.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class CannotEvaluateExpression;
class InitialStateUndefinedException;

class engine_session
{
public:
    engine_session() = default;
    engine_session(const engine_session&) = delete;
    engine_session& operator=(const engine_session&) = delete;

    /** The search paths for libraries of external functions become dir/"lib" and dir. */
    void set_library_path(const std::filesystem::path& dir);
    const std::vector<std::filesystem::path>& get_library_paths() const noexcept { return library_paths; }

    const VerificationOptions& get_options() const noexcept { return options; }

    /** Applies a change to the options. The change works on a copy, which is
     * installed only when the change succeeds: a failing change leaves the
     * options as they were. */
    void modify_options(const std::function<void(VerificationOptions&)>& change);

    /** "setOptions": the options become the defaults with the option string
     * applied; an invalid string leaves them untouched and throws. */
    void reset_options(const std::string& option_string);

    /** The XML option schema of the current options. */
    void write_option_schema(std::ostream& out) const;

    progress_listener* get_listener() const noexcept { return listener; }
    void set_listener(progress_listener* value) noexcept { listener = value; }

    /** Whether a model checker exists (none until models can be loaded). */
    bool has_model_checker() const noexcept { return false; }
    /** Releases the model checker and then the query builder, when they exist. */
    void drop_model_checker() {}
    /** Releases the query builder and the model checker, before static objects go. */
    void release_at_exit() {}

    /** Positioned errors for the failures the command loop answers with a record. */
    QOVA::error_t to_error(const CannotEvaluateExpression& e) const;
    QOVA::error_t to_error(const InitialStateUndefinedException& e) const;

private:
    std::vector<std::filesystem::path> library_paths;
    VerificationOptions options;
    progress_listener* listener = nullptr;
};

/** The process-wide session. */
engine_session& the_session();

/** The server's default options record, built on first use (at start-up). */
const VerificationOptions& default_options();
