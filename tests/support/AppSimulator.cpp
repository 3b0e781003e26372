/*
 * Plays the peer on a background thread: run() waits for datagrams and passes each one it receives
 * to handle(), which records and decodes it, applies the faults and sends what answer_to() built.
 * Posted fragments go on to take_fragment(), which joins them into envelopes. The thread and the
 * public methods share State; its mutex guards the records, the table, the faults and the random
 * generator, and the accessors return copies. Both sockets are bound before the thread starts, and
 * the destructor joins the thread before State is freed.
 */
#include "support/AppSimulator.h"

#include "protocol/UdpFramer.h"
#include "support/ScriptedMessenger.h"
#include "transport/SocketWait.h"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>

namespace zentravik::testing {

using asio::ip::udp;
using protocol::MessageType;

namespace {

// Larger than the largest UDP payload over IPv4 (65507 bytes), so no datagram is cut on receipt.
constexpr std::size_t kLargestDatagram = 65536;
// The longest wait between two looks at `stopping`, and so roughly what destroying an idle
// simulator costs.
constexpr std::chrono::milliseconds kStopCheck{20};

const char* type_name(MessageType type)
{
    switch (type) {
    case MessageType::Ping: return "Ping";
    case MessageType::Clear: return "Clear";
    case MessageType::Test: return "Test";
    case MessageType::PostV2: return "PostV2";
    case MessageType::GetV2: return "GetV2";
    case MessageType::Abort: return "Abort";
    }
    return "Unknown";
}

// The pieces of one transfer, by index.
struct Transfer {
    std::uint32_t total = 0;
    std::map<std::uint16_t, std::string> pieces;
    std::size_t bytes = 0;  // of all pieces
    // A finished transfer stays in the map with its pieces, so that a late resend can be told from
    // a new post.
    bool complete = false;
};

// Parsing with exceptions off turns bad JSON into a value that is no object, so the members stay
// empty while the text is kept. A member that is not a string also reads as empty, where
// get<std::string>() would throw.
PostedEnvelope read_envelope(std::uint32_t transfer_id, std::string text)
{
    PostedEnvelope envelope;
    envelope.transfer_id = transfer_id;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_object()) {
        auto member = [&](const char* key) {
            const auto found = parsed.find(key);
            return found != parsed.end() && found->is_string() ? found->get<std::string>()
                                                               : std::string();
        };
        envelope.bundle = member("bundle");
        envelope.pack = member("pack");
        envelope.xml = member("xml");
    }
    envelope.text = std::move(text);
    return envelope;
}

}  // namespace

struct AppSimulator::State {
    // The seed is read from `options`, not from `o`, which has been moved from by then. This
    // relies on `options` being declared before `random`, as members are initialised in
    // declaration order.
    explicit State(AppSimulatorOptions o) : options(std::move(o)), random(options.faults.seed) {}

    AppSimulatorOptions options;
    // Declared before the sockets, which are built on it and must be destroyed first. It is never
    // run, since the sockets are used with blocking calls only.
    asio::io_context context;
    udp::socket socket{context};
    udp::socket other_socket{context};
    // Atomic because run() reads it without taking the mutex.
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::mt19937 random;
    std::vector<ReceivedRequest> requests;
    std::map<std::uint32_t, Transfer> transfers;
    // Counts arrivals per transfer identifier and index. Unlike `transfers`, it is not reset by an
    // Abort or by the next post.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::size_t> arrivals;
    std::vector<PostedEnvelope> envelopes;
    bool cleared = false;

    void run();
    void handle(const std::string& bytes, const udp::endpoint& sender);
    // The answer to a decoded request, and a stale one for the same exchange.
    std::string answer_to(const protocol::UdpFrame& frame, std::string& stale);
    void take_fragment(const protocol::UdpFrame& frame);
    bool chance(double rate);
    void event(const std::string& line);
};

// A rate of 0 returns before drawing a number, so a fault that is switched off does not shift the
// random sequence of the others. At 0.25, a draw of 0.1 is a hit and 0.25 is not.
bool AppSimulator::State::chance(double rate)
{
    if (rate <= 0.0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < rate;
}

// Runs with the mutex held, so on_event must not call the simulator's locking methods such as
// requests(): the mutex is not recursive.
void AppSimulator::State::event(const std::string& line)
{
    if (options.on_event) options.on_event(line);
}

void AppSimulator::State::run()
{
    std::vector<char> buffer(kLargestDatagram);
    const auto handle_of = static_cast<transport::NativeSocket>(socket.native_handle());
    while (!stopping.load()) {
        if (!transport::wait_readable(handle_of, kStopCheck)) continue;
        udp::endpoint sender;
        std::error_code error;
        const std::size_t length = socket.receive_from(asio::buffer(buffer), sender, 0, error);
        // A failed receive is skipped and the loop goes on. The overload with an error code
        // matters, because an exception leaving the thread function would end the process.
        if (error) continue;
        handle(std::string(buffer.data(), length), sender);
    }
}

// Completion is judged by bytes, not by a number of fragments: with a total of 2500, pieces of
// 1000, 1000 and 500 finish the post on the third, in whatever order they come.
void AppSimulator::State::take_fragment(const protocol::UdpFrame& frame)
{
    // Counted before the check for resends, so repeated fragments show up in fragment_arrivals().
    ++arrivals[{frame.transfer_id, frame.index}];
    Transfer& transfer = transfers[frame.transfer_id];
    if (transfer.complete) {
        // A resent fragment of the post just kept; anything else starts the next post.
        const auto kept = transfer.pieces.find(frame.index);
        if (kept != transfer.pieces.end() && kept->second == frame.payload &&
            transfer.total == frame.total) {
            return;
        }
        transfer = Transfer{};
    }
    transfer.total = frame.total;
    std::string& piece = transfer.pieces[frame.index];
    // Replaces the old piece's share of the count; a new index starts with an empty piece, so its
    // full size is added. If 400 bytes replace 500, the unsigned difference wraps, but the sum
    // still comes out 100 lower. This has to happen before the piece is overwritten.
    transfer.bytes += frame.payload.size() - piece.size();
    piece = frame.payload;
    if (transfer.bytes < transfer.total) return;
    const std::size_t bytes = transfer.bytes;
    std::string text;
    text.reserve(bytes);
    // The map iterates by ascending index, which puts fragments that arrived out of order back in
    // place.
    for (const auto& kept : transfer.pieces) text += kept.second;
    transfer.complete = true;
    envelopes.push_back(read_envelope(frame.transfer_id, std::move(text)));
    event("envelope transfer_id=" + std::to_string(frame.transfer_id) +
          ", bytes=" + std::to_string(bytes) + ", pack=" + envelopes.back().pack);
}

// Called with the mutex held. `stale` is filled for PostV2 and GetV2 alone; for other types it
// stays empty, and handle() then sends no stale answer.
std::string AppSimulator::State::answer_to(const protocol::UdpFrame& frame, std::string& stale)
{
    switch (frame.type) {
    case MessageType::Ping: return ok_answer();
    case MessageType::Abort:
        // Drops the unfinished transfers, whatever identifier the request carries. Finished ones
        // remain, so their resent fragments do not start a post again.
        for (auto it = transfers.begin(); it != transfers.end();) {
            it = it->second.complete ? std::next(it) : transfers.erase(it);
        }
        return ok_answer();
    case MessageType::Clear:
        cleared = true;
        options.table.clear();
        return ok_answer();
    case MessageType::Test: {
        const nlohmann::json reply = {{"udpProto", options.udp_proto},
                                      {"features", options.features},
                                      {"demo", options.demo}};
        return data_answer(0, 0, reply.dump());
    }
    case MessageType::PostV2:
        take_fragment(frame);
        // For index 0 the cast wraps to 65535, so the stale index still differs from the requested
        // one.
        stale = ok_answer(static_cast<std::uint16_t>(frame.index - 1u));
        return ok_answer(frame.index);
    case MessageType::GetV2: {
        const std::size_t start = std::size_t{frame.index} * protocol::kGetChunkBytes;
        const std::string_view table(options.table);
        // With chunks of 1008 bytes and a table of 2500, index 2 starts at 2016 and gets the last
        // 484 bytes; index 3 starts at 3024 and gets an empty chunk. The comparison is needed
        // because substr() throws when the start lies past the end.
        const std::string_view chunk =
            start < table.size() ? table.substr(start, protocol::kGetChunkBytes) : std::string_view();
        const auto total = static_cast<std::uint32_t>(table.size());
        stale = data_answer(static_cast<std::uint16_t>(frame.index - 1u), total, {});
        return data_answer(frame.index, total, chunk);
    }
    }
    return {};
}

void AppSimulator::State::handle(const std::string& bytes, const udp::endpoint& sender)
{
    std::unique_lock<std::mutex> lock(mutex);
    const std::size_t position = requests.size();
    ReceivedRequest request;
    request.bytes = bytes;
    request.decoded = protocol::UdpFramer::decode(bytes, request.frame);
    // Undecodable datagrams are stored as well, so they take up a position in the fault sets too.
    requests.push_back(request);
    // A woken waiter cannot go on until the mutex is released, so it finds the request's effects
    // in place, though the answer may not have been sent yet.
    arrived.notify_all();
    const AppFaults& faults = options.faults;
    if (!request.decoded) {
        event("request #" + std::to_string(position) + ": undecodable, bytes=" +
              std::to_string(bytes.size()));
        return;
    }
    const protocol::UdpFrame& frame = request.frame;
    event("request #" + std::to_string(position) + ": " + type_name(frame.type) +
          " DeviceID=" + frame.device_id + ", index=" + std::to_string(frame.index) +
          ", total=" + std::to_string(frame.total) +
          ", transfer_id=" + std::to_string(frame.transfer_id) +
          ", payload_bytes=" + std::to_string(frame.payload.size()));
    // Dropped before answer_to(), so the request changes nothing but the record of requests.
    if (faults.drop_requests.count(position) != 0 || chance(faults.drop_request_rate)) return;
    if (!options.device_id.empty() && frame.device_id != options.device_id) return;

    std::string stale;
    std::string answer = answer_to(frame, stale);
    // Tested after answer_to(), so a Clear has taken effect or a fragment is kept although the
    // sender hears nothing.
    if (faults.silent || faults.drop_answers.count(position) != 0 ||
        chance(faults.drop_answer_rate)) {
        return;
    }
    if (faults.error_answers.count(position) != 0) answer = error_answer(faults.error_text);
    // Comes after the error answer and so wins when a position is in both sets. The explicit
    // length keeps the NUL byte.
    if (faults.garbage_answers.count(position) != 0) answer = std::string("\x02\x00", 2);
    // These choices are copied while the mutex is held, because set_faults() may replace the fault
    // sets once it is released.
    const bool other_port = faults.other_port_answers.count(position) != 0;
    const bool stale_first = faults.stale_answers.count(position) != 0 && !stale.empty();
    const bool twice = faults.duplicate_answers.count(position) != 0;
    lock.unlock();

    std::error_code ignored;
    // Takes precedence over the stale and duplicate faults, which are skipped for this position.
    if (other_port) {
        other_socket.send_to(asio::buffer(answer), sender, 0, ignored);
        return;
    }
    if (stale_first) {
        socket.send_to(asio::buffer(stale), sender, 0, ignored);
    }
    socket.send_to(asio::buffer(answer), sender, 0, ignored);
    if (twice) {
        socket.send_to(asio::buffer(answer), sender, 0, ignored);
    }
}

// A bad address or a port in use throws here, before there is a thread to stop. The sockets are
// IPv4, so bind_address has to be an IPv4 address.
AppSimulator::AppSimulator(AppSimulatorOptions options)
    : state_(std::make_unique<State>(std::move(options)))
{
    const asio::ip::address address = asio::ip::make_address(state_->options.bind_address);
    state_->socket.open(udp::v4());
    state_->socket.bind(udp::endpoint(address, state_->options.port));
    state_->other_socket.open(udp::v4());
    state_->other_socket.bind(udp::endpoint(address, 0));
    thread_ = std::thread([state = state_.get()] { state->run(); });
}

AppSimulator::~AppSimulator()
{
    state_->stopping.store(true);
    thread_.join();
}

// Asks the socket rather than the options, so it gives the real port when 0 was requested.
std::uint16_t AppSimulator::port() const
{
    return state_->socket.local_endpoint().port();
}

std::vector<ReceivedRequest> AppSimulator::requests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

// Checks `decoded` first, as the type of a frame that failed to decode means nothing.
std::size_t AppSimulator::request_count(MessageType type) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->requests.begin(), state_->requests.end(),
                      [&](const ReceivedRequest& r) { return r.decoded && r.frame.type == type; }));
}

std::vector<PostedEnvelope> AppSimulator::envelopes() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->envelopes;
}

std::size_t AppSimulator::fragment_arrivals(std::uint32_t transfer_id, std::uint16_t index) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto found = state_->arrivals.find({transfer_id, index});
    return found == state_->arrivals.end() ? 0 : found->second;
}

bool AppSimulator::cleared() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->cleared;
}

void AppSimulator::set_table(std::string table)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->options.table = std::move(table);
}

// Reseeds the generator, so the random faults start their sequence afresh. Positions do not start
// afresh: after five requests the next one is still number 5.
void AppSimulator::set_faults(AppFaults faults)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->options.faults = std::move(faults);
    state_->random.seed(state_->options.faults.seed);
}

// The count covers the simulator's whole life, so it returns true at once when enough requests
// came earlier.
bool AppSimulator::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->arrived.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

}  // namespace zentravik::testing
