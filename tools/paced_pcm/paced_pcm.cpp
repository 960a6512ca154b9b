// SPDX-License-Identifier: MIT
// A playback PCM that behaves like a sound card without one: it consumes
// frames at the stream's rate in real time and throws them away. Players
// that wait in poll (aplay, sox) and alsa-lib's meter thread then run as
// they do against hardware, which a `null` PCM (it takes everything at once)
// cannot give them.
//
// `access "MMAP_NONINTERLEAVED"` (any access name) offers that access alone,
// as some cards and I/O plug-ins do.
//
// Consumption is computed from CLOCK_MONOTONIC, never from a tick count, so
// a late wakeup does not slow the stream down; it is capped at what has been
// queued, so a starved stream idles instead of running ahead. A timerfd
// ticking once a period is the poll descriptor.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

struct paced_pcm {
    snd_pcm_ioplug_t io;
    int timer_fd = -1;
    // Guards the counters below: poll_revents and delay may run outside
    // alsa-lib's own lock, in whichever thread polls.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    uint64_t queued = 0;   // frames handed over since prepare
    uint64_t consumed = 0; // frames played since prepare
    bool running = false;
    timespec base_time{}; // when `base_frames` had been consumed
    uint64_t base_frames = 0;
    snd_pcm_uframes_t boundary = 0;
    snd_pcm_uframes_t avail_min = 1;
    // Configured with `underrun 1`: a starved running stream is an xrun,
    // as on a card, instead of idling until more arrives.
    bool underruns = false;
    bool starved = false;
    // The player's position as last seen, to notice snd_pcm_reset.
    snd_pcm_uframes_t last_appl = 0;
    // The frames of the latest write, not played until the thread that
    // wrote them calls again, or a buffer's time later: alsa-lib's meter
    // copies a write into its ring only after the slave has taken it, and
    // a stream that ran dry would play them at once, so its thread would
    // take a position past frames it has yet to copy. A card's DMA too
    // fetches a write only some time after it came.
    uint64_t fresh = 0;
    timespec fresh_since{};
    pthread_t writer{};
};

paced_pcm *of(snd_pcm_ioplug_t *io) { return static_cast<paced_pcm *>(io->private_data); }

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Frames the rate allows in the interval from `from` to `to`; split into
// seconds and nanoseconds so no product overflows 64 bits on any stream a
// process could play.
uint64_t frames_between(const timespec &from, const timespec &to, unsigned rate)
{
    int64_t sec = static_cast<int64_t>(to.tv_sec) - static_cast<int64_t>(from.tv_sec);
    int64_t nsec = static_cast<int64_t>(to.tv_nsec) - static_cast<int64_t>(from.tv_nsec);
    if (nsec < 0) {
        nsec += 1000000000;
        --sec;
    }
    if (sec < 0)
        return 0;
    return static_cast<uint64_t>(sec) * rate +
           static_cast<uint64_t>(nsec) * rate / 1000000000u;
}

// Brings `consumed` up to the present. Called with the lock held.
void advance(paced_pcm *p)
{
    if (!p->running)
        return;
    const timespec t = now();
    if (p->fresh > 0 &&
        (pthread_equal(p->writer, pthread_self()) ||
         frames_between(p->fresh_since, t, p->io.rate) >= p->io.buffer_size))
        p->fresh = 0;
    const uint64_t playable = p->queued - p->fresh;
    const uint64_t target = p->base_frames + frames_between(p->base_time, t, p->io.rate);
    if (target >= playable) {
        // Starved, or waiting for a write to be handed over: what becomes
        // playable later is played from then on, not in a burst that would
        // make up for the silence.
        if (target > playable && p->fresh == 0)
            p->starved = true;
        p->consumed = playable;
        p->base_frames = playable;
        p->base_time = t;
    } else {
        p->consumed = target;
    }
}

// snd_pcm_reset sets alsa-lib's pointers back to 0 and tells the plug-in
// nothing: the frames still queued are dropped, as alsa-lib's own
// pointers say. Called with the lock held, before `advance`.
void follow_reset(paced_pcm *p)
{
    const snd_pcm_uframes_t appl = p->io.appl_ptr;
    if (appl < p->last_appl && p->last_appl - appl < p->boundary / 2) {
        advance(p);
        p->fresh = 0;
        p->queued = p->consumed;
        p->base_frames = p->consumed;
        p->base_time = now();
    }
    p->last_appl = appl;
}

snd_pcm_uframes_t avail_locked(const paced_pcm *p)
{
    const uint64_t pending = p->queued - p->consumed;
    const uint64_t size = p->io.buffer_size;
    return pending >= size ? 0 : static_cast<snd_pcm_uframes_t>(size - pending);
}

void start_ticking(paced_pcm *p)
{
    itimerspec spec{};
    if (p->io.rate > 0) {
        const uint64_t ns = static_cast<uint64_t>(p->io.period_size) * 1000000000u / p->io.rate;
        spec.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000u);
        spec.it_interval.tv_nsec = static_cast<long>(ns % 1000000000u);
        if (spec.it_interval.tv_sec == 0 && spec.it_interval.tv_nsec == 0)
            spec.it_interval.tv_nsec = 1;
        // The first tick at once, so a poll before start reports the free
        // buffer as a card would.
        spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(p->timer_fd, 0, &spec, nullptr);
}

int paced_start(snd_pcm_ioplug_t *io)
{
    paced_pcm *p = of(io);
    pthread_mutex_lock(&p->lock);
    p->running = true;
    p->base_time = now();
    p->base_frames = p->consumed;
    pthread_mutex_unlock(&p->lock);
    return 0;
}

int paced_stop(snd_pcm_ioplug_t *io)
{
    paced_pcm *p = of(io);
    pthread_mutex_lock(&p->lock);
    advance(p);
    p->running = false;
    pthread_mutex_unlock(&p->lock);
    // The timer keeps ticking: alsa-lib's meter thread can end a drain (its
    // status call sees the buffer empty and drops the stream) while the
    // player's thread waits in poll for that very drain; a silent
    // descriptor would leave the player waiting for ever.
    return 0;
}

snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t *io)
{
    paced_pcm *p = of(io);
    pthread_mutex_lock(&p->lock);
    follow_reset(p);
    advance(p);
    const uint64_t wrap = p->boundary ? p->boundary : io->buffer_size;
    const auto pos = static_cast<snd_pcm_sframes_t>(wrap ? p->consumed % wrap : 0);
    const bool xrun = p->underruns && p->starved;
    pthread_mutex_unlock(&p->lock);
    return xrun ? -EPIPE : pos;
}

snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *,
                                 snd_pcm_uframes_t, snd_pcm_uframes_t size)
{
    paced_pcm *p = of(io);
    pthread_mutex_lock(&p->lock);
    follow_reset(p);
    advance(p);
    // What an earlier write brought is the writer's no longer: this call
    // comes after alsa-lib finished with it.
    p->fresh = size;
    p->fresh_since = now();
    p->writer = pthread_self();
    p->queued += size;
    pthread_mutex_unlock(&p->lock);
    return static_cast<snd_pcm_sframes_t>(size);
}

// alsa-lib's own formula; used until sw_params tells us the real value.
snd_pcm_uframes_t default_boundary(snd_pcm_uframes_t buffer_size)
{
    if (buffer_size == 0)
        return 0;
    snd_pcm_uframes_t b = buffer_size;
    while (b * 2 <= static_cast<snd_pcm_uframes_t>(LONG_MAX) - buffer_size)
        b *= 2;
    return b;
}

int paced_sw_params(snd_pcm_ioplug_t *io, snd_pcm_sw_params_t *params)
{
    paced_pcm *p = of(io);
    snd_pcm_uframes_t b = 0, m = 0;
    pthread_mutex_lock(&p->lock);
    if (snd_pcm_sw_params_get_boundary(params, &b) == 0 && b > 0)
        p->boundary = b;
    if (snd_pcm_sw_params_get_avail_min(params, &m) == 0)
        p->avail_min = m > 0 ? m : 1;
    pthread_mutex_unlock(&p->lock);
    return 0;
}

int paced_prepare(snd_pcm_ioplug_t *io)
{
    paced_pcm *p = of(io);
    pthread_mutex_lock(&p->lock);
    p->queued = 0;
    p->consumed = 0;
    p->fresh = 0;
    p->base_frames = 0;
    p->running = false;
    p->starved = false;
    p->last_appl = 0;
    if (p->boundary == 0 || p->boundary % io->buffer_size != 0)
        p->boundary = default_boundary(io->buffer_size);
    pthread_mutex_unlock(&p->lock);
    start_ticking(p);
    return 0;
}

int paced_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                       unsigned short *revents)
{
    paced_pcm *p = of(io);
    if (nfds >= 1 && (pfd[0].revents & POLLIN)) {
        uint64_t ticks;
        // Non-blocking: a second reader of the same tick gets EAGAIN.
        [[maybe_unused]] ssize_t n = read(p->timer_fd, &ticks, sizeof ticks);
    }
    pthread_mutex_lock(&p->lock);
    follow_reset(p);
    advance(p);
    const bool writable = avail_locked(p) >= p->avail_min;
    pthread_mutex_unlock(&p->lock);
    *revents = writable ? POLLOUT : 0;
    return 0;
}

int paced_delay(snd_pcm_ioplug_t *io, snd_pcm_sframes_t *delayp)
{
    paced_pcm *p = of(io);
    pthread_mutex_lock(&p->lock);
    follow_reset(p);
    advance(p);
    *delayp = static_cast<snd_pcm_sframes_t>(p->queued - p->consumed);
    pthread_mutex_unlock(&p->lock);
    return 0;
}

int paced_close(snd_pcm_ioplug_t *io)
{
    paced_pcm *p = of(io);
    close(p->timer_fd);
    pthread_mutex_destroy(&p->lock);
    p->~paced_pcm();
    std::free(p);
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = paced_start;
    c.stop = paced_stop;
    c.pointer = paced_pointer;
    c.transfer = paced_transfer;
    c.close = paced_close;
    c.sw_params = paced_sw_params;
    c.prepare = paced_prepare;
    c.poll_revents = paced_poll_revents;
    c.delay = paced_delay;
    return c;
}();

// `only_access`: the one access offered (a card that offers nothing else),
// or SND_PCM_ACCESS_LAST + 1 for all of them.
int set_constraints(snd_pcm_ioplug_t *io, unsigned int only_access)
{
    static const unsigned int all_access[] = {
        SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED,
        SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_MMAP_NONINTERLEAVED};
    const unsigned int *access = all_access;
    unsigned int access_count = sizeof all_access / sizeof all_access[0];
    if (only_access <= SND_PCM_ACCESS_LAST) {
        access = &only_access;
        access_count = 1;
    }
    // Float included, so a stream that reaches the meter unconverted can be
    // played too.
    static const unsigned int formats[] = {
        SND_PCM_FORMAT_S8, SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE,
        SND_PCM_FORMAT_S16_BE, SND_PCM_FORMAT_U16_LE, SND_PCM_FORMAT_U16_BE,
        SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE, SND_PCM_FORMAT_S24_3LE,
        SND_PCM_FORMAT_S24_3BE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE,
        SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT_BE, SND_PCM_FORMAT_FLOAT64_LE,
        SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_A_LAW};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS,
                                             access_count, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT,
                                             sizeof formats / sizeof formats[0], formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 64)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 4000, 384000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                               1u << 21)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128,
                                               1u << 23)) < 0)
        return err;
    return 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) SND_PCM_PLUGIN_DEFINE_FUNC(tarselalsa_paced)
{
    (void)root;
    unsigned int only_access = SND_PCM_ACCESS_LAST + 1;
    bool underruns = false;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "access")) {
            const char *value = nullptr;
            int a = 0;
            while (snd_config_get_string(n, &value) >= 0 && a <= SND_PCM_ACCESS_LAST &&
                   strcmp(value, snd_pcm_access_name(static_cast<snd_pcm_access_t>(a))) != 0)
                ++a;
            if (!value || a > SND_PCM_ACCESS_LAST) {
                SNDERR("access: give one of MMAP_INTERLEAVED, MMAP_NONINTERLEAVED, "
                       "RW_INTERLEAVED, RW_NONINTERLEAVED");
                return -EINVAL;
            }
            only_access = static_cast<unsigned int>(a);
            continue;
        }
        if (!strcmp(id, "underrun")) {
            long value = 0;
            if (snd_config_get_integer(n, &value) < 0) {
                SNDERR("Invalid type for %s", id);
                return -EINVAL;
            }
            underruns = value != 0;
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) {
        SNDERR("tarselalsa_paced plays only");
        return -EINVAL;
    }

    void *mem = std::calloc(1, sizeof(paced_pcm));
    if (!mem)
        return -ENOMEM;
    paced_pcm *p = new (mem) paced_pcm;
    p->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->timer_fd < 0) {
        const int err = -errno;
        p->~paced_pcm();
        std::free(p);
        return err;
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "tarselalsa paced playback";
    p->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    p->io.poll_fd = p->timer_fd;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    p->io.callback = &callbacks;
    p->io.private_data = p;
    p->underruns = underruns;

    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->timer_fd);
        p->~paced_pcm();
        std::free(p);
        return err;
    }
    if ((err = set_constraints(&p->io, only_access)) < 0) {
        snd_pcm_ioplug_delete(&p->io); // calls paced_close
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

__attribute__((visibility("default"))) SND_PCM_PLUGIN_SYMBOL(tarselalsa_paced)
}
