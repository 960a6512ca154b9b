// SPDX-License-Identifier: MIT
#include "paced_player.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace tarselalsa_test {

// Generates test samples and feeds them to a PCM one period at a time, no faster than real time.
// play() asks the signal for each sample, converts it to the PCM's format, hands the block to
// write_all(), then sleeps until the block is due. play_then_silence() is two such calls in a row.
double sine(double dbfs, double hz, uint64_t frame, unsigned rate)
{
    double amplitude = std::pow(10.0, dbfs / 20.0);
    return amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(frame) / rate);
}

int sine_peak(double dbfs)
{
    // Uses the same factor and rounding as the S16 branch of play(), so the two agree: -20 dBFS
    // gives 0.1 * 32767 = 3276.7, hence 3277.
    return static_cast<int>(std::lround(std::pow(10.0, dbfs / 20.0) * 32767.0));
}

uint64_t meter_lead(unsigned rate, uint64_t chunk)
{
    return std::max<uint64_t>(uint64_t{rate} * 3 / 100, 2 * chunk);
}

namespace {

using clock = std::chrono::steady_clock;

// Far beyond any tick of a meter thread that runs at all, even under
// valgrind on a loaded machine: reached only when it hangs.
constexpr auto meter_patience = std::chrono::seconds(30);

// The frames written that alsa-lib's meter thread has not looked at yet,
// from the position each of its ticks takes (snd_pcm_meter_get_now: the
// slave's play position when the tick began, unchanged until the next).
class meter_watch {
public:
    meter_watch(snd_pcm_t *pcm, uint64_t lead, bool enabled)
        : pcm_(pcm), lead_(lead), enabled_(enabled && snd_pcm_type(pcm) == SND_PCM_TYPE_METER)
    {
        if (!enabled_)
            return;
        boundary_ = snd_pcm_meter_get_boundary(pcm_);
        seen_ = snd_pcm_meter_get_now(pcm_);
        // What an earlier play left unseen is not known beyond what the
        // slave still holds; the next position the meter takes tells.
        unseen_ = queued();
    }

    // Waits until `frames` more may be written.
    int wait_for_room(uint64_t frames)
    {
        if (!enabled_)
            return 0;
        const auto deadline = clock::now() + meter_patience;
        for (;;) {
            look();
            if (unseen_ + frames <= lead_)
                return 0;
            // As a player's wait for room would: the slave learns that the
            // writer is back (the paced sink plays a write only then), and
            // the state takes in an underrun.
            snd_pcm_avail(pcm_);
            // Prepared, or stopped by an underrun: the meter takes no new
            // position until a write starts the stream again.
            if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING)
                return 0;
            if (clock::now() > deadline)
                return -ETIMEDOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void wrote(uint64_t frames)
    {
        unseen_ += frames;
        since_look_ += frames;
    }

private:
    void look()
    {
        const snd_pcm_uframes_t now = snd_pcm_meter_get_now(pcm_);
        if (now != seen_) {
            const uint64_t moved = now >= seen_ ? now - seen_ : boundary_ - seen_ + now;
            if (known_ && moved <= unseen_) {
                unseen_ -= moved;
            } else {
                // The first new position in this play, or one set back by
                // a restart: the tick took it after the previous look, so
                // it saw what was written before that look.
                unseen_ = std::max(since_look_, queued());
            }
            known_ = true;
            seen_ = now;
        }
        since_look_ = 0;
    }

    // Frames the slave holds and has not played.
    uint64_t queued() const
    {
        snd_pcm_sframes_t delay = 0;
        return snd_pcm_delay(pcm_, &delay) == 0 && delay > 0 ? static_cast<uint64_t>(delay) : 0;
    }

    snd_pcm_t *pcm_;
    uint64_t lead_;
    bool enabled_;
    bool known_ = false;
    snd_pcm_uframes_t boundary_ = 0;
    snd_pcm_uframes_t seen_ = 0;
    uint64_t unseen_ = 0;
    uint64_t since_look_ = 0;
};

// Returns once every frame is accepted. A short write moves the pointer on by whole frames and the
// loop offers the rest.
int write_all(snd_pcm_t *pcm, const void *data, snd_pcm_uframes_t frames, size_t frame_bytes)
{
    auto *bytes = static_cast<const unsigned char *>(data);
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, bytes, frames);
        if (n == -EAGAIN)
            continue;
        if (n < 0) {
            // An underrun is what a real player recovers from too.
            int err = snd_pcm_recover(pcm, static_cast<int>(n), 1);
            if (err < 0)
                return err;
            // After a recovery nothing has been consumed, so the same frames are offered again.
            continue;
        }
        frames -= static_cast<snd_pcm_uframes_t>(n);
        bytes += static_cast<size_t>(n) * frame_bytes;
    }
    return 0;
}

snd_pcm_uframes_t chunk_of(const alsa_pcm &pcm)
{
    return pcm.period() > 0 ? pcm.period() : 480;
}

// Plays `total` frames of `signal` from `first_frame` on.
int play_frames(alsa_pcm &pcm, uint64_t total, const signal_fn &signal, uint64_t first_frame,
                meter_watch &meter)
{
    const unsigned channels = pcm.channels();
    const unsigned rate = pcm.rate();
    const bool is_float = pcm.format() == SND_PCM_FORMAT_FLOAT_LE;
    const size_t sample_bytes = is_float ? sizeof(float) : sizeof(int16_t);
    const snd_pcm_uframes_t chunk = chunk_of(pcm);

    std::vector<int16_t> s16(chunk * channels);
    std::vector<float> f32(chunk * channels);
    const auto start = clock::now();
    for (uint64_t done = 0; done < total;) {
        auto frames = static_cast<snd_pcm_uframes_t>(std::min<uint64_t>(chunk, total - done));
        if (int err = meter.wait_for_room(frames); err < 0)
            return err;
        for (snd_pcm_uframes_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c) {
                double v = std::clamp(signal(first_frame + done + i, c), -1.0, 1.0);
                if (is_float)
                    f32[i * channels + c] = static_cast<float>(v);
                else
                    s16[i * channels + c] = static_cast<int16_t>(std::lround(v * 32767.0));
            }
        const void *data = is_float ? static_cast<const void *>(f32.data()) : s16.data();
        if (int err = write_all(pcm.get(), data, frames, sample_bytes * channels); err < 0)
            return err;
        meter.wrote(frames);
        done += frames;
        // Stay no more than about one chunk ahead of the wall clock.
        auto due = start + std::chrono::microseconds(done * 1000000 / rate) -
                   std::chrono::microseconds(uint64_t{chunk} * 1000000 / rate);
        std::this_thread::sleep_until(due);
    }
    return 0;
}

meter_watch watch_for(const alsa_pcm &pcm, pace how)
{
    return meter_watch(pcm.get(), meter_lead(pcm.rate(), chunk_of(pcm)),
                       how == pace::wall_clock_and_meter);
}

} // namespace

int play(alsa_pcm &pcm, double seconds, const signal_fn &signal, uint64_t first_frame, pace how)
{
    meter_watch meter = watch_for(pcm, how);
    return play_frames(pcm, static_cast<uint64_t>(seconds * pcm.rate()), signal, first_frame,
                       meter);
}

int play_then_silence(alsa_pcm &pcm, double loud_seconds, double quiet_seconds,
                      const signal_fn &signal)
{
    const auto loud_frames = static_cast<uint64_t>(loud_seconds * pcm.rate());
    return play(pcm, loud_seconds + quiet_seconds, [&](uint64_t frame, unsigned channel) {
        return frame < loud_frames ? signal(frame, channel) : 0.0;
    });
}

int play_until(alsa_pcm &pcm, const std::function<bool()> &done, const signal_fn &signal,
               uint64_t *frame, pace how, double at_most_seconds)
{
    // A few of the meter's ticks at a time, so the condition is asked often;
    // one watch for all stretches, so none of them runs ahead of the meter.
    const uint64_t stretch = std::max<uint64_t>(pcm.rate() / 20, 1);
    const uint64_t limit = *frame + static_cast<uint64_t>(at_most_seconds * pcm.rate());
    meter_watch meter = watch_for(pcm, how);
    while (!done()) {
        if (*frame >= limit)
            return -ETIMEDOUT;
        if (int err = play_frames(pcm, stretch, signal, *frame, meter); err < 0)
            return err;
        *frame += stretch;
    }
    return 0;
}

} // namespace tarselalsa_test
