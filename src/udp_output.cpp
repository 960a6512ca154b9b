// SPDX-License-Identifier: MIT
#include "udp_output.h"

#include "report.h"
#include "spectrum_analysis.h"
#include "wled_levels.h"
#include "wled_packet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct udp_state {
    int fd;
    udp_destination destination;
    char text[64]; // the destination as configured, for messages
    // Built for the stream's rate at its first tick (and again for a new
    // rate), in the meter thread, as the spectrum output builds its own;
    // only while the scope has no spectrum output of its own, whose
    // analysis reads these bands too.
    spectrum_analysis *analysis;
    bool told_no_analysis;
    wled_levels levels;
    unsigned edges_rate; // the rate `edges` were worked out for; 0: none
    bool edges_valid;
    double edges[wled_bands + 1];
    uint16_t bands[wled_bands];
    // A packet went out since the stream last stopped: the next stop
    // darkens the strip, a second one sends nothing.
    bool lit;
    bool told_send_failure;
    unsigned char packet[wled_packet_size];
};

void udp_release(void *opaque)
{
    auto *state = static_cast<udp_state *>(opaque);
    if (state->fd >= 0)
        close(state->fd);
    spectrum_analysis_destroy(state->analysis);
    std::free(state);
}

// Never waits and never raises SIGPIPE; whatever goes wrong (no route yet,
// a full socket buffer, a port-unreachable answer) costs this packet only.
// The player hears nothing of it beyond one message a stream.
void send_packet(udp_state *state)
{
    ssize_t sent = sendto(state->fd, state->packet, sizeof state->packet,
                          MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr *>(&state->destination.address),
                          state->destination.length);
    if (sent < 0 && !state->told_send_failure) {
        state->told_send_failure = true;
        char reason[128];
        const char *text = strerror_r(errno, reason, sizeof reason);
        TARSELALSA_REPORT("udp %s: %s; packets that cannot be sent are dropped", state->text,
                          text);
    }
}

void darken(void *opaque)
{
    auto *state = static_cast<udp_state *>(opaque);
    wled_levels_rest(state->levels);
    if (!state->lit)
        return;
    state->lit = false;
    wled_encode(wled_sound{}, state->packet);
    send_packet(state);
}

void forget_signal(void *opaque)
{
    auto *state = static_cast<udp_state *>(opaque);
    if (state->analysis)
        spectrum_analysis_clear(state->analysis);
}

// The analysis for this rate, built now if the stream has none for it; null
// where memory ran out (said once: the strip then gets the volume alone).
spectrum_analysis *analysis_for(udp_state *state, unsigned rate)
{
    if (state->analysis && spectrum_analysis_rate(state->analysis) == rate)
        return state->analysis;
    spectrum_analysis_destroy(state->analysis);
    // dB-coded over the whole 16 bits: the gain control works on levels,
    // and the strip gets its own release from the receiver.
    const spectrum_settings settings{wled_bands, static_cast<int>(spectrum_largest_max), true,
                                     true, 0, spectrum_window_blackman, 0};
    state->analysis = spectrum_analysis_create(settings, rate);
    if (!state->analysis && !state->told_no_analysis) {
        state->told_no_analysis = true;
        TARSELALSA_REPORT("udp %s: out of memory for the bands at %u Hz; the strip gets the "
                          "volume alone",
                          state->text, rate);
    }
    return state->analysis;
}

void udp_update(int, int, snd_pcm_scope_tarselalsa_t *record)
{
    auto *state = static_cast<udp_state *>(output_state_of(record, output_udp));
    if (!state)
        return;
    const output_tick &tick = scoped_record_of(record)->tick;
    if (tick.rate == 0 || !tick.left)
        return;
    const level_measurement::ring_runs &runs = tick.runs;
    const int16_t *right_first = tick.right ? tick.right + runs.offset : nullptr;
    double sum = wled_mix_sum_of_squares(tick.left + runs.offset, right_first, runs.size1);
    sum += wled_mix_sum_of_squares(tick.left, tick.right, runs.size2);
    if (tick.analysed && spectrum_analysis_extra_bands(tick.analysed) == wled_bands) {
        // The spectrum output read this tick's bands for both: no second
        // analysis of the same frames.
        if (state->analysis) {
            spectrum_analysis_destroy(state->analysis);
            state->analysis = nullptr;
        }
        spectrum_analysis_extra_values(tick.analysed, state->bands);
    } else if (spectrum_analysis *analysis = analysis_for(state, tick.rate)) {
        spectrum_analysis_feed(analysis, tick.left + runs.offset, right_first, runs.size1);
        spectrum_analysis_feed(analysis, tick.left, tick.right, runs.size2);
        spectrum_analyse(analysis, tick.elapsed, state->bands);
    } else {
        std::fill(state->bands, state->bands + wled_bands, uint16_t{0});
    }
    if (tick.rate != state->edges_rate) {
        state->edges_rate = tick.rate;
        state->edges_valid = spectrum_band_edges(wled_bands, true, tick.rate, state->edges);
    }
    wled_sound sound{};
    if (state->edges_valid) {
        const wled_tick now{sum, runs.size1 + runs.size2, state->bands, state->edges,
                            tick.elapsed, tick.rate};
        sound = wled_levels_next(state->levels, now);
    }
    wled_encode(sound, state->packet);
    send_packet(state);
    state->lit = true;
}

const output_ops udp_output_ops = {darken, forget_signal, udp_release, udp_update, nullptr};

} // namespace

output_binding udp_output(const udp_destination &destination, const char *text)
{
    auto *state = static_cast<udp_state *>(std::calloc(1, sizeof(udp_state)));
    if (!state) {
        TARSELALSA_REPORT("udp %s: out of memory; the network output sends nothing", text);
        return {};
    }
    state->fd = -1;
    state->destination = destination;
    snprintf(state->text, sizeof state->text, "%s", text);
    wled_levels_clear(state->levels);
    state->fd = socket(destination.address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (state->fd < 0) {
        char reason[128];
        const char *why = strerror_r(errno, reason, sizeof reason);
        udp_release(state);
        TARSELALSA_REPORT("udp %s: no socket (%s); the network output sends nothing", text, why);
        return {};
    }
    return {state, &udp_output_ops};
}
