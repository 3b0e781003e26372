/*
 * Turns one received datagram into an answer: the first byte selects the status, and the status
 * decides how the rest is read.
 */
#include "protocol/UdpResponseDecoder.h"

#include "protocol/WireBytes.h"

namespace zentravik::protocol {

namespace {

using wire::byte_at;
using wire::read_u16_le;
using wire::read_u32_le;

// Status, marker, two index bytes and four total bytes; the payload starts at offset 8 and may be
// empty.
constexpr std::size_t kDataHeaderBytes = 8;
constexpr std::uint8_t kDataMarker = 0xFF;

// Answers carry every number low byte first, unlike the big-endian totals of requests.
bool decode_data(std::string_view datagram, UdpAnswer& answer)
{
    if (datagram.size() < kDataHeaderBytes || byte_at(datagram, 1) != kDataMarker) return false;
    answer.index = read_u16_le(datagram, 2);
    answer.total = read_u32_le(datagram, 4);
    answer.payload.assign(datagram.substr(kDataHeaderBytes));
    return true;
}

// A lone status byte is an acknowledgement without an index; any length other than 1 or 3 is
// refused.
bool decode_ok(std::string_view datagram, UdpAnswer& answer)
{
    if (datagram.size() == 1) return true;
    if (datagram.size() != 3) return false;
    answer.has_index = true;
    answer.index = read_u16_le(datagram, 1);
    return true;
}

}  // namespace

bool UdpResponseDecoder::decode(std::string_view datagram, UdpAnswer& answer)
{
    if (datagram.empty()) return false;
    // Clears what a reused answer held before. A datagram refused later therefore still changes
    // it.
    answer = UdpAnswer{};
    const std::uint8_t status = byte_at(datagram, 0);
    answer.status = static_cast<UdpAnswerStatus>(status);
    switch (answer.status) {
    case UdpAnswerStatus::Error:
        answer.payload.assign(datagram.substr(1));
        return true;
    case UdpAnswerStatus::Data:
        return decode_data(datagram, answer);
    case UdpAnswerStatus::Ok:
        return decode_ok(datagram, answer);
    }
    // Reached when the status byte matches none of the cases.
    return false;
}

}  // namespace zentravik::protocol
