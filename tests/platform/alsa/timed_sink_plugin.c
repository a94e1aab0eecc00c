/* An ALSA PCM plug-in for tests: a stereo 32-bit float playback sink that consumes frames at
 * its real rate, as a sound card does, and reports an underrun when the application falls
 * behind (its hardware pointer passes the frames it was given). With `unplug_after_ms` it acts
 * as a device unplugged that long after its first start: the stream stops and cannot be
 * prepared again.
 *
 *   pcm_type.tntimed { lib "/path/to/libasound_module_pcm_tntimed.so" }
 *   pcm.tn_timed { type tntimed hint { show on description "Timed test sink" } }
 *   pcm.tn_unplugged { type tntimed unplug_after_ms 300 }
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    int timer;
    int running;
    struct timespec started;
    uint64_t transferred; /* frames taken since prepare */
    long unplugAfterMs;   /* 0: never */
    int everStarted;
    struct timespec firstStart;
} timed_sink_t;

static int unplugged(const timed_sink_t* s) {
    if (s->unplugAfterMs <= 0 || !s->everStarted)
        return 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms =
        (double)(now.tv_sec - s->firstStart.tv_sec) * 1e3 + (now.tv_nsec - s->firstStart.tv_nsec) * 1e-6;
    return ms >= (double)s->unplugAfterMs;
}

static uint64_t elapsed_frames(const timed_sink_t* s) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double seconds =
        (double)(now.tv_sec - s->started.tv_sec) + (now.tv_nsec - s->started.tv_nsec) * 1e-9;
    return (uint64_t)(seconds * s->io.rate);
}

static void arm(timed_sink_t* s, int on) {
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (on) {
        const long ns = (long)(1e9 * (double)s->io.period_size / s->io.rate);
        spec.it_interval.tv_sec = ns / 1000000000L;
        spec.it_interval.tv_nsec = ns % 1000000000L;
        spec.it_value = spec.it_interval;
    }
    timerfd_settime(s->timer, 0, &spec, NULL);
}

static int timed_start(snd_pcm_ioplug_t* io) {
    timed_sink_t* s = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &s->started);
    if (!s->everStarted) {
        s->everStarted = 1;
        s->firstStart = s->started;
    }
    s->running = 1;
    arm(s, 1);
    return 0;
}

static int timed_stop(snd_pcm_ioplug_t* io) {
    timed_sink_t* s = io->private_data;
    s->running = 0;
    arm(s, 0);
    return 0;
}

static int timed_prepare(snd_pcm_ioplug_t* io) {
    timed_sink_t* s = io->private_data;
    if (unplugged(s))
        return -ENODEV;
    s->running = 0;
    s->transferred = 0;
    arm(s, 0);
    return 0;
}

static snd_pcm_sframes_t timed_pointer(snd_pcm_ioplug_t* io) {
    timed_sink_t* s = io->private_data;
    if (!s->running)
        return 0;
    if (unplugged(s))
        return -EPIPE; /* the stream stops; preparing it again fails */
    const uint64_t played = elapsed_frames(s);
    if (played > s->transferred)
        return -EPIPE; /* the device ran out of frames */
    return (snd_pcm_sframes_t)(played % io->buffer_size);
}

static snd_pcm_sframes_t timed_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    (void)areas;
    (void)offset;
    timed_sink_t* s = io->private_data;
    s->transferred += size;
    return (snd_pcm_sframes_t)size;
}

static int timed_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                              unsigned short* revents) {
    (void)nfds;
    timed_sink_t* s = io->private_data;
    uint64_t ticks;
    if (pfd[0].revents & POLLIN) {
        ssize_t r = read(s->timer, &ticks, sizeof ticks);
        (void)r;
        *revents = POLLOUT;
    } else {
        *revents = 0;
    }
    return 0;
}

static int timed_close(snd_pcm_ioplug_t* io) {
    timed_sink_t* s = io->private_data;
    close(s->timer);
    free(s);
    return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = timed_start,
    .stop = timed_stop,
    .pointer = timed_pointer,
    .transfer = timed_transfer,
    .close = timed_close,
    .prepare = timed_prepare,
    .poll_revents = timed_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(tntimed) {
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    timed_sink_t* s = calloc(1, sizeof *s);
    if (!s)
        return -ENOMEM;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = NULL;
        long value = 0;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "unplug_after_ms") && snd_config_get_integer(n, &value) == 0)
            s->unplugAfterMs = value;
    }
    s->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (s->timer < 0) {
        free(s);
        return -errno;
    }
    s->io.version = SND_PCM_IOPLUG_VERSION;
    s->io.name = "Timed test sink";
    s->io.callback = &callbacks;
    s->io.private_data = s;
    s->io.poll_fd = s->timer;
    s->io.poll_events = POLLIN;
    s->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
    if (err < 0) {
        close(s->timer);
        free(s);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_FLOAT_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 48000, 48000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32 * 8, 2048 * 8)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 8)) < 0) {
        snd_pcm_ioplug_delete(&s->io);
        return err;
    }
    *pcmp = s->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tntimed)
