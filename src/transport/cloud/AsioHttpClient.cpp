#include "transport/cloud/AsioHttpClient.h"

#include "infra/LibraryPin.h"
#include "infra/Locale.h"
#include "infra/Logging.h"
#include "transport/cloud/CloudBuildSettings.h"

#include <asio.hpp>

#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace zentravik::transport::cloud {

namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::size_t kReadChunkBytes = 65536;

// The name goes to the log, and the message is the number of the localised text that the caller
// gets.
struct Stage {
    const char* name;
    int message;
};

constexpr Stage kResolve{"resolve", 21};
constexpr Stage kConnect{"connect", 22};
constexpr Stage kWrite{"write request", 23};
constexpr Stage kRead{"read response", 24};
constexpr Stage kParse{"parse response", 25};

void log_http_failure(std::string_view stage, std::string_view detail)
{
    if (!infra::Logger::enabled(infra::kLogError)) return;
    std::string text = "HTTP client: ";
    text += stage;
    text += ": ";
    text += detail;
    infra::Logger::log(infra::kLogError, text);
}

// The detail goes to the log alone; the caller gets the stage's localised text, and the code is
// ConnectFailed whatever the stage.
DriverError http_failure(Stage stage, std::string_view detail)
{
    log_http_failure(stage.name, detail);
    return {DriverErrorCode::ConnectFailed, infra::Locale::get(infra::MessageId{stage.message})};
}

// Gives a lookup that runs out of time the same wording as the other stages, whose timeouts come
// from await as this same error code.
std::string timed_out_text()
{
    return asio::error_code(asio::error::timed_out).message();
}

// --- Resolution ------------------------------------------------------------------------------
// getaddrinfo cannot be interrupted, and asio's asynchronous resolver runs it on an internal
// thread that the context joins when it is destroyed, so neither can keep a deadline. The
// lookup runs instead on a thread of its own that owns everything it touches; the call waits
// for it only until the deadline and otherwise leaves it to finish and vanish alone. That thread
// runs this library's code after the call has returned, so the library is pinned before the
// first one starts: a host that unloads it meanwhile would crash the process.

ResolvedAddresses system_resolve(const std::string& host, const std::string& port)
{
    // The context is here only because a resolver needs one; the lookup itself is the synchronous
    // call and blocks its thread. The port in the results is dropped, and exchange adds it again.
    asio::io_context io;
    tcp::resolver resolver(io);
    asio::error_code error;
    const tcp::resolver::results_type results = resolver.resolve(host, port, error);
    if (error) return error.message();
    std::vector<std::string> addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
    return addresses;
}

ResolvedAddresses resolve_until(const HostResolver& resolver, const std::string& host,
                                const std::string& port, Clock::time_point deadline)
{
    // A future rather than a condition variable: waiting on the steady clock through
    // std::condition_variable needs pthread_cond_clockwait (glibc 2.30), newer than the glibc
    // the Linux deliverables must load on.
    auto lookup = std::make_shared<std::promise<ResolvedAddresses>>();
    std::future<ResolvedAddresses> done = lookup->get_future();
    infra::pin_library();
    std::thread([lookup, resolver, host, port] {
        ResolvedAddresses result;
        try {
            result = resolver ? resolver(host, port) : system_resolve(host, port);
        } catch (const std::exception& e) {
            result = std::string(e.what());
        } catch (...) {
            result = std::string("resolver failed");
        }
        lookup->set_value(std::move(result));
    }).detach();
    if (done.wait_until(deadline) != std::future_status::ready) return timed_out_text();
    return done.get();
}

// --- I/O against the deadline ------------------------------------------------------------------

struct Connection {
    explicit Connection(Clock::time_point until) : deadline(until) {}

    // Runs one asynchronous operation to its end or to the deadline; at the deadline the socket
    // is cancelled and closed, which ends the operation at once, and the result is timed_out.
    template <typename Start>
    asio::error_code await(Start start)
    {
        std::optional<asio::error_code> outcome;
        start([&outcome](const asio::error_code& error, auto&&...) { outcome = error; });
        // A context that has run out of work counts as stopped, and running it again would return
        // at once; the restart lets one context serve one operation after another.
        io.restart();
        io.run_until(deadline);
        if (outcome) return *outcome;
        // Cancelling first matters on Windows, where a send pending on a full buffer may not
        // end with the close alone.
        asio::error_code ignored;
        socket.cancel(ignored);
        socket.close(ignored);
        io.restart();
        // The handler refers to outcome, which lives in this call, so the context must run until
        // the aborted operation has delivered it. Returning earlier would leave a handler that
        // writes to a dead variable. The error it delivers is ignored in favour of timed_out.
        io.run();
        return asio::error::timed_out;
    }

    // Returns as soon as some bytes have arrived, not when the buffer is full. The handler given
    // by await keeps only the error, so it is wrapped here to store the byte count as well.
    asio::error_code read_some(char* into, std::size_t size, std::size_t& got)
    {
        got = 0;
        return await([&](auto handler) {
            socket.async_read_some(asio::buffer(into, size),
                                   [&got, handler](const asio::error_code& error, std::size_t n) mutable {
                                       got = n;
                                       handler(error);
                                   });
        });
    }

    // Must stay declared before the socket: members are built in this order and destroyed in
    // reverse, and the socket needs a living context.
    asio::io_context io;
    tcp::socket socket{io};
    Clock::time_point deadline;
};

std::string size_text(std::uint64_t bytes)
{
    return std::to_string(bytes) + " bytes";
}

// The answer as header block, blank line and body; empty on failure with `failure` set. Both
// bounds hold before the memory is taken: an announced length past the body bound is refused
// unread.
std::string read_http_response(Connection& connection, const HttpClientLimits& limits,
                               std::string& failure)
{
    std::string received;
    std::string chunk(kReadChunkBytes, '\0');
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        std::size_t got = 0;
        const asio::error_code error = connection.read_some(chunk.data(), chunk.size(), got);
        if (error) {
            failure = error.message();
            return {};
        }
        // The blank line may be split between two reads, so the search steps back three bytes, one
        // less than its length. With 100 bytes already held, it starts at offset 97.
        const std::size_t search_from = received.size() < 3 ? 0 : received.size() - 3;
        received.append(chunk, 0, got);
        head_end = received.find(kHeadEnd, search_from);
        // With a bound of 1000, the search gives up at 1004 bytes without a blank line: one that
        // began at offset 1000 would already be complete, so a later one can only be past the
        // bound. A single read may also bring a blank line that lies too far in, which the check
        // after the loop refuses.
        if (head_end == std::string::npos && received.size() >= limits.max_header_bytes + kHeadEnd.size()) break;
    }
    if (head_end == std::string::npos || head_end > limits.max_header_bytes) {
        failure = "header block exceeds " + size_text(limits.max_header_bytes);
        return {};
    }
    const std::size_t body_start = head_end + kHeadEnd.size();
    if (const std::optional<std::uint64_t> length =
            parse_http_content_length(std::string_view(received).substr(0, head_end))) {
        // The comparison is made on the 64-bit value before the cast, so a huge length cannot
        // shrink to an acceptable one where size_t is 32 bits wide.
        if (*length > limits.max_body_bytes) {
            failure = "announced body of " + size_text(*length) + " exceeds " +
                      size_text(limits.max_body_bytes);
            return {};
        }
        const auto wanted = static_cast<std::size_t>(*length);
        const std::size_t have = received.size() - body_start;
        // The first reads may already hold part of the body. With the body starting at 200, a
        // length of 500 and 450 bytes received, 250 are there; the string grows to 700 and the
        // other 250 are read in at offset 450. If more than the announced length came, the resize
        // cuts off the surplus.
        received.resize(body_start + wanted);
        if (have >= wanted) return received;
        const asio::error_code error = connection.await([&](auto handler) {
            asio::async_read(connection.socket,
                             asio::buffer(received.data() + body_start + have, wanted - have), handler);
        });
        // The end of the stream counts as an error here, because it came before the announced
        // length was complete.
        if (error) {
            failure = error.message();
            return {};
        }
        return received;
    }
    // Without a length the body ends with the stream.
    while (true) {
        // Checked before each further read, so the body held can pass the bound by one chunk at
        // most before it is refused. A body of exactly the bound is accepted.
        if (received.size() - body_start > limits.max_body_bytes) {
            failure = "body exceeds " + size_text(limits.max_body_bytes);
            return {};
        }
        std::size_t got = 0;
        const asio::error_code error = connection.read_some(chunk.data(), chunk.size(), got);
        if (error == asio::error::eof) return received;
        if (error) {
            failure = error.message();
            return {};
        }
        received.append(chunk, 0, got);
    }
}

// Expects decimal digits only and a value of at most 65535, as neither is checked here. "443" goes
// through 4 and 44 to 443.
std::uint16_t port_number(const std::string& digits)
{
    unsigned value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    return static_cast<std::uint16_t>(value);
}

// --- The client ------------------------------------------------------------------------------

class AsioHttpClient final : public IHttpClient {
public:
    explicit AsioHttpClient(HttpClientLimits limits) : limits_(std::move(limits)) {}

    Result<HttpResponse> post(std::string_view url,
                              const std::unordered_map<std::string, std::string>& headers,
                              std::string_view body) override
    {
        const std::optional<HttpUrl> parsed = parse_http_url(url);
        if (!parsed) {
            log_http_failure("parse url", url);
            return DriverError{DriverErrorCode::ConnectFailed, infra::Locale::get(infra::MessageId{20})};
        }
        infra::log_lazily(infra::kLogDebug, [&] {
            return "HTTP POST " + parsed->host + parsed->path + ", body bytes=" + std::to_string(body.size());
        });
        // asio reports failures of its own set-up (the context, the socket machinery) and a
        // thread that cannot be started by exceptions; they fail the stage under way.
        Stage stage = kConnect;
        try {
            return exchange(*parsed, headers, body, stage);
        } catch (const std::exception& e) {
            return http_failure(stage, e.what());
        } catch (...) {
            return http_failure(stage, "unexpected failure");
        }
    }

private:
    Result<HttpResponse> exchange(const HttpUrl& url,
                                  const std::unordered_map<std::string, std::string>& headers,
                                  std::string_view body, Stage& stage)
    {
        Connection connection(Clock::now() + limits_.deadline);
        const std::uint16_t port = port_number(url.port);

        std::vector<tcp::endpoint> endpoints;
        asio::error_code numeric;
        const asio::ip::address literal = asio::ip::make_address(url.host, numeric);
        if (!numeric) {
            endpoints.emplace_back(literal, port);
        } else {
            stage = kResolve;
            ResolvedAddresses resolved = resolve_until(limits_.resolver, url.host, url.port, connection.deadline);
            if (const auto* error = std::get_if<std::string>(&resolved)) {
                return http_failure(kResolve, url.host + ":" + url.port + " " + *error);
            }
            for (const std::string& text : std::get<std::vector<std::string>>(resolved)) {
                asio::error_code invalid;
                const asio::ip::address address = asio::ip::make_address(text, invalid);
                if (!invalid) endpoints.emplace_back(address, port);
            }
        }

        stage = kConnect;
        if (endpoints.empty()) return http_failure(kConnect, "no address to connect to");
        asio::error_code error = connection.await([&](auto handler) {
            asio::async_connect(connection.socket, endpoints, handler);
        });
        if (error) return http_failure(kConnect, error.message());

        stage = kWrite;
        const std::string request = build_http_post_request(url.host, url.path, headers, body);
        error = connection.await([&](auto handler) {
            asio::async_write(connection.socket, asio::buffer(request), handler);
        });
        if (error) return http_failure(kWrite, error.message());

        stage = kRead;
        std::string failure;
        const std::string answer = read_http_response(connection, limits_, failure);
        asio::error_code ignored;
        connection.socket.close(ignored);
        if (answer.empty()) return http_failure(kRead, failure);

        stage = kParse;
        std::optional<HttpResponse> response = parse_http_response(answer);
        if (!response) return http_failure(kParse, "invalid HTTP response");
        infra::log_lazily(infra::kLogDebug, [&] {
            return "HTTP response status=" + std::to_string(response->status) +
                   ", body bytes=" + std::to_string(response->body.size());
        });
        return std::move(*response);
    }

    // Not changed after construction; it is all that the client keeps from one request to the
    // next.
    HttpClientLimits limits_;
};

}  // namespace

HttpClientLimits default_http_client_limits()
{
    // The values are matched to the fields by position, and the two size bounds have the same
    // type, so swapping them would still compile. The empty braces leave the resolver unset, which
    // selects the system's.
    return {std::chrono::milliseconds(kHttpDeadlineMs), kHttpMaxHeaderBytes, kHttpMaxBodyBytes, {}};
}

std::shared_ptr<IHttpClient> create_asio_http_client_impl()
{
    return create_asio_http_client_impl(default_http_client_limits());
}

std::shared_ptr<IHttpClient> create_asio_http_client_impl(HttpClientLimits limits)
{
    return std::make_shared<AsioHttpClient>(std::move(limits));
}

Result<HttpResponse> UnavailableHttpClient::post(std::string_view,
                                                 const std::unordered_map<std::string, std::string>&,
                                                 std::string_view)
{
    return DriverError{DriverErrorCode::ConnectFailed, infra::Locale::get(infra::MessageId{30})};
}

}  // namespace zentravik::transport::cloud
