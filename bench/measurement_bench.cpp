// SPDX-License-Identifier: MIT
// One update's measurement (locating the new frames, the peak of two
// channels, the decay) against a plain copy of the same samples. The table
// is Google Benchmark's; the ratio measurement / copy for each size comes
// from the two timed in alternation.
#include "interleaved_ratio.h"
#include "level_measurement.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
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

// One update of `frames` new frames, starting each at a different place so
// runs cross the ring's end.
struct measure_work {
    snd_pcm_uframes_t frames;
    snd_pcm_uframes_t old = ring_frames - frames / 3;
    void operator()()
    {
        rings &r = shared_rings();
        lm::ring_runs runs = lm::locate_runs(old, frames, ring_frames);
        int budget = lm::decay_budget(frames, rate, 400);
        int left = lm::decayed_level(lm::run_peak(r.left.data(), runs), 800, budget);
        int right = lm::decayed_level(lm::run_peak(r.right.data(), runs), 800, budget);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        old = next_old(old, frames);
    }
};

struct copy_work {
    snd_pcm_uframes_t frames;
    snd_pcm_uframes_t old = ring_frames - frames / 3;
    void operator()()
    {
        rings &r = shared_rings();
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
};

template <typename Work>
void run(benchmark::State &state)
{
    Work work{static_cast<snd_pcm_uframes_t>(state.range(0))};
    for (auto _ : state)
        work();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * work.frames * 4));
}

// 20 ms and 1 s of 48 kHz stereo.
BENCHMARK(run<measure_work>)->Name("measure")->Arg(960)->Arg(48000);
BENCHMARK(run<copy_work>)->Name("copy")->Arg(960)->Arg(48000);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (snd_pcm_uframes_t frames : {snd_pcm_uframes_t{960}, snd_pcm_uframes_t{48000}}) {
        char what[96];
        std::snprintf(what, sizeof what, "measure / copy, %lu frames of stereo S16",
                      static_cast<unsigned long>(frames));
        print_ratio(what, interleaved_ratio(measure_work{frames}, copy_work{frames}),
                    "(aim: at most 1.5)");
    }
    return 0;
}
