// The up-front text work of an upload against a plain copy of the same bytes.
//
// How to read it: each benchmark converts a 10 MiB table (all ASCII, or goods rows with Cyrillic
// names) and reports over_copy = conversion time / time of copying the source's bytes into a
// buffer already mapped, both timed in the same iterations; near 1 is memory speed. The
// conversion's own result is fresh memory, so its page faults count on its side. The host text is the 16-bit units a
// wide-string variant holds; the wide text is what the dispatcher hands the session.

#include "addin/NativeApi.h"
#include "addin/VariantBridge.h"
#include "infra/TextConversion.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zentravik::addin::VariantBridge;
using zentravik::infra::utf8_to_wide;
using zentravik::infra::wide_to_utf8;

constexpr std::size_t kTableUnits = 10u << 20;

std::wstring make_table(bool ascii)
{
    const std::wstring row = ascii ? L"<row code=\"100042\" barcode=\"4610000000042\" unit=\"pc\"><name>Milk pasteurised "
                                     L"3.2% 930 ml</name><qty>42</qty><price>42.50</price></row>\n"
                                   : L"<row code=\"100042\" barcode=\"4610000000042\" unit=\"шт\"><name>Молоко "
                                     L"пастеризованное 3,2% 930 мл</name><qty>42</qty><price>42.50</price></row>\n";
    std::wstring text;
    text.reserve(kTableUnits + row.size());
    while (text.size() < kTableUnits) text += row;
    text.resize(kTableUnits);
    return text;
}

const std::wstring& table(bool ascii)
{
    static const std::wstring ascii_table = make_table(true);
    static const std::wstring mixed_table = make_table(false);
    return ascii ? ascii_table : mixed_table;
}

template <typename Convert>
void time_over_copy(benchmark::State& state, const void* source, std::size_t bytes, Convert convert)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration converting{};
    Clock::duration copying{};
    std::vector<char> copy(bytes, '\0');
    for (auto _ : state) {
        const auto start = Clock::now();
        convert();
        const auto converted = Clock::now();
        std::memcpy(copy.data(), source, bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        copying += Clock::now() - converted;
        converting += converted - start;
    }
    state.counters["over_copy"] = static_cast<double>(converting.count()) / static_cast<double>(copying.count());
    state.counters["ns_per_unit"] = std::chrono::duration<double, std::nano>(converting).count() /
                                    static_cast<double>(state.iterations()) / static_cast<double>(kTableUnits);
}

void BM_WideToUtf8(benchmark::State& state)
{
    const std::wstring& text = table(state.range(0) != 0);
    time_over_copy(state, text.data(), text.size() * sizeof(wchar_t), [&] {
        std::string utf8 = wide_to_utf8(text);
        benchmark::DoNotOptimize(utf8.data());
    });
}
BENCHMARK(BM_WideToUtf8)->ArgName("ascii")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Utf8ToWide(benchmark::State& state)
{
    const std::string utf8 = wide_to_utf8(table(state.range(0) != 0));
    time_over_copy(state, utf8.data(), utf8.size(), [&] {
        std::wstring wide = utf8_to_wide(utf8);
        benchmark::DoNotOptimize(wide.data());
    });
}
BENCHMARK(BM_Utf8ToWide)->ArgName("ascii")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The host's 16-bit units of a wide-string variant into the dispatcher's wide text.
void BM_HostTextToWide(benchmark::State& state)
{
    const std::wstring& text = table(state.range(0) != 0);
    std::vector<WCHAR_T> units(text.begin(), text.end());
    units.push_back(0);
    _tVariant variant{};
    variant.vt = VariantType::WideString;
    variant.wstrVal.pwstrVal = units.data();
    variant.wstrVal.wstrLen = static_cast<std::uint32_t>(text.size());
    const VariantBridge bridge;
    time_over_copy(state, units.data(), units.size() * sizeof(WCHAR_T), [&] {
        auto wide = bridge.wstring(&variant);
        benchmark::DoNotOptimize(wide->data());
    });
}
BENCHMARK(BM_HostTextToWide)->ArgName("ascii")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
