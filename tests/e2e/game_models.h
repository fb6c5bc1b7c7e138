#pragma once
// Small game models written inline by the end-to-end tests of strategies: locations, edges and
// the document around them.

#include <string>

namespace session_e2e::games
{
/** A location with an exit rate (`rate`, when no invariant is given) or an invariant; kind
 * "urgent" or "committed" adds the flag. */
inline std::string place(const std::string& id, const std::string& name, const std::string& invariant = "",
                         const std::string& kind = "", const std::string& rate = "1")
{
    std::string out = "<location id=\"" + id + "\"><name>" + name + "</name>";
    out += invariant.empty() ? "<label kind=\"exponentialrate\">" + rate + "</label>"
                             : "<label kind=\"invariant\">" + invariant + "</label>";
    if (!kind.empty())
        out += "<" + kind + "/>";
    return out + "</location>";
}

/** An edge; uncontrollable when `controllable` is false. */
inline std::string move(const std::string& from, const std::string& to, bool controllable,
                        const std::string& guard = "", const std::string& sync = "",
                        const std::string& assignment = "")
{
    std::string out = std::string("<transition") + (controllable ? "" : " controllable=\"false\"") +
                      "><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>";
    if (!guard.empty())
        out += "<label kind=\"guard\">" + guard + "</label>";
    if (!sync.empty())
        out += "<label kind=\"synchronisation\">" + sync + "</label>";
    if (!assignment.empty())
        out += "<label kind=\"assignment\">" + assignment + "</label>";
    return out + "</transition>";
}

/** The document: global declarations, the templates and the system line's processes. */
inline std::string model(const std::string& declarations, const std::string& templates, const std::string& system)
{
    return "<nta><declaration>" + declarations + "</declaration>" + templates + "<system>system " + system +
           ";</system></nta>";
}
} // namespace session_e2e::games
