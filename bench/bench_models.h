#pragma once
// Model texts shared by the benchmark programs.

#include <string>

namespace bench_models {

/** Fischer's mutual exclusion protocol with n processes (old syntax, one clock each). */
inline std::string fischer(int n)
{
    return "const int N = " + std::to_string(n) + R"(;
typedef int[1,N] id_t;
const int k = 2;
int[0,N] id;
process P(const id_t pid) {
    clock x;
    state A, req { x <= k }, wait, cs;
    init A;
    trans A -> req { guard id == 0; assign x = 0; },
          req -> wait { guard x <= k; assign x = 0, id = pid; },
          wait -> req { guard id == 0; assign x = 0; },
          wait -> cs { guard x > k && id == pid; },
          cs -> A { assign id = 0; };
}
system P;
)";
}

} // namespace bench_models
