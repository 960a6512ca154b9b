// SPDX-License-Identifier: MIT
// The one place tests and benches make ALSA configuration from text: the
// pieces that name this build's plug-in and paced sink, meter PCMs over a
// `null` slave, and a parser of such text into a tree alsa-lib can open
// PCMs from or hand to the configuration entry.
#ifndef TARSELALSA_TEST_ALSA_CONFIG_H
#define TARSELALSA_TEST_ALSA_CONFIG_H

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

namespace tarselalsa_test {

struct config_deleter {
    void operator()(snd_config_t *c) const { snd_config_delete(c); }
};
using config_ptr = std::unique_ptr<snd_config_t, config_deleter>;

// `text` parsed into a top-level node of its own; null when it does not
// parse (with alsa-lib's negative error code in `*err`).
config_ptr config_from_text(const std::string &text, int *err = nullptr);

// alsa-lib's own alsa.conf without its `@hooks`, to begin a top-level file
// that players get through ALSA_CONFIG_PATH. The hooks run once every file
// of that path is loaded and load /etc/alsa/conf.d, /etc/asound.conf and
// ~/.asoundrc over it, so an installed package or a user's file would
// replace what the test defines; without them the test's file is the last
// word, and alsa.conf's definitions (hw, plug, null, the defaults) stay.
std::string alsa_conf_without_hooks();

// `pcm_scope_type.tarselalsa { lib "<built plug-in>" }`: makes the scope
// type known to alsa-lib's meter PCM.
std::string scope_type_config();

// `pcm_type.tarselalsa_paced { lib "<built paced sink>" }`: the playback
// PCM that stands in for a sound card.
std::string paced_pcm_type_config();

// The text of a scope node of type tarselalsa with the given keys:
// `<id> { type tarselalsa <keys> }`, e.g. level_scope("0", "meter \"/p\"").
// Inside meter_pcm_config's `scopes`, or on its own for the entry.
std::string level_scope(const std::string &id, const std::string &keys);

// `pcm.<name>`: a meter PCM over the given slave definition, or by
// default a `null` slave, with the given scopes (empty: none) and meter
// frequency (updates per second).
//
// With TARSELALSA_TEST_METER_SLAVE=paced in the environment the default
// slave is the paced sink instead (its type definition comes with the
// text). The memory checker runs the tests so: a `null` slave has no
// delay, so the meter's position reaches frames it has not yet copied
// into its ring, which no card does, and a tick would read unwritten
// slots.
std::string meter_pcm_config(const std::string &name, const std::string &scopes,
                             unsigned frequency = 50, const std::string &slave = "");

// The usual whole configuration: the scope type plus one meter PCM
// named "meter" with a single level scope of the given keys.
std::string level_meter_config(const std::string &keys, unsigned frequency = 50);

} // namespace tarselalsa_test

#endif
