#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentravik::protocol {

enum class MessageType : std::uint8_t {
    Ping = 0,
    Clear = 3,
    Test = 4,
    PostV2 = 5,
    GetV2 = 6,
    Abort = 7,
};

// One request datagram before encoding.
struct UdpFrame {
    std::string device_id;
    MessageType type = MessageType::Ping;
    std::uint16_t index = 0;
    std::uint32_t total = 0;
    std::uint32_t transfer_id = 0;
    std::string payload;
};

enum class UdpAnswerStatus : std::uint8_t {
    Error = 0,
    Data = 1,
    Ok = 2,
};

// One decoded answer of the app.
struct UdpAnswer {
    UdpAnswerStatus status = UdpAnswerStatus::Error;
    std::uint16_t index = 0;
    std::uint32_t total = 0;
    std::string payload;
    bool has_index = false;
};

// Largest payload of one PostV2 fragment and the chunk size of the app's table download.
inline constexpr std::size_t kPostFragmentBytes = 1004;
inline constexpr std::size_t kGetChunkBytes = 1008;

// The 16-bit fragment and chunk indices number at most 65,536 of them.
inline constexpr std::size_t kMaxIndexedPieces = 65536;
inline constexpr std::size_t kMaxPostEnvelopeBytes = kMaxIndexedPieces * kPostFragmentBytes;

}  // namespace zentravik::protocol
