/*
 * Maps a packet kind to a string literal, so the returned pointer never expires.
 */
#include "zentravik/DriverTypes.h"

namespace zentravik {

const char* packet_kind_word(PacketKind kind)
{
    switch (kind) {
    case PacketKind::First: return "first";
    case PacketKind::Last: return "last";
    default: return "regular";
    }
}

}  // namespace zentravik
