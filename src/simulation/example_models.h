#pragma once
// Model texts that exercise the run generator, shared by the simulation tests
// and the simulation benchmark: an exponential race, a broadcast network, a
// hybrid model integrated numerically, and a model whose processes are
// spawned and exit.

#include <string>

namespace simulation_models {

/** n processes racing with exponential delays of rates 1..n; every move counts. */
inline std::string exponentialRace(int n)
{
    std::string text = "int moves;\n";
    std::string system = "system ";
    for (int i = 1; i <= n; ++i) {
        const std::string name = "P" + std::to_string(i);
        text += "process " + name + "() { state A { ; " + std::to_string(i) +
                " }; init A; trans A -> A { assign moves = (moves + 1) % 1000; }; }\n";
        system += (i > 1 ? ", " : "") + name;
    }
    return text + system + ";\n";
}

/** A sender broadcasting every 1 to 2 time units to n receivers; each receiver counts what
 * it heard and also moves on its own clock (uniform delays between 1 and 3). */
inline std::string broadcastNetwork(int n)
{
    return "const int N = " + std::to_string(n) + R"(;
typedef int[0,N-1] id_t;
broadcast chan go;
int heard[N];
process Sender() {
    clock x;
    state A { x <= 2 };
    init A;
    trans A -> A { guard x >= 1; sync go!; assign x = 0; };
}
process Receiver(const id_t i) {
    clock y;
    state B { y <= 3 };
    init B;
    trans B -> B { sync go?; assign heard[i] = (heard[i] + 1) % 100; },
          B -> B { guard y >= 1; assign y = 0; };
}
system Sender, Receiver;
)";
}

/** A leaking tank refilled at every time unit: x' = -x between refills (integrated). */
inline const char* const leakingTank = R"(
hybrid clock x = 1.0;
clock t;
int refills;
process Tank() {
    state A { t <= 1 && x' == -x };
    init A;
    trans A -> A { guard t >= 1; assign t = 0, x = x + 1.0, refills = (refills + 1) % 1000; };
}
system Tank;
)";

/** A controller spawning a worker every time unit; each worker exits after 1 to 3 units. */
inline const char* const spawningWorkers = R"(
int done;
int[0,8] live;
dynamic Worker(const int id);
process Worker(const int id) {
    clock y;
    state W { y <= 3 };
    init W;
    trans W -> W { guard y >= 1; assign done = (done + 1) % 1000, live = live - 1, exit(); };
}
process Controller() {
    clock x;
    int k;
    state L { x <= 1 };
    init L;
    trans L -> L { guard x >= 1 && live < 8; assign x = 0, k = (k + 1) % 4, live = live + 1, spawn Worker(k); },
          L -> L { guard x >= 1 && live >= 8; assign x = 0; };
}
system Controller;
)";

}  // namespace simulation_models
