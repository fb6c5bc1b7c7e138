// Simulation checker and trajectory observer: trajectories of hand-timed runs
// (a free clock, a counter stepping once per time unit, a clock constraint that
// jumps), the filtered form's counts, texts and kept runs (each run handed on
// once with its own keep flag, also when the check is stopped), the two text
// logs and their write failures, and the launcher's start from a client state.

#include "smc/proba_simulator.h"

#include "base/exceptions.h"
#include "base/file_size_limit_test_util.h"
#include "base/planted_links_test_util.h"
#include "base/random_generator.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "simulation/statistical_parameters.h"
#include "smc/registration.h"
#include "smc/trajectory_recorder.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include "smc/simulator_test_util.h"
#include "smc/smc_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using value_testing::Model;

using SimStage = smc_testing::SimulatorStage;

using Points = std::vector<std::pair<double, double>>;

void expectPoints(const Trajectory& t, const Points& expected, double tolerance = 1e-9)
{
    ASSERT_EQ(t.size(), expected.size());
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(t[i].time, expected[i].first, tolerance);
        EXPECT_NEAR(t[i].value, expected[i].second, tolerance);
    }
}

size_t keptRuns(const std::vector<Trajectory>& runs)
{
    size_t n = 0;
    for (const Trajectory& t : runs)
        n += t.empty() ? 0 : 1;
    return n;
}

bool anyNaN(const std::vector<Trajectory>& runs)
{
    for (const Trajectory& t : runs)
        for (const TrajectoryPoint& p : t)
            if (std::isnan(p.value) || std::isnan(p.time))
                return true;
    return false;
}

const char* const simulator_free_clock = R"(
clock x;
process P() { state A; init A; }
system P;
)";

// n goes up by 1 at every step, one step per time unit (at times 1, 2, 3, ...).
const char* const simulator_counter = R"(
int n = 0;
clock y;
process C() { state A { y <= 1 }; init A; trans A -> A { guard y >= 1; assign y = 0, n = n + 1; }; }
system C;
)";

// At time 1 the coin falls on heads (h = 1) or tails: two edges enabled together, each
// taken with probability 1/2.
const char* const simulator_coin = R"(
int h = 0;
clock x;
process P() {
  state T { x <= 1 }, H, L;
  init T;
  trans T -> H { guard x >= 1; assign h = 1; },
        T -> L { guard x >= 1; };
}
system P;
)";

TEST(ProbaSimulator, trajectories_of_hand_timed_runs)
{
    struct Case
    {
        const char* name;
        const char* model;
        const char* query;
        Points points;  ///< every run's trajectory
        double tolerance = 1e-9;
    };
    const Case cases[] = {
        {"free clock: the segment (0,0)-(10,10)", simulator_free_clock, "simulate[<=10; 3]{x}", {{0, 0}, {10, 10}}},
        {"counter drawn as steps up to the bound", simulator_counter, "simulate[<=3; 2]{n}",
         {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}}},  // the edge at the bound, nothing after
        {"step bound: abscissa counts transitions", simulator_counter, "simulate[#<=3; 2]{n}",
         {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}}},
        // The constraint holds from just after 5 on: the delay is cut there (the cut lands
        // within 2e-6 after 5) and the value is drawn as a step.
        {"clock constraint jumps just after 5", simulator_free_clock, "simulate[<=10; 2]{x > 5}",
         {{0, 0}, {5, 0}, {5, 1}, {10, 1}}, 3e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimStage s(c.model, c.query);
        s.configure();
        EXPECT_TRUE(s.check());
        const SimulationJob& sim = *s.job->simulation;
        EXPECT_EQ(sim.tried, sim.runs);
        EXPECT_EQ(sim.accepted, sim.runs);
        ASSERT_EQ(s.runs().size(), sim.runs);
        for (const Trajectory& t : s.runs()) {
            std::ostringstream o;
            for (auto& p : t) o << "(" << p.time << "," << p.value << ")";
            SCOPED_TRACE(o.str());
            expectPoints(t, c.points, c.tolerance);
        }
        // An unfiltered simulation writes no counts, interval or feedback.
        EXPECT_EQ(s.job->runs, 0u);
        EXPECT_EQ(s.feedback, "");
    }
}

TEST(ProbaSimulator, filtered_runs_counts_and_texts)
{
    struct Case
    {
        const char* name;
        const char* query;
        uint64_t tried;     ///< 0: random (N runs unless M accepting runs came first)
        uint64_t accepted;  ///< for fixed counts
    };
    const Case cases[] = {
        {"never accepting", "simulate[<=5; 5]{h} : h == 2", 5, 0},
        {"accepting at the start: no run generated", "simulate[<=5; 4]{h} : h == 0", 4, 4},
        {"always accepting, stops at M", "simulate[<=5; 6]{h} : 2 : P.H || P.L", 2, 2},
        {"half accepting", "simulate[<=5; 40]{h} : P.H", 0, 0},
        {"half accepting, at most 3", "simulate[<=5; 40]{h} : 3 : P.H", 0, 0},
    };
    for (const Case& c : cases) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            SimStage s(simulator_coin, c.query);
            s.configure();
            const bool answer = s.check(seed);
            const SimulationJob& sim = *s.job->simulation;
            if (c.tried != 0) {
                EXPECT_EQ(sim.tried, c.tried);
                EXPECT_EQ(sim.accepted, c.accepted);
            } else if (sim.wanted != 0) {
                EXPECT_TRUE(sim.accepted == sim.wanted || sim.tried == sim.runs);
            } else {
                EXPECT_EQ(sim.tried, sim.runs);
                // Binomial(40, 1/2): 5 standard deviations around 20.
                EXPECT_NEAR(static_cast<double>(sim.accepted), 20.0, 5 * std::sqrt(10.0));
            }
            EXPECT_EQ(answer, sim.accepted != 0);
            EXPECT_EQ(s.feedback, "Tried " + std::to_string(sim.tried) + " runs in total and found " +
                                      std::to_string(sim.accepted) + " accepting runs.");
            EXPECT_EQ(s.job->runs, sim.tried);
            EXPECT_EQ(s.job->successes, sim.accepted);
            // Only the accepting runs leave trajectories, one slot each, no NaN point.
            EXPECT_EQ(keptRuns(s.runs()), sim.accepted);
            EXPECT_FALSE(anyNaN(s.runs()));
            for (size_t i = 0; i < sim.accepted; ++i)
                EXPECT_FALSE(s.runs()[i].empty()) << i;
        }
    }
}

TEST(ProbaSimulator, kept_coin_runs_step_to_heads_at_time_one)
{
    SimStage s(simulator_coin, "simulate[<=5; 30]{h} : P.H");
    s.configure();
    s.check(4);
    ASSERT_GT(s.job->simulation->accepted, 0u);
    for (size_t i = 0; i < s.job->simulation->accepted; ++i)
        expectPoints(s.runs()[i], {{0, 0}, {1, 0}, {1, 1}});
}

TEST(ProbaSimulator, no_accepting_run_gives_the_interval_of_zero_successes)
{
    SimStage s(simulator_coin, "simulate[<=5; 5]{h} : h == 2");
    s.configure();
    EXPECT_FALSE(s.check());
    EXPECT_FALSE(s.sink.getValue());
    // Clopper-Pearson for 0 of n: [0, 1 - (alpha/2)^(1/n)].
    EXPECT_NEAR(s.job->estimate.lower, 0, 1e-12);
    EXPECT_NEAR(s.job->estimate.upper, 1 - std::pow(0.025, 1.0 / 5), 1e-9);
}

TEST(ProbaSimulator, stop_hands_every_run_on_once)
{
    // Each free-clock run is one delay, cut at the bound, which ticks the job once: a stop
    // at tick k arrives during run k, which is judged and kept; no run follows, and no
    // run is handed on a second time (which would leave a (0, NaN) point in the next slot).
    for (const char* query : {"simulate[<=10; 5]{x}", "simulate[<=10; 5]{x} : x >= 5"}) {
        for (uint64_t at : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::string(query) + " stop at tick " + std::to_string(at));
            SimStage s(simulator_free_clock, query);
            s.silent = false;
            s.configure();
            s.job->onTick = [&s, at](uint64_t ticks) {
                if (ticks == at)
                    s.stop();
            };
            s.check();
            const SimulationJob& sim = *s.job->simulation;
            EXPECT_EQ(sim.tried, at);
            EXPECT_FALSE(anyNaN(s.runs()));
            EXPECT_EQ(keptRuns(s.runs()), sim.filtered ? sim.accepted : at);
        }
    }
    SimStage before(simulator_free_clock, "simulate[<=10; 5]{x}");
    before.configure();
    before.stop();
    EXPECT_FALSE(before.check());
    EXPECT_EQ(before.job->simulation->tried, 0u);
    EXPECT_EQ(keptRuns(before.runs()), 0u);
}

/** Runs the test body in a fresh temporary working directory. */
class InTemporaryDirectory
{
public:
    InTemporaryDirectory()
    {
        old = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() / ("veltra_sim_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~InTemporaryDirectory()
    {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
        ::unsetenv("VELTRA_DUMP_STATE");
    }
    static std::string read(const char* name)
    {
        std::ifstream in(name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path old, dir;
};

TEST(ProbaSimulator, sampling_and_tail_logs)
{
    InTemporaryDirectory here;
    {
        SimStage s(simulator_free_clock, "simulate[<=1; 2]{x}");
        s.params.samplingTime = 0;
        s.configure();
        s.check();
        EXPECT_FALSE(std::filesystem::exists("sampling.log"));
        EXPECT_FALSE(std::filesystem::exists("simulation_tail.log"));
    }
    ::setenv("VELTRA_DUMP_STATE", "1", 1);
    SimStage s(simulator_free_clock, "simulate[<=1; 2]{x}");
    s.params.samplingTime = 0.5;
    s.configure();
    s.check();
    // The first row once, then the grid 0.5, 1 of every run, interpolated on x = t.
    EXPECT_EQ(InTemporaryDirectory::read("sampling.log"), "0 0\n0.5 0.5\n1 1\n0.5 0.5\n1 1\n");
    // One line per run: the last point of every expression.
    EXPECT_EQ(InTemporaryDirectory::read("simulation_tail.log"), " 1 1\n 1 1\n");
}

// Links planted at the names of the logs' new files, as each is about to be made (the names
// are random: only the output files' hook knows them): neither log is written through one. The
// file the links lead to keeps its text, and each log ends as a regular file with its rows.
TEST(ProbaSimulator, links_planted_at_the_logs_new_files_write_no_other_file)
{
    InTemporaryDirectory here;
    std::ofstream("victim.txt") << "victim text";
    const std::string victim = (std::filesystem::current_path() / "victim.txt").string();
    ::setenv("VELTRA_DUMP_STATE", "1", 1);
    base::test::PlantedLinks links(victim, 2);
    SimStage s(simulator_free_clock, "simulate[<=1; 2]{x}");
    s.params.samplingTime = 0.5;
    s.configure();
    s.check();
    EXPECT_EQ(InTemporaryDirectory::read("victim.txt"), "victim text");
    EXPECT_EQ(links.planted.size(), 2u);
    EXPECT_EQ(links.tried.size(), 4u) << "two links met, then a new name for each log";
    for (const char* log : {"sampling.log", "simulation_tail.log"}) {
        SCOPED_TRACE(log);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log)));
    }
    // The rows the logs hold without links planted (sampling_and_tail_logs).
    EXPECT_EQ(InTemporaryDirectory::read("sampling.log"), "0 0\n0.5 0.5\n1 1\n0.5 0.5\n1 1\n");
    EXPECT_EQ(InTemporaryDirectory::read("simulation_tail.log"), " 1 1\n 1 1\n");
}

// Each log goes through the output-file check, and never through a symbolic link: a folder,
// a device, a FIFO without a reader (whose open waited for ever), a link to the server's own
// output or to another file, are refused before anything is written, and what the name
// leads to is left as it was. A file that cannot be opened (no write permission on the
// folder) is reported with the open's error.
TEST(ProbaSimulator, log_files_that_are_not_plain_files_of_the_folder_are_refused)
{
    enum Kind { folder, fifo, device_link, stdout_link, file_link };
    struct Case
    {
        const char* file;
        bool dump;
        Kind kind;
        const char* why;
    };
    const Case cases[] = {
        {"sampling.log", false, folder, "not a regular file"},
        {"simulation_tail.log", true, folder, "not a regular file"},
        {"sampling.log", false, fifo, "not a regular file"},
        {"simulation_tail.log", true, fifo, "not a regular file"},
        {"sampling.log", false, device_link, "a symbolic link"},
        {"sampling.log", false, stdout_link, "a symbolic link"},
        {"sampling.log", false, file_link, "a symbolic link"},
        {"simulation_tail.log", true, file_link, "a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " kind " + std::to_string(c.kind));
        InTemporaryDirectory here;
        if (c.dump)
            ::setenv("VELTRA_DUMP_STATE", "1", 1);
        const std::string other = "other.txt";
        std::ofstream(other) << "kept";
        switch (c.kind) {
        case folder: std::filesystem::create_directory(c.file); break;
        case fifo: ASSERT_EQ(::mkfifo(c.file, 0600), 0); break;
        case device_link: std::filesystem::create_symlink("/dev/null", c.file); break;
        case stdout_link: std::filesystem::create_symlink("/proc/self/fd/1", c.file); break;
        case file_link: std::filesystem::create_symlink(other, c.file); break;
        }
        SimStage s(simulator_free_clock, "simulate[<=10; 2]{x}");
        s.params.samplingTime = 0.5;
        s.configure();
        try {
            s.check();
            ADD_FAILURE() << "no error";
        } catch (const RuntimeException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to write to ") + c.file + ": " + c.why);
        }
        EXPECT_EQ(s.job->simulation->tried, 0u);
        EXPECT_EQ(InTemporaryDirectory::read(other.c_str()), "kept");
    }
    if (::geteuid() != 0) {
        // A folder the process may not write into: the open's own error.
        InTemporaryDirectory here;
        ASSERT_EQ(::chmod(".", 0500), 0);
        SimStage s(simulator_free_clock, "simulate[<=10; 2]{x}");
        s.params.samplingTime = 0.5;
        s.configure();
        try {
            s.check();
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to write to sampling.log: Permission denied");
        }
        ::chmod(".", 0700);
    }
}

// A log that cannot be written to its end (here: the process may not write a file beyond
// 1000 bytes, which fails the write as a full disk does) is reported with the write's
// error; the check ends at the run that met it, not after all 200 runs. The log of an
// earlier check stays as it was, and nothing is left beside it.
TEST(ProbaSimulator, log_files_that_cannot_be_written_are_reported)
{
    struct Case
    {
        const char* file;
        bool dump;
    };
    const Case cases[] = {{"sampling.log", false}, {"simulation_tail.log", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        InTemporaryDirectory here;
        if (c.dump)
            ::setenv("VELTRA_DUMP_STATE", "1", 1);
        // 10001 rows of about 12 bytes per run, or one line of the tail log per run: the
        // first 64 KiB write of the sampling log fails in the first run, the tail log's
        // write at its close.
        const std::string earlier(3700, 'e');
        std::ofstream(c.file) << earlier;
        SimStage s(simulator_free_clock, "simulate[<=100; 200]{x}");
        s.params.samplingTime = c.dump ? 0 : 0.01;
        s.configure();
        std::string failure;
        {
            base_testing::FileSizeLimit limit(1000);
            ASSERT_TRUE(limit.inForce());
            try {
                s.check();
            } catch (const std::system_error& e) {
                failure = e.what();
            }
        }
        EXPECT_EQ(failure, std::string("Failed to write to ") + c.file + ": File too large");
        EXPECT_EQ(InTemporaryDirectory::read(c.file), earlier);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
        EXPECT_EQ(s.job->simulation->tried, c.dump ? 200u : 1u);
    }
}

TEST(ProbaSimulator, launcher_starts_from_a_client_state_valuation_as_given)
{
    smc::registerStatisticalEngines();
    Model m(simulator_free_clock);
    std::shared_ptr<AbstractJob> job = m.checked.job("simulate[<=10; 2]{x}");
    ASSERT_TRUE(job);
    // The client's state: time has passed and x = 3 (so the time is 3 as well).
    SymbolicState* start = m.system().initialSymbolicState();
    start->zone.up();
    const uint32_t x = static_cast<uint32_t>(m.clock("x"));
    start->zone.constrainClockToValue(x, 3);
    job->setStartState(start);
    m.checked.checker->check(job);
    const auto& runs = job->simulation->expressions.at(0).trajectories;
    ASSERT_EQ(runs.size(), 2u);
    for (const Trajectory& t : runs)
        expectPoints(t, {{3, 3}, {10, 10}}, 1e-6);

    // Without a start state the same query starts from the initial state.
    checker_testing::Outcome plain = m.checked.check("simulate[<=10; 1]{x}");
    ASSERT_TRUE(plain.job);
    expectPoints(plain.job->simulation->expressions.at(0).trajectories.at(0), {{0, 0}, {10, 10}}, 1e-6);
    EXPECT_EQ(plain.status, QUERY_SATISFIED);
}

// ---- slots and memory ---------------------------------------------------------------------------

TEST(ProbaSimulator, the_job_holds_one_trajectory_per_kept_run)
{
    // Every slot was made before the first run: M beyond N made M slots although at most N
    // runs are tried (a query of two runs that wanted millions of accepting ones allocated
    // and answered millions of empty series), and the slots of runs not kept stayed as
    // empty series. Now the job holds the kept runs only.
    struct Case
    {
        const char* query;
        uint64_t slots;
    };
    const Case cases[] = {
        {"simulate[<=5; 2]{h} : 3000000 : P.H || P.L", 2},
        {"simulate[<=5; 3]{h} : 3 : P.H || P.L", 3},
        {"simulate[<=5; 6]{h} : 2 : P.H || P.L", 2},
        {"simulate[<=5; 4]{h}", 4},
    };
    const Case filtered[] = {
        // Heads (h = 1) in about half of the runs: only those are held.
        {"simulate[<=5; 40]{h} : P.H", 40},
        {"simulate[<=5; 40]{h} : 3 : P.H", 3},
        {"simulate[<=5; 5]{h} : h == 2", 5},
    };
    for (const Case& c : filtered) {
        SCOPED_TRACE(c.query);
        SimStage s(simulator_coin, c.query);
        EXPECT_EQ(smc::TrajectoryObserver::slotCount(*s.job->simulation), c.slots);
        s.configure();
        s.check();
        EXPECT_EQ(s.runs().size(), s.job->simulation->accepted);
        EXPECT_EQ(keptRuns(s.runs()), s.job->simulation->accepted);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SimStage s(simulator_coin, c.query);
        EXPECT_EQ(smc::TrajectoryObserver::slotCount(*s.job->simulation), c.slots);
        s.configure();
        EXPECT_TRUE(s.check());
        EXPECT_EQ(s.runs().size(), c.slots);
        EXPECT_EQ(keptRuns(s.runs()), c.slots) << "every run is accepting";
    }
}

TEST(ProbaSimulator, kept_runs_that_outgrow_the_budget_stop_the_check)
{
    // simulate[<=10; 100]{x} over the free clock: every run keeps the two points (0, 0) and
    // (10, 10), costing keptTrajectoryBytes(2) = 144 + 2 * 140 = 424 bytes; the floor of a
    // slot is keptTrajectoryBytes(1) = 284 bytes, 28400 for the 100 slots.
    // After k kept runs the forecast is 424 k + 284 (100 - k) = 28400 + 140 k while k < 16,
    // and 100 * 424 = 42400 from k = 16 on (the average of the kept runs).
    EXPECT_EQ(smc::TrajectoryObserver::keptTrajectoryBytes(1), 284u);
    EXPECT_EQ(smc::TrajectoryObserver::keptTrajectoryBytes(2), 424u);
    struct Case
    {
        uint64_t limit;
        bool refused;
        uint64_t tried;
    };
    const Case cases[] = {
        {28399, true, 0},    // below the floor: refused before any run
        {30000, true, 12},   // 28400 + 140 k > 30000 first at k = 12
        {42399, true, 16},   // the average takes over at k = 16: 42400
        {42400, false, 100}, // everything fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SimStage s(simulator_free_clock, "simulate[<=10; 100]{x}");
        s.checker.keptMemoryLimit = c.limit;
        s.configure();
        try {
            EXPECT_TRUE(s.check());
            EXPECT_FALSE(c.refused) << "not refused";
        } catch (const RuntimeException& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_STREQ(e.what(), "Too many runs to keep: they need about 1 MB, a check may use 0 MB");
        }
        EXPECT_EQ(s.job->simulation->tried, c.tried);
        if (c.tried == 0) {
            EXPECT_TRUE(s.runs().empty()) << "a refusal before any run makes no slot";
        }
        if (!c.refused) {
            EXPECT_EQ(s.runs().size(), 100u);
        }
    }
}

TEST(ProbaSimulator, forecast_of_the_kept_runs)
{
    // With one expression: floor of a run 284 bytes.
    struct Case
    {
        const char* name;
        uint64_t slots, runs, tried, kept, keptBytes, forecast;
    };
    const Case cases[] = {
        // 80 more runs at the average 1000 bytes.
        {"unfiltered, average known", 100, 100, 20, 20, 20000, 100000},
        // Rate 5/50: 50 runs left keep 5 more, at the floor (fewer than 16 kept).
        {"filtered, floor", 10, 100, 50, 5, 5000, 5000 + 5 * 284},
        // Rate 5/90: 10 runs left keep none.
        {"filtered, no more kept", 10, 100, 90, 5, 5000, 5000},
        {"all slots kept", 10, 100, 10, 10, 7777, 7777},
        {"saturated", UINT64_MAX, UINT64_MAX, 1, 1, 100, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(smc::keptTrajectoriesForecast(c.slots, 1, c.runs, c.tried, c.kept, c.keptBytes), c.forecast);
    }
    EXPECT_EQ(smc::keptTrajectoriesFloor(1000000000, 4), uint64_t{4000000000} * 284);
    EXPECT_EQ(smc::keptTrajectoriesFloor(UINT64_MAX, 2), UINT64_MAX);
}

} // namespace

namespace proba_simulator_sampling_test {

/** The rows of a sampling log. */
size_t rowCount(const char* name)
{
    std::ifstream in(name);
    size_t rows = 0;
    for (std::string line; std::getline(in, line);)
        ++rows;
    return rows;
}

// A run of bound b with the sampling step s writes the rows 0, s, 2s, ... up to b: more than
// 1000000 rows when b / s > 1000000. Such a step is refused before sampling.log is made (the
// step 1e-300 is not even one the time can take: 100 + 1e-300 is 100); a step that gives
// fewer is taken (16 * 65536 = 1048576 rows are too many, 15 * 65536 = 983040 are not).
TEST(ProbaSimulator, a_sampling_time_that_writes_more_than_a_million_rows_per_run_is_refused)
{
    struct Case
    {
        const char* query;
        double step;
        const char* message;  ///< null: the check runs
    };
    const Case cases[] = {
        {"simulate[<=100; 3]{x}", 1e-6,
         "The sampling time 1e-06 is too small for the bound 100: a run writes at most 1000000 rows to sampling.log"},
        {"simulate[<=100; 3]{x}", 1e-300,
         "The sampling time 1e-300 is too small for the bound 100: a run writes at most 1000000 rows to sampling.log"},
        {"simulate[<=100; 3]{x}", 9.9e-5,
         "The sampling time 9.9e-05 is too small for the bound 100: a run writes at most 1000000 rows to sampling.log"},
        {"simulate[<=1; 1]{x}", 1.0 / 1048576,
         "The sampling time 9.53674e-07 is too small for the bound 1: a run writes at most 1000000 rows to sampling.log"},
        {"simulate[<=16; 1]{x}", 1.0 / 65536,
         "The sampling time 1.52588e-05 is too small for the bound 16: a run writes at most 1000000 rows to sampling.log"},
        {"simulate[<=15; 1]{x}", 1.0 / 65536, nullptr},  // 983040 rows after the first
        // Exactly at the limit: 100 = 1e-4 * 1000000 in doubles.
        {"simulate[<=100; 1]{x}", 1e-4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " step " + std::to_string(c.step));
        InTemporaryDirectory here;
        SimStage s(simulator_free_clock, c.query);
        s.params.samplingTime = c.step;
        s.configure();
        if (c.message == nullptr) {
            s.check();
            EXPECT_GT(rowCount("sampling.log"), 0u);
            if (c.step == 1e-4) {
                // The row at 0, then 1e-4 added up: the sum passes 100 after 999999 steps
                // (it reaches 100.0000000022), so the rows are 0 and the 999999 steps.
                EXPECT_EQ(rowCount("sampling.log"), 1000000u);
            }
            continue;
        }
        try {
            s.check();
            ADD_FAILURE() << "no error";
        } catch (const RuntimeException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(std::filesystem::exists("sampling.log"));
        EXPECT_EQ(s.job->simulation->tried, 0u);
    }
}

// A free-clock run of bound 100 is one delay: at its end the rows 0, 2^-13, ..., 100 (819201)
// are written at once. The delay ticks the job as it ends (tick 1, before the rows), the
// writing then every 4096 rows; a stop at the third tick ends it there: the first row and
// two times 4096 rows. Without ticks in the writing every row was written before the stop.
TEST(ProbaSimulator, the_sampling_log_ticks_the_job_and_stops_when_the_check_stops)
{
    InTemporaryDirectory here;
    SimStage s(simulator_free_clock, "simulate[<=100; 1]{x}");
    s.params.samplingTime = 1.0 / 8192;  // 819200 rows, exact on the grid
    s.silent = false;
    s.configure();
    s.job->onTick = [&s](uint64_t ticks) {
        if (ticks == 3)
            s.stop();
    };
    s.check();
    EXPECT_EQ(rowCount("sampling.log"), 1 + 2 * smc::TrajectoryObserver::SAMPLES_PER_TICK);
    EXPECT_EQ(s.job->simulation->tried, 1u);
}

} // namespace proba_simulator_sampling_test
