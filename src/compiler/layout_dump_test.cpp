// The compile-only layout dump of a small model: its sections and lines,
// derived by hand from the model text.

#include "compiler/system_test_util.h"

namespace {

using namespace system_testing;

TEST(LayoutDump, LayoutDumpDescribesProcessesLocationsEdgesAndExpressions)
{
    const std::string model = "int[0,3] i;\nprocess P() {\nclock x;\nstate A { x <= 2 }, B;\ninit A;\n"
                              "trans A -> B { guard x >= 1; assign i = 1, x = 0; };\n}\nsystem P;\n";
    auto c = system_testing::load(model);
    ASSERT_TRUE(c);
    c->compiler->setLayoutRecording(true);
    c->system = c->compiler->compileSystem(0);
    const System& s = *c->system;
    const std::string dump = layoutText(*c->compiler);
    const std::string i = std::to_string(s.findVariable("i")->getIndex());
    const std::string x = std::to_string(s.findVariable("P.x")->getIndex());
    const std::string a = std::to_string(s.findVariable("A")->getIndex());
    const std::string b = std::to_string(s.findVariable("B")->getIndex());

    // The fixed head, then one line per table entry.
    EXPECT_EQ(dump.rfind("layout\n#index:const:value\n#index:clock:nr:name\n#index:var:min:max:init:nr:name\n"
                         "#index:meta:min:max:init:nr:name\n#index:cost\n#index:location:flags:name\n"
                         "#index:meta:min:max:name\n0:clock:0:#t(0)\n1:clock:1:#time\n",
                         0),
              0u);
    EXPECT_NE(dump.find("\n" + i + ":var:0:3:0:0:i\n"), std::string::npos);
    EXPECT_NE(dump.find("\n" + x + ":clock:2:P.x\n"), std::string::npos);
    EXPECT_NE(dump.find("\ninstructions\n#address: opcode\n0: "), std::string::npos);

    EXPECT_EQ(section(dump, "processes"), std::vector<std::string>{"0:" + a + ":P"});
    const auto locations = section(dump, "locations");
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[0].rfind(a + ":0:", 0), 0u);
    EXPECT_EQ(locations[1].rfind(b + ":0:", 0), 0u);

    const auto edges = section(dump, "edges");
    ASSERT_EQ(edges.size(), 1u);
    std::vector<std::string> fields;
    std::istringstream edge(edges[0]);
    for (std::string field; std::getline(edge, field, ':');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[1], a);
    EXPECT_EQ(fields[2], b);

    // The expression lines of the guard (reads the clock) and of the update
    // (writes i and x, reads nothing: two colons in a row).
    const std::string expressions = dump.substr(dump.find("expressions\n#address:reads:writes:text\n"));
    EXPECT_NE(expressions.find("\n" + fields[3] + ":" + x + "::x >= 1\n"), std::string::npos) << expressions;
    EXPECT_NE(expressions.find("\n" + fields[5] + "::" + i + "," + x + ":i = 1, x = 0\n"), std::string::npos)
        << expressions;
    // The dump ends with the last expression line.
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dump.back(), '\n');
    EXPECT_NE(dump[dump.size() - 2], '\n');
}

TEST(LayoutDump, LayoutIsNotRecordedUnlessAsked)
{
    auto c = system_testing::load(withGlobals("int i;"));
    ASSERT_TRUE(c);
    c->compiler->setLayoutRecording(false);
    c->system = c->compiler->compileSystem(0);
    const std::string dump = layoutText(*c->compiler);
    EXPECT_EQ(section(dump, "locations"), std::vector<std::string>{});
    EXPECT_EQ(section(dump, "edges"), std::vector<std::string>{});
    EXPECT_EQ(section(dump, "expressions"), std::vector<std::string>{});
    // The variable table and processes come from the System itself.
    EXPECT_EQ(section(dump, "processes").size(), 1u);
}

} // namespace
