/*
 * Plays an HTTP peer over real TCP: a test queues canned replies and later reads back the requests
 * that came in. Accepting, reading and writing run as asio handlers on the one thread the
 * constructor starts; the queue, the default reply and the recordings are shared with the test's
 * thread under Impl::mutex. Each accepted connection becomes a Session, which reads until the head
 * and its announced body are there, hands them to Impl::record and sends the reply that comes
 * back. The pending handler holds the session by shared_ptr, so a session ends once no handler is
 * left.
 */
#include "support/HttpTestServer.h"

#include <asio.hpp>

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace zentravik::testing {

namespace {

using tcp = asio::ip::tcp;

// extra_headers is either empty or whole header lines that each end in "\r\n", because the "\r\n"
// added last has to form the blank line that closes the head.
std::string head(long status, std::string_view extra_headers)
{
    return "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Type: application/json\r\n" +
           std::string(extra_headers) + "\r\n";
}

HttpTestReply reply_of(std::string bytes)
{
    HttpTestReply reply;
    reply.bytes = std::move(bytes);
    return reply;
}

// The byte count of a complete request read so far, or 0 while it is incomplete. The client
// writes "Content-Length: " exactly so.
std::size_t complete_request_bytes(const std::string& received)
{
    const std::size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    std::size_t body = 0;
    // The leading line break makes the name match only at the start of a header line; a match past
    // head_end belongs to the body and is ignored.
    static const std::string kLength = "\r\nContent-Length: ";
    const std::size_t at = received.find(kLength);
    if (at != std::string::npos && at < head_end) {
        for (std::size_t i = at + kLength.size(); i < head_end && received[i] >= '0' && received[i] <= '9'; ++i) {
            body = body * 10 + static_cast<std::size_t>(received[i] - '0');
        }
    }
    // For "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" head_end is 34, so the total is 34 +
    // 4 + 5 = 43. Without the header the body counts as empty.
    const std::size_t total = head_end + 4 + body;
    return received.size() >= total ? total : 0;
}

}  // namespace

HttpTestReply HttpTestReply::json(long status, std::string_view body)
{
    return reply_of(head(status, "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                    std::string(body));
}

HttpTestReply HttpTestReply::without_length(long status, std::string_view body)
{
    return reply_of(head(status, "") + std::string(body));
}

HttpTestReply HttpTestReply::announcing(std::uint64_t length, std::string_view body)
{
    return reply_of(head(200, "Content-Length: " + std::to_string(length) + "\r\n") + std::string(body));
}

HttpTestReply HttpTestReply::raw(std::string_view bytes)
{
    return reply_of(std::string(bytes));
}

HttpTestReply HttpTestReply::oversized(std::size_t body_bytes)
{
    return without_length(200, std::string(body_bytes, 'x'));
}

HttpTestReply HttpTestReply::silence()
{
    HttpTestReply reply;
    reply.never_answer = true;
    return reply;
}

HttpTestReply HttpTestReply::dribbled(std::size_t piece, std::chrono::milliseconds pause) const
{
    HttpTestReply reply = *this;
    reply.piece_bytes = piece;
    reply.piece_pause = pause;
    return reply;
}

// io is declared first because the acceptor is built on it; it is also destroyed last, after the
// acceptor.
struct HttpTestServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    std::deque<HttpTestReply> queue;
    HttpTestReply default_reply = HttpTestReply::json(200, R"({"success":true})");
    std::vector<std::string> requests;
    std::size_t connections = 0;

    void accept();
    // Takes the reply under the same lock that records the request, so replies go out in the order
    // in which requests are completed, not in which connections are accepted.
    HttpTestReply record(std::string request)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::move(request));
        if (queue.empty()) return default_reply;
        HttpTestReply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    // Records a complete request and gives the reply to send.
    using Recorder = std::function<HttpTestReply(std::string request)>;

    Session(tcp::socket socket, Recorder record)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), record_(std::move(record))
    {
    }

    void read_request()
    {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](asio::error_code error, std::size_t n) {
            if (error) {
                // The client closed or failed in mid-request: what arrived is still recorded, and
                // nothing is sent.
                if (!self->received_.empty()) self->record_(self->received_);
                return;
            }
            self->received_.append(self->buffer_.data(), n);
            const std::size_t complete = complete_request_bytes(self->received_);
            if (complete == 0) {
                self->read_request();
                return;
            }
            // Bytes after the announced body are dropped; one connection serves one request.
            self->received_.resize(complete);
            self->reply_ = self->record_(self->received_);
            if (self->reply_.never_answer) {
                self->drain();
            } else {
                self->write_next();
            }
        });
    }

private:
    void write_next()
    {
        const std::size_t left = reply_.bytes.size() - sent_;
        if (left == 0) {
            asio::error_code ignored;
            // Ending the sending side tells the client that the body is over, which a reply
            // without Content-Length depends on. Reading on afterwards avoids closing with unread
            // input, which can reset the connection and lose the reply.
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            drain();
            return;
        }
        // Ten bytes in pieces of 4 go out as 4, 4 and 2.
        const std::size_t piece = reply_.piece_bytes == 0 ? left : std::min(left, reply_.piece_bytes);
        // The buffer only points into reply_.bytes, which must stay unchanged until the write
        // completes; the captured self keeps it alive.
        asio::async_write(socket_, asio::buffer(reply_.bytes.data() + sent_, piece),
                          [self = shared_from_this()](asio::error_code error, std::size_t n) {
                              if (error) return;
                              self->sent_ += n;
                              // No pause follows the last piece, so the end of the reply is not
                              // delayed.
                              if (self->reply_.piece_pause.count() == 0 || self->sent_ == self->reply_.bytes.size()) {
                                  self->write_next();
                                  return;
                              }
                              self->timer_.expires_after(self->reply_.piece_pause);
                              self->timer_.async_wait([self](asio::error_code) { self->write_next(); });
                          });
    }

    // Keeps the connection until the client closes it.
    void drain()
    {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](asio::error_code error, std::size_t) {
            if (!error) self->drain();
        });
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    Recorder record_;
    std::array<char, 4096> buffer_{};
    std::string received_;
    HttpTestReply reply_;
    std::size_t sent_ = 0;
};

}  // namespace

void HttpTestServer::Impl::accept()
{
    acceptor.async_accept([this](asio::error_code error, tcp::socket socket) {
        if (error) return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++connections;
        }
        std::make_shared<Session>(std::move(socket), [this](std::string request) {
            return record(std::move(request));
        })->read_request();
        // Each accept serves one connection, so the next one is started here; after an error the
        // chain ends.
        accept();
    });
}

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>())
{
    // Port 0 lets the system choose a free port, which can be read back only after bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // The first accept must be pending before the thread starts: run() returns at once when it has
    // no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpTestServer::~HttpTestServer()
{
    // After stop() the pending handlers are no longer called, and join() waits for a running one,
    // so none can touch Impl while it is destroyed.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t HttpTestServer::port() const
{
    return impl_->port;
}

std::string HttpTestServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void HttpTestServer::enqueue(HttpTestReply reply)
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queue.push_back(std::move(reply));
}

void HttpTestServer::set_default(HttpTestReply reply)
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->default_reply = std::move(reply);
}

std::vector<std::string> HttpTestServer::requests() const
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy made under the lock, since the server thread may append at the same time.
    return impl_->requests;
}

std::size_t HttpTestServer::connection_count() const
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->connections;
}

}  // namespace zentravik::testing
