#pragma once

#include "protocol/RtoEstimator.h"
#include "protocol/UdpFrame.h"
#include "protocol/UdpPeerCapabilities.h"
#include "transport/IUdpMessenger.h"
#include "zentravik/DriverTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentravik::protocol {

struct DataReceiveOptions {
    // Sends after the first; at most retries + 1 sends.
    std::uint32_t retries = 0;
    // Cap on each wait; 0 lets every wait last the full RTO.
    std::uint32_t max_wait_ms = 0;
};

struct PostTransferContext {
    // Not read here: the client checks them before it posts.
    UdpPeerCapabilities capabilities;
    // Only for the log records; the fragments already carry it.
    std::uint32_t transfer_id = 0;
    PacketKind packet_kind = PacketKind::First;
};

// Acknowledged, retransmitted exchanges timed by the connection's RTO estimate.
class ReliableUdpTransfer {
public:
    static MaybeError send_and_expect_ok(transport::IUdpMessenger& messenger,
                                         RtoEstimator& estimator, std::string_view frame,
                                         bool indexed, std::uint16_t expected_index);

    static Result<UdpAnswer> send_and_expect_data(transport::IUdpMessenger& messenger,
                                                  RtoEstimator& estimator, std::string_view frame,
                                                  std::uint16_t expected_index,
                                                  DataReceiveOptions options);

    static MaybeError send_post_fragments(transport::IUdpMessenger& messenger,
                                          RtoEstimator& estimator, PostTransferContext context,
                                          const std::vector<std::string>& fragments);
    // The same post of fragments it takes over, each released once it is acknowledged.
    static MaybeError send_post_fragments(transport::IUdpMessenger& messenger,
                                          RtoEstimator& estimator, PostTransferContext context,
                                          std::vector<std::string>&& fragments);

    // "fragment <index+1>/<count>, timeout_ms=<timeout>, retries=<retries>"
    static std::string make_fragment_timeout_detail(std::uint16_t index, std::size_t fragment_count,
                                                    std::uint32_t timeout_ms,
                                                    std::uint32_t retries);
};

}  // namespace zentravik::protocol
