// Building and fragmenting the post envelope of a large table against a plain copy of it.
//
// How to read it: BM_EnvelopeOverCopy times both in the same iterations and reports
// ratio = (build + fragment time) / (copy time), with the target of at most 3, and the page
// faults per iteration of each. The ratio depends on whether the memory is fresh: glibc maps
// large blocks anew and trims its heap once the envelope and its ~8,400 fragments (~17 MiB)
// are freed, so usually every iteration faults all pages in again, the copy's as well as the
// envelope's. Once a still larger block has been freed earlier in the process, glibc raises
// its thresholds so far that both reuse memory that stays mapped (faults near 0); the ratio is
// then that of bare computation against a copy within the processor's cache, several times
// higher. BM_PlainCopy and BM_EnvelopeBuildAndFragment show each side alone.

#include "protocol/UdpFramer.h"
#include "protocol/UdpPostEnvelope.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

namespace {

using zentravik::PacketKind;
using zentravik::protocol::UdpFramer;
using zentravik::protocol::UdpPostEnvelope;

constexpr std::size_t kTableBytes = 8u << 20;

std::string table_row(unsigned row)
{
    return "<row code=\"" + std::to_string(100000 + row) + "\" barcode=\"46" +
           std::to_string(10000000000ull + row) +
           "\" unit=\"шт\"><name>Молоко пастеризованное 3,2% 930 мл</name><qty>" +
           std::to_string(row % 97) + "</qty><price>" + std::to_string(row % 1000) + ".50</price></row>\n";
}

// Rows as 1C writes a goods table (attributes in quotes, Cyrillic names, one row per line),
// padded to exactly 8 MiB.
std::string make_table_text()
{
    const std::string end = "</table>\n";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<table>\n";
    text.reserve(kTableBytes);
    for (unsigned row = 0;; ++row) {
        const std::string next = table_row(row);
        if (text.size() + next.size() + end.size() > kTableBytes) break;
        text += next;
    }
    text.resize(kTableBytes - end.size(), ' ');
    text += end;
    return text;
}

const std::string& table_text()
{
    static const std::string text = make_table_text();
    return text;
}

std::size_t build_and_fragment(const std::string& text)
{
    const auto envelope = UdpPostEnvelope::build(text, PacketKind::Regular);
    if (!envelope) return 0;
    const auto datagrams = UdpFramer::fragment_post_payload("1A2B-3C4D", *envelope, 7);
    if (!datagrams) return 0;
    benchmark::DoNotOptimize(datagrams->data());
    return datagrams->size();
}

void plain_copy(const std::string& text)
{
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
}

void BM_EnvelopeBuildAndFragment(benchmark::State& state)
{
    const std::string& text = table_text();
    for (auto _ : state) {
        if (build_and_fragment(text) == 0) state.SkipWithError("the table text was refused");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlainCopy(benchmark::State& state)
{
    const std::string& text = table_text();
    for (auto _ : state) plain_copy(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

long minor_page_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_EnvelopeOverCopy(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::string& text = table_text();
    Clock::duration copy_time{};
    Clock::duration envelope_time{};
    long copy_faults = 0;
    long envelope_faults = 0;
    for (auto _ : state) {
        const long faults_before = minor_page_faults();
        const auto start = Clock::now();
        plain_copy(text);
        const auto copied = Clock::now();
        const long faults_copied = minor_page_faults();
        benchmark::DoNotOptimize(build_and_fragment(text));
        envelope_time += Clock::now() - copied;
        copy_time += copied - start;
        envelope_faults += minor_page_faults() - faults_copied;
        copy_faults += faults_copied - faults_before;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ratio"] = std::chrono::duration<double>(envelope_time).count() /
                              std::chrono::duration<double>(copy_time).count();
    state.counters["copy_faults"] = static_cast<double>(copy_faults) / iterations;
    state.counters["envelope_faults"] = static_cast<double>(envelope_faults) / iterations;
}

BENCHMARK(BM_EnvelopeBuildAndFragment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeOverCopy)->Unit(benchmark::kMillisecond);

}  // namespace
