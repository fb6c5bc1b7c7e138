// The result text of a game strategy through the real server, as saveStrategy
// writes it: a won game's strategy starts with the initial state it plays from;
// a lost game marks its own strategy as one that cannot be given ("No valid
// strategy can be generated.") and keeps none of it, so that a save after it
// still writes the last won game's strategy unchanged, and a save with no won
// game before it writes nothing. The model is tests/models/games/race.xml:
// "control: A<> P.Goal" is won, "control: A<> P.Late" is lost (see the file).

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

class TextsDir
{
public:
    TextsDir()
    {
        char name[] = "/tmp/veltra-game-texts-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp");
        path = name;
    }
    ~TextsDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TextsDir(const TextsDir&) = delete;
    TextsDir& operator=(const TextsDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string save(const std::string& path, const std::string& name)
{
    return check("saveStrategy(\"" + path + "\", " + name + ")");
}

class GameTexts : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(c.greeting(), "json");
        const std::string reply =
            c.ask(string_request("newXMLSystem3", session_e2e::folder_model("games", "race.xml")));
        ASSERT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
    }
    Client c;
    TextsDir dir;
};

TEST_F(GameTexts, AWonGameWritesItsInitialStateAndALostOneLeavesThatText)
{
    ASSERT_EQ(c.ask(check("strategy S = control: A<> P.Goal")), verdict('T', play));
    const std::string won = dir.file("won.txt");
    EXPECT_EQ(status_of(c.ask(save(won, "S"))), "T");
    const std::string text = text_of(won);
    EXPECT_EQ(text.rfind("Initial state:\n( P.Start ) (#time==x && x==0)\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nStrategy to win:\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("No valid strategy can be generated."), std::string::npos) << text;

    // The lost game's strategy is marked and dropped: it is stored under no name, and the won
    // strategy is written again with its text unchanged.
    ASSERT_EQ(c.ask(check("strategy L = control: A<> P.Late")), verdict('F', counter_play));
    const std::string after = dir.file("after.txt");
    EXPECT_EQ(status_of(c.ask(save(after, "S"))), "T");
    EXPECT_EQ(text_of(after), text);
    const std::string lost = dir.file("lost.txt");
    const std::string reply = c.ask(save(lost, "L"));
    EXPECT_NE(reply.find("\"status\":\"E\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("No strategy to write to \\\"" + lost + "\\\""), std::string::npos) << reply;
    EXPECT_FALSE(std::filesystem::exists(lost));
    EXPECT_EQ(c.finish(), 0);
}

TEST_F(GameTexts, ALostGameAloneGivesNoStrategyToWrite)
{
    ASSERT_EQ(c.ask(check("strategy L = control: A<> P.Late")), verdict('F', ""));
    const std::string lost = dir.file("lost.txt");
    const std::string reply = c.ask(save(lost, "L"));
    EXPECT_NE(reply.find("No strategy to write to"), std::string::npos) << reply;
    EXPECT_FALSE(std::filesystem::exists(lost));
    EXPECT_EQ(c.finish(), 0);
}

}  // namespace
