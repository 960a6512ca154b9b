// SPDX-License-Identifier: MIT
#include "installed_chain.h"

#include "alsa_config.h"

#include <cctype>
#include <filesystem>

namespace tarselalsa_test {

namespace {

const char *const paced_sink = "tarselalsa_test_paced";

// The installed file that declares the scope type: found by what it says,
// not by where it lies, so the test follows the install layout.
std::string find_installed_conf(const std::string &prefix)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(prefix, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (!it->is_regular_file() || it->path().extension() != ".conf")
            continue;
        const std::string text = read_file(it->path().string());
        if (text.find("pcm_scope_type") != std::string::npos &&
            text.find("tarselalsa") != std::string::npos)
            return it->path().string();
    }
    return "";
}

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string without_comments(const std::string &text)
{
    std::string out;
    bool comment = false;
    for (char c : text) {
        if (c == '#')
            comment = true;
        if (c == '\n')
            comment = false;
        if (!comment)
            out += c;
    }
    return out;
}

// The word after the first `key` that stands on its own (quotes skipped).
std::string word_after(const std::string &text, const std::string &key)
{
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at > 0 && (is_word(text[at - 1]) || text[at - 1] == '-'))
            continue;
        std::size_t from = at + key.size();
        if (from >= text.size() || !std::isspace(static_cast<unsigned char>(text[from])))
            continue;
        while (from < text.size() && (text[from] == ' ' || text[from] == '\t' || text[from] == '"'))
            ++from;
        std::size_t to = from;
        while (to < text.size() && text[to] != '"' && !std::isspace(static_cast<unsigned char>(text[to])) &&
               text[to] != '}' && text[to] != '{')
            ++to;
        if (to > from)
            return text.substr(from, to - from);
    }
    return "";
}

} // namespace

std::string players_unavailable_reason(std::initializer_list<const char *> programs)
{
#if defined(TARSELALSA_TEST_SANITIZED)
    (void)programs;
    return "the plug-in is built with sanitizers, and aplay and sox carry no "
           "sanitizer runtime to load it into";
#elif defined(TARSELALSA_TEST_CROSS)
    (void)programs;
    return "cross build: the host's players cannot load this plug-in";
#else
    for (const char *program : programs)
        if (find_program(program).empty())
            return std::string(program) + " is not installed";
    return "";
#endif
}

std::string installed_chain::meter_fifo_in(const temp_dir &dir)
{
    return dir.file("level.fifo");
}

installed_chain::installed_chain(const temp_dir &dir, const chain_options &options)
{
    prefix_ = dir.file("prefix");
    meter_fifo_ = meter_fifo_in(dir);
    spectrum_fifo_ = dir.file("spectrum.fifo");
    alsa_config_ = dir.file("asound.conf");

    // Installing the default component by name makes cmake list the files
    // in install_manifest_Unspecified.txt: the build's install_manifest.txt,
    // which `make uninstall` reads, keeps describing the user's own install.
    const run_result install =
        run({TARSELALSA_CMAKE_COMMAND, "--install", TARSELALSA_BUILD_DIR, "--prefix", prefix_,
             "--component", "Unspecified"},
            {"DESTDIR="}, std::chrono::seconds(60), dir.file("install.log"));
    if (!install.ok()) {
        error_ = "cmake --install failed:\n" + install.output;
        return;
    }
    installed_conf_ = find_installed_conf(prefix_);
    if (installed_conf_.empty()) {
        error_ = "the install put no ALSA configuration for the tarselalsa scope type under " +
                 prefix_;
        return;
    }
    const std::string conf = without_comments(read_file(installed_conf_));

    // The installed configuration must load the library it was installed
    // with, or every check below would measure some other copy.
    const std::string lib = word_after(conf, "lib");
    plugin_ = lib;
    if (lib.rfind(prefix_ + "/", 0) != 0) {
        error_ = "the installed configuration " + installed_conf_ +
                 " does not load the plug-in from the install prefix " + prefix_ + ":\n" + conf;
        return;
    }

    // `pcm_scope.NAME`, the scope the installed PCM's meter attaches.
    const std::string marker = "pcm_scope.";
    const std::size_t at = conf.find(marker);
    std::size_t end = at == std::string::npos ? at : at + marker.size();
    while (end != std::string::npos && end < conf.size() && is_word(conf[end]))
        ++end;
    if (at == std::string::npos || end == at + marker.size()) {
        error_ = "the installed configuration names no pcm_scope:\n" + conf;
        return;
    }
    scope_name_ = conf.substr(at + marker.size(), end - at - marker.size());

    client_ = prefix_ + "/bin/tarselalsa-client";

    // Loaded after the installed file, these entries merge into its scope
    // definition: only the pipes (and what a test asks for) change; the
    // `tarselalsa` PCM and its chain stay the installed ones. alsa.conf's
    // hooks stay out, or a package's configuration or the user's
    // ~/.asoundrc would be merged over all of it.
    std::string top = alsa_conf_without_hooks() + "<" + installed_conf_ + ">\n";
    top += paced_pcm_type_config();
    top += "pcm." + std::string(paced_sink) + " { type tarselalsa_paced";
    if (!options.sink_access.empty())
        top += " access " + options.sink_access;
    top += " }\n";
    top += "pcm_scope." + scope_name_ + " {\n  meter \"" + meter_fifo_ + "\"\n  spectrum \"" +
           spectrum_fifo_ + "\"\n  spectrum_size " + std::to_string(options.spectrum_size) + "\n";
    if (options.decay_ms >= 0)
        top += "  decay_ms " + std::to_string(options.decay_ms) + "\n";
    top += "}\n";
    top += "pcm." + std::string(bare_meter_pcm()) +
           " {\n  type plug\n  slave { pcm { type meter slave.pcm " + paced_sink +
           " } format S16_LE }\n}\n";
    top += options.extra_config;
    write_file(alsa_config_, top);
}

environment player_sanitizer_env()
{
    environment env;
#if defined(TARSELALSA_TEST_PLAYER_PRELOAD)
    env.push_back("LD_PRELOAD=" TARSELALSA_TEST_PLAYER_PRELOAD);
    // The player's own allocations are not ours to judge; the plug-in keeps
    // its outputs for the life of the process by design.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=86");
#endif
    return env;
}

environment installed_chain::env() const
{
    environment env{"ALSA_CONFIG_PATH=" + alsa_config_};
    for (auto &entry : player_sanitizer_env())
        env.push_back(entry);
    return env;
}

std::string installed_chain::pcm() const { return std::string("tarselalsa:") + paced_sink; }

} // namespace tarselalsa_test
