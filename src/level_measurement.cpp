// SPDX-License-Identifier: MIT
#include "level_measurement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
// Takes `count` samples into the lowest and highest seen so far.
inline void widen(const int16_t *samples, snd_pcm_uframes_t count, int16_t &lo, int16_t &hi)
{
    for (snd_pcm_uframes_t i = 0; i < count; ++i) {
        int16_t s = samples[i];
        lo = s < lo ? s : lo;
        hi = s > hi ? s : hi;
    }
}

#if defined(__ARM_FEATURE_SIMD32) && !defined(__ARM_NEON) && defined(__GNUC__)
// ARMv6 (the Pi Zero and 1) has no vector unit, but its media instructions
// compare the two 16-bit halves of a word at once: SSUB16 sets a flag per
// half where the first is at least the second, and SEL takes each half by
// its flag. Takes the halves of `w` into those of `hi` and `lo`, all in
// one statement, so that nothing comes between an SSUB16 and its SEL.
inline void widen_halves(uint32_t w, uint32_t &hi, uint32_t &lo)
{
    uint32_t difference;
    asm("ssub16 %2, %3, %0\n\tsel %0, %3, %0\n\t"
        "ssub16 %2, %3, %1\n\tsel %1, %1, %3"
        : "+r"(hi), "+r"(lo), "=&r"(difference)
        : "r"(w)
        : "cc");
}

int peak_of(const int16_t *samples, snd_pcm_uframes_t count)
{
    int16_t lo = 0;
    int16_t hi = 0;
    snd_pcm_uframes_t i = 0;
    if (count > 0 && reinterpret_cast<uintptr_t>(samples) % 4 != 0) {
        widen(samples, 1, lo, hi);
        i = 1;
    }
    // Four samples a pass in two words, each with a pair of its own.
    uint32_t hi0 = 0, hi1 = 0, lo0 = 0, lo1 = 0;
    const auto *words = static_cast<const int16_t *>(__builtin_assume_aligned(samples + i, 4));
    const snd_pcm_uframes_t start = i;
    for (; i + 4 <= count; i += 4) {
        uint32_t w0, w1;
        std::memcpy(&w0, words + (i - start), sizeof w0);
        std::memcpy(&w1, words + (i - start) + 2, sizeof w1);
        widen_halves(w0, hi0, lo0);
        widen_halves(w1, hi1, lo1);
    }
    // No half of hi1 is below zero nor of lo1 above it, so taking either in
    // whole moves only the halves it should.
    widen_halves(hi1, hi0, lo0);
    widen_halves(lo1, hi0, lo0);
    const int16_t halves[] = {static_cast<int16_t>(hi0 & 0xffff), static_cast<int16_t>(hi0 >> 16),
                              static_cast<int16_t>(lo0 & 0xffff), static_cast<int16_t>(lo0 >> 16)};
    widen(halves, 4, lo, hi);
    widen(samples + i, count - i, lo, hi);
    return std::max<int>(hi, -static_cast<int>(lo));
}
#else
PEAK_SCAN_CLONES int peak_of(const int16_t *samples, snd_pcm_uframes_t count)
{
    int16_t lo = 0;
    int16_t hi = 0;
    widen(samples, count, lo, hi);
    return std::max<int>(hi, -static_cast<int>(lo));
}
#endif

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
