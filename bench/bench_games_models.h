#pragma once
// The generated timed game of the game benchmarks: M environment processes each
// issue a request (uncontrollable, at least K after their last one was served,
// at the latest 2K) and fail when one waits D time units; N controllers serve
// them (controllable synchronisation) and stay busy between S = 1 and S + 1
// (the environment chooses). D = ceil(M / N) * (S + 1) + 1 is enough for the
// controllers. A global clock t is never reset.

#include <string>

namespace bench_games {

/** The model text of the service game. */
inline std::string serviceGame(int n, int m, int k)
{
    const int s = 1;
    const int d = (m + n - 1) / n * (s + 1) + 1;
    return "const int N = " + std::to_string(n) + ";\nconst int M = " + std::to_string(m) +
           ";\nconst int K = " + std::to_string(k) + ";\nconst int S = " + std::to_string(s) +
           ";\nconst int D = " + std::to_string(d) + R"(;
typedef int[0,N-1] ctrl_t;
typedef int[0,M-1] env_t;
chan serve[M];
clock t;
process Env(const env_t j) {
  clock x;
  state Idle { x <= 2 * K }, Waiting { x <= D }, Fail;
  init Idle;
  trans Idle -u-> Waiting { guard x >= K; assign x = 0; },
        Waiting -u-> Fail { guard x >= D; },
        Waiting -> Idle { sync serve[j]?; assign x = 0; };
}
process Ctrl(const ctrl_t i) {
  clock y;
  state Free, Busy { y <= S + 1 };
  init Free;
  trans Free -> Busy { select j : env_t; sync serve[j]!; assign y = 0; },
        Busy -u-> Free { guard y >= S; };
}
system Env, Ctrl;
)";
}

/** "Env(0).Fail || Env(1).Fail || ..." */
inline std::string anyFailure(int m)
{
    std::string text;
    for (int j = 0; j < m; ++j)
        text += (j ? " || " : "") + std::string("Env(") + std::to_string(j) + ").Fail";
    return text;
}

} // namespace bench_games
