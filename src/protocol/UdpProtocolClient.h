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

namespace zentravik::protocol {

// The app's UDP protocol for one connection, with what the connection has learned.
class UdpProtocolClient {
public:
    // The messenger is not owned and must outlive the client.
    explicit UdpProtocolClient(transport::IUdpMessenger& messenger);

    void set_peer_capabilities(UdpPeerCapabilities capabilities);
    void set_transfer_id(std::uint32_t id);
    void reset_transfer_session();

    UdpPeerCapabilities peer_capabilities() const;
    std::uint32_t transfer_id() const;
    const RtoEstimator& rto_estimator() const;

    MaybeError ping(std::string_view device_id);
    Result<TestResult> test(std::string_view device_id);
    // `xml` is the table text in UTF-8.
    MaybeError post(std::string_view device_id, std::string_view xml, PacketKind kind);
    // The same post of a text it takes over: the text, then the envelope, are released as soon
    // as the next stage holds them, and each fragment once it is acknowledged.
    MaybeError post_owned(std::string_view device_id, std::string xml, PacketKind kind);
    // The app's table as UTF-8 bytes.
    Result<std::string> get(std::string_view device_id);
    MaybeError clear(std::string_view device_id);
    // Sends nothing unless the app advertised the abort feature.
    MaybeError abort(std::string_view device_id);

private:
    // The checks of a post and its envelope, or the failure.
    Result<std::string> post_envelope(std::string_view xml, PacketKind kind) const;
    MaybeError post_envelope_fragments(std::string_view device_id, std::string envelope, PacketKind kind);

    transport::IUdpMessenger& messenger_;
    UdpPeerCapabilities peer_capabilities_;
    std::uint32_t transfer_id_ = 0;
    RtoEstimator rto_estimator_;
};

}  // namespace zentravik::protocol
