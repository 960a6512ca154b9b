// SPDX-License-Identifier: MIT
// One spectrum update's computation (gathering the block from a stereo
// ring, window, transform, bands, levels, release) against the bare KissFFT
// real transform it is built on, and FFTW's as the speed reference, all of
// the same size in the same run. Prints the ratios at the end.
#include "spectrum_analysis.h"
#include "spectrum_block.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr unsigned rate = 44100;
constexpr unsigned n = 4096;
constexpr unsigned bands = 30;
constexpr size_t ring_frames = 16384;

std::vector<float> noise_block()
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> block(n);
    for (float &s : block)
        s = noise(random);
    return block;
}

void kissfft_real(benchmark::State &state)
{
    kiss_fftr_cfg plan = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<float> block = noise_block();
    std::vector<kiss_fft_cpx> bins(n / 2 + 1);
    for (auto _ : state) {
        kiss_fftr(plan, block.data(), bins.data());
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(plan);
}

void fftw3f_real(benchmark::State &state)
{
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    std::vector<float> block = noise_block();
    std::copy(block.begin(), block.end(), in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

void spectrum_update(benchmark::State &state)
{
    spectrum_settings settings{bands, 100, true, true, 50, spectrum_window_blackman};
    spectrum_analysis *analysis = spectrum_analysis_create(settings);
    std::vector<float> block = noise_block();
    std::vector<int16_t> left(ring_frames), right(ring_frames);
    for (size_t i = 0; i < ring_frames; ++i) {
        left[i] = static_cast<int16_t>(block[i % n] * 32767);
        right[i] = static_cast<int16_t>(-block[(i * 7) % n] * 32767);
    }
    uint16_t values[bands];
    snd_pcm_uframes_t now = 5 * ring_frames + 123;
    std::vector<float> fresh(441);
    for (auto _ : state) {
        now += 441; // a meter ticking 100 times a second
        spectrum_gather(left.data(), right.data(), ring_frames, now, 441, fresh.data());
        spectrum_analysis_feed(analysis, fresh.data(), fresh.size());
        spectrum_analyse(analysis, rate, 441, values);
        benchmark::DoNotOptimize(values);
        benchmark::ClobberMemory();
    }
    spectrum_analysis_destroy(analysis);
}

// Keeps each benchmark's fastest repetition for the ratios: on a shared
// machine the fastest is the one least disturbed by others.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            double t = run.GetAdjustedRealTime();
            auto [it, fresh] = times.emplace(run.benchmark_name(), t);
            if (!fresh)
                it->second = std::min(it->second, t);
        }
    }
};

} // namespace

BENCHMARK(kissfft_real);
BENCHMARK(fftw3f_real);
BENCHMARK(spectrum_update);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto &t = reporter.times;
    if (t.count("spectrum_update") && t.count("kissfft_real") && t.count("fftw3f_real")) {
        std::printf("spectrum update / KissFFT real transform (N=%u, %u bands): %.2fx (aim: within 1.3x)\n",
                    n, bands, t["spectrum_update"] / t["kissfft_real"]);
        std::printf("spectrum update / FFTW3 single-precision real transform: %.2fx\n",
                    t["spectrum_update"] / t["fftw3f_real"]);
        std::printf("KissFFT / FFTW3 real transform: %.2fx\n",
                    t["kissfft_real"] / t["fftw3f_real"]);
    }
    benchmark::Shutdown();
    return 0;
}
