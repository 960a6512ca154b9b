// SPDX-License-Identifier: MIT
#include "alsa_config.h"

#include <cstdlib>

namespace tarselalsa_test {

config_ptr config_from_text(const std::string &text, int *err)
{
    // `status` carries the first failure through every step: a failed step skips those after it,
    // and one check at the end drops the tree.
    int status = 0;
    snd_config_t *top = nullptr;
    snd_input_t *in = nullptr;
    config_ptr tree;
    if ((status = snd_config_top(&top)) >= 0) {
        // The smart pointer takes the node before anything is parsed into it, so a later failure
        // still frees it.
        tree.reset(top);
        status = snd_input_buffer_open(&in, text.data(), static_cast<ssize_t>(text.size()));
    }
    if (status >= 0) {
        status = snd_config_load(top, in);
        snd_input_close(in);
    }
    // Written on success too, as 0, so the caller never reads a stale value.
    if (err)
        *err = status < 0 ? status : 0;
    if (status < 0)
        tree.reset();
    return tree;
}

std::string alsa_conf_without_hooks()
{
    // Order matters: the include defines `@hooks`, and the `!` then replaces that definition with
    // the empty one instead of merging the two.
    return "</usr/share/alsa/alsa.conf>\n!@hooks []\n";
}

std::string scope_type_config()
{
    return "pcm_scope_type.tarselalsa { lib \"" TARSELALSA_PLUGIN_PATH "\" }\n";
}

std::string paced_pcm_type_config()
{
    return "pcm_type.tarselalsa_paced { lib \"" TARSELALSA_PACED_PCM_PATH "\" }\n";
}

std::string level_scope(const std::string &id, const std::string &keys)
{
    return id + " { type tarselalsa " + keys + " }\n";
}

std::string meter_pcm_config(const std::string &name, const std::string &scopes,
                             unsigned frequency, const std::string &slave)
{
    std::string text;
    std::string slave_pcm = slave;
    // The environment is consulted only when the caller names no slave. The paced type's
    // definition goes ahead of the PCM that uses it.
    if (slave_pcm.empty()) {
        const char *chosen = getenv("TARSELALSA_TEST_METER_SLAVE");
        if (chosen && std::string(chosen) == "paced") {
            text = paced_pcm_type_config();
            slave_pcm = "{ type tarselalsa_paced }";
        } else {
            slave_pcm = "{ type null }";
        }
    }
    text += "pcm." + name + " {\n  type meter\n  slave.pcm " + slave_pcm + "\n"
                                                                           "  frequency " +
            std::to_string(frequency) + "\n";
    // Without scopes the node is left out altogether, not written empty.
    if (!scopes.empty())
        text += "  scopes {\n" + scopes + "  }\n";
    return text + "}\n";
}

std::string level_meter_config(const std::string &keys, unsigned frequency)
{
    return scope_type_config() + meter_pcm_config("meter", level_scope("0", keys), frequency);
}

} // namespace tarselalsa_test
