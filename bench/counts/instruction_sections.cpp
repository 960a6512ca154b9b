// SPDX-License-Identifier: MIT
// Counted sections of the plug-in's per-tick work, for an instruction
// counter to read: under valgrind's callgrind on x86-64 (each section is
// dumped by a client request, named) and under qemu-arm with the counting
// plug-in qemu_insn_count.c (each section is bracketed by marker system
// calls, numbered). One tick is alsa-lib's meter at its default 50 Hz on a
// 48 kHz stereo stream: 960 new frames.
//
//   valgrind --tool=callgrind --collect-atstart=yes instruction_sections
//   qemu-arm -L / -plugin libqemu_insn_count.so -d plugin -D LOG instruction_sections
//
// Natively it just runs the sections and prints their names and numbers.
#include "level_measurement.h"
#include "loudness_meter.h"
#include "marker_syscalls.h"
#include "meter_modes.h"
#include "spectrum_analysis.h"
#include "wled_levels.h"
#include "wled_packet.h"

#include <kissfft/kiss_fftr.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <valgrind/callgrind.h>
#endif

namespace lm = level_measurement;

namespace {

constexpr unsigned rate = 48000;
constexpr unsigned tick = 960;
constexpr unsigned bands = 30;
constexpr snd_pcm_uframes_t ring_frames = 16384;
constexpr int repeats = 16;

// Section numbers; the names go with callgrind's dumps.
enum section { spectrum_update = 0,
               kissfft_today,
               kissfft_quarter,
               level_update,
               copy_update,
               level_true_peak,
               level_ppm2,
               level_ppm1,
               level_vu,
               wled_spectrum,
               wled_packet,
               level_loudness,
               level_loudness_refresh,
               spectrum_update_with_wled };
const char *const names[] = {"spectrum_update", "kissfft_4096", "kissfft_1024",
                             "level_update", "memcpy_update", "level_true_peak",
                             "level_ppm2", "level_ppm1", "level_vu",
                             "wled_spectrum", "wled_packet", "level_loudness",
                             "level_loudness_refresh", "spectrum_update_with_wled"};

void begin(section s)
{
#if defined(__x86_64__)
    (void)s;
    CALLGRIND_ZERO_STATS;
#else
    syscall(MARKER_SECTION_BEGIN, static_cast<long>(s));
#endif
}

void end(section s)
{
#if defined(__x86_64__)
    CALLGRIND_DUMP_STATS_AT(names[s]);
#else
    syscall(MARKER_SECTION_END, static_cast<long>(s));
#endif
}

// The tick's new frames, [now - tick, now), from the stereo rings, located
// and fed as the spectrum output does.
void feed_new_frames(spectrum_analysis *analysis, const int16_t *left, const int16_t *right,
                     snd_pcm_uframes_t now)
{
    const lm::ring_runs runs = lm::locate_runs(now - tick, tick, ring_frames);
    spectrum_analysis_feed(analysis, left + runs.offset, right + runs.offset, runs.size1);
    spectrum_analysis_feed(analysis, left, right, runs.size2);
}

struct rings {
    std::vector<int16_t> left, right;
    rings() : left(ring_frames), right(ring_frames)
    {
        std::mt19937 random(3);
        std::uniform_int_distribution<int> noise(-12000, 12000);
        for (snd_pcm_uframes_t i = 0; i < ring_frames; ++i) {
            left[i] = static_cast<int16_t>(noise(random) + 8000 * ((i / 40) % 2));
            right[i] = static_cast<int16_t>(noise(random) / 2);
        }
    }
};

// What the spectrum output does once a tick: the new frames fed to the
// analysis, the bands worked out; with the network output beside it, its
// 16 bands too, in the dB the sender takes.
void count_spectrum(const rings &r, section counted = spectrum_update, unsigned extra_bands = 0)
{
    spectrum_settings settings{bands, 100, true, true, 50, spectrum_window_blackman, extra_bands};
    spectrum_analysis *analysis = spectrum_analysis_create(settings, rate);
    uint16_t values[bands];
    uint16_t extra_values[wled_bands];
    snd_pcm_uframes_t now = 3 * ring_frames + 77;
    for (int i = -4; i < repeats; ++i) { // four to settle the layout and caches
        now += tick;
        if (i >= 0)
            begin(counted);
        feed_new_frames(analysis, r.left.data(), r.right.data(), now);
        spectrum_analyse(analysis, tick, values);
        if (extra_bands)
            spectrum_analysis_extra_values(analysis, extra_values);
        if (i >= 0)
            end(counted);
    }
    spectrum_analysis_destroy(analysis);
}

// What the network output does once a tick: the spectrum it makes the
// packet from (the new frames fed, 16 bands), then the packet: the volume's
// sum of squares over the mixed frames, the levels, the layout.
// The send is a system call, outside what is counted.
void count_wled(const rings &r)
{
    spectrum_settings settings{wled_bands, 65535, true, true, 0, spectrum_window_blackman, 0};
    spectrum_analysis *analysis = spectrum_analysis_create(settings, rate);
    uint16_t values[wled_bands];
    double edges[wled_bands + 1];
    wled_levels levels{};
    wled_levels_clear(levels);
    spectrum_band_edges(wled_bands, true, rate, edges); // once a rate, as the output does
    unsigned char packet[wled_packet_size];
    volatile unsigned char sink = 0;
    snd_pcm_uframes_t now = 3 * ring_frames + 77;
    for (int i = -4; i < repeats; ++i) {
        now += tick;
        if (i >= 0)
            begin(wled_spectrum);
        feed_new_frames(analysis, r.left.data(), r.right.data(), now);
        spectrum_analyse(analysis, tick, values);
        if (i >= 0) {
            end(wled_spectrum);
            begin(wled_packet);
        }
        const lm::ring_runs runs = lm::locate_runs(now - tick, tick, ring_frames);
        double sum = wled_mix_sum_of_squares(r.left.data() + runs.offset,
                                             r.right.data() + runs.offset, runs.size1) +
                     wled_mix_sum_of_squares(r.left.data(), r.right.data(), runs.size2);
        const wled_sound sound =
            wled_levels_next(levels, wled_tick{sum, tick, values, edges, tick, rate});
        wled_encode(sound, packet);
        if (i >= 0)
            end(wled_packet);
        sink = sink + packet[20];
    }
    spectrum_analysis_destroy(analysis);
}

void count_transform(section s, int n)
{
    kiss_fftr_cfg plan = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<float> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        in[static_cast<size_t>(i)] = static_cast<float>((i * 7919) % 2000 - 1000) / 1000.0f;
    std::vector<kiss_fft_cpx> out(static_cast<size_t>(n / 2 + 1));
    for (int i = -2; i < repeats; ++i) {
        if (i >= 0)
            begin(s);
        kiss_fftr(plan, in.data(), out.data());
        if (i >= 0)
            end(s);
    }
    kiss_fftr_free(plan);
}

// The level measurement of one tick against a plain copy of its samples.
void count_level(const rings &r)
{
    snd_pcm_uframes_t old = ring_frames - 100;
    volatile int sink = 0;
    for (int i = -2; i < repeats; ++i) {
        if (i >= 0)
            begin(level_update);
        lm::ring_runs runs = lm::locate_runs(old, tick, ring_frames);
        int budget = lm::decay_budget(tick, rate, 400);
        sink = lm::decayed_level(lm::run_peak(r.left.data(), runs), 800, budget) +
               lm::decayed_level(lm::run_peak(r.right.data(), runs), 800, budget);
        if (i >= 0)
            end(level_update);
        old = (old + tick) % ring_frames;
    }
    std::vector<int16_t> copy(2 * tick);
    for (int i = -2; i < repeats; ++i) {
        if (i >= 0)
            begin(copy_update);
        lm::ring_runs runs = lm::locate_runs(old, tick, ring_frames);
        int16_t *out = copy.data();
        for (const std::vector<int16_t> *ch : {&r.left, &r.right}) {
            std::memcpy(out, ch->data() + runs.offset, runs.size1 * sizeof(int16_t));
            out += runs.size1;
            std::memcpy(out, ch->data(), runs.size2 * sizeof(int16_t));
            out += runs.size2;
        }
        if (i >= 0)
            end(copy_update);
        old = (old + tick) % ring_frames;
    }
    sink = sink + copy[5];
}

// One tick of each meter but the plain peak, both channels, as the scope
// measures them once a reader is there.
void count_modes(const rings &r)
{
    const std::pair<section, meter_modes::meter_mode> modes[] = {
        {level_true_peak, meter_modes::meter_mode::true_peak},
        {level_ppm2, meter_modes::meter_mode::ppm2},
        {level_ppm1, meter_modes::meter_mode::ppm1},
        {level_vu, meter_modes::meter_mode::vu}};
    volatile int sink = 0;
    for (const auto &[s, mode] : modes) {
        meter_modes::mode_meter m{};
        m.mode = mode;
        meter_modes::build(m, rate);
        snd_pcm_uframes_t old = ring_frames - 100;
        for (int i = -2; i < repeats; ++i) {
            if (i >= 0)
                begin(s);
            lm::ring_runs runs = lm::locate_runs(old, tick, ring_frames);
            sink = meter_modes::reading_to_level(
                       meter_modes::measure(m, 0, r.left.data(), runs, tick, true, 400), 0) +
                   meter_modes::reading_to_level(
                       meter_modes::measure(m, 1, r.right.data(), runs, tick, true, 400), 0);
            if (i >= 0)
                end(s);
            old = (old + tick) % ring_frames;
        }
    }
    (void)sink;
}

// The loudness of both channels, once a tick. Its reading is worked out
// afresh after each 100 ms of frames, which at 48 kHz is every fifth tick:
// the average over whole cycles of five, and the refreshing ticks alone.
void count_loudness(const rings &r)
{
    constexpr int cycle = 5;
    constexpr int ticks = 4 * cycle;
    volatile float sink = 0.0f;
    for (section s : {level_loudness, level_loudness_refresh}) {
        loudness_meter *meter = loudness_meter_create(2, rate);
        if (!meter)
            return;
        snd_pcm_uframes_t old = ring_frames - 100;
        for (int i = 0; i < cycle + ticks; ++i) { // one cycle to settle
            bool counted = i >= cycle && (s == level_loudness || i % cycle == cycle - 1);
            if (counted)
                begin(s);
            lm::ring_runs runs = lm::locate_runs(old, tick, ring_frames);
            sink = loudness_meter_measure(meter, r.left.data(), r.right.data(), runs);
            if (counted)
                end(s);
            old = (old + tick) % ring_frames;
        }
        loudness_meter_destroy(meter);
    }
    (void)sink;
}

} // namespace

int main()
{
    rings r;
    count_spectrum(r);
    count_spectrum(r, spectrum_update_with_wled, wled_bands);
    count_wled(r);
    count_transform(kissfft_today, 4096);
    count_transform(kissfft_quarter, 1024);
    count_level(r);
    count_modes(r);
    count_loudness(r);
    for (unsigned s = 0; s < sizeof names / sizeof names[0]; ++s)
        std::printf("section %u %s %d\n", s, names[s], repeats);
    return 0;
}
