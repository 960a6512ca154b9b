// SPDX-License-Identifier: MIT
// One update's measurement (locating the new frames, the peak of two
// channels, the decay) against a plain copy of the same samples, measured
// in the same run. Prints the ratio measurement / copy for each size.
#include "level_measurement.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace lm = level_measurement;

namespace {

constexpr unsigned rate = 48000;
// A two-second ring per channel, like a meter ring well above one update.
constexpr snd_pcm_uframes_t ring_frames = 2 * rate;

struct rings {
    rings() : left(ring_frames), right(ring_frames), copy(2 * ring_frames)
    {
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> dist(-32768, 32767);
        for (snd_pcm_uframes_t i = 0; i < ring_frames; ++i) {
            left[i] = static_cast<int16_t>(dist(gen));
            right[i] = static_cast<int16_t>(dist(gen) / 2);
        }
    }
    std::vector<int16_t> left, right, copy;
};

rings &shared_rings()
{
    static rings r;
    return r;
}

// Starts each update at a different place so runs cross the ring's end.
snd_pcm_uframes_t next_old(snd_pcm_uframes_t old, snd_pcm_uframes_t frames)
{
    return (old + frames + 997) % (ring_frames * 8);
}

void BM_Measure(benchmark::State &state)
{
    auto frames = static_cast<snd_pcm_uframes_t>(state.range(0));
    rings &r = shared_rings();
    snd_pcm_uframes_t old = ring_frames - frames / 3;
    for (auto _ : state) {
        lm::ring_runs runs = lm::locate_runs(old, frames, ring_frames);
        int budget = lm::decay_budget(frames, rate, 400);
        int left = lm::decayed_level(lm::run_peak(r.left.data(), runs), 800, budget);
        int right = lm::decayed_level(lm::run_peak(r.right.data(), runs), 800, budget);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        old = next_old(old, frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * 4));
}

void BM_Copy(benchmark::State &state)
{
    auto frames = static_cast<snd_pcm_uframes_t>(state.range(0));
    rings &r = shared_rings();
    snd_pcm_uframes_t old = ring_frames - frames / 3;
    for (auto _ : state) {
        lm::ring_runs runs = lm::locate_runs(old, frames, ring_frames);
        int16_t *out = r.copy.data();
        for (const std::vector<int16_t> *ch : {&r.left, &r.right}) {
            std::memcpy(out, ch->data() + runs.offset, runs.size1 * sizeof(int16_t));
            out += runs.size1;
            std::memcpy(out, ch->data(), runs.size2 * sizeof(int16_t));
            out += runs.size2;
        }
        benchmark::DoNotOptimize(r.copy.data());
        benchmark::ClobberMemory();
        old = next_old(old, frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * 4));
}

// 20 ms and 1 s of 48 kHz stereo.
BENCHMARK(BM_Measure)->Arg(960)->Arg(48000);
BENCHMARK(BM_Copy)->Arg(960)->Arg(48000);

// Keeps every run's time per iteration so the ratio can be printed after.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char *frames : {"960", "48000"}) {
        auto m = reporter.times.find(std::string("BM_Measure/") + frames);
        auto c = reporter.times.find(std::string("BM_Copy/") + frames);
        if (m != reporter.times.end() && c != reporter.times.end() && c->second > 0)
            std::printf("ratio measure/copy, %s frames of stereo S16: %.2f (aim: at most 1.5)\n",
                        frames, m->second / c->second);
    }
    return 0;
}
