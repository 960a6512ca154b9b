// SPDX-License-Identifier: MIT
// One spectrum update's computation (the new frames of one tick from a
// stereo ring, filtered down the halvings, the transforms of every reader,
// band powers, levels, release) against the bare KissFFT real transform of the
// length one transform of the whole span would take, and FFTW's as the
// speed reference. The table is Google Benchmark's; the ratios after it
// come from the two sides timed in alternation.
#include "interleaved_ratio.h"
#include "level_measurement.h"
#include "spectrum_analysis.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr unsigned rate = 48000;
constexpr unsigned n = 4096;   // the span, as one transform would read it
constexpr unsigned tick = 960; // alsa-lib's meter at its default 50 Hz
constexpr unsigned bands = 30;
constexpr size_t ring_frames = 16384;

// The tick's new frames, [now - tick, now), from the stereo rings, located
// and fed as the spectrum output does.
void feed_new_frames(spectrum_analysis *analysis, const int16_t *left, const int16_t *right,
                     size_t now)
{
    const level_measurement::ring_runs runs =
        level_measurement::locate_runs(now - tick, tick, ring_frames);
    spectrum_analysis_feed(analysis, left + runs.offset, right + runs.offset, runs.size1);
    spectrum_analysis_feed(analysis, left, right, runs.size2);
}

std::vector<float> noise_block()
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> block(n);
    for (float &s : block)
        s = noise(random);
    return block;
}

struct kissfft_work {
    kiss_fftr_cfg plan = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<float> block = noise_block();
    std::vector<kiss_fft_cpx> bins = std::vector<kiss_fft_cpx>(n / 2 + 1);
    ~kissfft_work() { kiss_fftr_free(plan); }
    void operator()()
    {
        kiss_fftr(plan, block.data(), bins.data());
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
};

struct fftw_work {
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    fftw_work()
    {
        std::vector<float> block = noise_block();
        std::copy(block.begin(), block.end(), in);
    }
    ~fftw_work()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
    void operator()()
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
};

struct spectrum_work {
    spectrum_settings settings{bands, 100, true, true, 50, spectrum_window_blackman, 0};
    spectrum_analysis *analysis = spectrum_analysis_create(settings, rate);
    std::vector<int16_t> left = std::vector<int16_t>(ring_frames);
    std::vector<int16_t> right = std::vector<int16_t>(ring_frames);
    uint16_t values[bands];
    size_t now = 5 * ring_frames + 123;
    spectrum_work()
    {
        std::vector<float> block = noise_block();
        for (size_t i = 0; i < ring_frames; ++i) {
            left[i] = static_cast<int16_t>(block[i % n] * 32767);
            right[i] = static_cast<int16_t>(-block[(i * 7) % n] * 32767);
        }
    }
    ~spectrum_work() { spectrum_analysis_destroy(analysis); }
    void operator()()
    {
        now += tick;
        feed_new_frames(analysis, left.data(), right.data(), now);
        spectrum_analyse(analysis, tick, values);
        benchmark::DoNotOptimize(values);
        benchmark::ClobberMemory();
    }
};

template <typename Work>
void run(benchmark::State &state)
{
    Work work;
    for (auto _ : state)
        work();
}

} // namespace

BENCHMARK(run<kissfft_work>)->Name("kissfft_real_4096");
BENCHMARK(run<fftw_work>)->Name("fftw3f_real_4096");
BENCHMARK(run<spectrum_work>)->Name("spectrum_update");

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    spectrum_work spectrum;
    kissfft_work kissfft;
    fftw_work fftw;
    auto s = [&] { spectrum(); };
    auto k = [&] { kissfft(); };
    auto f = [&] { fftw(); };
    print_ratio("spectrum update / KissFFT real transform of 4096", interleaved_ratio(s, k),
                "(aim: at most 0.6)");
    print_ratio("spectrum update / FFTW3 single-precision real transform of 4096",
                interleaved_ratio(s, f));
    print_ratio("KissFFT / FFTW3 real transform of 4096", interleaved_ratio(k, f));
    return 0;
}
