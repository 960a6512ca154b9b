// SPDX-License-Identifier: MIT
// Collects what alsa-lib's error reporting is given (by alsa-lib itself and
// by the plug-in) while an instance lives; the previous handler is put back
// afterwards. One instance at a time per process.
#ifndef TARSELALSA_TEST_ALSA_MESSAGES_H
#define TARSELALSA_TEST_ALSA_MESSAGES_H

#include <string>
#include <vector>

namespace tarselalsa_test {

class alsa_messages {
public:
    alsa_messages();
    ~alsa_messages();
    alsa_messages(const alsa_messages &) = delete;
    alsa_messages &operator=(const alsa_messages &) = delete;

    std::vector<std::string> all() const;
    // How many messages contain `text`.
    size_t count(const std::string &text) const;
};

} // namespace tarselalsa_test

#endif
