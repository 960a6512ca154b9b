// SPDX-License-Identifier: MIT
// This machine's own package installed and used as a user has it, in a
// throwaway root: a private mount namespace in which /usr, /etc and /var
// are overlays whose changes land in a tmpfs of the test's, so dpkg's
// database and the machine's installation never see any of it, and it all
// vanishes with the test process. Beside it, the build's own player chain
// and `make demo` must go on using the build.
#include "alsa_config.h"
#include "fifo_reader.h"
#include "installed_chain.h"
#include "package_file.h"
#include "process.h"
#include "sox_reference.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

const char *const overlaid[] = {"/usr", "/etc", "/var"};

bool exists_at_all(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int median(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

class installed_package : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "installing into a throwaway root needs root (a private mount namespace)";
        const auto arch = packages::command({"dpkg", "--print-architecture"}, dir_.file("arch.log"));
        ASSERT_TRUE(arch.ok) << arch.text;
        arch_ = arch.text.substr(0, arch.text.find('\n'));
        deb_ = packages::deb_path(arch_);
        ASSERT_FALSE(tarselalsa_test::read_file(deb_).empty()) << deb_ << " is missing: `make deb` builds it";

        // Mounts made from here on stay in this process and its children.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        layers_ = dir_.file("layers");
        ASSERT_EQ(mkdir(layers_.c_str(), 0755), 0);
        ASSERT_EQ(mount("tmpfs", layers_.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        for (const char *top : overlaid) {
            const std::string upper = layers_ + top + "-upper", work = layers_ + top + "-work";
            ASSERT_EQ(mkdir(upper.c_str(), 0755), 0);
            ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
            const std::string options = std::string("lowerdir=") + top + ",upperdir=" + upper +
                                        ",workdir=" + work;
            ASSERT_EQ(mount("overlay", top, "overlay", 0, options.c_str()), 0)
                << top << ": " << std::strerror(errno);
            overlays_.push_back(top);
            // dpkg runs only once every tree it writes is the throwaway one.
            struct statfs fs;
            ASSERT_EQ(statfs(top, &fs), 0);
            ASSERT_EQ(fs.f_type, OVERLAYFS_SUPER_MAGIC) << top << " is not the overlay";
        }
    }

    void TearDown() override
    {
        for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it)
            umount2(*it, MNT_DETACH);
        if (!layers_.empty())
            umount2(layers_.c_str(), MNT_DETACH);
    }

    packages::Output dpkg(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{"dpkg"};
        argv.insert(argv.end(), args.begin(), args.end());
        return packages::command(argv, dir_.file("dpkg.log"));
    }
    std::string status()
    {
        const auto query = packages::command(
            {"dpkg-query", "--show", "--showformat=${Status}", "tarselalsa"}, dir_.file("query.log"));
        return query.ok ? query.text : "";
    }
    // A player's environment: alsa-lib's own configuration search, and no
    // file of the user who runs the tests.
    tarselalsa_test::environment player_env() const
    {
        return {"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf", "HOME=" + dir_.path(),
                "XDG_CONFIG_HOME=" + dir_.path()};
    }
    bool pcm_listed()
    {
        const auto listed = packages::command({"sh", "-c", "HOME=\"$0\" XDG_CONFIG_HOME=\"$0\" aplay -L",
                                               dir_.path()},
                                              dir_.file("list.log"));
        EXPECT_TRUE(listed.ok) << "alsa-lib's configuration no longer loads:\n"
                               << listed.text;
        std::istringstream lines(listed.text);
        for (std::string line; std::getline(lines, line);)
            if (line == "tarselalsa")
                return true;
        return false;
    }
    // What the overlays gained that is named after the package. A
    // character device is the overlay's record of a deletion (where the
    // machine itself has the package installed), not something left.
    std::vector<std::string> left_in_layers() const
    {
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::recursive_directory_iterator(layers_))
            if (e.path().filename().string().find("tarselalsa") != std::string::npos &&
                !e.is_character_file())
                left.push_back(e.path().string());
        return left;
    }

    tarselalsa_test::temp_dir dir_;
    std::string arch_, deb_, layers_;
    std::vector<const char *> overlays_;
};

TEST_F(installed_package, plays_through_its_pcm_then_removes_and_purges_without_a_trace)
{
    const auto installed = dpkg({"--install", deb_});
    ASSERT_TRUE(installed.ok) << installed.text;
    EXPECT_EQ(status(), "install ok installed");
    const std::string link = "/etc/alsa/conf.d/60-tarselalsa.conf";
    std::error_code ec;
    EXPECT_EQ(std::filesystem::canonical(link, ec), "/usr/share/alsa/alsa.conf.d/60-tarselalsa.conf");
    EXPECT_TRUE(pcm_listed()) << "aplay -L does not list the installed PCM";

    // The user's own settings in a file of their own, read after the
    // package's: the level pipe moved, no spectrum, and the paced sink that
    // stands in for a sound card.
    const std::string fifo = dir_.file("level.fifo");
    const std::string own = "/etc/alsa/conf.d/99-local.conf";
    tarselalsa_test::write_file(own, tarselalsa_test::paced_pcm_type_config() +
                                         "pcm.local_paced { type tarselalsa_paced }\n"
                                         "pcm_scope.tarselalsa { meter \"" +
                                         fifo + "\" spectrum \"\" }\n");

    const double seconds = 1.5;
    const std::string wav = dir_.file("tone.wav");
    ASSERT_TRUE(tarselalsa_test::make_tone_file(wav, 48000, seconds, {0.5, 0.15}, dir_.file("sox.log")));
    {
        tarselalsa_test::fifo_reader levels(fifo, 4, tarselalsa_test::fifo_open::holding_a_write_end);
        ASSERT_TRUE(levels.ok());
        const auto played = tarselalsa_test::run({"aplay", "-q", "-D", "tarselalsa:local_paced", wav},
                                                 player_env(), 10s, dir_.file("aplay.log"));
        ASSERT_TRUE(played.ok()) << "aplay failed:\n"
                                 << played.output;
        std::this_thread::sleep_for(100ms);

        const auto reference = tarselalsa_test::sox_peak_db(wav, seconds * 0.25, seconds * 0.5,
                                                            dir_.file("stats.log"));
        ASSERT_TRUE(reference.has_value() && reference->size() == 2);
        const auto chunks = levels.chunks();
        ASSERT_FALSE(chunks.empty()) << "no level records; aplay said:\n"
                                     << played.output;
        // The records of the middle half of the run, as the reference.
        const auto first = chunks.front().when;
        const auto span = chunks.back().when - first;
        std::vector<int> left, right;
        for (const auto &c : chunks) {
            if (c.when < first + span / 4 || c.when > first + span * 3 / 4)
                continue;
            for (std::size_t at = 0; at + 4 <= c.bytes.size(); at += 4) {
                left.push_back(c.bytes[at] | (c.bytes[at + 1] << 8));
                right.push_back(c.bytes[at + 2] | (c.bytes[at + 3] << 8));
            }
        }
        ASSERT_GE(left.size(), 5u) << "too few level records in the middle of the run";
        EXPECT_NEAR(median(left), tarselalsa_test::bar_value_for_db((*reference)[0]), 2);
        EXPECT_NEAR(median(right), tarselalsa_test::bar_value_for_db((*reference)[1]), 2);
    }

    const auto removed = dpkg({"--remove", "tarselalsa"});
    ASSERT_TRUE(removed.ok) << removed.text;
    for (const auto &e : packages::contents(deb_, dir_.file("contents.log")))
        if (e.type != 'd') {
            EXPECT_FALSE(exists_at_all(e.path)) << e.path << " left after dpkg -r";
        }
    for (const auto &e : std::filesystem::directory_iterator("/etc/alsa/conf.d"))
        EXPECT_TRUE(std::filesystem::exists(e.path())) << "dangling: " << e.path();
    // The user's file stays and does no harm; the PCM is gone.
    EXPECT_TRUE(exists_at_all(own));
    EXPECT_FALSE(pcm_listed()) << "aplay -L still lists the removed PCM";
    // The package has no conffile, so dpkg keeps nothing for a purge:
    // removal already leaves no file, no link and no database entry.
    EXPECT_EQ(status(), "");
    EXPECT_EQ(left_in_layers(), std::vector<std::string>{});

    const auto purged = dpkg({"--purge", "tarselalsa"});
    ASSERT_TRUE(purged.ok) << purged.text;
    EXPECT_EQ(status(), "");
    EXPECT_EQ(left_in_layers(), std::vector<std::string>{});
}

} // namespace

namespace {

// What the tests' players and the demo's had open while they played: the
// scope plug-ins mapped into them and the named pipes they held.
struct seen_in_players {
    std::set<pid_t> players;
    std::set<std::string> plugins;
    std::set<std::string> pipes;
};

void look_into(pid_t pid, seen_in_players &seen)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream maps(tarselalsa_test::read_file(proc + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos &&
            std::filesystem::path(line.substr(path)).filename() == "libtarselalsa.so")
            seen.plugins.insert(line.substr(path));
    }
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        struct stat st;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind('/', 0) == 0 && stat(fd.path().c_str(), &st) == 0 &&
            S_ISFIFO(st.st_mode))
            seen.pipes.insert(target);
    }
    seen.players.insert(pid);
}

// The aplay processes whose command line names something under `under`.
std::vector<pid_t> aplays_using(const std::string &under)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = tarselalsa_test::read_file(e.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.rfind("aplay ", 0) == 0 && cmdline.find(under) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

std::string canonical(const std::string &path)
{
    std::error_code ec;
    const auto c = std::filesystem::canonical(path, ec);
    return ec ? path : c.string();
}

} // namespace

// With the package installed and a user's ~/.asoundrc that sends the
// scope, its plug-in and the PCMs elsewhere, the chain the player tests
// install and `make demo` still load this build's plug-in and write their
// own pipes: neither takes a definition from /etc/alsa/conf.d or the
// user's files.
TEST_F(installed_package, leaves_the_test_chain_and_the_demo_on_the_build_and_their_own_pipes)
{
    const auto installed = dpkg({"--install", deb_});
    ASSERT_TRUE(installed.ok) << installed.text;
    const std::string packaged_plugin =
        "/usr/lib/" + packages::triplet(arch_) + "/alsa-lib/libtarselalsa.so";
    ASSERT_TRUE(exists_at_all(packaged_plugin));
    // The demo plays into a card when it finds one; the paced sink here.
    if (exists_at_all("/proc/asound")) {
        ASSERT_EQ(mount("tmpfs", "/proc/asound", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    }

    const std::string home = dir_.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    const std::string decoy_levels = dir_.file("decoy-level.fifo");
    const std::string decoy_bands = dir_.file("decoy-spectrum.fifo");
    tarselalsa_test::write_file(
        home + "/.asoundrc",
        "pcm_scope_type.!tarselalsa { lib \"" + packaged_plugin +
            "\" }\n"
            "pcm_scope.!tarselalsa { type tarselalsa meter \"" +
            decoy_levels + "\" spectrum \"" + decoy_bands +
            "\" }\n"
            "pcm.!tarselalsa { @args [ SLAVE ] @args.SLAVE { type string default \"null\" } type null }\n"
            "pcm.!tarselalsa_test_paced { type null }\n"
            "pcm.!tarselalsa_demo { type null }\n");
    const tarselalsa_test::environment user{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
    tarselalsa_test::fifo_reader decoy_level_reader(decoy_levels, 4,
                                                    tarselalsa_test::fifo_open::holding_a_write_end);
    tarselalsa_test::fifo_reader decoy_band_reader(decoy_bands, 2,
                                                   tarselalsa_test::fifo_open::holding_a_write_end);
    ASSERT_TRUE(decoy_level_reader.ok() && decoy_band_reader.ok());

    {
        SCOPED_TRACE("the player tests' installed chain");
        tarselalsa_test::temp_dir chain_dir;
        tarselalsa_test::installed_chain chain(chain_dir);
        ASSERT_TRUE(chain.ok()) << chain.error();
        const std::string wav = chain_dir.file("tone.wav");
        ASSERT_TRUE(tarselalsa_test::make_tone_file(wav, 48000, 1.5, {0.5, 0.15},
                                                    chain_dir.file("sox.log")));
        tarselalsa_test::fifo_reader levels(chain.meter_fifo(), 4,
                                            tarselalsa_test::fifo_open::holding_a_write_end);
        tarselalsa_test::fifo_reader bands(chain.spectrum_fifo(), 60,
                                           tarselalsa_test::fifo_open::holding_a_write_end);
        ASSERT_TRUE(levels.ok() && bands.ok());
        tarselalsa_test::environment env = chain.env();
        env.insert(env.end(), user.begin(), user.end());
        tarselalsa_test::process aplay({"aplay", "-q", "-D", chain.pcm(), wav}, env,
                                       chain_dir.file("aplay.log"));
        ASSERT_TRUE(aplay.started());
        seen_in_players seen;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (aplay.running() && std::chrono::steady_clock::now() < deadline) {
            look_into(aplay.pid(), seen);
            std::this_thread::sleep_for(20ms);
        }
        const int status = aplay.wait(5s);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << tarselalsa_test::read_file(chain_dir.file("aplay.log"));
        EXPECT_EQ(seen.plugins, std::set<std::string>{canonical(chain.plugin())});
        EXPECT_EQ(seen.pipes, (std::set<std::string>{chain.meter_fifo(), chain.spectrum_fifo()}));
        EXPECT_TRUE(levels.wait_records(5)) << "no level records in the chain's pipe";
    }

    {
        SCOPED_TRACE("make demo");
        const std::string tmp = dir_.file("demo");
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
        tarselalsa_test::environment env{"TARSELALSA_DEMO_BUILD=" TARSELALSA_BUILD_DIR, "TMPDIR=" + tmp,
                                         "JOBS=2"};
        env.insert(env.end(), user.begin(), user.end());
        tarselalsa_test::process demo({TARSELALSA_SOURCE_DIR "/scripts/demo"}, env, dir_.file("demo.log"));
        ASSERT_TRUE(demo.started());
        seen_in_players seen;
        // About 31 s of signal in two runs, and a build that is up to date.
        const auto deadline = std::chrono::steady_clock::now() + 100s;
        while (demo.running() && std::chrono::steady_clock::now() < deadline) {
            for (pid_t pid : aplays_using(tmp + "/"))
                look_into(pid, seen);
            std::this_thread::sleep_for(50ms);
        }
        const int status = demo.wait(5s);
        const std::string log = tarselalsa_test::read_file(dir_.file("demo.log"));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        EXPECT_EQ(seen.players.size(), 2u) << "one aplay for the levels, one for the spectrum";
        EXPECT_EQ(seen.plugins, std::set<std::string>{canonical(TARSELALSA_PLUGIN_PATH)});
        // Both of the demo's pipes, each in its own directory under TMPDIR.
        std::set<std::string> names;
        for (const auto &pipe : seen.pipes) {
            EXPECT_EQ(pipe.rfind(tmp + "/", 0), 0u) << pipe << " is not the demo's";
            names.insert(std::filesystem::path(pipe).filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"level.fifo", "spectrum.fifo"})) << log;
    }

    EXPECT_EQ(decoy_level_reader.bytes(), 0u);
    EXPECT_EQ(decoy_band_reader.bytes(), 0u);
}
