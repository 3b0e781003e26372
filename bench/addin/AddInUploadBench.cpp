// UploadTable and DownloadTable through the loaded library, as 1C calls them, on
// 127.0.0.1:8412. It must run in a network namespace of its own, since the app's port is fixed:
//
//   taskset -c 2 ../shared/tools/netns-run -- build/linux-x64/bench/zentravik_addin_bench
//
// BM_UploadTableThroughTheLibrary: a 10 MiB table to the app simulator (a process of its own, so
// that its memory is not counted here). per_fragment_over_raw = (time of one UploadTable / its
// fragments) over the round trip of one fragment-sized datagram that the same simulator
// acknowledges, measured in the same run. added_peak_over_table = the growth of the process's
// peak resident memory during the uploads over the table's UTF-8 size; the process already holds
// the table once in UTF-8 and once in UTF-16 before the first upload.
//
// Against the minimal peer (bench/MinimalPeer.h, a thread of this process that only decodes and
// answers), so that the figures are the driver's alone; each iteration times the library's call
// and then as many raw round trips of the same datagram sizes, so both see the same load:
// - BM_UploadTableToMinimalPeer: a 10 MiB UploadTable; per_fragment_over_raw is its time per
//   acknowledged fragment over a 1024-byte fragment and its 3-byte Ok (goal at most 1.15).
// - BM_DownloadTableFromMinimalPeer: a 1 MiB DownloadTable; per_chunk_over_raw is its time per
//   GetV2 chunk over a 16-byte GetV2 and its 1016-byte Data answer (goal at most 1.25).
// - BM_UploadTableHeapPeak: heap_peak_over_table is the highest number of heap bytes in use
//   during one 10 MiB UploadTable beyond those before it, over the table's UTF-8 size.
#include "HeapCount.h"
#include "MinimalPeer.h"
#include "protocol/UdpFrame.h"
#include "protocol/UdpFramer.h"
#include "protocol/UdpPostEnvelope.h"
#include "support/NativeHost.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes this list as the child's environment, so the simulator runs with the same
// variables as the benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTableBytes = 10u << 20;
constexpr std::size_t kDownloadTableBytes = 1u << 20;
// Payload bytes taken per datagram, used to work out the number of fragments and to size the raw
// probe. It has to agree with what UdpFramer puts in one datagram, or the per-fragment figures
// shift.
constexpr std::size_t kFragmentPayload = 1004;
constexpr std::uint16_t kAppPort = 8412;
// The simulator is started with this identifier and the raw fragment carries it. The settings text
// in the benchmark repeats it as a literal, so change both together.
const std::string kDeviceId = "1A2B-3C4D";

std::string make_table(std::size_t bytes = kTableBytes)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<table>\n";
    text.reserve(bytes);
    for (unsigned row = 0; text.size() < bytes - 200; ++row) {
        text += "<row code=\"" + std::to_string(100000 + row) +
                "\" unit=\"шт\"><name>Молоко пастеризованное 3,2%</name><qty>" + std::to_string(row % 97) +
                "</qty></row>\n";
    }
    text += "</table>\n";
    return text;
}

// Expects well-formed UTF-8, because the continuation bytes are read without a check. Reserving
// one unit per byte is enough, as no character needs more UTF-16 units than UTF-8 bytes.
std::u16string utf16(const std::string& text)
{
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, and the shifted mask keeps its
        // payload bits. For "ш", bytes D1 88: extra is 1, D1 & 1F = 11, then (11 << 6) | 08 = 448,
        // all in hex, which is U+0448.
        const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        char32_t code = extra ? byte & (0x3Fu >> extra) : byte;
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += static_cast<std::size_t>(extra) + 1;
        if (code >= 0x10000) {
            // Codes above U+FFFF need a surrogate pair. U+1F600 less 10000 is F600 in hex; its
            // upper bits 3D give D83D and its lower ten bits 200 give DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return units;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so a difference of two
// readings shows only growth beyond the earlier peak.
long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The simulator as its own process, bound to the app's port before the benchmark starts.
class SimulatorProcess {
public:
    SimulatorProcess()
    {
        const std::string port = std::to_string(kAppPort);
        // posix_spawn needs a null-terminated array of non-const pointers. The strings behind them
        // must live until the call returns, which is why port is a named local.
        std::vector<char*> argv = {const_cast<char*>(ZENTRAVIK_APP_SIMULATOR_PATH), const_cast<char*>("--port"),
                                   const_cast<char*>(port.c_str()), const_cast<char*>("--device-id"),
                                   const_cast<char*>(kDeviceId.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 goes to /dev/null so that the simulator's standard output does not mix with
        // the benchmark report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // After a failed spawn the value of pid_ is unspecified, so it is set back to -1 for
        // started() and the destructor.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SimulatorProcess()
    {
        // This guard matters: kill with -1 would signal every process the user may signal. After
        // SIGTERM, waitpid reaps the child so that no zombie stays and the port is free again.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Tells only that the process was created, not that it already listens; wait_for_app finds
    // that out.
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// One datagram to the app's port and its answer, over a plain socket with a blocking read.
class RawRoundTrip {
public:
    explicit RawRoundTrip(std::string datagram) : datagram_(std::move(datagram))
    {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in app{};
        app.sin_family = AF_INET;
        app.sin_port = htons(kAppPort);
        app.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(socket_, reinterpret_cast<sockaddr*>(&app), sizeof app);
        timeval limit{1, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawRoundTrip() { ::close(socket_); }
    RawRoundTrip(const RawRoundTrip&) = delete;
    RawRoundTrip& operator=(const RawRoundTrip&) = delete;

    bool once()
    {
        char answer[2048];
        if (::send(socket_, datagram_.data(), datagram_.size(), 0) < 0) return false;
        return ::recv(socket_, answer, sizeof answer, 0) > 0;
    }

    // Seconds for `count` round trips.
    double time(int count)
    {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) once();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    int socket_ = -1;
    std::string datagram_;
};

// A full 1024-byte PostV2 fragment of a transfer that never completes.
std::string full_fragment()
{
    const std::string envelope(2 * kFragmentPayload, 'x');
    return zentravik::protocol::UdpFramer::fragment_post_payload(kDeviceId, envelope, 1000)->front();
}

std::string get_chunk_request(std::uint16_t index)
{
    zentravik::protocol::UdpFrame frame;
    frame.device_id = kDeviceId;
    frame.type = zentravik::protocol::MessageType::GetV2;
    frame.index = index;
    return zentravik::protocol::UdpFramer::encode(frame);
}

bool wait_for_app(RawRoundTrip& raw)
{
    // The pauses alone add up to 2 s (100 x 20 ms). Attempts that run into the receive limit add
    // up to one second each.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (raw.once()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Plays the part of 1C: loads the driver library, creates its component object and gives it a
// memory manager. If loading or creation fails, object stays null, and callers must check that
// before using call().
struct Host {
    NativeLibrary library{};
    NativeMemoryManager memory{};
    void* object = nullptr;

    Host()
    {
        native_memory_manager_init(&memory);
        if (!native_library_load(&library, ZENTRAVIK_DRIVER_PATH)) return;
        native_get_class_object(&library, u"CAddInNative", &object);
        if (object != nullptr) native_set_mem_manager(object, &memory);
    }
    ~Host()
    {
        // The object goes first, while its code is still loaded and the memory manager it was
        // given still exists; the library is unloaded last.
        if (object != nullptr) native_destroy_object(&library, &object);
        native_memory_manager_release(&memory);
        native_library_unload(&library);
    }

    bool call(long method, std::vector<NativeVariant>& params)
    {
        NativeVariant ret;
        native_variant_clear(&ret);
        const bool called =
            native_call_as_func(object, method, &ret, params.data(), static_cast<long>(params.size()));
        // Strings the driver placed in the parameters come from the host's manager and are the
        // host's to free. The liveness check passes over texts that set_text pointed at the
        // benchmark's own strings.
        for (NativeVariant& variant : params) {
            if (native_variant_type(&variant) == NATIVE_VT_PWSTR &&
                native_memory_is_live(&memory, native_variant_wstring(&variant))) {
                native_memory_free(&memory, const_cast<NativeChar*>(native_variant_wstring(&variant)));
            }
        }
        return called && native_variant_bool(&ret);
    }
};

void set_text(NativeVariant& variant, const std::u16string& text)
{
    native_variant_set_wstring(&variant, text.c_str(), static_cast<unsigned>(text.size()));
}

// The settings of a connection to 127.0.0.1, through ConnectEquipment.
bool connect_to_loopback(Host& host, benchmark::State& state)
{
    if (host.object == nullptr) {
        state.SkipWithError("the driver library did not load");
        return false;
    }
    const std::u16string settings = u"<Settings><Parameter Name=\"DeviceID\" Value=\"1A2B-3C4D\"/>"
                                    u"<Parameter Name=\"IpAddress\" Value=\"127.0.0.1\"/></Settings>";
    std::vector<NativeVariant> connect(3);
    for (NativeVariant& variant : connect) native_variant_clear(&variant);
    set_text(connect[2], settings);
    if (!host.call(4, connect)) {
        state.SkipWithError("ConnectEquipment failed");
        return false;
    }
    return true;
}

bool upload(Host& host, const std::u16string& table)
{
    const std::u16string empty;
    const std::u16string packet = u"last";
    std::vector<NativeVariant> params(3);
    set_text(params[0], empty);
    set_text(params[1], table);
    set_text(params[2], packet);
    return host.call(10, params);
}

double fragments_of(const std::string& table)
{
    const auto envelope = zentravik::protocol::UdpPostEnvelope::build(table, zentravik::PacketKind::Last);
    const std::size_t bytes = envelope ? envelope->size() : table.size();
    return static_cast<double>((bytes + kFragmentPayload - 1) / kFragmentPayload);
}

void BM_UploadTableThroughTheLibrary(benchmark::State& state)
{
    SimulatorProcess simulator;
    RawRoundTrip raw(full_fragment());
    if (!simulator.started() || !wait_for_app(raw)) {
        state.SkipWithError("the app simulator did not start on 127.0.0.1:8412 (run inside netns-run)");
        return;
    }
    constexpr int kRawRounds = 5000;
    const double raw_seconds = raw.time(kRawRounds) / kRawRounds;

    Host host;
    if (!connect_to_loopback(host, state)) return;
    const std::string table = make_table();
    const std::u16string table_units = utf16(table);
    const double fragments = fragments_of(table);
    const long peak_before = peak_rss_kib();
    double upload_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool uploaded = upload(host, table_units);
        upload_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!uploaded) state.SkipWithError("UploadTable failed");
    }
    const double per_fragment = upload_seconds / static_cast<double>(state.iterations()) / fragments;
    state.counters["raw_round_trip_us"] = raw_seconds * 1e6;
    state.counters["per_fragment_us"] = per_fragment * 1e6;
    state.counters["per_fragment_over_raw"] = per_fragment / raw_seconds;
    state.counters["added_peak_over_table"] =
        static_cast<double>(peak_rss_kib() - peak_before) * 1024.0 / static_cast<double>(table.size());
    state.counters["process_peak_over_table"] =
        static_cast<double>(peak_rss_kib()) * 1024.0 / static_cast<double>(table.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table.size()));
}

// Wall time is used because much of an upload is waiting for another process, which this process's
// CPU time would not show.
BENCHMARK(BM_UploadTableThroughTheLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The minimal peer on the app's port, a raw round trip of `raw_datagram` to it, and the loaded
// library connected to it; `ready` is false, with the benchmark told why, when any is missing.
struct MinimalPeerRig {
    zentravik::bench::MinimalPeer peer;
    RawRoundTrip raw;
    Host host;
    bool ready = false;

    MinimalPeerRig(benchmark::State& state, std::string raw_datagram, std::string table = {})
        : peer(kAppPort, std::move(table)), raw(std::move(raw_datagram))
    {
        if (!peer.bound() || !wait_for_app(raw)) {
            state.SkipWithError("the minimal peer did not start on 127.0.0.1:8412 (run inside netns-run)");
            return;
        }
        ready = connect_to_loopback(host, state);
    }
};

// The counters of a benchmark that times `count` exchanges of `unit` through the library and as
// many raw round trips: "<unit>s", "raw_round_trip_us", "per_<unit>_us", "per_<unit>_over_raw".
void report_over_raw(benchmark::State& state, const std::string& unit, double count, double seconds,
                     double raw_seconds)
{
    const double rounds = count * static_cast<double>(state.iterations());
    state.counters[unit + "s"] = count;
    state.counters["raw_round_trip_us"] = raw_seconds * 1e6 / rounds;
    state.counters["per_" + unit + "_us"] = seconds * 1e6 / rounds;
    state.counters["per_" + unit + "_over_raw"] = seconds / raw_seconds;
}

void BM_UploadTableToMinimalPeer(benchmark::State& state)
{
    MinimalPeerRig rig(state, full_fragment());
    if (!rig.ready) return;
    const std::string table = make_table();
    const std::u16string table_units = utf16(table);
    const double fragments = fragments_of(table);
    double upload_seconds = 0;
    double raw_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool uploaded = upload(rig.host, table_units);
        upload_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!uploaded) state.SkipWithError("UploadTable failed");
        raw_seconds += rig.raw.time(static_cast<int>(fragments));
    }
    report_over_raw(state, "fragment", fragments, upload_seconds, raw_seconds);
}

BENCHMARK(BM_UploadTableToMinimalPeer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DownloadTableFromMinimalPeer(benchmark::State& state)
{
    const std::string table = make_table(kDownloadTableBytes);
    MinimalPeerRig rig(state, get_chunk_request(5), table);
    if (!rig.ready) return;
    const std::size_t units = utf16(table).size();
    const int chunks = static_cast<int>((table.size() + zentravik::protocol::kGetChunkBytes - 1) /
                                        zentravik::protocol::kGetChunkBytes);
    double download_seconds = 0;
    double raw_seconds = 0;
    for (auto _ : state) {
        std::vector<NativeVariant> params(2);
        for (NativeVariant& variant : params) native_variant_clear(&variant);
        set_text(params[0], std::u16string());
        const auto start = Clock::now();
        NativeVariant ret;
        native_variant_clear(&ret);
        const bool called = native_call_as_func(rig.host.object, 11, &ret, params.data(), 2);
        download_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!called || !native_variant_bool(&ret) || native_variant_wstring_length(&params[1]) != units) {
            state.SkipWithError("DownloadTable failed");
        }
        if (native_variant_type(&params[1]) == NATIVE_VT_PWSTR) {
            native_memory_free(&rig.host.memory, const_cast<NativeChar*>(native_variant_wstring(&params[1])));
        }
        raw_seconds += rig.raw.time(chunks);
    }
    report_over_raw(state, "chunk", chunks, download_seconds, raw_seconds);
}

BENCHMARK(BM_DownloadTableFromMinimalPeer)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_UploadTableHeapPeak(benchmark::State& state)
{
    MinimalPeerRig rig(state, full_fragment());
    if (!rig.ready) return;
    const std::string table = make_table();
    const std::u16string table_units = utf16(table);
    std::size_t peak = 0;
    for (auto _ : state) {
        zentravik::bench::heap_count_start();
        const bool uploaded = upload(rig.host, table_units);
        peak = std::max(peak, zentravik::bench::heap_count_stop());
        if (!uploaded) state.SkipWithError("UploadTable failed");
    }
    state.counters["heap_peak_over_table"] = static_cast<double>(peak) / static_cast<double>(table.size());
}

BENCHMARK(BM_UploadTableHeapPeak)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
