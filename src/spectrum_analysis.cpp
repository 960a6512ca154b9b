// SPDX-License-Identifier: MIT
#include "spectrum_analysis.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

constexpr unsigned small_fft = 4096;
constexpr unsigned large_fft = spectrum_max_fft_size;

// Bins a band spans: [first, end) when it holds at least one, otherwise
// the fractional bin at its centre, between whose neighbours it reads.
struct band_bins {
    unsigned first;
    unsigned end;
    float centre;
};

unsigned size_index(unsigned n) { return n == small_fft ? 0 : 1; }

} // namespace

struct spectrum_analysis {
    spectrum_settings settings;
    kiss_fftr_cfg plan[2];
    float *window[2];
    float scale[2]; // bin magnitude to sine amplitude, per block length
    float *input;
    float *windowed;
    kiss_fft_cpx *bins;
    unsigned layout_rate; // rate `layout` was worked out for; 0 = none
    bool layout_valid;
    band_bins layout[spectrum_max_bands];
    float bars[spectrum_max_bands];
};

unsigned spectrum_fft_size(unsigned rate)
{
    return rate <= 48000 ? small_fft : large_fft;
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

bool spectrum_band_edges(unsigned bands, bool log_f, unsigned rate,
                         double *edges)
{
    double top = std::min(spectrum_highest_hz, rate / 2.0);
    if (bands == 0 || top <= spectrum_lowest_hz)
        return false;
    for (unsigned i = 0; i <= bands; ++i) {
        double t = static_cast<double>(i) / bands;
        edges[i] = log_f ? spectrum_lowest_hz *
                               std::pow(top / spectrum_lowest_hz, t)
                         : spectrum_lowest_hz + (top - spectrum_lowest_hz) * t;
    }
    edges[bands] = top; // exact, whatever pow's rounding
    return true;
}

namespace {

void release(spectrum_analysis *a)
{
    for (unsigned i = 0; i < 2; ++i) {
        kiss_fftr_free(a->plan[i]);
        std::free(a->window[i]);
    }
    std::free(a->input);
    std::free(a->windowed);
    std::free(a->bins);
    std::free(a);
}

void lay_out_bands(spectrum_analysis *a, unsigned rate)
{
    a->layout_rate = rate;
    double edges[spectrum_max_bands + 1];
    unsigned bands = a->settings.bands;
    a->layout_valid = spectrum_band_edges(bands, a->settings.log_f, rate, edges);
    if (!a->layout_valid)
        return;
    unsigned n = spectrum_fft_size(rate);
    double per_hz = static_cast<double>(n) / rate;
    unsigned last_bin = n / 2;
    for (unsigned i = 0; i < bands; ++i) {
        double lo = edges[i] * per_hz;
        double hi = edges[i + 1] * per_hz;
        // Each band is [lo, hi); the top band also keeps its upper edge.
        auto first = static_cast<unsigned>(std::ceil(lo));
        auto end = static_cast<unsigned>(i + 1 == bands ? std::floor(hi) + 1
                                                        : std::ceil(hi));
        end = std::min(end, last_bin + 1);
        double centre = a->settings.log_f ? std::sqrt(edges[i] * edges[i + 1])
                                          : (edges[i] + edges[i + 1]) / 2.0;
        a->layout[i] = band_bins{first, std::max(first, end),
                                 static_cast<float>(centre * per_hz)};
    }
}

float bin_power(const kiss_fft_cpx &c) { return c.r * c.r + c.i * c.i; }

// Amplitude of the band's loudest bin, 1.0 for a full-scale sine.
float band_magnitude(const band_bins &b,
                     const kiss_fft_cpx *bins, float scale, unsigned n)
{
    if (b.end > b.first) {
        float power = 0.0f;
        for (unsigned k = b.first; k < b.end; ++k)
            power = std::max(power, bin_power(bins[k]));
        return std::sqrt(power) * scale;
    }
    auto below = static_cast<unsigned>(b.centre);
    unsigned above = std::min(below + 1, n / 2);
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

} // namespace

spectrum_analysis *spectrum_analysis_create(const spectrum_settings &settings)
{
    auto *a = static_cast<spectrum_analysis *>(
        std::calloc(1, sizeof(spectrum_analysis)));
    if (!a)
        return nullptr;
    a->settings = settings;
    a->settings.bands = std::min(settings.bands, spectrum_max_bands);
    a->settings.max = std::clamp(settings.max, 0, 65535);
    a->settings.s_factor = std::clamp(settings.s_factor, 0, 100);
    if (!spectrum_window_known(a->settings.window))
        a->settings.window = spectrum_window_blackman;

    const unsigned sizes[2] = {small_fft, large_fft};
    bool ok = true;
    for (unsigned i = 0; i < 2; ++i) {
        unsigned n = sizes[i];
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
    a->input = static_cast<float *>(std::calloc(large_fft, sizeof(float)));
    a->windowed = static_cast<float *>(std::calloc(large_fft, sizeof(float)));
    a->bins = static_cast<kiss_fft_cpx *>(
        std::calloc(large_fft / 2 + 1, sizeof(kiss_fft_cpx)));
    if (!ok || !a->input || !a->windowed || !a->bins) {
        release(a);
        return nullptr;
    }
    return a;
}

void spectrum_analysis_destroy(spectrum_analysis *analysis)
{
    if (analysis)
        release(analysis);
}

float *spectrum_analysis_input(spectrum_analysis *analysis)
{
    return analysis->input;
}

void spectrum_analyse(spectrum_analysis *a, const float *block, unsigned rate,
                      unsigned long elapsed_frames, uint16_t *values)
{
    const spectrum_settings &s = a->settings;
    if (rate != a->layout_rate)
        lay_out_bands(a, rate);
    if (!a->layout_valid) {
        std::fill_n(values, s.bands, uint16_t{0});
        return;
    }
    unsigned n = spectrum_fft_size(rate);
    unsigned which = size_index(n);
    const float *w = a->window[which];
    for (unsigned i = 0; i < n; ++i)
        a->windowed[i] = block[i] * w[i];
    kiss_fftr(a->plan[which], a->windowed, a->bins);

    // Release from the frames played, not the number of calls, so the bars
    // fall alike whatever the meter's update frequency.
    float keep = 0.0f;
    if (s.s_factor > 0) {
        double tau_frames = s.s_factor * 0.005 * rate;
        keep = static_cast<float>(
            std::exp(-static_cast<double>(elapsed_frames) / tau_frames));
    }
    auto top = static_cast<float>(s.max);
    for (unsigned i = 0; i < s.bands; ++i) {
        float bar = bar_of(s, band_magnitude(a->layout[i], a->bins,
                                             a->scale[which], n));
        bar = std::min(std::max(bar, a->bars[i] * keep), top);
        a->bars[i] = bar;
        values[i] = static_cast<uint16_t>(std::lround(bar));
    }
}
