#pragma once
// Requests and replies shared by the end-to-end tests of the game queries.

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace session_e2e::games
{
inline std::string check(const std::string& query) { return string_request("modelCheck", query); }
/** The request that loads the model file tests/models/<folder>/<name>. */
inline std::string load(const std::string& folder, const std::string& name)
{
    return string_request("newXMLSystem3", folder_model(folder, name));
}

inline const std::string play = "$v_gameInfoPlay\n";
inline const std::string counter_play = "$v_gameInfoCounterPlay\n";
inline const std::string version =
    "{\"res\":\"ok\",\"info\":\"VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February 2023 -- server.\"}\n";
inline const std::string get_version = string_request("getVersion", "");

/** The reply of a decided query without a trace. */
inline std::string verdict(char status, const std::string& message)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + std::string(1, status) + "\",\"message\":\"" + message +
           "\",\"result\":\"\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
}
/** The status letter of a query reply ("" when there is none). */
inline std::string status_of(const std::string& reply)
{
    const std::string key = "\"status\":\"";
    const size_t at = reply.find(key);
    return at == std::string::npos ? "" : reply.substr(at + key.size(), 1);
}
/** The "info" value of an ok reply ("" for any other reply). */
inline std::string info_of(const std::string& reply)
{
    const std::string head = "{\"res\":\"ok\",\"info\":";
    if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + 2)
        return "";
    return reply.substr(head.size(), reply.size() - head.size() - 2);
}
/** The transition entry naming edge eid of process 0. */
inline std::string edge_entry(int eid)
{
    return "[{\"parts\":[{\"procnum\":0,\"eid\":" + std::to_string(eid) + ",\"sel_vals\":[]}]}]";
}
/** An ok reply whose info is the list of the items (JSON texts joined by commas). */
inline std::string list_reply(const std::string& items) { return "{\"res\":\"ok\",\"info\":[" + items + "]}\n"; }
/** Sends the query, answers its opening progress report with "continue" and the next (a
 * second into the search) with "interrupt", and returns the reply that follows; a value that
 * is no progress report where one is due is returned as it is. */
inline std::string interrupt_at_second_report(Client& c, const std::string& query)
{
    c.send(check(query));
    for (const char* answer : {"continue", "interrupt"}) {
        const std::string v = c.read_value();
        if (!Client::is_progress(v))
            return v;
        c.send(std::string("{\"cmd\":\"") + answer + "\",\"args\":\"\"}");
    }
    return c.reply();
}
/** A query and what its reply must show: the status letter and a text the reply holds (the run
 * count of a statistical answer, say); an empty text asks the status alone. */
struct Expect
{
    const char* query;
    char status;
    std::string holds;
};

/** Asks the cases one after the other in the session and checks each reply. */
inline void ask_all(Client& c, const std::vector<Expect>& cases)
{
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.query);
        const std::string reply = c.ask(check(e.query));
        EXPECT_EQ(status_of(reply), std::string(1, e.status)) << reply;
        EXPECT_NE(reply.find(e.holds), std::string::npos) << "expected " << e.holds << " in " << reply;
    }
}

/** Asks the cases of the model tests/models/strategy_runs/<model> in new sessions: under both
 * strategy stores, with each seed, fresh and after the lost game `lost` (which must answer F). */
inline void ask_in_every_session(const char* model, const char* lost, std::initializer_list<const char*> seeds,
                                 const std::vector<Expect>& cases)
{
    const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
    for (const char* store : {"0", "1"}) {
        for (const char* seed : seeds) {
            for (const bool afterLostGame : {false, true}) {
                SCOPED_TRACE(std::string(model) + ", --strategy-store " + store + " --seed " + seed +
                             (afterLostGame ? ", after a lost game" : ", fresh"));
                Client c;
                ASSERT_EQ(c.greeting(), "json");
                ASSERT_EQ(c.ask(string_request("setOptions", std::string("--seed ") + seed + " --strategy-store " + store)),
                          ok_empty);
                ASSERT_EQ(c.ask(load("strategy_runs", model)).rfind("{\"res\":\"ok\"", 0), 0u);
                if (afterLostGame) {
                    EXPECT_EQ(status_of(c.ask(check(lost))), "F");
                }
                ask_all(c, cases);
                EXPECT_EQ(c.finish(), 0);
            }
        }
    }
}

/** Asks the cases in a fresh session under each strategy store, with the options given. */
inline void ask_under_both_stores(const std::string& model, const std::string& options, const std::vector<Expect>& cases)
{
    const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
    for (const char* store : {"0", "1"}) {
        SCOPED_TRACE(std::string("--strategy-store ") + store + " " + options);
        Client c;
        c.limit = std::chrono::seconds(300);
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(string_request("setOptions", options + " --strategy-store " + store)), ok_empty);
        ASSERT_EQ(c.ask(string_request("newXMLSystem3", model)).rfind("{\"res\":\"ok\"", 0), 0u);
        ask_all(c, cases);
        EXPECT_EQ(c.finish(), 0);
    }
}
} // namespace session_e2e::games
