#pragma once

#include "protocol/UdpFrame.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zentravik::testing {

// A real UDP peer that plays the phone app, for tests and for tools/app-simulator.
//
//   AppSimulator app;                      // 127.0.0.1, ephemeral port, all three features
//   app.port();                            // where to send
//   app.envelopes();                       // every post, reassembled, in order of completion
//
// It answers Ping, Clear and Abort with Ok, Test with a Data answer holding the reply JSON
// ({"demo","features","udpProto"}), each PostV2 fragment with an Ok carrying its index, and
// GetV2 chunk i with the i-th 1008-byte chunk of its table. Fragments are reassembled by
// transfer identifier and index; an envelope is kept once all its bytes are in. Requests for
// another identifier than `device_id` (when set) get no answer. Faults pick requests by their
// position among all requests received (0 for the first), or at random with a fixed seed.
// The simulator runs on its own thread from construction and stops when destroyed.
struct AppFaults {
    double drop_request_rate = 0.0;           // requests ignored, as if lost on the way
    double drop_answer_rate = 0.0;            // answers not sent
    std::uint32_t seed = 1;
    std::set<std::size_t> drop_requests;      // ignored altogether
    std::set<std::size_t> drop_answers;       // handled (a fragment is kept) but not answered
    std::set<std::size_t> error_answers;      // answered with Error and `error_text`
    std::set<std::size_t> garbage_answers;    // answered with two undecodable bytes
    std::set<std::size_t> duplicate_answers;  // answered twice
    std::set<std::size_t> stale_answers;      // a stale answer (the index before) goes first
    std::set<std::size_t> other_port_answers; // answered from another port only
    bool silent = false;                      // nothing is answered
    std::string error_text = "Simulated failure";
};

struct AppSimulatorOptions {
    std::string bind_address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port
    std::string device_id;   // empty: every identifier is answered
    int udp_proto = 2;
    std::vector<std::string> features = {"indexedAck", "abort", "transferId"};
    std::string demo = "Zentravik simulator";
    std::string table;       // served to GetV2
    AppFaults faults;
    // Called on the simulator's thread with a line for each request and each envelope.
    std::function<void(const std::string& line)> on_event;
};

struct ReceivedRequest {
    protocol::UdpFrame frame;  // as decoded; the raw bytes when it does not decode
    std::string bytes;
    bool decoded = false;
};

struct PostedEnvelope {
    std::uint32_t transfer_id = 0;
    std::string text;  // the envelope's bytes as reassembled
    // Its members, when the text is a JSON object with them.
    std::string bundle;
    std::string pack;
    std::string xml;
};

class AppSimulator {
public:
    explicit AppSimulator(AppSimulatorOptions options = {});
    ~AppSimulator();
    AppSimulator(const AppSimulator&) = delete;
    AppSimulator& operator=(const AppSimulator&) = delete;

    std::uint16_t port() const;

    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count(protocol::MessageType type) const;
    std::vector<PostedEnvelope> envelopes() const;
    // How often a fragment with this index and transfer identifier arrived, over all posts.
    std::size_t fragment_arrivals(std::uint32_t transfer_id, std::uint16_t index) const;
    bool cleared() const;

    void set_table(std::string table);
    void set_faults(AppFaults faults);
    // Waits until this many requests have arrived; false when the time ran out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace zentravik::testing
