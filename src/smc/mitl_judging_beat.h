#pragma once
// Progress from inside the judging of one run's MITL formula. A formula with nested
// quantifiers over many live instances may take seconds (or far longer) to judge at a single
// step of a run, where no observer ticks the job: the judging itself (the progression of the
// formula, the signals of its nested nodes) counts its steps, and every so many of them ticks
// the job (which reports progress and notices an interrupt or a client gone) and reads the
// check's stop flag. A stop ends the judging at once with MitlJudgingStopped: the run being
// judged is not counted.
//
// The beat is installed per thread for as long as a check runs its runs (RAII); without one,
// a step costs a load and a test.

#include <cstdint>

class AbstractJob;

namespace smc {

/** Thrown from a judging step once the check was asked to stop. */
struct MitlJudgingStopped
{};

class MitlJudgingBeat
{
public:
    /** Judging steps between two beats: a step is a node progressed or a signal computed
     * (each much dearer than the beat's tick, which reads the clock only now and then). */
    static constexpr uint32_t steps_per_beat = 16;

    /** Installs the beat on this thread while it lives. job: ticked at every beat (null: none,
     * a silent check); stop: read at every beat (null: never stops). */
    MitlJudgingBeat(AbstractJob* job, const bool* stop) noexcept;
    ~MitlJudgingBeat();
    MitlJudgingBeat(const MitlJudgingBeat&) = delete;
    MitlJudgingBeat& operator=(const MitlJudgingBeat&) = delete;

    /** One step of judging: every steps_per_beat-th step of the installed beat ticks the job
     * and throws MitlJudgingStopped when the stop flag is set. */
    static void step()
    {
        MitlJudgingBeat* const beat = current;
        if (beat != nullptr && ++beat->count >= steps_per_beat)
            beat->beatNow();
    }

    /** Beats so far (tests). */
    uint64_t beats() const noexcept { return done; }

private:
    void beatNow();

    static thread_local MitlJudgingBeat* current;
    MitlJudgingBeat* previous;
    AbstractJob* job;
    const bool* stop;
    uint32_t count = 0;
    uint64_t done = 0;
};

} // namespace smc
