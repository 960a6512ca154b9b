// SPDX-License-Identifier: MIT
#include "alsa_messages.h"

#include <alsa/asoundlib.h>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tarselalsa_test {
namespace {

// Stores each alsa-lib error report as "function: text" in one process-wide list. The handler is a
// plain function without a user pointer, so the list and its mutex live at file scope rather than
// in the object. The constructor empties the list before it installs `collect`, and all() and
// count() read it under the same mutex.
std::mutex messages_mutex;
std::vector<std::string> messages;

void collect(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
    (void)file;
    (void)line;
    (void)err;
    // Longer reports are cut to 1023 characters plus the terminator.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::lock_guard lock(messages_mutex);
    messages.push_back(std::string(function ? function : "?") + ": " + text);
}

} // namespace

alsa_messages::alsa_messages()
{
    {
        std::lock_guard lock(messages_mutex);
        messages.clear();
    }
    snd_lib_error_set_handler(collect);
}

alsa_messages::~alsa_messages()
{
    snd_lib_error_set_handler(nullptr);
}

std::vector<std::string> alsa_messages::all() const
{
    std::lock_guard lock(messages_mutex);
    return messages;
}

size_t alsa_messages::count(const std::string &text) const
{
    std::lock_guard lock(messages_mutex);
    size_t n = 0;
    for (const auto &m : messages)
        if (m.find(text) != std::string::npos)
            ++n;
    return n;
}

} // namespace tarselalsa_test
