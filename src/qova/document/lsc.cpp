// Live-sequence-chart elements, their simulation regions and cuts, and the
// diagnostic texts of regions, locations, edges and instance mappings.

#include "qova/document/lsc.h"

#include <algorithm>

#include "qova/document/document.h"

namespace QOVA {

namespace {

// Lines are the same when their numbers match, whatever their addresses. A null on either side
// matches nothing, not even another null.
bool sameLine(const instanceLine_t* a, const instanceLine_t* b)
{
    return a != nullptr && b != nullptr && a->instanceNr == b->instanceNr;
}

bool anchoredOn(const condition_t& c, const instanceLine_t* line)
{
    return std::any_of(c.anchors.begin(), c.anchors.end(),
                       [&](const instanceLine_t* a) { return sameLine(a, line); });
}

// Returns the first element with the number, or null. Regions keep the returned pointer, so the
// elements must stay at their addresses while regions are in use.
template <typename T>
T* findByNumber(StableSequence<T>& queue, int32_t nr)
{
    for (T& element : queue)
        if (element.nr == nr)
            return &element;
    return nullptr;
}

// Drops one occurrence and does nothing when the number is already gone, as when a second message
// meets a condition that an earlier one took.
void removeNumber(std::vector<int32_t>& numbers, int32_t nr)
{
    auto found = std::find(numbers.begin(), numbers.end(), nr);
    if (found != numbers.end())
        numbers.erase(found);
}

}  // namespace

// ---- adders -----------------------------------------------------------------

instanceLine_t& template_t::addInstanceLine()
{
    instanceLine_t& line = instances.emplace_back();
    // The size is read after the new line went in, so the first line gets 0.
    line.instanceNr = static_cast<int32_t>(instances.size()) - 1;
    return line;
}

message_t& template_t::addMessage(symbol_t src, symbol_t dst, int32_t loc, bool pch)
{
    // Must be read before emplace_back(), because afterwards back() is the new message itself.
    // Numbers go on from the last message, starting at 0.
    const int32_t nr = messages.empty() ? 0 : messages.back().nr + 1;
    message_t& message = messages.emplace_back();
    // The symbol's data is cast unchecked, so both symbols must carry an instance line. A null
    // leaves that end null, and sameLine() then matches it with no line.
    message.src = static_cast<instanceLine_t*>(src.getData());
    message.dst = static_cast<instanceLine_t*>(dst.getData());
    message.isInPrechart = pch;
    message.nr = nr;
    message.location = loc;
    return message;
}

update_t& template_t::addUpdate(symbol_t anchor, int32_t loc, bool pch)
{
    const int32_t nr = updates.empty() ? 0 : updates.back().nr + 1;
    update_t& update = updates.emplace_back();
    update.anchor = static_cast<instanceLine_t*>(anchor.getData());
    update.isInPrechart = pch;
    update.nr = nr;
    update.location = loc;
    return update;
}

condition_t& template_t::addCondition(std::vector<symbol_t> anchors, int32_t loc, bool pch, bool isHot)
{
    const int32_t nr = conditions.empty() ? 0 : conditions.back().nr + 1;
    condition_t& condition = conditions.emplace_back();
    // The order of the anchors is kept and matters later: the getUpdate() that takes several lines
    // tries them in this order.
    for (symbol_t& anchor : anchors)
        condition.anchors.push_back(static_cast<instanceLine_t*>(anchor.getData()));
    condition.nr = nr;
    condition.location = loc;
    condition.isInPrechart = pch;
    condition.isHot = isHot;
    return condition;
}

// ---- lookups ----------------------------------------------------------------

condition_t* template_t::getCondition(const instanceLine_t* line, int32_t loc)
{
    // When several conditions share the line and location, the one added first wins.
    for (condition_t& c : conditions)
        if (c.location == loc && anchoredOn(c, line))
            return &c;
    return nullptr;
}

update_t* template_t::getUpdate(const instanceLine_t* line, int32_t loc)
{
    for (update_t& u : updates)
        if (u.location == loc && sameLine(u.anchor, line))
            return &u;
    return nullptr;
}

// The order of the lines decides before the order of the updates: an update on an earlier line
// wins even if one on a later line was added first. Null when none of the lines has an update at
// loc.
update_t* template_t::getUpdate(const std::vector<instanceLine_t*>& lines, int32_t loc)
{
    for (const instanceLine_t* line : lines)
        if (update_t* u = getUpdate(line, loc))
            return u;
    return nullptr;
}

// Leaves the region as it was when no message has the number, so getSimregions() tests the
// region's pointer after the call.
void template_t::setMessage(simregion_t& region, int32_t nr)
{
    if (message_t* m = findByNumber(messages, nr))
        region.message = m;
}

void template_t::setCondition(simregion_t& region, int32_t nr)
{
    if (condition_t* c = findByNumber(conditions, nr))
        region.condition = c;
}

void template_t::setUpdate(simregion_t& region, int32_t nr)
{
    if (update_t* u = findByNumber(updates, nr))
        region.update = u;
}

// ---- regions ----------------------------------------------------------------

std::vector<simregion_t> template_t::getSimregions()
{
    // Numbers of the elements that still need a region. Messages strike out conditions and
    // updates, and conditions strike out updates, so the passes must run in the order messages,
    // conditions, updates; otherwise a part that belongs to a message would also get a region of
    // its own.
    std::vector<int32_t> messageNrs, conditionNrs, updateNrs;
    for (const message_t& m : messages)
        messageNrs.push_back(m.nr);
    for (const condition_t& c : conditions)
        conditionNrs.push_back(c.nr);
    for (const update_t& u : updates)
        updateNrs.push_back(u.nr);

    std::vector<simregion_t> result;
    result.reserve(messageNrs.size());

    // One region per message, with the condition and update at its location,
    // preferring those on the target line.
    for (int32_t nr : messageNrs) {
        simregion_t region;
        setMessage(region, nr);
        const message_t* m = region.message;
        if (m == nullptr)
            continue;
        // Searches all conditions, not just those left in conditionNrs, so two messages at one
        // location can share a condition. Striking its number only keeps it from starting a region
        // in the next pass.
        condition_t* c = getCondition(m->dst, m->location);
        if (c == nullptr)
            c = getCondition(m->src, m->location);
        if (c != nullptr) {
            region.condition = c;
            removeNumber(conditionNrs, c->nr);
        }
        update_t* u = getUpdate(m->dst, m->location);
        if (u == nullptr)
            u = getUpdate(m->src, m->location);
        if (u != nullptr) {
            region.update = u;
            removeNumber(updateNrs, u->nr);
        }
        // A region's number is its index in the result, not the number of its message. After three
        // message regions, the first leftover condition gets region 3.
        region.nr = static_cast<int32_t>(result.size());
        result.push_back(region);
    }

    // One region per condition not met by a message, with an update on one of
    // its lines at its location.
    for (int32_t nr : conditionNrs) {
        simregion_t region;
        setCondition(region, nr);
        const condition_t* c = region.condition;
        if (c == nullptr)
            continue;
        // Looks through all updates, so one already placed with a message can appear here again;
        // removeNumber() then finds nothing to strike.
        if (update_t* u = getUpdate(c->anchors, c->location)) {
            region.update = u;
            removeNumber(updateNrs, u->nr);
        }
        region.nr = static_cast<int32_t>(result.size());
        result.push_back(region);
    }

    // One region per update left alone.
    for (int32_t nr : updateNrs) {
        // These updates met neither a message nor a leftover condition, so the region holds
        // nothing else.
        simregion_t region;
        setUpdate(region, nr);
        region.nr = static_cast<int32_t>(result.size());
        result.push_back(region);
    }
    return result;
}

// Picks the regions that touch this line: a message by either end, an update by its anchor, a
// condition by any of its anchors. The copies keep their numbers from the full list, so the
// numbers in the result can have gaps.
std::vector<simregion_t> instanceLine_t::getSimregions(const std::vector<simregion_t>& simregions) const
{
    std::vector<simregion_t> result;
    for (const simregion_t& r : simregions) {
        const bool onMessage =
            r.hasMessage() && (sameLine(r.message->src, this) || sameLine(r.message->dst, this));
        const bool onUpdate = r.hasUpdate() && sameLine(r.update->anchor, this);
        const bool onCondition = r.hasCondition() && anchoredOn(*r.condition, this);
        if (onMessage || onUpdate || onCondition)
            result.push_back(r);
    }
    // The sort is stable, so regions at one location keep their input order: regions 0 and 3, both
    // at location 10, stay 0, 3.
    std::stable_sort(result.begin(), result.end(), compare_simregion());
    return result;
}

bool simregion_t::hasMessage() const
{
    // A message numbered -1 counts as absent although the pointer is set, so the getters below go
    // on to the next part.
    return message != nullptr && message->nr != -1;
}

bool simregion_t::hasCondition() const
{
    return condition != nullptr && condition->nr != -1;
}

bool simregion_t::hasUpdate() const
{
    return update != nullptr && update->nr != -1;
}

int32_t simregion_t::getLoc() const
{
    if (hasMessage())
        return message->location;
    if (hasCondition())
        return condition->location;
    if (hasUpdate())
        return update->location;
    // With this value a region without parts sorts ahead of those at locations 0 and up.
    return -1;
}

bool simregion_t::isInPrechart() const
{
    if (hasMessage())
        return message->isInPrechart;
    if (hasCondition())
        return condition->isInPrechart;
    if (hasUpdate())
        return update->isInPrechart;
    return false;
}

std::string simregion_t::toString() const
{
    std::string text = "s(";
    bool first = true;
    // Puts a space before each part but the first one present, whichever kind that is.
    auto separate = [&] {
        if (!first)
            text += ' ';
        first = false;
    };
    if (hasMessage()) {
        separate();
        text += "m:" + message->label.toString();
    }
    if (hasCondition()) {
        separate();
        text += "c:";
        // A hot condition labelled b reads "c: HOT b", any other "c:b".
        if (condition->isHot)
            text += " HOT ";
        text += condition->label.toString();
    }
    if (hasUpdate()) {
        separate();
        text += "u:" + update->label.toString();
    }
    return text + ")";
}

// ---- cuts -------------------------------------------------------------------

void cut_t::erase(const simregion_t& region)
{
    std::erase_if(simregions, [&](const simregion_t& r) { return r.nr == region.nr; });
}

bool cut_t::contains(int32_t number) const
{
    return std::any_of(simregions.begin(), simregions.end(),
                       [&](const simregion_t& r) { return r.nr == number; });
}

bool cut_t::equals(const cut_t& other) const
{
    // Sorting and dropping repeats turns both lists into sets: regions 1, 0, 0 and regions 0, 1
    // both become 0, 1 and compare equal. Only numbers are compared, so both cuts must draw their
    // regions from the same numbering.
    std::vector<int32_t> mine, theirs;
    for (const simregion_t& r : simregions)
        mine.push_back(r.nr);
    for (const simregion_t& r : other.simregions)
        theirs.push_back(r.nr);
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    std::sort(theirs.begin(), theirs.end());
    theirs.erase(std::unique(theirs.begin(), theirs.end()), theirs.end());
    return mine == theirs;
}

// A cut without regions counts as in the prechart, because all_of() over nothing is true.
bool cut_t::isInPrechart() const
{
    // isInPrechart() of a region without parts is false, so such a region
    // makes the whole answer false.
    return std::all_of(simregions.begin(), simregions.end(),
                       [](const simregion_t& r) { return r.isInPrechart(); });
}

bool cut_t::isInPrechart(const simregion_t& region) const
{
    return isInPrechart() && region.isInPrechart();
}

// ---- diagnostic texts -------------------------------------------------------

std::string location_t::toString() const
{
    return "LOCATION (" + uid.getName() + ", " + invariant.toString() + ")";
}

std::string edge_t::toString() const
{
    // A set location wins over a branch point; an end with neither prints as a branch point with
    // an empty name.
    auto end = [](const location_t* l, const branchpoint_t* b) {
        if (l != nullptr)
            return l->toString();
        return "BRANCHPOINT (" + (b != nullptr ? b->uid.getName() : std::string()) + ")";
    };
    return "EDGE (" + end(src, srcb) + " " + end(dst, dstb) + ")\n\t" + guard.toString() + ", " +
           assign.toString() + ", " + sync.toString();
}

std::string instance_t::mappingText() const
{
    std::string text;
    // The lines come in the mapping's own order, which need not be that of the parameters.
    for (const auto& [parameter, argument] : mapping)
        text += parameter.getName() + " = " + argument.toString() + "\n";
    return text;
}

// Walks the parameters and looks each one up, rather than walking the mapping, so that the
// arguments come out in parameter order.
std::string instance_t::argumentsText() const
{
    std::string text;
    bool first = true;
    for (const symbol_t& parameter : parameters) {
        auto found = mapping.find(parameter);
        if (found == mapping.end())
            continue;  // a parameter still unbound has no argument to show
        // The flag is cleared only after a bound parameter, so an unbound first one leaves no
        // leading comma.
        if (!first)
            text += ", ";
        first = false;
        text += found->second.toString();
    }
    return text;
}

}  // namespace QOVA
