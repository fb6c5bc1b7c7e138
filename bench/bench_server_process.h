#pragma once
// A server program on pipes, as a client starts it, for the benchmarks that time requests
// from outside: requests written whole, reply lines read through one buffer, and the
// process's figures from /proc.

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench_server
{
class ServerProcess
{
public:
    explicit ServerProcess(const std::filesystem::path& program)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("no pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to = in[1];
        from = out[0];
        if (failed != 0)
            throw std::runtime_error("cannot start " + path);
    }
    ~ServerProcess()
    {
        ::close(to);
        ::close(from);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /** The server program beside the benchmarks (build/<preset>/src/veltra-server). */
    static std::filesystem::path program()
    {
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "veltra-server";
    }

    /** Sends {"cmd": cmd, "args": args} with args as a JSON string. */
    void send(const std::string& cmd, const std::string& args)
    {
        std::string line = "{\"cmd\":\"" + cmd + "\",\"args\":\"";
        for (const char c : args) {
            if (c == '"' || c == '\\')
                line += '\\';
            line += c;
        }
        send(line + "\"}");
    }
    void send(const std::string& request)
    {
        const std::string line = request + "\n";
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(to, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("server gone");
            done += static_cast<size_t>(n);
        }
    }
    /** The next reply: a line, or an {"#error":"..."} object, which the server ends with its
     * closing brace and no line break (the next reply may follow on the same line). Of a
     * longer reply only the first `keep` bytes (line_bytes counts all). */
    std::string read_line(size_t keep = std::string::npos)
    {
        static constexpr std::string_view kError = "{\"#error\":\"";
        // Until a reply is known not to be an error object its bytes are read one at a time:
        // the reader must stop right after the object's closing brace.
        enum class Shape { opening, message, escaped, closing, line };
        Shape shape = Shape::opening;
        std::string line;
        line_bytes = 0;
        bool started = false;
        for (;;) {
            if (at == buffered) {
                const ssize_t n = ::read(from, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return line;
                at = 0;
                buffered = static_cast<size_t>(n);
            }
            if (!started) {
                started = true;
                line_began = std::chrono::steady_clock::now();
            }
            if (shape != Shape::line) {
                const char c = buffer[at++];
                if (c == '\n' && shape != Shape::message && shape != Shape::escaped)
                    return line;
                ++line_bytes;
                if (line.size() < keep)
                    line += c;
                switch (shape) {
                case Shape::opening:
                    shape = c != kError[line_bytes - 1] ? Shape::line
                            : line_bytes == kError.size() ? Shape::message
                                                          : Shape::opening;
                    break;
                case Shape::message:
                    shape = c == '\\' ? Shape::escaped : c == '"' ? Shape::closing : Shape::message;
                    break;
                case Shape::escaped:
                    shape = Shape::message;
                    break;
                case Shape::closing:
                    if (c == '}')
                        return line;
                    shape = Shape::line;
                    break;
                case Shape::line:
                    break;
                }
                continue;
            }
            const char* start = buffer.data() + at;
            const void* end = std::memchr(start, '\n', buffered - at);
            const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - start)
                                                 : buffered - at;
            if (line.size() < keep)
                line.append(start, std::min(length, keep - line.size()));
            line_bytes += length;
            at += length;
            if (end != nullptr) {
                ++at;
                return line;
            }
        }
    }
    /** The length of the last line read, and when its first bytes came. */
    size_t line_bytes = 0;
    std::chrono::steady_clock::time_point line_began;
    pid_t process_id() const noexcept { return pid; }
    /** A field of the process's status file in kB (VmHWM: the peak resident set). */
    double status_kb(const std::string& field) const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field, 0) == 0)
                return std::stod(line.substr(field.size()));
        return 0;
    }
    /** Resident set in kB, from the kernel's summary of the process's mappings. */
    double resident_kb() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        double value = 0;
        while (in >> key) {
            if (key == "Rss:") {
                in >> value;
                return value;
            }
            in.ignore(1 << 16, '\n');
        }
        return 0;
    }

private:
    pid_t pid = -1;
    int to = -1;
    int from = -1;
    std::vector<char> buffer = std::vector<char>(size_t{1} << 20);
    size_t at = 0;
    size_t buffered = 0;
};

}  // namespace bench_server
