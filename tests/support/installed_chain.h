// SPDX-License-Identifier: MIT
// The plug-in as a user has it: installed into a prefix of the test's own
// with `cmake --install`, its ALSA configuration loaded after alsa.conf by
// a top-level file that only moves the two pipes to paths of the test and
// adds the paced playback PCM as the slave. Players get that file through
// ALSA_CONFIG_PATH in their own environment. Nothing installed on the
// machine reaches them: the file runs none of alsa.conf's hooks, which
// would load /etc/alsa/conf.d, /etc/asound.conf and ~/.asoundrc over it.
#ifndef TARSELALSA_TEST_INSTALLED_CHAIN_H
#define TARSELALSA_TEST_INSTALLED_CHAIN_H

#include "process.h"
#include "temp_dir.h"

#include <initializer_list>
#include <string>

namespace tarselalsa_test {

struct chain_options {
    int spectrum_size = 30;
    int decay_ms = -1; // -1: the installed value
    // The one access the paced sink offers (an access name, as
    // "MMAP_NONINTERLEAVED"); empty: all of them.
    std::string sink_access;
    // More configuration, loaded after the chain's own (PCMs of a test).
    std::string extra_config;
};

class installed_chain {
public:
    // Installs into dir/prefix and writes dir/asound.conf; on failure
    // error() says why and nothing else may be used.
    installed_chain(const temp_dir &dir, const chain_options &options = {});

    const std::string &error() const { return error_; }
    bool ok() const { return error_.empty(); }

    const std::string &prefix() const { return prefix_; }
    const std::string &installed_conf() const { return installed_conf_; }
    // The plug-in the installed configuration loads, under prefix().
    const std::string &plugin() const { return plugin_; }
    const std::string &meter_fifo() const { return meter_fifo_; }
    const std::string &spectrum_fifo() const { return spectrum_fifo_; }
    const std::string &client() const { return client_; }
    // Where a chain made in `dir` puts its level pipe, known before it exists.
    static std::string meter_fifo_in(const temp_dir &dir);

    // The installed `tarselalsa` PCM over the paced sink.
    std::string pcm() const;
    // The same sink behind a plug and a meter PCM with no scope: the
    // baseline a player's cost is compared with.
    static const char *bare_meter_pcm() { return "tarselalsa_test_bare_meter"; }
    // The paced sink itself, for PCMs a test defines in extra_config.
    static const char *sink_pcm() { return "tarselalsa_test_paced"; }

    // ALSA_CONFIG_PATH for the children that play through the chain.
    // In sanitizer builds also the runtimes the plug-in needs, preloaded
    // into the player, which has none of its own.
    environment env() const;

private:
    std::string error_;
    std::string prefix_;
    std::string installed_conf_;
    std::string plugin_;
    std::string alsa_config_;
    std::string meter_fifo_;
    std::string spectrum_fifo_;
    std::string client_;
    std::string scope_name_;
};

// Why a player test cannot run in this build, or with `programs` (found on
// PATH), or "" when it can.
std::string players_unavailable_reason(std::initializer_list<const char *> programs = {});

// What a player needs in its environment to load this build's plug-in
// (the sanitizer runtimes, in a sanitized build); empty otherwise.
environment player_sanitizer_env();

} // namespace tarselalsa_test

#endif
