// A real upload through the direct transport to the app simulator on loopback against a raw
// UDP echo round trip of a fragment's size, on the same kind of sockets in the same run.
//
// How to read it: BM_UploadOverEcho posts a 1 MiB table per iteration (about 1,100 fragments,
// each sent and acknowledged in turn), then makes as many round trips of a 1024-byte datagram
// to an echo peer (waited for as the messenger waits), and reports per_fragment_us, echo_us
// and ratio = per_fragment_us / echo_us, with the target of at most 1.5 when the event log is
// off. raw_to_simulator_us is the same round trip from a plain socket to the simulator itself
// (one fragment of another transfer, sent again and again): per_fragment_us over it is what the
// driver adds, apart from what the simulator as a peer costs beyond the bare echo. Run it
// pinned to one processor (taskset -c 2): across processors the scheduler tends to wake the
// simulator's thread elsewhere but the echo peer beside its client, which shows several times
// the echo's time against the simulator even for the raw fragment. BM_UploadOverEchoLogged
// is the same with the event log on, which writes a record per fragment.

#include "infra/LogPath.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "support/AppSimulator.h"
#include "support/TempDirectory.h"
#include "protocol/UdpFramer.h"
#include "transport/AsioUdpMessenger.h"
#include "transport/SocketWait.h"
#include "transport/UdpTransportFactory.h"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using asio::ip::udp;
using zentravik::PacketKind;
using zentravik::testing::AppSimulator;
using zentravik::transport::AsioUdpMessenger;
using zentravik::transport::NativeSocket;
using zentravik::transport::wait_readable;

constexpr std::size_t kTableBytes = 1u << 20;
constexpr std::size_t kFragmentDatagramBytes = 1024;

NativeSocket handle_of(udp::socket& socket)
{
    return static_cast<NativeSocket>(socket.native_handle());
}

// A peer on its own thread that sends every datagram back, as the simulator answers.
class EchoPeer {
public:
    EchoPeer() : socket_(context_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        thread_ = std::thread([this] {
            char buffer[2048];
            while (!stopping_.load()) {
                if (!wait_readable(handle_of(socket_), std::chrono::milliseconds(20))) continue;
                udp::endpoint sender;
                std::error_code error;
                const std::size_t n = socket_.receive_from(asio::buffer(buffer), sender, 0, error);
                if (!error) socket_.send_to(asio::buffer(buffer, n), sender, 0, error);
            }
        });
    }
    ~EchoPeer()
    {
        stopping_.store(true);
        thread_.join();
    }
    udp::endpoint endpoint() const { return socket_.local_endpoint(); }

private:
    asio::io_context context_;
    udp::socket socket_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Round trips of a fragment-sized datagram, waited for as the messenger waits; seconds.
class EchoClient {
public:
    explicit EchoClient(std::string datagram = std::string(kFragmentDatagramBytes, 'e'))
        : socket_(context_, udp::v4()), datagram_(std::move(datagram))
    {
    }

    // To the echo peer, or with `to` to another peer that answers any datagram.
    double round_trips(int count, std::optional<udp::endpoint> to = std::nullopt)
    {
        char buffer[2048];
        const udp::endpoint destination = to ? *to : peer_.endpoint();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            socket_.send_to(asio::buffer(datagram_), destination);
            while (!wait_readable(handle_of(socket_), std::chrono::milliseconds(10))) {
            }
            udp::endpoint sender;
            socket_.receive_from(asio::buffer(buffer), sender);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    EchoPeer peer_;
    asio::io_context context_;
    udp::socket socket_;
    std::string datagram_;
};

std::wstring table()
{
    std::string text;
    while (text.size() < kTableBytes) {
        text += "<row code=\"" + std::to_string(text.size()) +
                "\"><name>\xD0\x9C\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xBA\xD0\xBE</name></row>\n";
    }
    text.resize(kTableBytes);
    return zentravik::infra::utf8_to_wide(text);
}

void upload_over_echo(benchmark::State& state, bool logged)
{
    std::optional<zentravik::testing::TempDirectory> log_directory;
    if (logged) {
        log_directory.emplace("zentravik-bench");
        zentravik::infra::set_log_path_override(log_directory->path() / "driver.log");
    }
    zentravik::infra::Logger::initialize(logged);

    AppSimulator app;
    auto messenger = std::make_shared<AsioUdpMessenger>();
    messenger->set_address_source([] { return std::vector<asio::ip::address_v4>{}; });
    messenger->set_target_endpoint(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), app.port()));
    const auto transport = zentravik::transport::create_udp_transport(messenger, std::nullopt);
    if (transport->connect(L"1A2B-3C4D")) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::wstring text = table();
    EchoClient echo;
    // The same round trip to the simulator: one fragment-sized PostV2 of another transfer, sent
    // again and again; what the upload costs beyond it is the driver's own.
    EchoClient raw_fragment(
        zentravik::protocol::UdpFramer::fragment_post_payload("1A2B-3C4D", std::string(5000, 'r'), 99)
            ->front());
    double simulator_seconds = 0;
    // Each iteration times as many echo round trips as the upload has fragments, next to it,
    // so that both see the same load of the machine.
    int fragments = 0;
    double upload_seconds = 0;
    double echo_seconds = 0;
    for (auto _ : state) {
        const std::size_t before = app.requests().size();
        const auto start = std::chrono::steady_clock::now();
        if (transport->upload(text, PacketKind::First)) {
            state.SkipWithError("upload failed");
            break;
        }
        upload_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fragments = static_cast<int>(app.requests().size() - before);
        echo_seconds += echo.round_trips(fragments);
        simulator_seconds += raw_fragment.round_trips(fragments, messenger->target_endpoint());
    }
    const double rounds = static_cast<double>(fragments) * static_cast<double>(state.iterations());
    const double per_fragment_us = upload_seconds * 1e6 / rounds;
    const double echo_us = echo_seconds * 1e6 / rounds;
    state.counters["fragments"] = fragments;
    state.counters["per_fragment_us"] = per_fragment_us;
    state.counters["echo_us"] = echo_us;
    state.counters["ratio"] = per_fragment_us / echo_us;
    state.counters["raw_to_simulator_us"] = simulator_seconds * 1e6 / rounds;
    zentravik::infra::Logger::shutdown();
}

void BM_UploadOverEcho(benchmark::State& state)
{
    upload_over_echo(state, false);
}

void BM_UploadOverEchoLogged(benchmark::State& state)
{
    upload_over_echo(state, true);
}

BENCHMARK(BM_UploadOverEcho)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UploadOverEchoLogged)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
