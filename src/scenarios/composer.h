#pragma once
// The composer: drives the translator's building blocks to answer a scenario
// query. Over a document of the model (a copy the checker may change) it
//   - builds the observer timed automaton of the chart and instantiates it
//     with the chart instance's arguments;
//   - rewrites the model's templates so that every send on a channel the
//     chart observes is announced to the observer: the sending edge is split
//     through a committed location into the send itself and an announcement
//     on the channel's copy, and the edges on observed channels record the
//     numbers of sender ("src") and receiver ("dst");
//   - registers the observer as a process of the system.
// The scenario query then is the leads-to from the observer's "lmin" to its
// "lmax" over the compiled composition.
//
// The compiled system handed to the translator is the model as loaded: its
// processes give the names, template names and parameter bindings that the
// chart's instance lines are checked against and that parameterised process
// sets are expanded into.
//
// Every refusal is an exception: std::logic_error or std::runtime_error with
// one of the texts of scenario_errors.h (or below), scenarios::ScenarioError
// when a place of the model can be named.

#include "scenarios/translator.h"

#include <string>

class Composer : public Translator
{
public:
    using Translator::Translator;

    /** Builds and registers the observer and rewrites the model, in this
     * order: observer, channel suffix, split sends, observer channels moved
     * to the copies, commit guards, process-number updates, registration. */
    void compose();
    /** Prepares the model, builds the observer template and instantiates it
     * (observerInstance); the process name goes to the document's observer
     * name. */
    void buildObserver();
    /** Names, "src" and "dst", the instance-line check, the expansion of
     * process sets, the process numbers, the chart's regions (an empty chart
     * is refused) and the template copies that give every process a template
     * of its own. */
    void prepare();
    /** Names the chart's instance lines after their processes and refuses a
     * line whose process the compiled system does not have. */
    void checkInstanceLines();
    /** Replaces every parameterised process set by explicit processes, one per
     * compiled process ("P(1,2)" becomes "P1_2"), and renames the instance
     * line of such a process. */
    void expandProcessSets();
    /** Declares "mayFire" and splits every sending edge on an observed
     * channel through a committed location. */
    void splitObservedSends();
    /** "src = n" on observed sends, "dst = n" on observed receptions (n the
     * process number); edges on the channel copies are left alone. */
    void addSrcDstUpdates();
};
