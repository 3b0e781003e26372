#pragma once

#include <cmath>
#include <cstdint>

namespace zentravik::protocol {

// Round-trip-time state of one connection, shared by all its exchanges.
struct RtoEstimator {
    bool has_sample = false;
    double srtt_ms = 0.0;
    double rttvar_ms = 0.0;
};

inline constexpr std::uint32_t kRtoWithoutSampleMs = 1000;
inline constexpr std::uint32_t kRtoMinMs = 500;
inline constexpr std::uint32_t kRtoMaxMs = 30000;

// srtt + 4 * rttvar rounded half away from zero, kept within 500..30000 ms. The upper bound is
// applied before the conversion so that no value can overflow 32 bits.
inline std::uint32_t current_rto_ms(const RtoEstimator& estimator)
{
    if (!estimator.has_sample) {
        return kRtoWithoutSampleMs;
    }
    const double rounded = std::round(estimator.srtt_ms + 4.0 * estimator.rttvar_ms);
    if (!(rounded < static_cast<double>(kRtoMaxMs))) {
        return kRtoMaxMs;
    }
    if (rounded < static_cast<double>(kRtoMinMs)) {
        return kRtoMinMs;
    }
    return static_cast<std::uint32_t>(rounded);
}

// RFC 6298 smoothing; a 0 ms sample says nothing about the path and is ignored.
inline void take_rtt_sample(RtoEstimator& estimator, std::uint32_t elapsed_ms)
{
    if (elapsed_ms == 0) {
        return;
    }
    const double r = static_cast<double>(elapsed_ms);
    if (!estimator.has_sample) {
        estimator.has_sample = true;
        estimator.srtt_ms = r;
        estimator.rttvar_ms = r * 0.5;
        return;
    }
    estimator.rttvar_ms += (std::fabs(r - estimator.srtt_ms) - estimator.rttvar_ms) * 0.25;
    estimator.srtt_ms += (r - estimator.srtt_ms) * 0.125;
}

}  // namespace zentravik::protocol
