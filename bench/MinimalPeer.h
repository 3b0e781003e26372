#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zentravik::bench {

// The app's side of the protocol at its least, on a thread of its own: it decodes each request
// and answers it as the app would (Ok, with the fragment's index for a PostV2; the chunk of
// `table` for a GetV2; the test reply with the three features for a Test), keeping nothing, so
// that a benchmark against it measures the driver and the round trip alone.
class MinimalPeer {
public:
    // Bound to 127.0.0.1 on `port`, or on an ephemeral port for 0.
    explicit MinimalPeer(std::uint16_t port = 0, std::string table = {});
    ~MinimalPeer();
    MinimalPeer(const MinimalPeer&) = delete;
    MinimalPeer& operator=(const MinimalPeer&) = delete;

    bool bound() const { return socket_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    void run();

    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::string table_;
    std::string test_reply_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zentravik::bench
