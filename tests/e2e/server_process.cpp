/*
 * Starts the server as a child process with pipes on its standard input and output, and speaks its
 * JSON protocol over them. All reading goes through next_char(), which serves bytes from one
 * shared buffer, so the greeting, the replies and the rest of the output must be read in the order
 * the server writes them. The exit status is collected once, by ends_within() or wait_exit(), and
 * kept; a child not yet collected is killed by the destructor.
 */
#include "server_process.h"
#include "server_path.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }
}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& extra_env)
{
    // A write to a server that has ended must fail with EPIPE, not end the test.
    std::signal(SIGPIPE, SIG_IGN);

    // Both pipes are close-on-exec, while the copies that dup2 makes in the child are not. The
    // child thus keeps only its standard descriptors; if it also held the write end of its own
    // input, close_input() would never give it an end of file.
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
        env_strings.emplace_back(*e);
    for (const std::string& extra : extra_env)
        env_strings.push_back(extra);
    // The pointers are taken only once env_strings is complete: a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> env;
    for (std::string& s : env_strings)
        env.push_back(s.data());
    env.push_back(nullptr);

    std::string path = e2e::serverPath();
    char* argv[] = {path.data(), nullptr};
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
    // The child's ends are closed here as well: next_char() sees the end of the output only when
    // no write end is open any more.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // posix_spawn returns its error number instead of setting errno, which is where fail() looks.
    if (rc != 0) {
        errno = rc;
        fail("posix_spawn " + path);
    }
    to_server = in_pipe[1];
    from_server = out_pipe[0];
}

ServerProcess::~ServerProcess()
{
    if (to_server >= 0)
        ::close(to_server);
    if (from_server >= 0)
        ::close(from_server);
    // Once the child has been collected its pid may belong to another process, so it is signalled
    // only before that.
    if (!exited && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Gives the next byte as 0 to 255, or -1 at the end of the output; the cast to unsigned char keeps
// a byte 0xFF apart from -1.
int ServerProcess::next_char()
{
    if (at < buffer.size())
        return static_cast<unsigned char>(buffer[at++]);
    buffer.clear();
    at = 0;
    for (;;) {
        // The limit applies to each wait for output, not to a whole reply: it starts anew whenever
        // bytes arrive.
        pollfd p{from_server, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(read_limit.count() * 1000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            throw std::runtime_error("no output from the server within the read limit");
        char chunk[65536];
        ssize_t n = ::read(from_server, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        buffer.assign(chunk, static_cast<size_t>(n));
        return static_cast<unsigned char>(buffer[at++]);
    }
}

bool ServerProcess::read_greeting()
{
    std::string line;
    for (int c = next_char(); c != -1 && c != '\n'; c = next_char())
        line += static_cast<char>(c);
    return line == "json";
}

void ServerProcess::send(std::string_view text)
{
    // A pipe may take only part of the text, so the rest is written in further rounds.
    while (!text.empty()) {
        ssize_t n = ::write(to_server, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write to the server");
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Finds the end of an object by counting braces outside strings, without parsing the JSON. In
// {"a":"}"} the first closing brace is inside a string and leaves depth at 1; the second brings it
// to 0.
std::string ServerProcess::read_value()
{
    std::string value;
    int c = next_char();
    while (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        c = next_char();
    if (c != '{')
        throw std::runtime_error("expected a JSON object from the server, got " +
                                 (c == -1 ? std::string("end of output") : std::string(1, static_cast<char>(c))));
    value += '{';
    int depth = 1;
    bool in_string = false;
    while (depth > 0) {
        c = next_char();
        if (c == -1)
            throw std::runtime_error("output ended inside a reply: " + value);
        value += static_cast<char>(c);
        if (in_string) {
            // The character after a backslash is taken along unseen, so that \" does not end the
            // string.
            if (c == '\\') {
                c = next_char();
                if (c == -1)
                    throw std::runtime_error("output ended inside a string: " + value);
                value += static_cast<char>(c);
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        }
    }
    // Replies end with a line feed; "#error" objects do not.
    if (value.rfind("{\"#error\"", 0) != 0) {
        // Reading on after an "#error" object would wait for a byte that may not come.
        c = next_char();
        if (c != '\n')
            throw std::runtime_error("reply not followed by a line feed: " + value);
        value += '\n';
    }
    return value;
}

std::string ServerProcess::read_reply()
{
    for (;;) {
        std::string value = read_value();
        if (value.rfind("{\"res\":\"prog\"", 0) != 0)
            return value;
        // Each progress report is counted and answered with progress_answer before the next value
        // is read.
        ++progress_reports;
        send(progress_answer);
    }
}

std::string ServerProcess::request(std::string_view text)
{
    send(text);
    return read_reply();
}

void ServerProcess::close_input()
{
    if (to_server >= 0) {
        ::close(to_server);
        // With -1 a second call or the destructor leaves the descriptor alone, whose number may be
        // in use again.
        to_server = -1;
    }
}

void ServerProcess::close_output()
{
    if (from_server >= 0) {
        ::close(from_server);
        from_server = -1;
    }
}

bool ServerProcess::ends_within(std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!exited) {
        int raw = 0;
        // The child is asked before the clock is, so even a limit of zero notices one that has
        // already ended.
        const pid_t ended = ::waitpid(pid, &raw, WNOHANG);
        if (ended < 0 && errno != EINTR)
            fail("waitpid");
        if (ended == pid) {
            exited = true;
            // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9)
            // gives 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        ::usleep(20000);
    }
    return true;
}

std::string ServerProcess::read_to_end()
{
    std::string all;
    for (int c = next_char(); c != -1; c = next_char())
        all += static_cast<char>(c);
    return all;
}

int ServerProcess::wait_exit()
{
    // A child can be waited for only once, so a status ends_within() has already collected is
    // returned as it is.
    if (!exited) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0) {
            if (errno != EINTR)
                fail("waitpid");
        }
        exited = true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return status;
}

void ServerProcess::kill(int signal_number) { ::kill(pid, signal_number); }

std::string run_server(std::string_view input, int& exit_status, const std::vector<std::string>& extra_env)
{
    ServerProcess server(extra_env);
    server.send(input);  // requests are small: the pipe holds them all
    server.close_input();
    std::string out = server.read_to_end();
    exit_status = server.wait_exit();
    const std::string greeting = "json\n";
    // Output that doesn't begin with the greeting is returned whole, so the caller sees what came
    // instead.
    if (out.rfind(greeting, 0) == 0)
        return out.substr(greeting.size());
    return out;
}
