// How late a receive that gets nothing ends after its deadline.
//
// How to read it: BM_ReceiveLateness runs receives of 1 to 100 ms on a messenger that nobody
// sends to and reports, in milliseconds past the deadline, the median (late_median_ms), the 90th
// percentile (late_p90_ms) and the largest (late_max_ms) over all of them. A receive should end
// within about a millisecond of its deadline whatever the kernel's tick.

#include "transport/AsioUdpMessenger.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace {

using zentravik::transport::AsioUdpMessenger;

constexpr unsigned kLongestTimeoutMs = 100;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

void BM_ReceiveLateness(benchmark::State& state)
{
    AsioUdpMessenger messenger;
    std::vector<double> late_ms;
    for (auto _ : state) {
        for (unsigned timeout_ms = 1; timeout_ms <= kLongestTimeoutMs; ++timeout_ms) {
            asio::ip::udp::endpoint sender;
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(messenger.receive_from(sender, timeout_ms));
            const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
            late_ms.push_back(waited.count() - timeout_ms);
        }
    }
    state.counters["late_median_ms"] = percentile(late_ms, 0.5);
    state.counters["late_p90_ms"] = percentile(late_ms, 0.9);
    state.counters["late_max_ms"] = percentile(late_ms, 1.0);
}

BENCHMARK(BM_ReceiveLateness)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
