#pragma once
// Requests and replies shared by the end-to-end tests of the game queries.

#include "session_client.h"

#include <string>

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
} // namespace session_e2e::games
