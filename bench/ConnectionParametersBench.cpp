// Parsing connection-parameter XML built to provoke a quadratic search, at two sizes.
//
// How to read it: BM_ParserScaling parses a 64 KiB text 64 times and a 4 MiB text of the same
// pattern once per iteration and reports ratio = (large time) / (64 x small time). A linear
// scan gives about 1 (the target is at most 2); a search that restarts from each element
// would give about 64. BM_ParseSettings shows the time of an ordinary settings text.

#include "core/ConnectionParametersParser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using zentravik::protocol::ConnectionParametersParser;

constexpr std::size_t kSmallBytes = 64u << 10;
constexpr std::size_t kFactor = 64;

// Elements with other names, bare attribute names and unquoted values, then the identifier.
std::string adversarial_text(std::size_t bytes)
{
    const std::string piece =
        "<Parameter Name=\"Other\" Value=\"1\"/><Parameter Name Name Name=x Value=y>\n";
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    text += "<Parameter Name=\"DeviceID\" Value=\"AB12-CD34\"/>";
    return text;
}

double seconds_to_parse(const std::string& text, std::size_t times)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < times; ++i) {
        auto result = ConnectionParametersParser::parse_with_error(text);
        benchmark::DoNotOptimize(result);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParserScaling(benchmark::State& state)
{
    const std::string small = adversarial_text(kSmallBytes);
    const std::string large = adversarial_text(kSmallBytes * kFactor);
    double small_total = 0;
    double large_total = 0;
    for (auto _ : state) {
        small_total += seconds_to_parse(small, kFactor);
        large_total += seconds_to_parse(large, 1);
    }
    state.counters["ratio"] = large_total / small_total;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(small.size() * kFactor + large.size()));
}
BENCHMARK(BM_ParserScaling)->Unit(benchmark::kMillisecond);

void BM_ParseSettings(benchmark::State& state)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n <Parameters>\n"
        "  <Parameter Name=\"DeviceID\" Value=\"AB12-CD34\"/>\n"
        "  <Parameter Name=\"ConnectionType\" Value=\"Прямое подключение\"/>\n"
        "  <Parameter Name=\"EventLogging\" Value=\"true\"/>\n"
        "  <Parameter Name=\"IpAddress\" Value=\"192.168.0.7\"/>\n"
        " </Parameters>\n</Settings>\n";
    for (auto _ : state) {
        auto result = ConnectionParametersParser::parse_with_error(text);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ParseSettings);

}  // namespace
