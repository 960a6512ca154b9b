// SPDX-License-Identifier: MIT
#include "report.h"

#include "sigpipe_guard.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

void report_message(const char *file, int line, const char *function, bool prefixed,
                    const char *format, ...)
{
    int saved_errno = errno;
    char text[512];
    int used = prefixed ? snprintf(text, sizeof text, "tarselalsa: ") : 0;
    va_list args;
    va_start(args, format);
    vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
    va_end(args);
    {
        // The handler runs in our thread (often alsa-lib's meter thread);
        // the default one writes to standard error, which may be a pipe
        // whose reader has gone.
        sigpipe_guard guard;
        snd_lib_error(file, line, function, 0, "%s", text);
    }
    errno = saved_errno;
}
