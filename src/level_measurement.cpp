// SPDX-License-Identifier: MIT
#include "level_measurement.h"

#include <algorithm>
#include <cstdint>

namespace level_measurement {

ring_runs locate_runs(snd_pcm_uframes_t old, snd_pcm_uframes_t frames,
                      snd_pcm_uframes_t ring_size)
{
    if (ring_size == 0)
        return {0, 0, 0};
    ring_runs runs;
    runs.offset = old % ring_size;
    runs.size1 = std::min(ring_size - runs.offset, frames);
    // More frames than the ring holds: the wrapped run stops where the first
    // began, so the oldest frames (already overwritten) are not read twice.
    runs.size2 = std::min(frames - runs.size1, runs.offset);
    return runs;
}

tick_span measurable_span(snd_pcm_uframes_t old, snd_pcm_uframes_t now,
                          snd_pcm_uframes_t boundary, snd_pcm_uframes_t buffer_size,
                          snd_pcm_uframes_t ring_size)
{
    tick_span span{};
    snd_pcm_uframes_t distance = frames_since(old, now, boundary);
    // Half the boundary is hours of playing even where it is 32 bits wide;
    // a gap that large is the position having moved backwards.
    if (boundary != 0 && distance > boundary / 2) {
        span.moved_back = true;
        span.first = now;
        return span;
    }
    span.elapsed = distance;
    snd_pcm_uframes_t converted = std::min(distance, buffer_size);
    snd_pcm_uframes_t intact = ring_size > buffer_size ? ring_size - buffer_size : 0;
    // Frames further than `intact` before `now` may hold later audio.
    snd_pcm_uframes_t skip = distance > intact ? distance - intact : 0;
    skip = std::min(skip, converted);
    span.frames = converted - skip;
    span.first = old + skip;
    if (boundary != 0 && span.first >= boundary)
        span.first -= boundary;
    return span;
}

int decay_budget(snd_pcm_uframes_t frames, unsigned int rate, unsigned int decay_ms)
{
    if (decay_ms == 0)
        return full_decay;
    if (rate == 0)
        return 0;
    // Whole milliseconds in 64 bits, split so that even a gap of a whole
    // 64-bit boundary cannot overflow: frames = q * rate + r.
    uint64_t q = frames / rate;
    uint64_t r = frames % rate;
    if (q >= decay_ms)
        return full_decay;
    uint64_t ms = q * 1000 + r * 1000 / rate;
    if (ms >= decay_ms)
        return full_decay;
    return static_cast<int>(ms * full_decay / decay_ms);
}

namespace {

// Kept as plain int16 minimum and maximum so the compiler can hold them in
// vector registers; the absolute value is taken once at the end (|-32768|
// does not fit 16 bits).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
// Twice the lanes where the CPU has them, picked once at load time, the
// way the C library's own memcpy does. Not under ThreadSanitizer, whose
// runtime is not up yet when the loader runs the resolver.
#define PEAK_SCAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PEAK_SCAN_CLONES
#endif
PEAK_SCAN_CLONES int peak_of(const int16_t *samples, snd_pcm_uframes_t count)
{
    int16_t lo = 0;
    int16_t hi = 0;
    for (snd_pcm_uframes_t i = 0; i < count; ++i) {
        int16_t s = samples[i];
        lo = s < lo ? s : lo;
        hi = s > hi ? s : hi;
    }
    return std::max<int>(hi, -static_cast<int>(lo));
}

} // namespace

int run_peak(const int16_t *ring, const ring_runs &runs)
{
    int first = peak_of(ring + runs.offset, runs.size1);
    int wrapped = peak_of(ring, runs.size2);
    return std::max(first, wrapped);
}

int decayed_level(int peak, int stored, int max_decay)
{
    if (stored <= peak)
        return peak;
    // stored > peak >= 0 here, so the divisor is at least 1 for every
    // 16-bit stored level; the guard only covers callers passing more.
    int fall = max_decay / std::max(32767 / stored, 1);
    // Near the bottom the quotient's truncation leaves nothing to take off,
    // and the level would hold there for good (a unit or more of a bar
    // whose `max` stretches the scale): while time passes, take off at
    // least one, so the last few fall linearly within about one decay time.
    if (fall == 0 && max_decay > 0)
        fall = 1;
    return std::max(stored - fall, peak);
}

} // namespace level_measurement
