/*
 * Feeds RTT samples in milliseconds to a plain estimator value and checks the RTO computed from
 * it. take_rtt_sample updates srtt_ms and rttvar_ms, and current_rto_ms turns them into srtt plus
 * four times rttvar, rounded and held between 500 and 30000. An estimator that has taken no sample
 * yields 1000 instead.
 */
#include "protocol/RtoEstimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zentravik::protocol::current_rto_ms;
using zentravik::protocol::RtoEstimator;
using zentravik::protocol::take_rtt_sample;

TEST(RtoEstimatorTest, WithoutSampleTheRtoIsOneSecond)
{
    const RtoEstimator estimator;
    EXPECT_FALSE(estimator.has_sample);
    EXPECT_EQ(estimator.srtt_ms, 0.0);
    EXPECT_EQ(estimator.rttvar_ms, 0.0);
    EXPECT_EQ(current_rto_ms(estimator), 1000u);
}

TEST(RtoEstimatorTest, SamplesGiveTheSmoothedValuesAndTheBoundedRto)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> samples;
        double srtt_ms;
        double rttvar_ms;
        std::uint32_t rto_ms;
    };
    // With {200, 400}, rttvar becomes 0.75 * 100 + 0.25 * |200 - 400| = 125 before srtt moves to
    // 0.875 * 200 + 0.125 * 400 = 225, so the RTO is 225 + 4 * 125 = 725. With {201, 201} it is
    // 201 + 4 * 75.375 = 502.5, rounded to 503.
    const Case cases[] = {
        {"first sample", {200}, 200.0, 100.0, 600},
        {"second sample uses the old srtt for rttvar", {200, 400}, 225.0, 125.0, 725},
        {"raised to the lower bound", {100}, 100.0, 50.0, 500},
        {"lowered to the upper bound", {12000}, 12000.0, 6000.0, 30000},
        {"half rounded away from zero", {201, 201}, 201.0, 75.375, 503},
        {"exactly the upper bound", {10000}, 10000.0, 5000.0, 30000},
        {"zero samples are ignored", {0, 200, 0}, 200.0, 100.0, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtoEstimator estimator;
        for (std::uint32_t sample : c.samples) {
            take_rtt_sample(estimator, sample);
        }
        EXPECT_TRUE(estimator.has_sample);
        EXPECT_DOUBLE_EQ(estimator.srtt_ms, c.srtt_ms);
        EXPECT_DOUBLE_EQ(estimator.rttvar_ms, c.rttvar_ms);
        EXPECT_EQ(current_rto_ms(estimator), c.rto_ms);
    }
}

TEST(RtoEstimatorTest, ZeroSampleLeavesAnEmptyEstimatorWithoutSample)
{
    RtoEstimator estimator;
    take_rtt_sample(estimator, 0);
    EXPECT_FALSE(estimator.has_sample);
    EXPECT_EQ(current_rto_ms(estimator), 1000u);
}

TEST(RtoEstimatorTest, RtoOfLargeValuesStaysAtTheUpperBound)
{
    // Far beyond 32 bits: must not wrap around to a small RTO.
    RtoEstimator estimator{true, 5.0e9, 5.0e9};
    // 5.0e9 + 4 * 5.0e9 = 2.5e10 does not fit in 32 bits, so the bound has to apply before the
    // conversion to an integer.
    EXPECT_EQ(current_rto_ms(estimator), 30000u);
    take_rtt_sample(estimator, 0xFFFFFFFFu);
    EXPECT_EQ(current_rto_ms(estimator), 30000u);
}

TEST(RtoEstimatorTest, RoundingJustBelowAHalfGoesDown)
{
    const RtoEstimator estimator{true, 502.0, 0.124};  // 502.496
    EXPECT_EQ(current_rto_ms(estimator), 502u);
}

}  // namespace
