/*
 * Each reader joins single bytes with shifts and checks no bounds, so the caller must make sure
 * that the offset plus the width fits.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reading numbers out of datagrams byte by byte, whatever the byte order of the machine.
namespace zentravik::protocol::wire {

// Plain char may be signed; the cast keeps 0xFF at 255 instead of -1 when it is widened.
inline std::uint8_t byte_at(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}

// The bytes 34 12 give 0x1234.
inline std::uint16_t read_u16_le(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(byte_at(bytes, offset) | (byte_at(bytes, offset + 1) << 8));
}

inline std::uint32_t read_u32_le(std::string_view bytes, std::size_t offset)
{
    // Widened before shifting, so that a top byte from 0x80 up never reaches an int's sign bit.
    return std::uint32_t{byte_at(bytes, offset)} | (std::uint32_t{byte_at(bytes, offset + 1)} << 8) |
           (std::uint32_t{byte_at(bytes, offset + 2)} << 16) |
           (std::uint32_t{byte_at(bytes, offset + 3)} << 24);
}

inline std::uint32_t read_u32_be(std::string_view bytes, std::size_t offset)
{
    return (std::uint32_t{byte_at(bytes, offset)} << 24) |
           (std::uint32_t{byte_at(bytes, offset + 1)} << 16) |
           (std::uint32_t{byte_at(bytes, offset + 2)} << 8) | std::uint32_t{byte_at(bytes, offset + 3)};
}

}  // namespace zentravik::protocol::wire
