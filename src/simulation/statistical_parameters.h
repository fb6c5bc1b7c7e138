#pragma once
// The statistical parameter block of the verification options: what the run
// generator, the statistical checkers and the plots read. A plain value held
// inside VerificationOptions and handed to the statistical stages by address.

#include <cstdint>
#include <string>

struct StatisticalParameters
{
    bool parametricComp = true;         // --parametric-comp
    double lowerDelta = 0.01;           // --lower-delta
    double upperDelta = 0.01;           // --upper-delta
    double discretization = 0.01;       // --discretization: time step of numerical integration
    double alpha = 0.05;                // --alpha
    double beta = 0.05;                 // --beta
    double epsilon = 0.05;              // --epsilon
    double u0 = 0.9;                    // --u0
    double u1 = 1.1;                    // --u1
    double truncationError = 0.01;      // --truncation-error
    double truncationTimeError = 0.01;  // --truncation-time-error
    double histogramBarWidth = 0;       // --histogram-bar-width (0 automatic)
    int32_t histogramBarCount = 0;      // --histogram-bar-count (0 automatic)
    int32_t resolution = 4000;          // --resolution
    std::string probabilityLog;         // --probability-log
    double samplingTime = 0;            // --sampling-time

    friend bool operator==(const StatisticalParameters&, const StatisticalParameters&) = default;
};
