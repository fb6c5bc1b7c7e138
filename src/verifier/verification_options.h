#pragma once
// The record of every setting of a verification run. A plain value: copies are
// whole and independent. Options reach it only as an option string
// (option_parser.h); the record holds the defaults and nothing else of logic.

#include "simulation/statistical_parameters.h"

#include <cstdint>
#include <string>

struct VerificationOptions
{
    /** Builds the defaults; the seed is the calendar time in seconds now and the
     * old-syntax flag tells whether VELTRA_OLD_SYNTAX is set now. */
    VerificationOptions();

    int32_t stateRepresentation = 1;        // --state-representation: 0 DBM, 1 compact, 2 bit-state, 3 convex hull
    uint8_t exploration = 0;                // --exploration: 0 exhaustive, 1 randomized
    int32_t discreteStorage = 1;            // 1 compressed, 0 raw; --discrete-representation inversely
    uint8_t searchOrder = 0;                // --search-order: 0 BFS, 1 DFS, 2 random DFS, 3 optimal, 4 random optimal DFS
    uint8_t backwardsOrder = 1;             // --backwards-order: 0 BFS, 1 DFS
    uint8_t priorityOrder = 0;              // --priority-order: 0 automatic .. 4 alternate
    int8_t generateStrategy = 2;            // --generate-strategy: -1 none, 0 some, 1 winning, 2 all winning
    uint8_t strategyStore = 0;              // --strategy-store: 0 federations, 1 clock decision diagrams
    int32_t learningMethod = 4;             // --learning-method: -1 external .. 5 model learning
    uint64_t filter = 0;                    // --filter: 0 local heap, 1 sweep, 2 global heap
    uint64_t goodRuns = 200;                // --good-runs
    uint64_t totalRuns = 500;               // --total-runs
    uint64_t runsPrState = 100;             // --runs-pr-state
    uint64_t evalRuns = 100;                // --eval-runs
    uint64_t maxIterations = 30;            // --max-iterations
    uint64_t resetNoBetter = 10;            // --reset-no-better
    uint64_t maxImitation = 5;              // --max-imitation
    uint64_t maxResetLearning = 3;          // --max-reset-learning
    double randomSearchLimit = 0.5;         // --random-search-limit
    double deterministicSearchLimit = 0.5;  // --deterministic-search-limit
    uint64_t indifferenceSmoothing = 10;    // --indifference-smoothing
    uint64_t qlearningAlpha = 2;            // --qlearning-alpha (learning rate 1/n)
    double splitUpperT = 1.75;              // --split-upper-t
    double splitLowerT = 0.15;              // --split-lower-t
    double splitKs = 0.25;                  // --split-ks
    double splitFilterRate = 0.02;          // --split-filter-rate
    double splitFilterVal = 0.99;           // --split-filter-val
    double discount = 0.99;                 // --discount
    double indifferenceScale = 0.005;       // --indifference-scale
    StatisticalParameters smc;              // the statistical parameter block (--alpha, --epsilon, ...)
    int32_t simulationFormat = 0;           // --simulation-format: 0 std, 1 csv
    int32_t randHeur = 0;                   // --rand-heur
    uint32_t rdepth = 262144;               // --rdepth
    int32_t rtimeout = 300;                 // --rtimeout
    uint8_t traceKind = 0;                  // 0 none, 1 some, 2 optimal; set by --diagnostic
    uint8_t optimality = 0;                 // 0 nothing, 1 fastest, 2 slowest, 3 shortest; set by --diagnostic
    uint8_t statespaceConsumption = 1;      // --statespace-consumption
    uint32_t hashtableSize = 27;            // --hashtable-size: the bit-state table holds 2^n bits
    bool reuseStatespace = true;            // --reuse-statespace
    uint8_t extrapolation = 0;              // --extrapolation
    std::string saveDocument;               // --save-document
    bool modest = false;                    // --modest
    bool nosummary = false;                 // --nosummary
    int32_t queryIndex = -1;                // --query-index
    bool symbolicTrace = false;             // set by --prefix, --post-symbolic, --pre-symbolic
    bool preStable = false;                 // set by --pre-symbolic
    bool prefixGiven = false;               // set by --prefix
    std::string prefix;                     // --prefix
    bool silenceProgress = true;            // --silence-progress
    bool summary = false;                   // --summary
    int64_t seed = 0;                       // --seed
    bool seedGiven = false;                 // set when --seed is given: every check starts its random numbers from seed
    bool oldSyntax = false;                 // presence of VELTRA_OLD_SYNTAX
    std::string fmu;                        // --fmu
    std::string saveTrace;                  // --save-trace
    bool saveTraceGiven = false;            // set when --save-trace is given
    double testAlpha = 0;                   // --test-alpha (0: no test mode)

    /** Number of bits of the bit-state hash table, 2 to the power hashtableSize,
     * computed in 64 bits so that the largest size (32) does not overflow. */
    uint64_t hashTableBits() const noexcept { return uint64_t{1} << hashtableSize; }

    friend bool operator==(const VerificationOptions&, const VerificationOptions&) = default;
};

/** Presence of VELTRA_DISABLE_SWEEPLINE, read once at start-up. */
bool sweeplineDisabled();
/** Presence of VELTRA_DISABLE_SYMMETRY, read once at start-up. */
bool symmetryDisabled();
/** Presence of VELTRA_OLD_SYNTAX, read once at start-up. */
bool oldSyntaxEnabled();
