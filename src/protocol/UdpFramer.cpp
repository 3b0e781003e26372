/*
 * Writes requests as wire datagrams, reads them back, and cuts an envelope into PostV2 datagrams.
 * A frame is a 9-byte device id, a type byte, the index, the total, for PostV2 a transfer id, and
 * then the payload. The type decides how wide the index is, so decode reads it before the fields
 * behind it. append_header and the fixed offsets in decode and decode_post describe the same
 * layout and must change together.
 */
#include "protocol/UdpFramer.h"

#include "protocol/WireBytes.h"

#include <algorithm>

namespace zentravik::protocol {

namespace {

using wire::byte_at;
using wire::read_u16_le;
using wire::read_u32_be;

constexpr std::size_t kDeviceIdBytes = 9;
// 9 id + 1 type + 1 index + 4 total = 15; GetV2 widens the index to two bytes for 16, and PostV2
// adds a 4-byte transfer id for 20.
constexpr std::size_t kShortHeaderBytes = 15;
constexpr std::size_t kGetHeaderBytes = 16;
constexpr std::size_t kPostHeaderBytes = 20;
constexpr std::uint32_t kLargestTransferId = 0xFFFFFF;

constexpr std::uint8_t kPostType = static_cast<std::uint8_t>(MessageType::PostV2);
constexpr std::uint8_t kGetType = static_cast<std::uint8_t>(MessageType::GetV2);

std::size_t header_bytes(std::uint8_t type)
{
    if (type == kPostType) return kPostHeaderBytes;
    if (type == kGetType) return kGetHeaderBytes;
    return kShortHeaderBytes;
}

void append_byte(std::string& out, unsigned value)
{
    out.push_back(static_cast<char>(value & 0xFFu));
}

void append_device_id(std::string& out, std::string_view device_id)
{
    // Longer ids are cut to nine bytes and shorter ones filled with NULs, which keeps the type
    // byte at offset 9.
    const std::size_t taken = std::min(device_id.size(), kDeviceIdBytes);
    out.append(device_id.data(), taken);
    out.append(kDeviceIdBytes - taken, '\0');
}

// The app reads the 16-bit index low byte first but the 32-bit numbers high byte first.
void append_u16_le(std::string& out, std::uint16_t value)
{
    append_byte(out, value);
    append_byte(out, static_cast<unsigned>(value >> 8));
}

void append_u32_be(std::string& out, std::uint32_t value)
{
    append_byte(out, value >> 24);
    append_byte(out, value >> 16);
    append_byte(out, value >> 8);
    append_byte(out, value);
}

void append_header(std::string& out, std::string_view device_id, std::uint8_t type,
                   std::uint16_t index, std::uint32_t total, std::uint32_t transfer_id)
{
    append_device_id(out, device_id);
    append_byte(out, type);
    if (type == kPostType || type == kGetType) {
        append_u16_le(out, index);
    } else {
        append_byte(out, index);
    }
    append_u32_be(out, total);
    if (type == kPostType) append_u32_be(out, transfer_id);
}

std::string device_id_of(std::string_view datagram)
{
    const std::string_view field = datagram.substr(0, kDeviceIdBytes);
    return std::string(field.substr(0, field.find('\0')));
}

// The payload length a fragment must carry, from its index and the envelope's total; nothing
// when the fragment would start at or beyond the end (so always nothing for a total of 0).
std::size_t expected_piece_bytes(std::uint16_t index, std::uint32_t total)
{
    // For a total of 2500, indices 0 and 1 must carry 1004 bytes, index 2 the remaining 492, and
    // index 3 would start at 3012 and gets 0.
    const std::uint64_t start = std::uint64_t{index} * kPostFragmentBytes;
    if (start >= total) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(total - start, kPostFragmentBytes));
}

// A full 1024-byte fragment has the length of a GetV2 frame followed by a full chunk, so the
// app tells the two apart by a transfer identifier that fits 24 bits and is never 0.
bool transfer_id_acceptable(const UdpFrame& frame)
{
    // The range applies where a full chunk at this index would fit in the total: for 2500 bytes,
    // indices 0 and 1 end at 1008 and 2016 and need it, while index 2 ends at 3024 and takes any
    // identifier.
    const std::uint64_t chunk_end = (std::uint64_t{frame.index} + 1) * kGetChunkBytes;
    if (frame.total < chunk_end) return true;
    return frame.transfer_id >= 1 && frame.transfer_id <= kLargestTransferId;
}

bool decode_post(std::string_view datagram, UdpFrame& frame)
{
    const std::size_t piece = expected_piece_bytes(frame.index, frame.total);
    // The length must agree exactly, which also proves that the four identifier bytes at offset 16
    // are there to read.
    if (datagram.size() != kPostHeaderBytes + piece) return false;
    frame.transfer_id = read_u32_be(datagram, 16);
    if (!transfer_id_acceptable(frame)) return false;
    frame.payload.assign(datagram.substr(kPostHeaderBytes));
    return true;
}

std::string encode_fragment(const std::string& device_id, std::uint16_t index, std::uint32_t total,
                            std::uint32_t transfer_id, std::string_view piece)
{
    std::string out;
    out.reserve(kPostHeaderBytes + piece.size());
    append_header(out, device_id, kPostType, index, total, transfer_id);
    out.append(piece.data(), piece.size());
    return out;
}

}  // namespace

std::string UdpFramer::encode(const UdpFrame& frame)
{
    std::string out;
    const auto type = static_cast<std::uint8_t>(frame.type);
    out.reserve(header_bytes(type) + frame.payload.size());
    append_header(out, frame.device_id, type, frame.index, frame.total, frame.transfer_id);
    out.append(frame.payload);
    return out;
}

// The frame is to be used only when this returns true: a datagram under 15 bytes leaves it as it
// was, and a later refusal leaves it partly filled.
bool UdpFramer::decode(std::string_view datagram, UdpFrame& frame)
{
    if (datagram.size() < kShortHeaderBytes) return false;
    frame = UdpFrame{};
    frame.device_id = device_id_of(datagram);
    const std::uint8_t type = byte_at(datagram, 9);
    frame.type = static_cast<MessageType>(type);
    if (type != kPostType && type != kGetType) {
        frame.index = byte_at(datagram, 10);
        frame.total = read_u32_be(datagram, 11);
        frame.payload.assign(datagram.substr(kShortHeaderBytes));
        return true;
    }
    // A 15-byte datagram gets past the first test, but the total read below reaches offset 15, so
    // 16 bytes are needed.
    if (datagram.size() < kGetHeaderBytes) return false;
    frame.index = read_u16_le(datagram, 10);
    frame.total = read_u32_be(datagram, 12);
    if (type == kPostType) return decode_post(datagram, frame);
    frame.payload.assign(datagram.substr(kGetHeaderBytes));
    return true;
}

std::optional<std::vector<std::string>> UdpFramer::fragment_post_payload(
    const std::string& device_id, const std::string& payload, std::uint32_t transfer_id)
{
    // Rounds up: 2500 bytes give (2500 + 1003) / 1004 = 3. An empty payload would give 0, hence
    // its own case.
    const std::size_t count = (payload.size() + kPostFragmentBytes - 1) / kPostFragmentBytes;
    std::vector<std::string> datagrams;
    if (payload.empty()) {
        datagrams.push_back(encode_fragment(device_id, 0, 0, transfer_id, {}));
        return datagrams;
    }
    // Beyond 65,536 fragments the 16-bit index would repeat.
    if (count > kMaxIndexedPieces) return std::nullopt;
    // The limit above keeps the size within 65,798,144, so the cast loses nothing.
    const auto total = static_cast<std::uint32_t>(payload.size());
    const std::string_view whole(payload);
    datagrams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view piece = whole.substr(i * kPostFragmentBytes, kPostFragmentBytes);
        datagrams.push_back(
            encode_fragment(device_id, static_cast<std::uint16_t>(i), total, transfer_id, piece));
    }
    return datagrams;
}

}  // namespace zentravik::protocol
