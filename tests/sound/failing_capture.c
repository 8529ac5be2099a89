/* A capture device for the tests, loaded by ALSA as the PCM type "vimbra_fail": it delivers a
 * 440 Hz tone in real time, 16-bit mono, and after a number of frames fails as a device that
 * has gone away does: reading, the position and preparing answer -ENODEV, and it cannot be
 * opened again. The environment variable VIMBRA_FAILCAP holds "FRAMES:SERIAL"; a new value
 * starts a new device that fails after FRAMES. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Setting holds the last VIMBRA_FAILCAP value seen at open. With Limit and Delivered it is
   file-static, so the count survives closing and reopening the PCM in the process. A device that
   has failed stays failed until the variable's text changes. */
static char Setting[64];
/* Limit is FRAMES as atol reads it, stopping at the colon, so "88200:3" gives 88200. Delivered
   counts the frames fc_transfer has handed out since the last new setting, across every open. */
static long Limit, Delivered;

/* State of one open device: the ioplug given to ALSA, and the monotonic time of the last start,
   from which fc_pointer derives the hardware position. */
typedef struct {
    snd_pcm_ioplug_t io;
    struct timespec start;
} fail_t;

/* True once Delivered reaches Limit. With the default "0:0" Limit is 0, so it holds from the start
   and the open is refused. */
static int gone(void) {
    return Delivered >= Limit;
}

/* The frames that would have passed at the stream's rate since fc_start. For example, 0.25 s at
   44100 Hz gives 11025. The nanosecond difference may be negative; in double arithmetic it still
   adds correctly to the seconds. */
static snd_pcm_uframes_t elapsed(fail_t* f) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double s = (double)(now.tv_sec - f->start.tv_sec) + (now.tv_nsec - f->start.tv_nsec) / 1e9;
    return (snd_pcm_uframes_t)(s * f->io.rate);
}

/* Stamps the start time. Every position is measured from here, so a restart begins again at 0. */
static int fc_start(snd_pcm_ioplug_t* io) {
    clock_gettime(CLOCK_MONOTONIC, &((fail_t*)io->private_data)->start);
    return 0;
}

static int fc_stop(snd_pcm_ioplug_t* io) {
    (void)io;
    return 0;
}

/* The ring position is the elapsed frames modulo buffer_size, so data appears at real-time speed.
   With a 4096-frame buffer, 5000 elapsed frames give 904. Once gone, the position reports -ENODEV
   like a vanished card. */
static snd_pcm_sframes_t fc_pointer(snd_pcm_ioplug_t* io) {
    if (gone()) return -ENODEV;
    return (snd_pcm_sframes_t)(elapsed(io->private_data) % io->buffer_size);
}

static snd_pcm_sframes_t fc_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    if (gone()) return -ENODEV;
    /* areas[0].first and step are in bits, so the byte address divides by 8. With one 16-bit
       channel the step is 16 bits and offset 3 lands 6 bytes in. */
    int16_t* out = (int16_t*)((char*)areas[0].addr + (areas[0].first + offset * areas[0].step) / 8);
    /* The sample index is Delivered + i, so the 440 Hz sine carries on without a jump across
       transfers and reopens, at an amplitude of 8000. */
    for (snd_pcm_uframes_t i = 0; i < size; ++i)
        out[i] = (int16_t)(8000 * sin(2 * M_PI * 440.0 * (double)(Delivered + (long)i) / io->rate));
    /* The transfer that crosses Limit still delivers its whole size, so Delivered may pass Limit.
       Only the next call fails. */
    Delivered += (long)size;
    return (snd_pcm_sframes_t)size;
}

/* Prepare also fails once gone, so recovering with snd_pcm_prepare sees -ENODEV too. */
static int fc_prepare(snd_pcm_ioplug_t* io) {
    (void)io;
    return gone() ? -ENODEV : 0;
}

static int fc_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                           unsigned short* revents) {
    (void)pfd;
    (void)nfds;
    uint64_t ticks;
    /* Reading the timer fd drains its expiry count, so it is not readable again until the next
       tick. On a non-blocking fd with nothing expired the read fails; that is ignored and POLLIN
       is reported anyway. */
    if (read(io->poll_fd, &ticks, sizeof ticks) < 0) ticks = 0;
    *revents = POLLIN;
    return 0;
}

static int fc_close(snd_pcm_ioplug_t* io) {
    /* Releases what the open allocated. Limit and Delivered stay as they are for the next open. */
    close(io->poll_fd);
    free(io->private_data);
    return 0;
}

/* Stop does nothing, so the position keeps running from the last start. */
static const snd_pcm_ioplug_callback_t Callbacks = {
    .start = fc_start,
    .stop = fc_stop,
    .pointer = fc_pointer,
    .transfer = fc_transfer,
    .close = fc_close,
    .prepare = fc_prepare,
    .poll_revents = fc_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(vimbra_fail) {
    (void)root;
    (void)conf;
    const char* setting = getenv("VIMBRA_FAILCAP");
    if (!setting) setting = "0:0";
    /* Only a changed string resets the count. Changing SERIAL alone therefore starts a fresh
       device with the same FRAMES. */
    if (strcmp(setting, Setting) != 0) {
        snprintf(Setting, sizeof Setting, "%s", setting);
        Limit = atol(setting);
        Delivered = 0;
    }
    /* Both a spent device and a playback stream are refused as a device that has gone away. */
    if (gone() || stream != SND_PCM_STREAM_CAPTURE) return -ENODEV;
    fail_t* f = calloc(1, sizeof *f);
    if (!f) return -ENOMEM;
    f->io.version = SND_PCM_IOPLUG_VERSION;
    f->io.name = "vimbra failing capture";
    f->io.callback = &Callbacks;
    f->io.private_data = f;
    /* The poll descriptor is a timer that fires first after 10 ms (10000000 ns) and then every 10
       ms, waking the reader to check the position. */
    f->io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    f->io.poll_events = POLLIN;
    const struct itimerspec every = {{0, 10000000}, {0, 10000000}};
    timerfd_settime(f->io.poll_fd, 0, &every, NULL);
    int err = snd_pcm_ioplug_create(&f->io, name, stream, mode);
    /* Before the ioplug exists, the descriptor and memory are released here by hand. */
    if (err < 0) {
        close(f->io.poll_fd);
        free(f);
        return err;
    }
    /* These constraints match what fc_transfer writes: one interleaved channel of 16-bit
       little-endian samples, so a frame is 2 bytes. */
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int format[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 512,
                                               65536)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 8)) < 0) {
        /* After a successful create, deleting the PCM goes through the ioplug's close and so
           reaches fc_close, which frees the timer and f. */
        snd_pcm_ioplug_delete(&f->io);
        return err;
    }
    *pcmp = f->io.pcm;
    return 0;
}

/* Exports the entry point under the plugin's name, so an ALSA configuration can load the type. */
SND_PCM_PLUGIN_SYMBOL(vimbra_fail)
