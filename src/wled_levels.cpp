// SPDX-License-Identifier: MIT
#include "wled_levels.h"

#include "spectrum_analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Below anything a 16-bit stream can carry: the level of a tick of zeros.
constexpr double nothing_db = -200.0;
// Far beyond any gap, and far from wrapping where long is 32 bits.
constexpr unsigned long onset_count_limit = 1ul << 30;

double band_db(uint16_t value)
{
    return spectrum_floor_db + value / 65535.0 * -spectrum_floor_db;
}

// How much of what an exponential average held is left after `frames`.
double kept_after(unsigned long frames, double seconds, unsigned rate)
{
    return std::exp(-static_cast<double>(frames) / (seconds * rate));
}

// Where between its edges the loudest band's sound lies, 0 (lower edge) to
// 1 (upper edge): the top of a parabola through its level and its
// neighbours', which a band at either end does not have.
double position_in_band(const double *db, unsigned loudest)
{
    if (loudest == 0 || loudest + 1 >= wled_bands)
        return 0.5;
    double below = db[loudest - 1], at = db[loudest], above = db[loudest + 1];
    double curvature = below - 2.0 * at + above;
    if (!(curvature < 0.0))
        return 0.5;
    return 0.5 + std::clamp(0.5 * (below - above) / curvature, -0.5, 0.5);
}

} // namespace

void wled_levels_clear(wled_levels &levels)
{
    levels = wled_levels{};
    levels.volume_reference_db = wled_volume_floor_dbfs;
    levels.band_reference_db = wled_band_floor_dbfs;
    levels.last_tick_db = nothing_db;
    levels.frames_since_onset = onset_count_limit;
}

void wled_levels_rest(wled_levels &levels)
{
    levels.smooth = 0.0;
}

wled_sound wled_levels_next(wled_levels &levels, const wled_tick &tick)
{
    wled_sound sound{};
    if (tick.rate == 0)
        return sound;
    const double power = tick.frames ? tick.sum_of_squares / static_cast<double>(tick.frames) : 0.0;
    if (tick.frames)
        levels.last_tick_db = power > 0.0 ? 10.0 * std::log10(power) : nothing_db;
    const double level_db = levels.last_tick_db;
    const bool audible = level_db >= wled_gate_dbfs;
    const double fall = wled_reference_fall_db * static_cast<double>(tick.elapsed_frames) / tick.rate;

    // Volume.
    levels.volume_reference_db = std::max(wled_volume_floor_dbfs, levels.volume_reference_db - fall);
    if (audible)
        levels.volume_reference_db = std::max(levels.volume_reference_db, level_db);
    const double raw =
        audible ? wled_volume_top * std::pow(10.0, (level_db - levels.volume_reference_db) / 20.0) : 0.0;
    const double keep = kept_after(tick.elapsed_frames, wled_smooth_seconds, tick.rate);
    levels.smooth = raw + (levels.smooth - raw) * keep;
    // The tail of an exponential never reaches 0 by itself; the strip must.
    if (raw == 0.0 && levels.smooth < 0.5)
        levels.smooth = 0.0;
    sound.sample_raw = static_cast<float>(raw);
    sound.sample_smooth = static_cast<float>(levels.smooth);

    // Onsets.
    levels.frames_since_onset =
        std::min(levels.frames_since_onset + tick.elapsed_frames, onset_count_limit);
    if (tick.frames) {
        const double envelope =
            levels.envelope * kept_after(tick.elapsed_frames, wled_onset_fall_seconds, tick.rate);
        const bool onset = audible && power > wled_onset_ratio * envelope &&
                           static_cast<double>(levels.frames_since_onset) >=
                               wled_onset_gap_seconds * tick.rate;
        if (onset)
            levels.frames_since_onset = 0;
        sound.peak = onset;
        levels.envelope = std::max(power, envelope);
    }

    // Bands.
    double db[wled_bands];
    unsigned loudest = 0;
    for (unsigned i = 0; i < wled_bands; ++i) {
        db[i] = band_db(tick.bands[i]);
        if (tick.bands[i] > tick.bands[loudest])
            loudest = i;
    }
    levels.band_reference_db = std::max(wled_band_floor_dbfs, levels.band_reference_db - fall);
    if (!audible || tick.bands[loudest] == 0)
        return sound;
    levels.band_reference_db = std::max(levels.band_reference_db, db[loudest]);
    const double bottom = levels.band_reference_db - wled_band_range_db;
    for (unsigned i = 0; i < wled_bands; ++i) {
        if (tick.bands[i] == 0)
            continue;
        double height = (db[i] - bottom) / wled_band_range_db * wled_band_top;
        sound.bands[i] = static_cast<uint8_t>(std::lround(std::clamp(height, 0.0, double{wled_band_top})));
    }
    const double low = tick.edges[loudest], high = tick.edges[loudest + 1];
    sound.major_peak_hz = static_cast<float>(low * std::pow(high / low, position_in_band(db, loudest)));
    sound.magnitude = static_cast<float>(
        std::min(double{wled_volume_top},
                 wled_volume_top * std::pow(10.0, (db[loudest] - levels.band_reference_db) / 20.0)));
    return sound;
}

// The sum of squares of the mono mix (the mean of channels 0 and 1), full
// scale 1.0, for the volume.
double wled_mix_sum_of_squares(const int16_t *left, const int16_t *right, size_t count)
{
    constexpr float scale = 1.0f / 32768.0f;
    float sum = 0.0f;
    double total = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const float mixed = right ? (left[i] + right[i]) * (0.5f * scale) : left[i] * scale;
        sum += mixed * mixed;
        // Summed in pieces, so a long tick loses no precision in float.
        if ((i & 255) == 255) {
            total += sum;
            sum = 0.0f;
        }
    }
    return total + sum;
}
