#pragma once
// What the MITL tests over dynamic instances share: a session over a model whose spawn or exit
// stands alone on an edge, and the instance of spawned_at_zero that exits at 2.

#include "session_client.h"

#include <string>

namespace session_e2e
{

/** A session over a model whose spawn or exit stands alone on an edge: such an edge draws a
 * warning that it has no effect on variables, so the load answers "ok" with that warning. */
struct InstanceSession : Session
{
    InstanceSession(const std::string& model, const std::string& options, long seed)
        : Session(model, options, seed, "{\"res\":\"ok\"")
    {}
};

/** The template D for spawned_at_zero: D(4), spawned at 0 by C, has its own clock y (0 at the
 * spawn, so y = t) and exits at y = 2. */
inline const char* const exits_at_two = R"(
  <template>
    <name>D</name>
    <parameter>const int v</parameter>
    <declaration>clock y;</declaration>
    <location id="a"><name>A</name><label kind="invariant">y &lt;= 2</label></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="a"/>
      <label kind="guard">y &gt;= 2</label><label kind="assignment">exit()</label>
    </transition>
  </template>)";

}  // namespace session_e2e
