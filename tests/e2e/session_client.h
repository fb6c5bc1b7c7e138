#pragma once
// A client for the session tests: starts veltra-server on pipes and reads its
// output one JSON value at a time, leaving progress reports to the test (which
// answers them as the case needs). Knows the server's pid for memory figures.

#include "server_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace session_e2e
{
/** The text of a model file of tests/models/<folder>/. */
inline std::string folder_model(const std::string& folder, const std::string& name)
{
    std::ifstream in(std::string(VELTRA_MODELS_DIR) + "/" + folder + "/" + name);
    if (!in)
        throw std::runtime_error("missing model " + folder + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** The model file of tests/models/server/ with its declarations `const int NAME = ...;` given
 * other values. */
inline std::string with_constants(const std::string& file, const std::vector<std::pair<std::string, int>>& values)
{
    std::string xml = folder_model("server", file);
    for (const auto& [name, value] : values) {
        const std::string head = "const int " + name + " = ";
        const size_t at = xml.find(head);
        EXPECT_NE(at, std::string::npos) << name;
        if (at != std::string::npos)
            xml.replace(at, xml.find(';', at) - at, head + std::to_string(value));
    }
    return xml;
}

/** The model files of the session's tests. */
inline std::string model_text(const std::string& name) { return folder_model("server", name); }

/** A string value as the server reads it: a backslash before '"' and '\'. */
inline std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string request(std::string_view cmd, std::string_view args_json)
{
    return "{\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + std::string(args_json) + "}\n";
}

inline std::string string_request(std::string_view cmd, std::string_view args)
{
    return request(cmd, quoted(args));
}

/** A statistical answer's interval. */
struct Interval
{
    double lower = -1, upper = -1;
};

/** The interval of "... in [l,u] ..." in the reply's message. */
inline Interval interval_of(const std::string& reply)
{
    Interval i;
    const size_t m = reply.find("\"message\":\"");
    const size_t at = m == std::string::npos ? m : reply.find(" in [", m);
    if (at == std::string::npos || std::sscanf(reply.c_str() + at + 5, "%lf,%lf]", &i.lower, &i.upper) != 2)
        throw std::runtime_error("no interval in " + reply);
    return i;
}

/** Whether the reply is a statistical answer ("status":"T") whose interval contains p, a
 * probability derived by hand; a failure names the reply. */
inline ::testing::AssertionResult interval_covers(const std::string& reply, double p)
{
    if (reply.find("\"status\":\"T\"") == std::string::npos)
        return ::testing::AssertionFailure() << "no answer T in " << reply;
    const Interval i = interval_of(reply);
    if (i.lower <= p && p <= i.upper)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the interval [" << i.lower << ", " << i.upper << "] does not contain " << p
                                         << " in " << reply;
}

/** k/n of a "(k/n runs) ..." message; -1 when it has none. */
inline double share_of(const std::string& message)
{
    long k = -1, n = -1;
    if (std::sscanf(message.c_str(), "(%ld/%ld runs)", &k, &n) != 2 || n <= 0)
        return -1;
    return static_cast<double>(k) / static_cast<double>(n);
}

/** The value of an expected-value reply whose runs are all alike ("≈ v"). */
inline double alike_value_of(const std::string& reply)
{
    const std::string head = "\"result\":\"\xE2\x89\x88 ";
    const size_t at = reply.find(head);
    const size_t end = at == std::string::npos ? at : reply.find('"', at + head.size());
    if (end == std::string::npos)
        throw std::runtime_error("no value in " + reply);
    return std::stod(reply.substr(at + head.size(), end - at - head.size()));
}

/** The decoded string value of the first member `key` of a reply ("" when there is none). */
inline std::string field(const std::string& reply, const std::string& key)
{
    const std::string head = "\"" + key + "\":\"";
    const size_t at = reply.find(head);
    if (at == std::string::npos)
        return "";
    std::string out;
    for (size_t i = at + head.size(); i < reply.size() && reply[i] != '"'; ++i) {
        if (reply[i] != '\\' || i + 1 >= reply.size()) {
            out += reply[i];
            continue;
        }
        switch (const char e = reply[++i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'u': out += static_cast<char>(std::stoi(reply.substr(i + 1, 4), nullptr, 16)); i += 4; break;
        default: out += e; break;
        }
    }
    return out;
}

/** A fresh directory under /tmp, named after `label`, removed with everything in it when
 * the test ends. */
class TempDir
{
public:
    explicit TempDir(const std::string& label = "e2e")
    {
        std::string name = "/tmp/veltra-" + label + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + name + ": " + std::strerror(errno));
        path = name;
    }
    ~TempDir()
    {
        // A destructor cannot fail the test: what cannot be removed is named and left behind.
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error)
            std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), error.message().c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /** The path of the entry `name` in the directory. */
    std::string file(const std::string& name) const { return path + "/" + name; }

    /** The names in the directory, sorted. */
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            out.insert(entry.path().filename().string());
        return out;
    }

    std::string path;
};

class Client
{
public:
    explicit Client(const std::vector<std::string>& extra_env = {})
    {
        std::signal(SIGPIPE, SIG_IGN);
        int in_pipe[2], out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e)
            env_strings.emplace_back(*e);
        // A variable given here replaces the inherited one of the same name.
        for (const std::string& extra : extra_env) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env_strings, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env_strings.push_back(extra);
        }
        std::vector<char*> env;
        for (std::string& s : env_strings)
            env.push_back(s.data());
        env.push_back(nullptr);
        std::string path = e2e::serverPath();
        char* argv[] = {path.data(), nullptr};
        // The server starts with the file-size signal at its default, as from a shell, whatever
        // this process does with it (a test that limits file sizes ignores it for itself).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, env.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        if (rc != 0)
            throw std::runtime_error("posix_spawn");
        to_ = in_pipe[1];
        from_ = out_pipe[0];
    }
    ~Client()
    {
        if (to_ >= 0)
            ::close(to_);
        if (from_ >= 0)
            ::close(from_);
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    pid_t pid() const noexcept { return pid_; }

    void send(std::string_view text)
    {
        while (!text.empty()) {
            const ssize_t n = ::write(to_, text.data(), text.size());
            if (n <= 0)
                throw std::runtime_error("write to server");
            text.remove_prefix(static_cast<size_t>(n));
        }
    }

    /** The greeting line, without its line feed. */
    std::string greeting()
    {
        std::string line;
        for (int c = next(); c != '\n' && c >= 0; c = next())
            line += static_cast<char>(c);
        return line;
    }

    /** One JSON value as written, with the line feed that follows a reply object. */
    std::string read_value()
    {
        std::string value;
        int depth = 0;
        bool in_string = false;
        int c;
        do {
            c = next();
            if (c < 0)
                return value;
        } while (c == '\n' || c == ' ');
        for (;; c = next()) {
            if (c < 0)
                return value;
            value += static_cast<char>(c);
            if (in_string) {
                if (c == '\\') {
                    const int d = next();
                    if (d < 0)
                        return value;
                    value += static_cast<char>(d);
                } else if (c == '"') {
                    in_string = false;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        if (value.rfind("{\"#error\"", 0) != 0 && peek_newline())
            value += '\n';
        return value;
    }

    /** Reads values, answering progress reports with "continue", until a reply. */
    std::string reply() { return reply_interrupting(0); }

    /** Reads values until a reply, answering the n-th progress report before it
     * (counted from 1) with "interrupt" and every other one with "continue". A small
     * check reports twice, when it opens and when it closes: n = 2 interrupts it
     * after it has finished. */
    std::string reply_interrupting(int n)
    {
        for (int seen = 0;;) {
            std::string v = read_value();
            if (is_progress(v)) {
                ++progress_reports;
                send(++seen == n ? "{\"cmd\":\"interrupt\",\"args\":\"\"}" : "{\"cmd\":\"continue\",\"args\":\"\"}");
                continue;
            }
            return v;
        }
    }

    std::string ask(std::string_view text)
    {
        send(text);
        return reply();
    }

    static bool is_progress(const std::string& v) { return v.rfind("{\"res\":\"prog\"", 0) == 0; }

    int finish()
    {
        ::close(to_);
        to_ = -1;
        while (next() >= 0) {}
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /** Peak resident size of the server in kB (VmHWM). */
    long peak_rss_kb() const { return status_kb("VmHWM:"); }
    /** Resident size of the server now, in kB (VmRSS). */
    long rss_kb() const { return status_kb("VmRSS:"); }

    int progress_reports = 0;
    std::chrono::seconds limit{60};

private:
    long status_kb(const std::string& key) const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0)
                return std::stol(line.substr(key.size()));
        return -1;
    }

    int next()
    {
        if (at_ < buffer_.size())
            return static_cast<unsigned char>(buffer_[at_++]);
        buffer_.clear();
        at_ = 0;
        pollfd p{from_, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&p, 1, static_cast<int>(limit.count() * 1000));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return -1;
            break;
        }
        char chunk[65536];
        const ssize_t n = ::read(from_, chunk, sizeof chunk);
        if (n <= 0)
            return -1;
        buffer_.assign(chunk, static_cast<size_t>(n));
        return static_cast<unsigned char>(buffer_[at_++]);
    }
    bool peek_newline()
    {
        const int c = next();
        if (c == '\n')
            return true;
        if (c >= 0)
            --at_;
        return false;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
    size_t at_ = 0;
    bool exited_ = false;
};
// ---- memory figures of a server -------------------------------------------------------------

/** The sanitizer's quarantine would keep freed memory resident: the figures would not show what
 * the server holds. Leaks are looked for at exit. */
inline const std::string no_quarantine =
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=0";

/** What the sanitized server holds beyond what the release server holds after the same reply:
 * added to every bound on what a server keeps once a reply is out, against that server only
 * (the release stage checks the bounds themselves). Its allocator keeps part of what was freed
 * (its size classes' caches and their shadow pages) even after the purge the server makes once
 * a reply's work is done: 8 to 10 MB after a leads-to check or a game of many small states
 * refused by a budget of 40 MB, beyond the tenth of a budget the release server keeps within;
 * and with the libraries compiled eight files a unit, 60.7 MB after a won safety game over zones
 * of 12 MB, where the release server, and the sanitized one built file by file, stay within 60.
 * A check that leaves its states behind still goes past it (40 MB and more each). */
inline const long sanitizer_slack_kb = e2e::sanitizedServer() ? 16 * 1024 : 0;

/** The reply is the memory budget's error for a budget of budget_mb. */
inline ::testing::AssertionResult is_budget_error(const std::string& reply, long budget_mb)
{
    const std::regex error(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                           R"(a check may use )" +
                           std::to_string(budget_mb) + R"( MB"\})");
    if (std::regex_match(reply, error))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the budget's error: " << reply.substr(0, 300);
}

/** The number of threads of the server. */
inline size_t thread_count(const Client& client)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(client.pid()) + "/task";
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

/** Whether the server's main thread waits for input on its pipe. */
inline bool waits_for_input(const Client& client)
{
    std::ifstream in("/proc/" + std::to_string(client.pid()) + "/wchan");
    std::string where;
    std::getline(in, where);
    return where.find("pipe_read") != std::string::npos;
}

/** Sets the server's peak resident size (VmHWM) back to its resident size now. */
inline void reset_peak(const Client& client)
{
    std::ofstream("/proc/" + std::to_string(client.pid()) + "/clear_refs") << "5";
}

/** Waits until the server has done everything its last reply left for after it: its main
 * thread waits for the next request, and the threads it starts to free memory or give the
 * heap back are gone (idle_threads: the count of a server just started). The server is idle
 * then, and its figures stay as they are until the next request. The looks come every 100 us
 * at first and at most every 2 ms later on, so that a long wait leaves the cores to the server;
 * after a minute the wait fails the test. */
inline void wait_until_idle(const Client& client, size_t idle_threads)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto pause = std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < deadline) {
        if (thread_count(client) <= idle_threads && waits_for_input(client))
            return;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    ADD_FAILURE() << "the server did not settle";
}

/** A server for the query tests: options set after a fixed seed ("--seed <seed> <options>"),
 * the model loaded; the reply to the load must begin with loaded_prefix (by default a load
 * without warnings). */
class Session
{
public:
    static constexpr const char* no_warnings = "{\"res\":\"ok\",\"info\":{\"warnings\":[]";

    Session(const std::string& model_text, const std::string& options, long seed = 20240611,
            const std::string& loaded_prefix = no_warnings)
    {
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed " + std::to_string(seed) + " " + options)),
                  "{\"res\":\"ok\",\"info\":\"\"}\n");
        const std::string loaded = client.ask(string_request("newXMLSystem3", model_text));
        EXPECT_EQ(loaded.rfind(loaded_prefix, 0), 0u) << loaded;
    }
    /** The raw reply to "modelCheck". */
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }

    Client client;
};

/** One location A of process P, no invariant, no edge: x = t for ever. */
inline const char* const still_clock_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name></location>
    <init ref="a"/>
  </template>
  <system>system P;</system>
</nta>
)";

/** A model of the dynamic template D (its text given) and a process C that spawns one instance
 * D(4) by an edge at time 0 (C leaves S0 at once): no instance lives in the initial state. */
inline std::string spawned_at_zero(const std::string& d_template)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock t; dynamic D(const int v);</declaration>)" +
           d_template + R"(
  <template>
    <name>C</name>
    <location id="s0"><name>S0</name><label kind="invariant">t &lt;= 0</label></location>
    <location id="s1"><name>S1</name></location>
    <init ref="s0"/>
    <transition>
      <source ref="s0"/><target ref="s1"/>
      <label kind="guard">t &gt;= 0</label>
      <label kind="assignment">spawn D(4)</label>
    </transition>
  </template>
  <system>system C;</system>
</nta>
)";
}

/** spawned_at_zero with a D of one location and no edge: D(4) lives from the edge at 0 on and
 * never moves nor exits (its next step is the run's next unit step). */
inline std::string still_instance_at_zero()
{
    return spawned_at_zero(R"(
  <template>
    <name>D</name>
    <parameter>const int v</parameter>
    <location id="a"><name>A</name></location>
    <init ref="a"/>
  </template>)");
}

/** A probability query on a model whose runs all agree: every run satisfies it (1) or none
 * does (0), derived by hand beside the case. */
struct AllOrNone
{
    const char* query;
    int answer;
};

/** The status letter is T and the estimate says every run satisfied ([l, 1] with l above
 * `sure`) or none did ([0, u] with u below 1 - `sure`). */
inline void expect_all_or_none(Session& session, const AllOrNone& c, double sure = 0.9)
{
    SCOPED_TRACE(c.query);
    const std::string reply = session.check(c.query);
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
    const Interval i = interval_of(reply);
    if (c.answer == 1) {
        EXPECT_EQ(i.upper, 1.0) << reply;
        EXPECT_GT(i.lower, sure) << reply;
    } else {
        EXPECT_EQ(i.lower, 0.0) << reply;
        EXPECT_LT(i.upper, 1 - sure) << reply;
    }
}

}  // namespace session_e2e
