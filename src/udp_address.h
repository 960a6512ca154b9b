// SPDX-License-Identifier: MIT
// The network output's destination as the `udp` key gives it:
// `ADDRESS:PORT` with a numeric IPv4 address (unicast or multicast), or
// `[IPv6]:PORT`. Only numbers: a name would have to be looked up, and the
// player's threads must never wait on DNS.
#ifndef TARSELALSA_UDP_ADDRESS_H
#define TARSELALSA_UDP_ADDRESS_H

#include <stddef.h>
#include <sys/socket.h>

struct udp_destination {
    sockaddr_storage address;
    socklen_t length;
};

// Fills `destination` from `text`. When `text` is not such an address,
// returns false with the reason, for the user, in `why`.
bool parse_udp_destination(const char *text, udp_destination &destination, char *why,
                           size_t why_size);

#endif
