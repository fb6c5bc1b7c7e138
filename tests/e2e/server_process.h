#pragma once
// Starts veltra-server with pipes on its standard input and output and talks to
// it: writes requests, reads replies one JSON value at a time, answers progress
// reports, closes the input and collects the exit status.
//
// Replies are a stream of JSON values: a reply object ends with a line feed, an
// "#error" object ends without one, and strings may hold raw line feeds. A reply
// is therefore read by matching braces and quotes, never by lines.

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class ServerProcess
{
public:
    /** Starts the server; extra_env holds "NAME=value" entries added to the environment. */
    explicit ServerProcess(const std::vector<std::string>& extra_env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /** Reads the first line, which must be "json". Answers whether it was. */
    bool read_greeting();

    /** Writes text to the server's input. */
    void send(std::string_view text);

    /** Reads one reply: one JSON object, plus its line feed unless it is an
     * "#error" object. Progress reports ("res":"prog") are answered with
     * progress_answer and counted, and the reply after them is returned. */
    std::string read_reply();

    /** send, then read_reply. */
    std::string request(std::string_view text);

    /** Closes the server's input (end of file for the server). */
    void close_input();

    /** Closes the end the server's output is read from (a client that reads no more). */
    void close_output();

    /** Waits at most `limit` for the server to end; answers whether it ended (its status is
     * then wait_exit's answer). */
    bool ends_within(std::chrono::seconds limit);

    /** Reads everything up to the end of the server's output. */
    std::string read_to_end();

    /** Waits for the server to end; answers its exit status, or 128 + the signal
     * number when a signal ended it. */
    int wait_exit();

    /** Sends a signal to the server. */
    void kill(int signal_number);

    /** The pipe end the server's output is read from. */
    int output_fd() const noexcept { return from_server; }

    /** The answer to progress reports. */
    std::string progress_answer = "{\"cmd\":\"continue\",\"args\":\"\"}";
    /** Progress reports seen so far. */
    int progress_reports = 0;

    /** Longest wait for output before a read gives up (a test fails instead of hanging). */
    std::chrono::seconds read_limit{60};

private:
    int next_char();  // -1 at end of output
    std::string read_value();

    pid_t pid = -1;
    int to_server = -1;
    int from_server = -1;
    std::string buffer;
    size_t at = 0;
    bool exited = false;
    int status = 0;
};

/** Runs the server over the whole input at once: writes it, closes the input,
 * reads all output and waits. Answers the output after the greeting line (or
 * the whole output when the greeting is missing) and sets exit_status. */
std::string run_server(std::string_view input, int& exit_status, const std::vector<std::string>& extra_env = {});
