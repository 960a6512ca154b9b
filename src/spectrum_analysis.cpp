// SPDX-License-Identifier: MIT
#include "spectrum_analysis.h"

#include "spectrum_decimator.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

constexpr unsigned small_span = 4096;
constexpr unsigned large_span = spectrum_max_span_frames;
constexpr unsigned max_points = large_span / spectrum_decimation;

enum block_index { low_block = 0,
                   high_block = 1 };

// Bins a band spans in the block it reads: [first, end) when it holds at
// least one, otherwise the fractional bin at its centre, between whose
// neighbours it reads.
struct band_bins {
    unsigned block;
    unsigned first;
    unsigned end;
    float centre;
};

// Transform sizes: 512, 1024 and 2048 points, smallest first.
constexpr unsigned sizes = 3;
constexpr unsigned smallest_points = max_points / 4;
unsigned size_index(unsigned points)
{
    return static_cast<unsigned>(std::bit_width(points / smallest_points)) - 1;
}

// The newest `max_points` samples of a stream, written twice over so that
// they always lie contiguous, oldest first, at samples[position ...].
struct recent_samples {
    float samples[2 * max_points];
    unsigned position;

    void push(const float *x, size_t count)
    {
        while (count > 0) {
            size_t n = std::min<size_t>(count, max_points - position);
            std::memcpy(samples + position, x, n * sizeof(float));
            std::memcpy(samples + position + max_points, x, n * sizeof(float));
            position = static_cast<unsigned>((position + n) % max_points);
            x += n;
            count -= n;
        }
    }
    const float *newest(unsigned n) const { return samples + position + (max_points - n); }
};

} // namespace

struct spectrum_analysis {
    spectrum_settings settings;
    kiss_fftr_cfg plan[sizes];
    float *window[sizes];
    float scale[sizes];     // bin magnitude to sine amplitude
    recent_samples full;    // at the played rate
    recent_samples reduced; // at a quarter of it
    spectrum_decimator decimator;
    float windowed[max_points];
    kiss_fft_cpx bins[2][max_points / 2 + 1]; // per block
    const float *analysed[2];
    unsigned layout_rate; // rate `layout` was worked out for; 0 = none
    bool layout_valid;
    bool uses[2];       // which blocks some band reads
    unsigned points[2]; // their transform sizes
    band_bins layout[spectrum_max_bands];
    float bars[spectrum_max_bands];
};

unsigned spectrum_span_frames(unsigned rate)
{
    return rate <= 48000 ? small_span : large_span;
}

unsigned spectrum_transform_size(unsigned rate)
{
    return spectrum_span_frames(rate) / spectrum_decimation;
}

double spectrum_split_hz(unsigned rate)
{
    return rate / 10.0;
}

unsigned spectrum_high_transform_size(unsigned bands, bool log_f, unsigned rate)
{
    unsigned wide = spectrum_transform_size(rate);
    double edges[spectrum_max_bands + 1];
    if (bands > spectrum_max_bands || !spectrum_band_edges(bands, log_f, rate, edges))
        return wide;
    double narrow_bin_hz = 2.0 * rate / wide;
    for (unsigned i = 0; i < bands; ++i)
        if (edges[i + 1] > spectrum_split_hz(rate) &&
            edges[i + 1] - edges[i] < 4 * narrow_bin_hz)
            return wide;
    return wide / 2;
}

bool spectrum_window_known(int window)
{
    return window >= spectrum_window_rectangular &&
           window <= spectrum_window_blackman_harris;
}

double spectrum_fill_window(int window, float *w, unsigned n)
{
    // Cosine-sum coefficients a0..a3: w = a0 - a1 cos x + a2 cos 2x - a3 cos 3x.
    static constexpr double coefficients[][4] = {
        {1.0, 0.0, 0.0, 0.0},                 // rectangular
        {0.5, 0.5, 0.0, 0.0},                 // Hann
        {0.54, 0.46, 0.0, 0.0},               // Hamming
        {0.42, 0.5, 0.08, 0.0},               // Blackman
        {0.35875, 0.48829, 0.14128, 0.01168}, // Blackman-Harris, 4 terms
    };
    if (!spectrum_window_known(window))
        window = spectrum_window_blackman;
    const double *a = coefficients[window];
    double sum = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        double x = 2.0 * std::numbers::pi * i / n;
        double v = a[0] - a[1] * std::cos(x) + a[2] * std::cos(2.0 * x) -
                   a[3] * std::cos(3.0 * x);
        w[i] = static_cast<float>(v);
        sum += v;
    }
    return n ? sum / n : 0.0;
}

namespace {

void lay_out_bands(spectrum_analysis *a, unsigned rate)
{
    a->layout_rate = rate;
    a->uses[low_block] = a->uses[high_block] = false;
    double edges[spectrum_max_bands + 1];
    unsigned bands = a->settings.bands;
    a->layout_valid = spectrum_band_edges(bands, a->settings.log_f, rate, edges);
    if (!a->layout_valid)
        return;
    a->points[low_block] = spectrum_transform_size(rate);
    a->points[high_block] = spectrum_high_transform_size(bands, a->settings.log_f, rate);
    double split = spectrum_split_hz(rate);
    for (unsigned i = 0; i < bands; ++i) {
        unsigned block = edges[i + 1] <= split ? low_block : high_block;
        unsigned points = a->points[block];
        unsigned last_bin = points / 2;
        // Hz to bins: the low block holds a whole span at a quarter of the
        // rate, the high one its newest stretch at the full rate.
        double per_hz = block == low_block
                            ? static_cast<double>(spectrum_span_frames(rate)) / rate
                            : static_cast<double>(points) / rate;
        double lo = edges[i] * per_hz;
        double hi = edges[i + 1] * per_hz;
        // Each band is [lo, hi); the top band also keeps its upper edge.
        auto first = static_cast<unsigned>(std::ceil(lo));
        auto end = static_cast<unsigned>(i + 1 == bands ? std::floor(hi) + 1
                                                        : std::ceil(hi));
        end = std::min(end, last_bin + 1);
        double centre = a->settings.log_f ? std::sqrt(edges[i] * edges[i + 1])
                                          : (edges[i] + edges[i + 1]) / 2.0;
        a->layout[i] = band_bins{block, first, std::max(first, end),
                                 static_cast<float>(centre * per_hz)};
        a->uses[block] = true;
    }
}

float bin_power(const kiss_fft_cpx &c) { return c.r * c.r + c.i * c.i; }

// Amplitude of the band's loudest bin, 1.0 for a full-scale sine.
float band_magnitude(const band_bins &b, const kiss_fft_cpx *bins, float scale,
                     unsigned points)
{
    if (b.end > b.first) {
        float power = 0.0f;
        for (unsigned k = b.first; k < b.end; ++k)
            power = std::max(power, bin_power(bins[k]));
        return std::sqrt(power) * scale;
    }
    auto below = static_cast<unsigned>(b.centre);
    unsigned above = std::min(below + 1, points / 2);
    float frac = b.centre - static_cast<float>(below);
    return (std::sqrt(bin_power(bins[below])) * (1.0f - frac) +
            std::sqrt(bin_power(bins[above])) * frac) *
           scale;
}

float bar_of(const spectrum_settings &s, float magnitude)
{
    auto max = static_cast<float>(s.max);
    if (!s.log_y)
        return magnitude * max;
    if (!(magnitude > 0.0f))
        return 0.0f;
    float db = 20.0f * std::log10(magnitude);
    return std::max(0.0f, (db - static_cast<float>(spectrum_floor_db)) /
                              static_cast<float>(-spectrum_floor_db) * max);
}

void transform(spectrum_analysis *a, unsigned block, const float *samples,
               unsigned points)
{
    unsigned which = size_index(points);
    const float *w = a->window[which];
    for (unsigned i = 0; i < points; ++i)
        a->windowed[i] = samples[i] * w[i];
    kiss_fftr(a->plan[which], a->windowed, a->bins[block]);
    a->analysed[block] = samples;
}

} // namespace

spectrum_analysis *spectrum_analysis_create(const spectrum_settings &settings)
{
    auto *a = static_cast<spectrum_analysis *>(
        std::calloc(1, sizeof(spectrum_analysis)));
    if (!a)
        return nullptr;
    a->settings = settings;
    a->settings.bands = std::min(settings.bands, spectrum_max_bands);
    a->settings.max = std::clamp(settings.max, 0, static_cast<int>(spectrum_largest_max));
    a->settings.s_factor = std::clamp(settings.s_factor, 0, 100);
    if (!spectrum_window_known(a->settings.window))
        a->settings.window = spectrum_window_blackman;

    bool ok = true;
    for (unsigned i = 0; i < sizes; ++i) {
        unsigned n = smallest_points << i;
        a->plan[i] = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
        a->window[i] = static_cast<float *>(std::calloc(n, sizeof(float)));
        ok = ok && a->plan[i] && a->window[i];
        if (ok) {
            double gain = spectrum_fill_window(a->settings.window,
                                               a->window[i], n);
            // A sine of amplitude A peaks at A * n * gain / 2 in its bin.
            a->scale[i] = static_cast<float>(2.0 / (n * gain));
        }
    }
    if (!ok) {
        spectrum_analysis_destroy(a);
        return nullptr;
    }
    spectrum_decimator_init(&a->decimator);
    return a;
}

void spectrum_analysis_destroy(spectrum_analysis *a)
{
    if (!a)
        return;
    for (unsigned i = 0; i < sizes; ++i) {
        kiss_fftr_free(a->plan[i]);
        std::free(a->window[i]);
    }
    std::free(a);
}

unsigned spectrum_analysis_bands(const spectrum_analysis *a)
{
    return a->settings.bands;
}

void spectrum_analysis_clear(spectrum_analysis *a)
{
    std::memset(&a->full, 0, sizeof a->full);
    std::memset(&a->reduced, 0, sizeof a->reduced);
    spectrum_decimator_clear(&a->decimator);
    spectrum_analysis_rest_bars(a);
}

void spectrum_analysis_rest_bars(spectrum_analysis *a)
{
    std::fill_n(a->bars, spectrum_max_bands, 0.0f);
}

void spectrum_analysis_feed(spectrum_analysis *a, const float *samples,
                            size_t count)
{
    constexpr size_t chunk = 256;
    float quarter[chunk / spectrum_decimation + 1];
    while (count > 0) {
        size_t n = std::min(count, chunk);
        a->full.push(samples, n);
        a->reduced.push(quarter, spectrum_decimator_push(&a->decimator, samples, n, quarter));
        samples += n;
        count -= n;
    }
}

void spectrum_analyse(spectrum_analysis *a, unsigned rate,
                      unsigned long elapsed_frames, uint16_t *values)
{
    const spectrum_settings &s = a->settings;
    if (rate != a->layout_rate)
        lay_out_bands(a, rate);
    if (!a->layout_valid) {
        std::fill_n(values, s.bands, uint16_t{0});
        return;
    }
    if (a->uses[low_block])
        transform(a, low_block, a->reduced.newest(a->points[low_block]), a->points[low_block]);
    if (a->uses[high_block])
        transform(a, high_block, a->full.newest(a->points[high_block]), a->points[high_block]);

    // Release from the frames played, not the number of calls, so the bars
    // fall alike whatever the meter's update frequency.
    float keep = 0.0f;
    if (s.s_factor > 0) {
        double tau_frames = s.s_factor * 0.005 * rate;
        keep = static_cast<float>(
            std::exp(-static_cast<double>(elapsed_frames) / tau_frames));
    }
    auto top = static_cast<float>(s.max);
    const float scale[2] = {a->scale[size_index(a->points[low_block])],
                            a->scale[size_index(a->points[high_block])]};
    for (unsigned i = 0; i < s.bands; ++i) {
        const band_bins &b = a->layout[i];
        float bar = bar_of(s, band_magnitude(b, a->bins[b.block], scale[b.block],
                                             a->points[b.block]));
        bar = std::min(std::max(bar, a->bars[i] * keep), top);
        a->bars[i] = bar;
        values[i] = static_cast<uint16_t>(std::lround(bar));
    }
}

const float *spectrum_analysis_low_block(const spectrum_analysis *a)
{
    return a->analysed[low_block];
}

const float *spectrum_analysis_high_block(const spectrum_analysis *a)
{
    return a->analysed[high_block];
}
