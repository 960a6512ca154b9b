// SPDX-License-Identifier: MIT
#include "measurable_stream.h"

#include "report.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// alsa-lib's "s16" helper converts only these formats (found by trying
// every format through a meter over a null PCM, interleaved and not); for
// any other it stays disabled and reading its ring aborts the program.
bool s16_can_convert(snd_pcm_format_t format)
{
    switch (format) {
    case SND_PCM_FORMAT_S8:
    case SND_PCM_FORMAT_U8:
    case SND_PCM_FORMAT_S16_LE:
    case SND_PCM_FORMAT_S16_BE:
    case SND_PCM_FORMAT_U16_LE:
    case SND_PCM_FORMAT_U16_BE:
    case SND_PCM_FORMAT_S24_LE:
    case SND_PCM_FORMAT_S24_BE:
    case SND_PCM_FORMAT_U24_LE:
    case SND_PCM_FORMAT_U24_BE:
    case SND_PCM_FORMAT_S32_LE:
    case SND_PCM_FORMAT_S32_BE:
    case SND_PCM_FORMAT_U32_LE:
    case SND_PCM_FORMAT_U32_BE:
    case SND_PCM_FORMAT_MU_LAW:
    case SND_PCM_FORMAT_A_LAW:
    case SND_PCM_FORMAT_IMA_ADPCM:
        return true;
    default:
        return false;
    }
}

// How the meter's slave accesses its buffer, which only the meter's dump
// tells: the meter itself may use any access while its slave uses another.
// False when the dump does not say.
bool slave_access(snd_pcm_t *pcm, snd_pcm_access_t *access)
{
    snd_output_t *out = nullptr;
    if (snd_output_buffer_open(&out) < 0)
        return false;
    bool found = false;
    char *text = nullptr;
    if (snd_pcm_dump(pcm, out) >= 0 && snd_output_buffer_string(out, &text) > 0)
        found = slave_access_in_dump(text, access);
    snd_output_close(out);
    return found;
}

} // namespace

bool slave_access_in_dump(const char *dump, snd_pcm_access_t *access)
{
    const char *slave = strstr(dump, "\nSlave: ");
    const char *line = slave ? strstr(slave, "\n  access") : nullptr;
    const char *colon = line ? strchr(line + 1, ':') : nullptr;
    const char *newline = line ? strchr(line + 1, '\n') : nullptr;
    if (!colon || (newline && colon > newline))
        return false;
    const char *name = colon + 1;
    while (*name == ' ')
        ++name;
    size_t length = newline ? static_cast<size_t>(newline - name) : strlen(name);
    for (int a = 0; a <= SND_PCM_ACCESS_LAST; ++a) {
        const char *candidate = snd_pcm_access_name(static_cast<snd_pcm_access_t>(a));
        if (candidate && strlen(candidate) == length && strncmp(candidate, name, length) == 0) {
            *access = static_cast<snd_pcm_access_t>(a);
            return true;
        }
    }
    return false;
}

// The helper copies the slave's samples from the meter's ring, converting
// them to S16. For the formats it cannot convert it stays off; and for
// native S16 it stays off too when the slave takes them with non-interleaved
// mmap access. Either way reading its ring aborts the program, so the scope
// declines.
int check_measurable(snd_pcm_t *pcm, const char *operation, snd_pcm_uframes_t *buffer_size)
{
    snd_pcm_hw_params_t *params;
    snd_pcm_hw_params_alloca(&params);
    int err = snd_pcm_hw_params_current(pcm, params);
    if (err == -EBADFD)
        return err;
    if (err < 0) {
        report_message(__FILE_NAME__, __LINE__, operation, true,
                       "Cannot read the stream's parameters (%s); the level scope stays off",
                       snd_strerror(err));
        return err;
    }
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    snd_pcm_access_t access = SND_PCM_ACCESS_RW_INTERLEAVED;
    snd_pcm_hw_params_get_format(params, &format);
    snd_pcm_hw_params_get_access(params, &access);
    const char *name = snd_pcm_format_name(format);
    if (!s16_can_convert(format)) {
        const char *access_name = snd_pcm_access_name(access);
        report_message(__FILE_NAME__, __LINE__, operation, true,
                       "Cannot measure %s samples (%s access); the level scope stays off: "
                       "convert to S16_LE with a plug PCM in front of the meter",
                       name ? name : "unknown", access_name ? access_name : "unknown");
        return -EINVAL;
    }
    if (format == SND_PCM_FORMAT_S16) {
        snd_pcm_access_t slave = SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
        bool known = slave_access(pcm, &slave);
        if (!known || slave == SND_PCM_ACCESS_MMAP_NONINTERLEAVED) {
            report_message(__FILE_NAME__, __LINE__, operation, true,
                           "Cannot measure %s samples that the meter's slave takes with "
                           "%s access; the level scope stays off: put a plug PCM between the "
                           "meter and its slave",
                           name ? name : "unknown",
                           known ? "MMAP_NONINTERLEAVED" : "unknown");
            return -EINVAL;
        }
    }
    *buffer_size = 0;
    snd_pcm_hw_params_get_buffer_size(params, buffer_size);
    return 0;
}
