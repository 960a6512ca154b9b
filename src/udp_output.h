// SPDX-License-Identifier: MIT
// The network output: on every update while a stream plays, one WLED Audio
// Sync packet (wled_packet.h) to the `udp` destination, made from the
// tick's frames and 16 logarithmic bands of its own spectrum analysis from
// 20 Hz to 20 kHz (or half the rate); one packet of zeros when the stream
// stops, so the strip goes dark.
//
// It has no exported slot: the configuration entry builds it and hands it
// to the scope it opens, which alone calls it.
#ifndef TARSELALSA_UDP_OUTPUT_H
#define TARSELALSA_UDP_OUTPUT_H

#include "scope_outputs.h"
#include "udp_address.h"

// Opens a non-blocking datagram socket for `destination` (`text` is how
// the configuration wrote it, for messages) and builds the output's state.
// When that fails, says so and returns no state: the stream plays on
// without it.
output_binding udp_output(const udp_destination &destination, const char *text);

#endif
