// SPDX-License-Identifier: MIT
#include "recording_outputs.h"

#include "meter.h"
#include "spectrum.h"
#include "udp_output.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace recording {
namespace {

// Stands in for the real outputs: the constructors at the end hand out function tables whose init
// and update calls append their arguments to process-wide lists, which tests read back. Updates
// may arrive on alsa-lib's meter thread while a test thread reads, so the lists and the
// construction counts are touched only under this mutex, and readers get copies. A test calls
// reset() first, since the lists otherwise keep growing across tests.
std::mutex calls_mutex;
std::vector<init_call> init_calls;
std::vector<update_call> update_calls;
int meter_constructions = 0;
int spectrum_constructions = 0;
std::vector<std::string> udp_built;
// Atomic because meter_update reads it after record_update has already released the mutex.
std::atomic<bool> meter_stores_levels{false};

int record_init(output which, const char *fifo, int max, int show, int spectrum_size,
                int log_f, int log_y, int s_factor, int window)
{
    std::lock_guard lock(calls_mutex);
    // A null `fifo` is recorded as the text "(null)", because building a std::string from a null
    // pointer is undefined.
    init_calls.push_back({which, fifo ? fifo : "(null)", max, show, spectrum_size, log_f,
                          log_y, s_factor, window});
    return 0;
}

void record_update(output which, int left, int right, snd_pcm_scope_tarselalsa_t *record)
{
    std::lock_guard lock(calls_mutex);
    update_calls.push_back({which, left, right, record});
}

int meter_init(const char *fifo, int max, int show, int spectrum_size, int log_f,
               int log_y, int s_factor, int window)
{
    return record_init(output::meter, fifo, max, show, spectrum_size, log_f, log_y,
                       s_factor, window);
}

int spectrum_init(const char *fifo, int max, int show, int spectrum_size, int log_f,
                  int log_y, int s_factor, int window)
{
    return record_init(output::spectrum, fifo, max, show, spectrum_size, log_f, log_y,
                       s_factor, window);
}

// Limits a level to what a non-negative int16_t holds before narrowing: 40000 becomes 32767 and -5
// becomes 0.
int16_t stored(int level)
{
    return static_cast<int16_t>(std::clamp(level, 0, 32767));
}

void meter_update(int left, int right, snd_pcm_scope_tarselalsa_t *record)
{
    record_update(output::meter, left, right, record);
    // The call is recorded first, with the level as delivered; only the stored copy is clamped.
    // `channels` is null while the scope has no channel array, and then nothing is stored.
    if (meter_stores_levels.load() && record->channels) {
        record->channels[0].levelchan = stored(left);
        // A mono stream has no second channel to store into, so `right` is then only recorded.
        if (snd_pcm_meter_get_channels(record->pcm) >= 2)
            record->channels[1].levelchan = stored(right);
    }
}

void spectrum_update(int left, int right, snd_pcm_scope_tarselalsa_t *record)
{
    record_update(output::spectrum, left, right, record);
}

void udp_update(int left, int right, snd_pcm_scope_tarselalsa_t *record)
{
    record_update(output::udp, left, right, record);
}

// The scope only needs a state that is not null; it is never read.
char udp_state;
// Only the update slot is filled; the other operations are null.
const output_ops udp_ops = {nullptr, nullptr, nullptr, udp_update, nullptr};

std::string as_text(const udp_destination &d)
{
    char host[INET6_ADDRSTRLEN] = "";
    if (d.address.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&d.address);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        // The brackets keep the port apart from the colons of the address, and ntohs turns the
        // port from network to host byte order.
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    const auto *a = reinterpret_cast<const sockaddr_in *>(&d.address);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

} // namespace

// Besides the recordings, this empties the two output slots and sets both enabled flags to -1, so
// that the next configuration entry starts afresh.
void reset()
{
    std::lock_guard lock(calls_mutex);
    init_calls.clear();
    update_calls.clear();
    meter_constructions = 0;
    spectrum_constructions = 0;
    udp_built.clear();
    meter_stores_levels.store(false);
    meter_output = device{nullptr, nullptr};
    spectrum_output = device{nullptr, nullptr};
    meter_enabled = -1;
    spectrum_enabled = -1;
    num_meters = 0;
    num_scopes = 0;
}

std::vector<init_call> inits()
{
    std::lock_guard lock(calls_mutex);
    return init_calls;
}

std::vector<update_call> updates()
{
    std::lock_guard lock(calls_mutex);
    return update_calls;
}

std::vector<update_call> updates_of(output which)
{
    // Filters a copy taken through updates(), which locks by itself; holding the non-recursive
    // mutex here as well would deadlock. The remaining calls keep their order.
    std::vector<update_call> all = updates();
    std::erase_if(all, [which](const update_call &c) { return c.which != which; });
    return all;
}

int constructions(output which)
{
    std::lock_guard lock(calls_mutex);
    // The network output has no counter of its own: each build adds one destination, so the list's
    // size is the count.
    if (which == output::udp)
        return static_cast<int>(udp_built.size());
    return which == output::meter ? meter_constructions : spectrum_constructions;
}

std::vector<std::string> udp_destinations()
{
    std::lock_guard lock(calls_mutex);
    return udp_built;
}

void set_meter_stores_levels(bool on)
{
    meter_stores_levels.store(on);
}

} // namespace recording

extern "C" device meter(void)
{
    {
        std::lock_guard lock(recording::calls_mutex);
        ++recording::meter_constructions;
    }
    return device{recording::meter_init, recording::meter_update};
}

extern "C" device spectrum(void)
{
    {
        std::lock_guard lock(recording::calls_mutex);
        ++recording::spectrum_constructions;
    }
    return device{recording::spectrum_init, recording::spectrum_update};
}

output_binding udp_output(const udp_destination &destination, const char *)
{
    std::lock_guard lock(recording::calls_mutex);
    // The destination is kept as text, so nothing here refers to the caller's structure
    // afterwards.
    recording::udp_built.push_back(recording::as_text(destination));
    return {&recording::udp_state, &recording::udp_ops};
}
