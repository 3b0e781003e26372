#pragma once

namespace zentravik::protocol {

// What the app's test reply advertised.
struct UdpPeerCapabilities {
    bool indexed_ack = false;
    bool abort = false;
    bool transfer_id = false;
};

}  // namespace zentravik::protocol
