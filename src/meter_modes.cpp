// SPDX-License-Identifier: MIT
#include "meter_modes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

namespace meter_modes {

namespace {

constexpr float sample_scale = 1.0f / 32768.0f;

// IEC 60268-10 fixes the attack by tone bursts rather than by a circuit.
// A rectifier charging a capacitor (the integrator charges only while the
// rectified signal lies above it) gives the burst readings' shape; Type II
// needs a fast and a slow one side by side to read both the 0.5 ms and the
// 10 ms burst where the standard puts them (-17 and -2 dB against the
// steady tone), Type I's 5 ms integration time one alone (-2 dB at 5 ms).
constexpr double ppm2_fast_ms = 1.4;
constexpr double ppm2_slow_ms = 5.0;
constexpr float ppm2_fast_share = 0.6f;
constexpr double ppm1_ms = 1.28;
// Both return at a constant rate in dB: 24 dB in 2.8 s, 20 dB in 1.5 s.
constexpr double ppm2_return_db_per_s = 24.0 / 2.8;
constexpr double ppm1_return_db_per_s = 20.0 / 1.5;

// The volume indicator's needle: a second-order movement whose step
// response overshoots by 1.25 % and first reaches 99 % of its reading
// after 300 ms (IEC 60268-17: 1 to 1.5 %, 300 ms +-10 %). Damping ratio
// from the overshoot; the natural frequency puts 99 % at 300 ms.
constexpr double vu_damping_ratio = 0.81272;
constexpr double vu_natural_rad_per_s = 13.5119;

// The true-peak interpolator: a windowed sinc, which leaves the input's own
// samples as they are, so of the four phases only three need working out.
constexpr double kaiser_beta = 7.0;

double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The taps of the phase `fraction` (0..1) of a sample past the window's
// sixth sample, normalised to unit gain at DC; taps[0] is the oldest.
void interpolator_phase(double fraction, double (&taps)[interpolator_taps])
{
    constexpr double half = interpolator_taps / 2.0;
    double sum = 0.0;
    for (int k = 0; k < interpolator_taps; ++k) {
        double t = (half - 1.0 + fraction) - k;
        double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        double r = t / half;
        double window = r * r < 1.0 ? bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) : 0.0;
        taps[k] = sinc * window / bessel_i0(kaiser_beta);
        sum += taps[k];
    }
    for (double &tap : taps)
        tap /= sum;
}

void build_interpolator(coefficients &c)
{
    constexpr int folded = interpolator_taps / 2;
    double middle[interpolator_taps];
    interpolator_phase(0.5, middle);
    for (int k = 0; k < folded; ++k)
        c.middle[k] = static_cast<float>(middle[k]);
    double quarter[interpolator_taps];
    interpolator_phase(0.25, quarter);
    // The phase at 3/4 is the one at 1/4 backwards: folded, the two share
    // their products (see true_peak_of).
    for (int k = 0; k < folded; ++k) {
        double mirrored = quarter[interpolator_taps - 1 - k];
        c.sum[k] = static_cast<float>((quarter[k] + mirrored) / 2.0);
        c.difference[k] = static_cast<float>((quarter[k] - mirrored) / 2.0);
    }
}

float release_per_sample(double db_per_s, unsigned rate)
{
    return static_cast<float>(std::pow(10.0, -db_per_s / 20.0 / rate));
}

float attack_per_sample(double ms, unsigned rate)
{
    return static_cast<float>(1.0 - std::exp(-1000.0 / (ms * rate)));
}

// The largest absolute value of the signal between and at the samples of
// `w[0] ... w[count + taps - 2]`, for the points between the sixth and
// seventh sample of each window of `taps` from `first` on. With s = w[k] +
// w[11-k] and d = w[k] - w[11-k], the middle point is sum(middle * s), and
// the quarter points are A + B and A - B with A = sum(sum * s), B =
// sum(difference * d), whose larger magnitude is |A| + |B|. The
// coefficients are copied to locals so that they stay in registers.
template <bool quarters>
float interpolated_peak(const coefficients &c, const float *w, int first, int count, float best)
{
    constexpr int n = interpolator_taps;
    constexpr int h = n / 2;
    float middle[h], sum[h], difference[h];
    for (int k = 0; k < h; ++k) {
        middle[k] = c.middle[k];
        sum[k] = c.sum[k];
        difference[k] = c.difference[k];
    }
    for (int i = first; i < count; ++i) {
        const float *x = w + i;
        float m = 0.0f;
        float a = 0.0f;
        float b = 0.0f;
        for (int k = 0; k < h; ++k) {
            float pair = x[k] + x[n - 1 - k];
            m += middle[k] * pair;
            if constexpr (quarters) {
                a += sum[k] * pair;
                b += difference[k] * (x[k] - x[n - 1 - k]);
            }
        }
        best = std::max(best, std::fabs(m));
        if constexpr (quarters)
            best = std::max(best, std::fabs(a) + std::fabs(b));
    }
    return best;
}

// The true peak of the channel's new samples: each goes, as a float, behind
// the newest samples of before, in pieces of `piece` on the stack.
float true_peak_of(const coefficients &c, channel_meter &ch, const int16_t *samples,
                   snd_pcm_uframes_t count, float best)
{
    constexpr int kept = interpolator_taps - 1;
    constexpr int piece = 256;
    float w[kept + piece];
    std::copy(ch.tail, ch.tail + kept, w);
    while (count > 0) {
        int length = static_cast<int>(std::min<snd_pcm_uframes_t>(count, piece));
        for (int i = 0; i < length; ++i) {
            float x = static_cast<float>(samples[i]) * sample_scale;
            w[kept + i] = x;
            best = std::max(best, std::fabs(x));
        }
        // Windows reaching back past a gap would read the jump as a peak.
        int first = std::min(kept - std::min(ch.primed, kept), length);
        ch.primed = std::min(ch.primed + length, kept);
        best = c.oversampling == 4 ? interpolated_peak<true>(c, w, first, length, best)
                                   : interpolated_peak<false>(c, w, first, length, best);
        std::copy(w + length, w + length + kept, w);
        samples += length;
        count -= static_cast<snd_pcm_uframes_t>(length);
    }
    std::copy(w, w + kept, ch.tail);
    return best;
}

// One rectifier-and-capacitor integrator per sample: charges towards the
// rectified signal while it is higher, else falls at the return rate.
inline float integrate(float level, float rectified, float attack, float release)
{
    return rectified > level ? level + attack * (rectified - level) : level * release;
}

float ppm_of(const coefficients &c, channel_meter &ch, const int16_t *samples,
             snd_pcm_uframes_t count, bool type_two, float best)
{
    float first = ch.first;
    float second = ch.second;
    for (snd_pcm_uframes_t i = 0; i < count; ++i) {
        float x = std::fabs(static_cast<float>(samples[i]) * sample_scale);
        first = integrate(first, x, c.attack_first, c.release);
        float reading = first;
        if (type_two) {
            second = integrate(second, x, c.attack_second, c.release);
            reading = ppm2_fast_share * first + (1.0f - ppm2_fast_share) * second;
        }
        best = std::max(best, reading);
    }
    ch.first = first;
    ch.second = second;
    return best;
}

// The needle driven by the rectified signal, scaled so that a sine's
// average reads its peak (the AES17 RMS level: a full-scale sine reads
// full scale).
float vu_of(const coefficients &c, channel_meter &ch, const int16_t *samples,
            snd_pcm_uframes_t count, float best)
{
    constexpr float sine_average_to_peak = std::numbers::pi_v<float> / 2.0f;
    // Position and speed in double: each sample moves the needle by a
    // ten-thousandth of its travel, which single precision would round.
    double position = ch.first;
    double speed = ch.second;
    for (snd_pcm_uframes_t i = 0; i < count; ++i) {
        double drive = std::fabs(static_cast<float>(samples[i]) * sample_scale) *
                       sine_average_to_peak;
        speed += c.stiffness * (drive - position) - c.damping * speed;
        position += speed;
        best = std::max(best, static_cast<float>(position));
    }
    ch.first = static_cast<float>(position);
    ch.second = static_cast<float>(speed);
    return best;
}

// The held level of "peak" and "true_peak": a new peak at once, else the
// release `decay_ms` sets, as the plain meter has always done.
float held_reading(channel_meter &ch, int peak, snd_pcm_uframes_t elapsed, unsigned rate,
                   unsigned decay_ms)
{
    int budget = level_measurement::decay_budget(elapsed, rate, decay_ms);
    ch.held = level_measurement::decayed_level(peak, ch.held, budget);
    return static_cast<float>(ch.held) * sample_scale;
}

} // namespace

bool mode_from_name(const char *name, meter_mode *mode)
{
    for (size_t i = 0; i < std::size(mode_names); ++i) {
        if (std::strcmp(name, mode_names[i]) == 0) {
            *mode = static_cast<meter_mode>(i);
            return true;
        }
    }
    return false;
}

void clear(mode_meter &m)
{
    for (channel_meter &ch : m.channels)
        ch = channel_meter{};
}

void build(mode_meter &m, unsigned rate)
{
    coefficients &c = m.c;
    c = coefficients{};
    c.rate = rate;
    clear(m);
    if (rate == 0)
        return;
    switch (m.mode) {
    case meter_mode::peak:
    case meter_mode::loudness:
        break;
    case meter_mode::true_peak:
        // As BS.1770-4 (and libebur128): 4x below 96 kHz, 2x up to 192 kHz.
        c.oversampling = rate < 96000 ? 4 : rate < 192000 ? 2
                                                          : 1;
        build_interpolator(c);
        break;
    case meter_mode::ppm2:
        c.attack_first = attack_per_sample(ppm2_fast_ms, rate);
        c.attack_second = attack_per_sample(ppm2_slow_ms, rate);
        c.release = release_per_sample(ppm2_return_db_per_s, rate);
        break;
    case meter_mode::ppm1:
        c.attack_first = attack_per_sample(ppm1_ms, rate);
        c.release = release_per_sample(ppm1_return_db_per_s, rate);
        break;
    case meter_mode::vu: {
        double step = vu_natural_rad_per_s / rate;
        c.stiffness = static_cast<float>(step * step);
        c.damping = static_cast<float>(2.0 * vu_damping_ratio * step);
        break;
    }
    }
}

float measure(mode_meter &m, unsigned channel, const int16_t *ring,
              const level_measurement::ring_runs &runs, snd_pcm_uframes_t elapsed,
              bool continuous, unsigned decay_ms)
{
    channel_meter &ch = m.channels[channel < 2 ? channel : 1];
    if (!continuous)
        ch.primed = 0;
    const coefficients &c = m.c;
    const int16_t *first = ring + runs.offset;
    snd_pcm_uframes_t measured = runs.size1 + runs.size2;
    // Frames played but not measured (a late tick) still let the
    // integrators fall, as silence would.
    snd_pcm_uframes_t unmeasured = elapsed > measured ? elapsed - measured : 0;
    switch (m.mode) {
    case meter_mode::peak:
        return held_reading(ch, level_measurement::run_peak(ring, runs), elapsed, c.rate,
                            decay_ms);
    case meter_mode::true_peak: {
        if (c.oversampling == 1)
            return held_reading(ch, level_measurement::run_peak(ring, runs), elapsed, c.rate,
                                decay_ms);
        float peak = true_peak_of(c, ch, first, runs.size1, 0.0f);
        peak = true_peak_of(c, ch, ring, runs.size2, peak);
        int level = static_cast<int>(std::min(std::lround(peak * 32768.0f), 65536L));
        return held_reading(ch, level, elapsed, c.rate, decay_ms);
    }
    case meter_mode::ppm2:
    case meter_mode::ppm1: {
        bool type_two = m.mode == meter_mode::ppm2;
        if (unmeasured > 0) {
            float fall = std::pow(c.release, static_cast<float>(unmeasured));
            ch.first *= fall;
            ch.second *= fall;
        }
        float best = ppm_of(c, ch, first, runs.size1, type_two, 0.0f);
        best = ppm_of(c, ch, ring, runs.size2, type_two, best);
        if (measured == 0)
            best = type_two ? ppm2_fast_share * ch.first + (1.0f - ppm2_fast_share) * ch.second
                            : ch.first;
        return best;
    }
    case meter_mode::vu: {
        float best = vu_of(c, ch, first, runs.size1, -1.0f);
        best = vu_of(c, ch, ring, runs.size2, best);
        if (measured == 0)
            best = ch.first;
        return std::max(best, 0.0f);
    }
    case meter_mode::loudness:
        break;
    }
    return 0.0f;
}

int reading_to_level(float reading, int db_range)
{
    if (!(reading > 0.0f))
        return 0;
    if (db_range <= 0)
        return static_cast<int>(std::min(std::lround(reading * 32768.0f), 32768L));
    float db = 20.0f * std::log10(reading);
    float share = (db + static_cast<float>(db_range)) / static_cast<float>(db_range);
    return static_cast<int>(std::lround(std::clamp(share, 0.0f, 1.0f) * 32768.0f));
}

} // namespace meter_modes
