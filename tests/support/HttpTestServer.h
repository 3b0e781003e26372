#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zentravik::testing {

// What the server sends on one connection once it has read the request.
struct HttpTestReply {
    std::string bytes;                          // sent exactly as they stand, then the server closes
    std::size_t piece_bytes = 0;                // 0: all at once; otherwise pieces of this size
    std::chrono::milliseconds piece_pause{0};   // between two pieces
    bool never_answer = false;                  // holds the connection open and sends nothing

    // A status line, Content-Type application/json, a correct Content-Length and the body.
    static HttpTestReply json(long status, std::string_view body);
    // No Content-Length: the body ends when the server closes.
    static HttpTestReply without_length(long status, std::string_view body);
    // Announces `length` and sends `body` whatever its size (more, fewer, none).
    static HttpTestReply announcing(std::uint64_t length, std::string_view body);
    // Any bytes at all, for instance a head cut off before its blank line.
    static HttpTestReply raw(std::string_view bytes);
    // A body of `body_bytes` letters without Content-Length, past a small bound.
    static HttpTestReply oversized(std::size_t body_bytes);
    static HttpTestReply silence();

    // The same bytes in pieces of `piece` bytes with a pause between them.
    HttpTestReply dribbled(std::size_t piece, std::chrono::milliseconds pause = std::chrono::milliseconds(1)) const;
};

// A real HTTP peer for tests over TCP on 127.0.0.1 and an ephemeral port, served on a thread of
// its own. Each connection gets the next queued reply, then the default one (a JSON answer
// {"success":true} with status 200). Every request is recorded byte for byte as it arrived
// (head and the body its Content-Length announced); the recording is made before the reply is
// sent, so it is complete once the client's call has returned.
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path = "/v4") const;

    void enqueue(HttpTestReply reply);
    void set_default(HttpTestReply reply);

    std::vector<std::string> requests() const;
    std::size_t connection_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zentravik::testing
