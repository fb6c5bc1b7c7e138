#include "server/engine_session.h"

#include "server/option_parser.h"

#include "model/errors.h"

engine_session& the_session()
{
    static engine_session session;
    return session;
}

const VerificationOptions& default_options()
{
    static const VerificationOptions defaults;
    return defaults;
}

void engine_session::set_library_path(const std::filesystem::path& dir)
{
    library_paths.clear();
    library_paths.push_back(dir / "lib");
    library_paths.push_back(dir);
}

void engine_session::modify_options(const std::function<void(VerificationOptions&)>& change)
{
    VerificationOptions changed = options;
    change(changed);
    options = std::move(changed);
}

void engine_session::reset_options(const std::string& option_string)
{
    modify_options([&](VerificationOptions& o) {
        o = default_options();
        parseOptionString(o, option_string);
    });
}

void engine_session::write_option_schema(std::ostream& out) const
{
    writeOptionSchema(out, default_options(), options);
}

namespace
{
// Without a loaded document there is no position table to map the range to
// lines; the record then keeps the range with empty line entries.
QOVA::error_t unmapped_error(QOVA::position_t position, std::string message, std::string context)
{
    return QOVA::error_t(QOVA::Positions::line_t{}, QOVA::Positions::line_t{}, position, std::move(message),
                         std::move(context));
}
}  // namespace

QOVA::error_t engine_session::to_error(const CannotEvaluateExpression& e) const
{
    return unmapped_error(e.getPosition(), e.what(), e.getContext());
}

QOVA::error_t engine_session::to_error(const InitialStateUndefinedException& e) const
{
    return unmapped_error(e.getPosition(), "$The_initial_state_is_not_defined", e.getContext());
}
