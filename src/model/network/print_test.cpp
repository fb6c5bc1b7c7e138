// The text forms of the compiled network, as one table of literal outputs
// over the shared two-process system.

#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/transition.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

// Each case writes one object through a lambda into a fresh stream and compares the whole text, so
// changes in spacing, tabs or line breaks fail too. The lambdas capture by reference, which is
// fine as the systems and the state outlive the table.
TEST(PrintFormatTest, LiteralTable)
{
    test_systems::TwoProcessSystem t;
    // Sets the mark by hand, which is why Y appears as +Y+ in the process text below.
    t.q->locations[1]->setLoopHead(true);
    DiscreteState s = t.initialState();
    // Transition::print is given no count; the null pointer closes the list.
    Edge* taken[] = {t.pSendA.get(), t.qReceiveA.get(), nullptr};
    test_systems::SystemBuilder one;
    one.addProcess("R", {{"A"}});
    one.addProcess("D", {{"Z"}}, true);  // dynamic processes are not listed
    one.finish();
    struct Case
    {
        const char* name;
        std::function<void(std::ostream&)> print;
        const char* expected;
    };
    // Numbers inside the edge braces are synchronisation values: -2 is a receive on channel index
    // 1, which is u, and 3 a send on index 2, which is b. A process text ends in two line breaks,
    // one for its last line and one for the blank line after it.
    const Case cases[] = {
        {"channels", [&](std::ostream& o) { t.system.ChannelLibrary::print(o); },
         "Number of channels: 3\n  a (false, 0)\n  u (true, 1)\n  b (true, 2)\n"},
        {"location", [&](std::ostream& o) { t.p->locations[0]->print(o); }, "{ ; }\n"},
        {"edge at indentation 1", [&](std::ostream& o) { t.qReceiveU->print(o, 1); }, "\tQ.X->Q.Y { \t, -2,  }"},
        {"process with a loop head", [&](std::ostream& o) { t.q->print(o); },
         "Process: Q\n  Process with 2 states.\nStates:\n  X { ; }\n  +Y+ { ; }\nEdges: \n"
         "  Q.X->Q.Y { , -1,  }\n  Q.X->Q.Y { , -2,  }\n  Q.Y->Q.X { , 3,  }\n\n"},
        {"system", [&](std::ostream& o) { one.system->print(o); },
         "The system has 1 processes.\n\nProcess: R\n  Process with 1 states.\nStates:\n  A { ; }\nEdges: \n\n"},
        {"discrete state", [&](std::ostream& o) { o << s; }, "( P.A Q.X ) x=0 y=1 m=0 d=0"},
        {"transition", [&](std::ostream& o) { Transition::print(o, taken); },
         "P.A->P.B { , 1,  }\nQ.X->Q.Y { , -1,  }\n"},
        {"variable table", [&](std::ostream& o) { t.system.printVariableTable(o); },
         "0:var:0:3:0:0:x\n1:var:-5:5:1:1:y\n2:meta:0:10:0:0:m\n3:fpvar:0.5:0:d\n4:const:0\n"
         "5:location::A\n6:location:urgent:B\n7:location:committed:C\n8:const:1\n9:location::X\n"
         "10:location::Y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        c.print(out);
        EXPECT_EQ(out.str(), c.expected);
    }
}

} // namespace
