#pragma once
// The command loop: reads one request at a time, calls its command and answers
// every failure that escapes it, and carries the progress exchange of a running
// check.

#include "server/commands.h"
#include "server/message.h"
#include "server/progress_listener.h"

#include <iosfwd>
#include <memory>

class protocol_handler : public progress_listener
{
public:
    protocol_handler(std::istream& in, std::ostream& out);

    void set_command_map(command_map map) { commands = std::move(map); }

    /** Writes "json", then serves requests until the input ends; ends with a line feed. */
    void run();

    /** Writes a "prog" reply with the figures and reads the client's answer:
     * true for "interrupt", false for "continue"; any other name throws
     * unexpected_command_error. */
    bool progress(const progress_info& info) override;

    message_reader& get_reader() noexcept { return reader; }
    message_writer& get_writer() noexcept { return writer; }

    /** Whether the next request has begun to arrive (readable without waiting); the blanks
     * before it are consumed. */
    bool request_waiting();

    /** The file descriptors under the two streams (-1: none, the default), which client_gone
     * looks at. */
    void set_descriptors(int input_fd, int output_fd) noexcept
    {
        input_descriptor = input_fd;
        output_descriptor = output_fd;
    }

    /** Whether the client has gone, looked at without waiting: a write to it failed, its end
     * of the output is closed, or the input has ended with no request left in it. */
    bool client_gone();

private:
    void handle_request();
    /** What the input holds that can be read without waiting, its leading blanks consumed. */
    enum class input_state { request, nothing_yet, ended };
    input_state look_at_input();

    std::istream& in;
    std::ostream& out;
    message_reader reader;
    message_writer writer;
    command_map commands;
    int input_descriptor = -1;
    int output_descriptor = -1;
};

/** The process-wide owner of the one handler; it deletes the handler at exit. */
std::unique_ptr<protocol_handler>& handler_owner();
