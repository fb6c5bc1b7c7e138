// The composition of the observer with the model (see composer.h).

#include "scenarios/composer.h"

#include "model/network/process.h"
#include "model/network/system.h"

#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace QOVA;

namespace {

/** Removes every edge of the template whose number is nr; the rest keep their order. */
void removeEdgesNumbered(template_t& templ, int32_t nr)
{
    StableSequence<edge_t> kept;
    for (edge_t& edge : templ.edges)
        if (edge.nr != nr)
            kept.push_back(std::move(edge));
    templ.edges.swap(kept);
}

}  // namespace

// ---- composition ---------------------------------------------------------------------

void Composer::compose()
{
    buildObserver();
    chooseChannelSuffix();
    splitObservedSends();
    redirectObserverChannels();
    addCommitGuards();
    addSrcDstUpdates();

    symbol_t observer;
    if (!resolve(document.observerProcessName, observer) || observer.getData() == nullptr)
        throw std::logic_error(scenarios::text::UNRESOLVED_OBSERVER);
    document.addProcess(*static_cast<instance_t*>(observer.getData()), observer.getPosition());
    procPriority(document.observerProcessName);
}

void Composer::buildObserver()
{
    prepare();

    symbol_t taken;
    while (resolve(observerTemplateName, taken))
        observerTemplateName += "_o";
    beginTemplateFrom(chart(), observerTemplateName);

    addCutLocations();
    addIgnoreLoops();
    addColdExits();
    if (chart().hasPrechart) {
        addPrechartResets();
        if (chart().isInvariant())
            addInvariantLoops();
    }
    addErrorLocation();
    procEnd();

    std::string processName = "obsTA";
    while (resolve(processName, taken))
        processName += "_o";
    document.observerProcessName = processName;

    observerInstance = instantiate(processName, observerTemplateName, chartInstance->arguments,
                                   chartInstance->mapping, chartInstance->unbound);
}

void Composer::prepare()
{
    observerTemplateName = "obsTATemplate";
    srcName = "src";
    dstName = "dst";
    nxtCmtName = "nxtCmt";
    mayFireName = "mayFire";
    channelSuffix = "_o";

    declareIntVariable(srcName);
    declareIntVariable(dstName);
    checkInstanceLines();
    expandProcessSets();

    processNumbers.clear();
    int32_t number = 1;
    for (const instance_t& process : document.processes)
        processNumbers[process.uid.getName()] = number++;

    // A chart without regions has no cut to reach: its observer would have
    // no "lmax" and the query nothing to answer.
    regions = chart().getSimregions();
    if (regions.empty())
        throw scenarios::ScenarioError(scenarios::text::EMPTY_CHART + chart().uid.getName(),
                                       chart().uid.getPosition());

    // A prechart without regions is complete from the start: the chart reads as
    // one without prechart. Otherwise no cut would end the prechart and the
    // observer would have no "lmin" for the query to start from.
    if (chart().hasPrechart &&
        std::none_of(regions.begin(), regions.end(), [](const simregion_t& r) { return r.isInPrechart(); }))
        chart().hasPrechart = false;

    // Every process gets a template of its own (the last of a group sharing
    // one keeps it), so that the rewriting below changes each process alone.
    for (instance_t& process : document.processes) {
        if (process.templ == nullptr || !isSharedTemplate(process.templ))
            continue;
        std::string name = process.uid.getName();
        process.templ = copyTemplate(*process.templ, name);
    }
}

void Composer::checkInstanceLines()
{
    std::vector<std::string> names;
    for (std::size_t p = 0; p < system->processCount(); ++p)
        if (const Process* process = system->processAt(p))
            names.push_back(process->name);

    for (instanceLine_t& line : chart().instances) {
        std::string name = line.templ != nullptr ? line.templ->uid.getName() : line.uid.getName();
        if (line.templ != nullptr && !line.mapping.empty()) {
            name += "(";
            bool first = true;
            for (const auto& [parameter, argument] : line.mapping) {
                if (!first)
                    name += ",";
                first = false;
                name += instantiatedCopy(argument, *chartInstance).toString();
            }
            name += ")";
            line.uid.setName(name);
        }
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw std::runtime_error((boost::format(scenarios::text::NO_SUCH_TA_PROCESS) % name).str());
    }
}

void Composer::expandProcessSets()
{
    for (bool removed = true; removed;) {
        removed = false;
        for (const instance_t& process : document.processes) {
            if (process.uid.getType().is(PROCESS_SET)) {
                document.removeProcess(process.uid);
                removed = true;
                break;
            }
        }
    }

    for (std::size_t p = 0; p < system->processCount(); ++p) {
        const Process* compiled = system->processAt(p);
        if (compiled == nullptr)
            continue;
        const symbol_t templateSymbol = resolveOrThrow(compiled->templateName);
        instanceLine_t* line = nullptr;
        for (instanceLine_t& candidate : chart().instances) {
            if (candidate.uid.getName() == compiled->name) {
                line = &candidate;
                break;
            }
        }
        if (compiled->name.find('(') == std::string::npos)
            continue;

        // Every member of a removed set comes back as a process of its own,
        // whether or not the chart has a line for it: a member the chart does
        // not name still runs and still communicates.
        std::string name = compiled->name;
        std::replace(name.begin(), name.end(), ',', '_');
        name.erase(name.find('('), 1);
        if (const auto close = name.find(')'); close != std::string::npos)
            name.erase(close, 1);

        const auto* source = static_cast<const instance_t*>(templateSymbol.getData());
        if (source == nullptr || source->templ == nullptr)
            throw std::logic_error(scenarios::text::UNRESOLVED_SYMBOL);
        const ArgumentMapping mapping = getMapping(compiled->arguments, *source->templ);
        instantiate(name, compiled->templateName, source->unbound, mapping, 0);
        process(name.c_str());
        if (line != nullptr)
            line->uid.setName(name);
    }
}

// ---- the model's sends and receptions ---------------------------------------------------

void Composer::splitObservedSends()
{
    declareBoolVariable(mayFireName, true);

    struct Recorded
    {
        instance_t* process;
        std::vector<edge_t> edges;
    };
    std::vector<Recorded> recorded;
    for (instance_t& process : document.processes) {
        template_t* templ = process.templ;
        if (templ == nullptr || !templ->isTA || templ->uid.getName() == observerTemplateName)
            continue;
        Recorded entry{&process, {}};
        for (const edge_t& edge : templ->edges)
            if (!edge.sync.empty() && edge.sync.getSync() == 1 &&
                isObservedChannel(instantiatedCopy(edge.sync.get(0), process)))
                entry.edges.push_back(edge);
        recorded.push_back(std::move(entry));
    }

    for (Recorded& entry : recorded) {
        template_t& templ = *entry.process->templ;
        int32_t k = 0;
        for (const edge_t& e : entry.edges) {
            // An edge from or to a branch point has no location to split at.
            if (e.src == nullptr || e.dst == nullptr)
                throw scenarios::ScenarioError(
                    scenarios::text::BRANCHPOINT_IN_TEMPLATE + templ.uid.getName(),
                    e.srcb != nullptr ? e.srcb->uid.getPosition() : position_t::unknown());
            symbol_t taken;
            std::string locationName = "o_id" + std::to_string(k);
            while (templ.frame.resolve(locationName, taken))
                locationName = "o_" + locationName;
            templ.addLocation(locationName, e.dst->invariant, expression_t(), position_t());
            symbol_t location;
            if (!templ.frame.resolve(locationName, location))
                throw std::logic_error(scenarios::text::UNRESOLVED_SYMBOL);
            location.setType(location.getType().createPrefix(COMMITTED));

            // The values an edge selects for its channel are kept in variables
            // of the template while the process sits in the committed
            // location, so that the announcement names the channel that was
            // used; the announcement puts them back to their first value, so
            // that they do not tell states apart afterwards.
            std::vector<std::pair<symbol_t, symbol_t>> keptSelects;
            expression_t keepUpdate;
            expression_t forgetUpdate;
            for (const symbol_t& select : e.select) {
                if (e.sync.deepCloneWithSymbol(select, symbol_t()).equal(e.sync))
                    continue;  // the channel does not depend on it
                std::string keptName = "o_" + select.getName() + std::to_string(k);
                while (templ.frame.resolve(keptName, taken))
                    keptName = "o_" + keptName;
                // A variable over the select's values (the select's own type is
                // constant: it cannot be assigned), starting at its lower bound.
                type_t type = select.getType().stripPrefixes();
                expression_t initial;
                if (type.getKind() == RANGE) {
                    const auto [lower, upper] = type.getRange();
                    type = type_t::createRange(type_t::createPrimitive(INT), lower, upper);
                    initial = lower;
                }
                variable_t* kept = document.addVariable(templ, type, keptName, initial, position_t());
                keptSelects.emplace_back(select, kept->uid);
                expression_t store = expression_t::createBinary(ASSIGN, expression_t::createIdentifier(kept->uid),
                                                                expression_t::createIdentifier(select), position,
                                                                type);
                keepUpdate = addToUpdate(keepUpdate, store);
                if (!initial.empty())
                    forgetUpdate = addToUpdate(
                        forgetUpdate, expression_t::createBinary(ASSIGN, expression_t::createIdentifier(kept->uid),
                                                                 initial, position, type));
            }
            ++k;

            edge_t& a = templ.addEdge(e.src->uid, location, false, "SKIP");
            currentEdge = &a;
            a.sync = e.sync;
            a.assign = addBoolAssignment(e.assign, mayFireName, false);
            if (!keepUpdate.empty())
                a.assign = addToUpdate(a.assign, keepUpdate);
            a.guard = addToGuard(e.guard, makeFlagTest(mayFireName, true));
            a.select = e.select;
            a.prob = e.prob.empty() ? makeConstant(1) : e.prob;

            const symbol_t channel = e.sync.get(0).getSymbol();
            const symbol_t copy = declareChannelCopy(e.sync, channel.getName() + channelSuffix);

            edge_t& b = templ.addEdge(location, e.dst->uid, false, "SKIP");
            currentEdge = &b;
            b.guard = makeConstant(1);
            b.prob = makeConstant(1);  // the weight every edge made by the builder has
            b.assign = makeBoolAssignment(mayFireName, true);
            if (!forgetUpdate.empty())
                b.assign = addToUpdate(b.assign, forgetUpdate);
            expression_t announce = e.sync.deepCloneWithSymbol(channel, copy);
            for (const auto& [select, kept] : keptSelects)
                announce = announce.deepCloneWithSymbol(select, kept);
            b.sync = announce;
            b.select = frame_t::createFrame(innermostFrame());
            currentEdge = nullptr;

            removeEdgesNumbered(templ, e.nr);
        }
    }
}

void Composer::addSrcDstUpdates()
{
    for (instance_t& process : document.processes) {
        if (process.templ == nullptr)
            continue;
        const int32_t number = processNumbers[process.uid.getName()];
        for (edge_t& edge : process.templ->edges) {
            if (edge.sync.empty())
                continue;
            if (!isObservedChannel(instantiatedCopy(edge.sync.get(0), process)))
                continue;
            if (usesChannelCopy(edge.sync))
                continue;
            edge.assign = addAssignment(edge.assign, edge.sync.getSync() == 1 ? srcName : dstName, number);
        }
    }
}
