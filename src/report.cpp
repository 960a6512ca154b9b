// SPDX-License-Identifier: MIT
#include "report.h"

#include "sigpipe_guard.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t text_size = 512;
const char ellipsis[] = "...";

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A message ends with its reason, and what makes one too long is a path in
// it (the user's, of any length): so the middle goes, which is where the
// path lies, and the cut never splits a UTF-8 character.
void shorten_middle(const char *full, size_t length, char (&text)[text_size])
{
    const size_t kept = text_size - 1 - (sizeof ellipsis - 1);
    size_t head = kept / 2;
    size_t tail_from = length - (kept - head);
    while (head > 0 && continues_a_character(full[head]))
        --head;
    while (tail_from < length && continues_a_character(full[tail_from]))
        ++tail_from;
    memcpy(text, full, head);
    memcpy(text + head, ellipsis, sizeof ellipsis - 1);
    const size_t tail = length - tail_from;
    memcpy(text + head + sizeof ellipsis - 1, full + tail_from, tail);
    text[head + sizeof ellipsis - 1 + tail] = '\0';
}

} // namespace

void report_message(const char *file, int line, const char *function, bool prefixed,
                    const char *format, ...)
{
    int saved_errno = errno;
    char text[text_size];
    const size_t used = prefixed ? static_cast<size_t>(snprintf(text, sizeof text, "tarselalsa: "))
                                 : 0;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = vsnprintf(text + used, sizeof text - used, format, args);
    va_end(args);
    if (needed > 0 && used + static_cast<size_t>(needed) >= sizeof text) {
        // Formatted whole once more; without the memory, the cut text stands.
        const size_t length = used + static_cast<size_t>(needed);
        if (char *full = static_cast<char *>(calloc(length + 1, 1))) {
            memcpy(full, text, used);
            vsnprintf(full + used, static_cast<size_t>(needed) + 1, format, again);
            shorten_middle(full, length, text);
            free(full);
        }
    }
    va_end(again);
    {
        // The handler runs in our thread (often alsa-lib's meter thread);
        // the default one writes to standard error, which may be a pipe
        // whose reader has gone.
        sigpipe_guard guard;
        snd_lib_error(file, line, function, 0, "%s", text);
    }
    errno = saved_errno;
}
