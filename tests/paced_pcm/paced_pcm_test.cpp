// SPDX-License-Identifier: MIT
// The paced playback PCM stands in for a sound card in the player tests and
// the demo, so what matters is that it takes as long as a card would: a
// stream that finishes early would let a player end before alsa-lib's
// meter thread has looked at it.
#include "alsa_config.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::duration;

// Wall-clock slack: the stream's own start and the last period's rounding.
constexpr double slack_s = 0.05;

std::string paced_conf(const std::string &body)
{
    return tarselalsa_test::paced_pcm_type_config() + body;
}

struct pcm_closer {
    void operator()(snd_pcm_t *p) const { snd_pcm_close(p); }
};
using pcm_ptr = std::unique_ptr<snd_pcm_t, pcm_closer>;
using tarselalsa_test::config_ptr;

int open_pcm(const std::string &body, snd_pcm_stream_t stream, int mode, config_ptr &conf,
             pcm_ptr &pcm)
{
    conf = tarselalsa_test::config_from_text(paced_conf(body));
    if (!conf)
        return -EINVAL;
    snd_pcm_t *p = nullptr;
    const int err = snd_pcm_open_lconf(&p, "paced", stream, mode, conf.get());
    if (err == 0)
        pcm.reset(p);
    return err;
}

struct stream_case {
    const char *name;
    unsigned rate;
    unsigned channels;
    snd_pcm_access_t access;
    unsigned latency_us;
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

class paced_pcm : public ::testing::TestWithParam<stream_case> {
protected:
    void open(int mode = 0)
    {
        const stream_case &c = GetParam();
        ASSERT_EQ(open_pcm("pcm.paced { type tarselalsa_paced }\n", SND_PCM_STREAM_PLAYBACK,
                           mode, conf_, pcm_),
                  0);
        ASSERT_EQ(snd_pcm_set_params(pcm_.get(), SND_PCM_FORMAT_S16_LE, c.access, c.channels,
                                     c.rate, 0, c.latency_us),
                  0);
        silence_.assign(static_cast<size_t>(c.rate) * c.channels, 0);
    }

    // Writes `seconds` of silence, blocking; returns once all of it is queued.
    void write_for(double seconds)
    {
        const stream_case &c = GetParam();
        auto left = static_cast<snd_pcm_uframes_t>(seconds * c.rate);
        while (left > 0) {
            const snd_pcm_uframes_t chunk = std::min<snd_pcm_uframes_t>(left, c.rate / 50);
            const snd_pcm_sframes_t n =
                c.access == SND_PCM_ACCESS_MMAP_INTERLEAVED
                    ? snd_pcm_mmap_writei(pcm_.get(), silence_.data(), chunk)
                    : snd_pcm_writei(pcm_.get(), silence_.data(), chunk);
            ASSERT_GT(n, 0) << snd_strerror(static_cast<int>(n));
            left -= static_cast<snd_pcm_uframes_t>(n);
        }
    }

    config_ptr conf_;
    pcm_ptr pcm_;
    std::vector<int16_t> silence_;
};

TEST_P(paced_pcm, takes_as_long_as_the_audio_lasts)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const auto t0 = clock_type::now();
    ASSERT_NO_FATAL_FAILURE(write_for(0.5));
    ASSERT_EQ(snd_pcm_drain(pcm_.get()), 0);
    EXPECT_GE(duration<double>(clock_type::now() - t0).count(), 0.5 - slack_s);
}

// A stream left without data for a while plays what comes next in real
// time too, instead of swallowing it to make up for the silence.
TEST_P(paced_pcm, starved_stream_does_not_catch_up)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(write_for(0.1));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto t0 = clock_type::now();
    ASSERT_NO_FATAL_FAILURE(write_for(0.3));
    ASSERT_EQ(snd_pcm_drain(pcm_.get()), 0);
    EXPECT_GE(duration<double>(clock_type::now() - t0).count(), 0.3 - slack_s);
}

// Nor at once: a write that reaches a stream which ran dry plays only once
// the thread that wrote it calls again (alsa-lib's meter, which copies a
// write into its ring after the slave has taken it, has finished with it
// by then) or a buffer's time later; another thread's look does not start
// it. The bound only loosens with the time the look comes late, so a slow
// machine cannot fail it.
TEST_P(paced_pcm, a_write_to_a_stream_that_ran_dry_waits_for_its_writer)
{
    const stream_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open());
    snd_pcm_uframes_t buffer = 0, period = 0;
    ASSERT_EQ(snd_pcm_get_params(pcm_.get(), &buffer, &period), 0);
    ASSERT_NO_FATAL_FAILURE(write_for(0.05));
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) { // below the start threshold
        ASSERT_EQ(snd_pcm_start(pcm_.get()), 0);
    }
    snd_pcm_sframes_t delay = 1;
    const auto give_up = clock_type::now() + std::chrono::seconds(30);
    while (snd_pcm_delay(pcm_.get(), &delay) == 0 && delay > 0 && clock_type::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(delay, 0) << "the stream never played what it had";

    const auto t0 = clock_type::now();
    const snd_pcm_sframes_t n =
        c.access == SND_PCM_ACCESS_MMAP_INTERLEAVED
            ? snd_pcm_mmap_writei(pcm_.get(), silence_.data(), period)
            : snd_pcm_writei(pcm_.get(), silence_.data(), period);
    ASSERT_EQ(n, static_cast<snd_pcm_sframes_t>(period));
    snd_pcm_sframes_t seen_elsewhere = -1;
    clock_type::time_point looked;
    std::thread other([&] {
        std::this_thread::sleep_for(duration<double>(static_cast<double>(period) / c.rate));
        snd_pcm_delay(pcm_.get(), &seen_elsewhere);
        looked = clock_type::now();
    });
    other.join();
    const double late = duration<double>(looked - t0).count() - static_cast<double>(buffer) / c.rate;
    EXPECT_GE(static_cast<double>(seen_elsewhere),
              static_cast<double>(n) - std::max(late, 0.0) * c.rate - 1);

    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    while (snd_pcm_delay(pcm_.get(), &delay) == 0 && delay >= n && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LT(delay, n) << "the writer's own call hands the write over";
}

// snd_pcm_reset sets alsa-lib's pointers back to 0 without telling the
// plug-in; what was queued is gone, so nothing of it is still to play.
TEST_P(paced_pcm, a_reset_drops_what_is_queued)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(write_for(0.2));
    snd_pcm_sframes_t delay = 0;
    ASSERT_EQ(snd_pcm_delay(pcm_.get(), &delay), 0);
    ASSERT_GT(delay, 0);
    ASSERT_EQ(snd_pcm_reset(pcm_.get()), 0);
    ASSERT_EQ(snd_pcm_delay(pcm_.get(), &delay), 0);
    EXPECT_EQ(delay, 0);
    ASSERT_NO_FATAL_FAILURE(write_for(0.1));
    ASSERT_EQ(snd_pcm_delay(pcm_.get(), &delay), 0);
    EXPECT_GT(delay, 0);
    EXPECT_LE(delay, static_cast<snd_pcm_sframes_t>(GetParam().rate / 10));
}

// How a poll-driven player (sox, mpd) writes: non-blocking, waiting in
// poll. The descriptor has to wake it when room appears, during the stream
// and through the drain, and no more often than the ticks allow.
TEST_P(paced_pcm, poll_driven_writer_plays_in_real_time)
{
    ASSERT_NO_FATAL_FAILURE(open(SND_PCM_NONBLOCK));
    const stream_case &c = GetParam();
    snd_pcm_uframes_t buffer = 0, period = 0;
    ASSERT_EQ(snd_pcm_get_params(pcm_.get(), &buffer, &period), 0);
    const int nfds = snd_pcm_poll_descriptors_count(pcm_.get());
    ASSERT_GT(nfds, 0);
    std::vector<pollfd> fds(static_cast<size_t>(nfds));
    ASSERT_EQ(snd_pcm_poll_descriptors(pcm_.get(), fds.data(), static_cast<unsigned>(nfds)),
              nfds);

    const double seconds = 0.5;
    auto left = static_cast<snd_pcm_uframes_t>(seconds * c.rate);
    int wakeups = 0;
    const auto t0 = clock_type::now();
    while (left > 0) {
        const snd_pcm_sframes_t n = c.access == SND_PCM_ACCESS_MMAP_INTERLEAVED
                                        ? snd_pcm_mmap_writei(pcm_.get(), silence_.data(), left)
                                        : snd_pcm_writei(pcm_.get(), silence_.data(), left);
        if (n > 0) {
            left -= std::min(left, static_cast<snd_pcm_uframes_t>(n));
            continue;
        }
        ASSERT_EQ(n, -EAGAIN) << snd_strerror(static_cast<int>(n));
        unsigned short revents = 0;
        do {
            ASSERT_GT(poll(fds.data(), fds.size(), 5000), 0) << "no wakeup within 5 s";
            ++wakeups;
            ASSERT_EQ(snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data(),
                                                       static_cast<unsigned>(nfds), &revents),
                      0);
        } while (!(revents & POLLOUT));
    }
    ASSERT_EQ(snd_pcm_nonblock(pcm_.get(), 0), 0);
    ASSERT_EQ(snd_pcm_drain(pcm_.get()), 0);
    const double elapsed = duration<double>(clock_type::now() - t0).count();
    EXPECT_GE(elapsed, seconds - slack_s);
    // One tick per period, with room to spare for ticks a late wakeup merged;
    // a descriptor that is always ready would wake thousands of times.
    const double periods = seconds * c.rate / static_cast<double>(period);
    EXPECT_LE(wakeups, static_cast<int>(2 * periods) + 10) << "period " << period;
}

INSTANTIATE_TEST_SUITE_P(
    streams, paced_pcm,
    ::testing::Values(stream_case{"cd_stereo_rw", 44100, 2, SND_PCM_ACCESS_RW_INTERLEAVED, 100000},
                      stream_case{"stereo_mmap", 48000, 2, SND_PCM_ACCESS_MMAP_INTERLEAVED, 100000},
                      stream_case{"mono_small_periods", 8000, 1, SND_PCM_ACCESS_RW_INTERLEAVED, 20000},
                      stream_case{"high_rate", 192000, 2, SND_PCM_ACCESS_RW_INTERLEAVED, 50000}),
    [](const ::testing::TestParamInfo<stream_case> &c) { return std::string(c.param.name); });

TEST(paced_pcm_configuration, refuses_what_it_cannot_do)
{
    struct refusal {
        const char *why;
        const char *body;
        snd_pcm_stream_t stream;
    };
    const refusal cases[] = {
        {"capture", "pcm.paced { type tarselalsa_paced }\n", SND_PCM_STREAM_CAPTURE},
        {"unknown key", "pcm.paced { type tarselalsa_paced rate 48000 }\n",
         SND_PCM_STREAM_PLAYBACK},
    };
    for (const refusal &c : cases) {
        config_ptr conf;
        pcm_ptr pcm;
        EXPECT_EQ(open_pcm(c.body, c.stream, 0, conf, pcm), -EINVAL) << c.why;
    }
}

} // namespace
