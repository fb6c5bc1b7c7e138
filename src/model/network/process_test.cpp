#include "model/network/process.h"

#include "model/network/system.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ProcessTest, ChannelSetsAreSizedOnFirstUse)
{
    auto system = std::make_shared<System>();
    for (int i = 0; i < 40; ++i)
        system->addChannel(false, false, "c");
    Process p("P", "T", {}, 0, 0);
    p.addInputChannel(*system, 33);
    EXPECT_EQ(p.inputChannels, (std::vector<uint32_t>{0, 2}));
    p.addOutputChannel(*system, 0);
    p.addCSPChannel(*system, 39);
    EXPECT_EQ(p.outputChannels, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(p.cspChannels, (std::vector<uint32_t>{0, 1u << 7}));
    EXPECT_EQ(p.index, 2147483647);
}

TEST(ProcessTest, PrintMarksLoopHeads)
{
    test_systems::TwoProcessSystem t;
    t.p->locations[0]->setLoopHead(true);
    std::ostringstream out;
    t.p->print(out);
    EXPECT_EQ(out.str(), "Process: P\n"
                         "  Process with 3 states.\n"
                         "States:\n"
                         "  +A+ { ; }\n"
                         "  B { ; }\n"
                         "  C { ; }\n"
                         "Edges: \n"
                         "  P.A->P.B { , 1,  }\n"
                         "  P.A->P.C { , 2,  }\n"
                         "  P.B->P.A { , tau,  }\n"
                         "\n");
    std::ostringstream all;
    t.system.print(all);
    EXPECT_EQ(all.str().substr(0, 30), "The system has 2 processes.\n\nP");
}

TEST(ProcessTest, EdgeListIsReplaced)
{
    Process p("P", "T", {}, 0, 2);
    EXPECT_EQ(p.outgoing.size(), 2u);
    auto first = std::make_shared<Edge>();
    p.setEdgeList({first});
    std::weak_ptr<Edge> watch = first;
    first.reset();
    p.setEdgeList({std::make_shared<Edge>()});
    EXPECT_TRUE(watch.expired()); // the previous entries are released
    EXPECT_EQ(p.pendingEdges.size(), 1u);
}

} // namespace
