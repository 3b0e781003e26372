#include "protocol/UdpProtocolClient.h"

#include "infra/Locale.h"
#include "protocol/ReliableUdpTransfer.h"
#include "protocol/UdpFramer.h"
#include "protocol/UdpPeerCapabilitiesParser.h"
#include "protocol/UdpPostEnvelope.h"
#include "protocol/UdpTestCapability.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace zentravik::protocol {
namespace {

constexpr infra::MessageId kUploadFailed{3};
constexpr infra::MessageId kAppLacksUdpV21{14};
constexpr infra::MessageId kInvalidDeviceResponse{16};

constexpr DataReceiveOptions kTestOptions{5, 0};
constexpr DataReceiveOptions kGetChunkOptions{2, 2000};

// The most a download reserves on chunk 0's word; a larger table grows as its chunks arrive, so
// one answer cannot make the driver take more than this.
constexpr std::size_t kMaxGetReserveBytes = std::size_t{4} << 20;

// Fields not assigned here keep the defaults of UdpFrame. The index matters to get, which puts the
// chunk number there; the other callers pass 0.
std::string encode_simple_frame(std::string_view device_id, MessageType type, std::uint16_t index)
{
    UdpFrame frame;
    frame.device_id = std::string(device_id);
    frame.type = type;
    frame.index = index;
    return UdpFramer::encode(frame);
}

// All three features are required together: a peer that advertises two of them is still refused by
// post.
bool supports_udp_v21(UdpPeerCapabilities capabilities)
{
    return capabilities.indexed_ack && capabilities.abort && capabilities.transfer_id;
}

// The detail has the form ": xml_bytes=70000, limit=" followed by the limit, so the name tells
// whether the raw text or the finished envelope was too large.
DriverError too_long(const char* what, std::size_t bytes)
{
    return DriverError{DriverErrorCode::UploadFailed,
                       infra::Locale::format(kUploadFailed, std::string(": ") + what + "=" +
                                                                std::to_string(bytes) + ", limit=" +
                                                                std::to_string(kMaxPostEnvelopeBytes))};
}

DriverError envelope_too_long(std::size_t envelope_bytes)
{
    return too_long("envelope_bytes", envelope_bytes);
}

DriverError xml_too_long(std::size_t xml_bytes)
{
    return too_long("xml_bytes", xml_bytes);
}

}  // namespace

UdpProtocolClient::UdpProtocolClient(transport::IUdpMessenger& messenger) : messenger_(messenger)
{
}

void UdpProtocolClient::set_peer_capabilities(UdpPeerCapabilities capabilities)
{
    peer_capabilities_ = capabilities;
}

// Zero stands for "no transfer id": post refuses to send while it is set.
void UdpProtocolClient::set_transfer_id(std::uint32_t id)
{
    transfer_id_ = id;
}

// The messenger and its target are left alone. Post is refused afterwards until a new transfer id
// is set, and the timing estimate starts afresh.
void UdpProtocolClient::reset_transfer_session()
{
    peer_capabilities_ = UdpPeerCapabilities{};
    transfer_id_ = 0;
    rto_estimator_ = RtoEstimator{};
}

UdpPeerCapabilities UdpProtocolClient::peer_capabilities() const
{
    return peer_capabilities_;
}

std::uint32_t UdpProtocolClient::transfer_id() const
{
    return transfer_id_;
}

const RtoEstimator& UdpProtocolClient::rto_estimator() const
{
    return rto_estimator_;
}

MaybeError UdpProtocolClient::ping(std::string_view device_id)
{
    const std::string frame = encode_simple_frame(device_id, MessageType::Ping, 0);
    return ReliableUdpTransfer::send_and_expect_ok(messenger_, rto_estimator_, frame, false, 0);
}

Result<TestResult> UdpProtocolClient::test(std::string_view device_id)
{
    const std::string frame = encode_simple_frame(device_id, MessageType::Test, 0);
    Result<UdpAnswer> answer = ReliableUdpTransfer::send_and_expect_data(
        messenger_, rto_estimator_, frame, 0, kTestOptions);
    if (auto* error = std::get_if<DriverError>(&answer)) {
        return std::move(*error);
    }
    const std::string& reply = std::get<UdpAnswer>(answer).payload;
    // Every successful test replaces what an earlier one advertised, also with nothing; both
    // readings can run out of memory, so the stored features change only once neither can.
    const UdpPeerCapabilities advertised = UdpPeerCapabilitiesParser::parse_test_json(reply);
    std::wstring description = UdpTestCapability::parse_description(reply);
    peer_capabilities_ = advertised;
    return TestResult{true, std::move(description)};
}

Result<std::string> UdpProtocolClient::post_envelope(std::string_view xml, PacketKind kind) const
{
    if (!supports_udp_v21(peer_capabilities_) || transfer_id_ == 0) {
        return DriverError{DriverErrorCode::UploadFailed, infra::Locale::get(kAppLacksUdpV21)};
    }
    // The envelope holds the whole text, so a text over the limit is refused before an
    // envelope of up to six times its size is built.
    if (xml.size() > kMaxPostEnvelopeBytes) {
        return xml_too_long(xml.size());
    }
    std::optional<std::string> envelope = UdpPostEnvelope::build(xml, kind);
    if (!envelope) {
        return DriverError{DriverErrorCode::UploadFailed, infra::Locale::get(kUploadFailed)};
    }
    return std::move(*envelope);
}

MaybeError UdpProtocolClient::post_envelope_fragments(std::string_view device_id, std::string envelope,
                                                      PacketKind kind)
{
    // Beyond this the 16-bit fragment index would repeat within one post.
    std::optional<std::vector<std::string>> fragments =
        UdpFramer::fragment_post_payload(std::string(device_id), envelope, transfer_id_);
    if (!fragments) {
        return envelope_too_long(envelope.size());
    }
    std::string().swap(envelope);
    const PostTransferContext context{peer_capabilities_, transfer_id_, kind};
    return ReliableUdpTransfer::send_post_fragments(messenger_, rto_estimator_, context,
                                                    std::move(*fragments));
}

MaybeError UdpProtocolClient::post(std::string_view device_id, std::string_view xml,
                                   PacketKind kind)
{
    Result<std::string> envelope = post_envelope(xml, kind);
    if (auto* error = std::get_if<DriverError>(&envelope)) {
        return std::move(*error);
    }
    return post_envelope_fragments(device_id, std::move(std::get<std::string>(envelope)), kind);
}

MaybeError UdpProtocolClient::post_owned(std::string_view device_id, std::string xml, PacketKind kind)
{
    Result<std::string> envelope = post_envelope(xml, kind);
    std::string().swap(xml);
    if (auto* error = std::get_if<DriverError>(&envelope)) {
        return std::move(*error);
    }
    return post_envelope_fragments(device_id, std::move(std::get<std::string>(envelope)), kind);
}

Result<std::string> UdpProtocolClient::get(std::string_view device_id)
{
    std::string table;
    std::uint32_t total = 0;
    for (std::size_t chunk = 0;; ++chunk) {
        // A further chunk would need an index that the 16-bit field cannot carry.
        if (chunk == kMaxIndexedPieces) {
            return DriverError{DriverErrorCode::ExchangeFailed,
                               infra::Locale::get(kInvalidDeviceResponse)};
        }
        const auto index = static_cast<std::uint16_t>(chunk);
        const std::string frame = encode_simple_frame(device_id, MessageType::GetV2, index);
        Result<UdpAnswer> answer = ReliableUdpTransfer::send_and_expect_data(
            messenger_, rto_estimator_, frame, index, kGetChunkOptions);
        if (auto* error = std::get_if<DriverError>(&answer)) {
            return std::move(*error);
        }
        const UdpAnswer& data = std::get<UdpAnswer>(answer);
        if (chunk == 0) {
            total = data.total;
            table.reserve(std::min<std::size_t>(total, kMaxGetReserveBytes));
        }
        table.append(data.payload);
        if (total != 0 && table.size() >= total) {
            break;
        }
        if (data.payload.size() < kGetChunkBytes) {
            break;
        }
    }
    if (total != 0 && table.size() > total) {
        table.resize(total);
    }
    return table;
}

MaybeError UdpProtocolClient::clear(std::string_view device_id)
{
    const std::string frame = encode_simple_frame(device_id, MessageType::Clear, 0);
    return ReliableUdpTransfer::send_and_expect_ok(messenger_, rto_estimator_, frame, false, 0);
}

MaybeError UdpProtocolClient::abort(std::string_view device_id)
{
    // A peer without the feature yields the same empty result as a successful abort, so callers
    // need not check first.
    if (!peer_capabilities_.abort) {
        return std::nullopt;
    }
    const std::string frame = encode_simple_frame(device_id, MessageType::Abort, 0);
    return ReliableUdpTransfer::send_and_expect_ok(messenger_, rto_estimator_, frame, false, 0);
}

}  // namespace zentravik::protocol
