// SPDX-License-Identifier: MIT
// The one way the plug-in tells the user something: alsa-lib's error
// reporting, as the host program has set it up (by default a line on
// standard error).
#ifndef TARSELALSA_REPORT_H
#define TARSELALSA_REPORT_H

// Reports "tarselalsa: " followed by the formatted text. alsa-lib's default
// handler prefixes the source location: only the file's own name is given,
// never the build machine's path.
#define TARSELALSA_REPORT(...) report_message(__FILE_NAME__, __LINE__, __func__, true, __VA_ARGS__)

// For alsa-lib's conventional configuration errors ("Unknown field %s",
// ...), whose texts are kept as they are, without the prefix.
#define TARSELALSA_REPORT_PLAIN(...) \
    report_message(__FILE_NAME__, __LINE__, __func__, false, __VA_ARGS__)

// Never raises SIGPIPE in the host, whatever the handler writes to; keeps
// errno.
void report_message(const char *file, int line, const char *function, bool prefixed,
                    const char *format, ...) __attribute__((format(printf, 5, 6)));

#endif
