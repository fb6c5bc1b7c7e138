#include "server/protocol_handler.h"

#include "server/engine_session.h"
#include "server/error_record.h"
#include "server/protocol_errors.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/errors.h"
#include "qova/document/position.h"
#include "simulation/errors.h"

#include <cstdlib>
#include <iostream>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>

protocol_handler::protocol_handler(std::istream& in, std::ostream& out):
    in(in), out(out), reader(std::in_place_type<json_reader>, in), writer(std::in_place_type<json_writer>, out)
{}

std::unique_ptr<protocol_handler>& handler_owner()
{
    static std::unique_ptr<protocol_handler> owner;
    return owner;
}

void protocol_handler::handle_request()
{
    json_reader& json = std::get<json_reader>(reader);
    json.expect_request();
    json.set_first_field(true);
    std::string name;
    json.read_string_field("cmd", name);
    auto it = commands.find(name);
    if (it == commands.end())
        throw unknown_command_error(name);
    // Whatever the command makes outside a check (an initial state, a state read from the
    // request, its successors) is held to a check's memory budget: a zone that would take the
    // process past it is refused before it is made, and the request answers the budget's error.
    const request_memory_scope budget;
    the_session().begin_request_work();
    try {
        it->second(reader, writer);
    } catch (...) {
        // The engines may answer a refused piece with a failure of their own: once the budget
        // refused one, the request fails for that reason.
        if (budget.refused())
            throw RuntimeException("%s", budget.error_text().c_str());
        throw;
    }
}

namespace {
/** Ends the process with status 1 after a fatal failure. The checker holds states and
 * zones of the process-wide pools, which are destroyed before the exit handlers run:
 * release it while the pools still exist. */
[[noreturn]] void end_after_failure()
{
    the_session().release_at_exit();
    std::exit(1);
}
} // namespace

void protocol_handler::run()
{
    json_reader& json = std::get<json_reader>(reader);
    json_writer& w = std::get<json_writer>(writer);
    out << "json\n";
    out.flush();

    // An unfinished reply is dropped before a failure is answered, so the client
    // sees only the answer.
    auto answer_record = [&](const error_record& record) {
        w.discard();
        write_error_answer(w, record);
    };
    auto answer_message = [&](const char* message) { answer_record(error_record::message_only(message)); };
    auto answer_error = [&](const char* message) { writer.write_error(message); };

    // A check asks now and then whether the client is still there: once it has gone, the
    // check stops as an interrupt stops it, and the loop ends as at the end of the input.
    engine_session& session = the_session();
    session.set_client_probe([this] { return client_gone(); });
    struct ProbeRemoval
    {
        engine_session& session;
        ~ProbeRemoval() { session.set_client_probe({}); }
    } probe_removal{session};

    // A reply that could not be written (the output's reader has gone) ends the loop: no
    // later reply could reach anyone either.
    while (!json.at_eof() && out) {
        // The outer handler is the last safety net: a failure while a failure is being
        // answered (the answer needs the session, a writer runs out of memory) still
        // gets a reply, and the loop goes on.
        try {
            try {
                handle_request();
            } catch (const LogicError& e) {
                answer_message(e.what());
            } catch (const FatalError& e) {
                answer_message(e.what());
                w.flush();
                end_after_failure();
            } catch (const CannotEvaluateExpression& e) {
                answer_record(to_error_record(the_session().to_error(e)));
            } catch (const NoTransitionAvailableException& e) {
                answer_message(e.what());
            } catch (const InitialStateUndefinedException& e) {
                answer_record(to_error_record(the_session().to_error(e)));
            } catch (const QOVA::error_t& e) {
                answer_record(to_error_record(e));
            } catch (const InterruptedException& e) {
                answer_message(e.what());
            } catch (const unknown_command_error& e) {
                writer.write_error(e.name());
                // The rest of the request (its arguments and closing brace) belongs to
                // the unknown command: skip it whole. A bare-word name has already
                // swallowed everything up to the next white space, so nothing of its
                // request can be told apart any more.
                if (json.last_string_quoted())
                    json.skip_object_rest();
            } catch (const protocol_error& e) {
                answer_error(e.what());
            } catch (const std::logic_error& e) {
                answer_error(e.what());
            } catch (const json_reader::ParseError& e) {
                writer.write_error(e.message());
            } catch (const std::runtime_error& e) {
                answer_error(e.what());
            } catch (const std::bad_alloc&) {
                answer_error("$memory_exhausted");
            } catch (const VeltraException& e) {
                // Run-time failures of the engine (a command that needs a model when
                // none is loaded, ...) are answered and the server goes on.
                answer_error(e.what());
            } catch (const std::exception& e) {
                // Anything else a command lets escape (a library's exception, a builder's
                // refusal of a form it does not handle) is the failure of that request
                // alone: answered, and the next request is served.
                answer_error(e.what());
            } catch (...) {
                answer_error("Unknown error");
            }
        } catch (const std::exception& e) {
            answer_error(e.what());
        } catch (...) {
            answer_error("Unknown error");
        }
        w.flush();
        // What the request's work left to free is freed now that its reply is out, in slices
        // that give way to the next request as soon as it comes.
        the_session().after_reply([this] { return request_waiting(); });
    }
    out << '\n';
    out.flush();
}

protocol_handler::input_state protocol_handler::look_at_input()
{
    // Only what can be read without waiting is looked at: the line feeds and blanks between
    // requests are skipped (the reader skips them too), anything else is the next request.
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr)
        return input_state::ended;
    for (;;) {
        const std::streamsize ready = buffer->in_avail();
        if (ready == 0)
            return input_state::nothing_yet;
        if (ready < 0)
            return input_state::ended;
        const int c = buffer->sgetc();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            return input_state::request;
        buffer->sbumpc();
    }
}

bool protocol_handler::request_waiting()
{
    // The end of the input counts as waiting: the loop ends there.
    return look_at_input() != input_state::nothing_yet;
}

bool protocol_handler::client_gone()
{
    if (output_descriptor >= 0) {
        // A write failed (EPIPE: the reader has gone; SIGPIPE is ignored), or the reading end
        // is closed: a pipe's writing end then polls POLLERR, a socket's or terminal's POLLHUP.
        if (!out)
            return true;
        pollfd output{output_descriptor, 0, 0};
        if (::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0)
            return true;
    }
    if (input_descriptor < 0 || look_at_input() == input_state::request)
        return false;
    // Nothing left in the stream's buffer: the input has ended when its descriptor is hung up
    // (a pipe whose writers have all closed it, a socket shut for writing) with no byte left
    // to read. A pipe that still holds requests after its writer closed it is read to its end.
    pollfd input{input_descriptor, POLLIN | POLLRDHUP, 0};
    if (::poll(&input, 1, 0) != 1 || (input.revents & (POLLHUP | POLLRDHUP)) == 0)
        return false;
    int unread = 0;
    return ::ioctl(input_descriptor, FIONREAD, &unread) == 0 && unread == 0;
}

bool protocol_handler::progress(const progress_info& info)
{
    json_writer& w = std::get<json_writer>(writer);
    // A progress message may come while a reply is being built: keep that part
    // aside and write the message whole.
    base::TextBlocks held = w.take_pending();
    w.begin_reply("prog");
    w.begin_object();
    w.write_int_field("load", info.load);
    w.write_uint64_field("vm", info.vm);
    w.write_uint64_field("rss", info.rss);
    w.write_uint64_field("cache", info.cache);
    w.write_uint64_field("avail", info.avail);
    w.write_uint64_field("swap", info.swap);
    w.write_uint64_field("swapfree", info.swapfree);
    w.write_uint64_field("user", info.user);
    w.write_uint64_field("sys", info.sys);
    w.write_uint64_field("timestamp", info.timestamp);
    w.end_object();
    w.end_reply();
    w.restore_pending(std::move(held));
    // No one reads the report (the output's reader has gone): no answer will come either,
    // and the check stops as an interrupt stops it.
    if (!out)
        return true;

    json_reader& json = std::get<json_reader>(reader);
    json.expect_request();
    json.set_first_field(true);
    std::string name;
    json.read_string_field("cmd", name);
    json.read_string_args();
    if (name == "interrupt")
        return true;
    if (name == "continue")
        return false;
    throw unexpected_command_error(name);
}
