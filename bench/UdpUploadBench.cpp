// A real upload through the direct transport to the app simulator on loopback against a raw
// UDP echo round trip of a fragment's size, on the same kind of sockets in the same run.
//
// How to read it: BM_UploadOverEcho posts a 1 MiB table per iteration (about 1,050 fragments,
// each sent and acknowledged in turn) and reports per_fragment_us, echo_us (one round trip of
// a 1024-byte datagram, waited for as the messenger waits) and ratio = per_fragment_us /
// echo_us, with the target of at most 1.5 when the event log is off. BM_UploadOverEchoLogged
// is the same with the event log on, which writes a record per fragment.

#include "infra/LogPath.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "support/AppSimulator.h"
#include "support/TempDirectory.h"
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
constexpr int kEchoRounds = 2000;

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

// Microseconds per round trip of a fragment-sized datagram.
double echo_round_trip_us()
{
    EchoPeer peer;
    asio::io_context context;
    udp::socket socket(context, udp::v4());
    const std::string datagram(kFragmentDatagramBytes, 'e');
    char buffer[2048];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEchoRounds; ++i) {
        socket.send_to(asio::buffer(datagram), peer.endpoint());
        while (!wait_readable(handle_of(socket), std::chrono::milliseconds(10))) {
        }
        udp::endpoint sender;
        socket.receive_from(asio::buffer(buffer), sender);
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / kEchoRounds;
}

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

    const double echo_us = echo_round_trip_us();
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
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (transport->upload(text, PacketKind::First)) {
            state.SkipWithError("upload failed");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Every request after ping and test was a fragment.
    const std::size_t per_upload = (app.requests().size() - 2) / state.iterations();
    const double per_fragment_us = seconds * 1e6 / static_cast<double>(per_upload * state.iterations());
    state.counters["fragments"] = static_cast<double>(per_upload);
    state.counters["per_fragment_us"] = per_fragment_us;
    state.counters["echo_us"] = echo_us;
    state.counters["ratio"] = per_fragment_us / echo_us;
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
