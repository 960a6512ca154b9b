// SPDX-License-Identifier: MIT
// The three packages as built: what they hold and where, what their
// control files say (Depends computed from the binaries, never written by
// hand), what their plug-ins are made of, and what lintian thinks of them.
#include "package_file.h"
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

struct arch_case {
    const char *name;
    const char *elf_class;
    const char *elf_machine;
};

void PrintTo(const arch_case &a, std::ostream *os) { *os << a.name; }

const char *const conf_name = "60-tarselalsa.conf";

// "  Machine:   ARM" -> "ARM": the value readelf prints after `key`.
std::string value_after(const std::string &text, const std::string &key)
{
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    at = text.find_first_not_of(' ', at + key.size());
    return text.substr(at, text.find('\n', at) - at);
}

class package : public ::testing::TestWithParam<arch_case> {
protected:
    void SetUp() override
    {
        deb_ = packages::deb_path(GetParam().name);
        if (tarselalsa_test::read_file(deb_).empty())
            FAIL() << deb_ << " is missing: `make deb` builds it";
    }
    std::string field(const std::string &name)
    {
        return packages::control_field(deb_, name, dir_.file("dpkg-deb.log"));
    }
    // The package unpacked into the test's directory; returns its root.
    std::string unpacked()
    {
        const std::string root = dir_.file("root");
        const auto out = packages::command({"dpkg-deb", "--extract", deb_, root}, dir_.file("x.log"));
        EXPECT_TRUE(out.ok) << out.text;
        return root;
    }
    std::string plugin() const
    {
        return "/usr/lib/" + packages::triplet(GetParam().name) + "/alsa-lib/libtarselalsa.so";
    }

    tarselalsa_test::temp_dir dir_;
    std::string deb_;
};

TEST_P(package, control_fields_name_the_architecture_and_computed_dependencies)
{
    EXPECT_EQ(field("Package"), "tarselalsa");
    EXPECT_EQ(field("Version"), TARSELALSA_VERSION);
    EXPECT_EQ(field("Architecture"), GetParam().name);
    // dpkg-shlibdeps writes each library the binaries need with the lowest
    // version whose symbols they use.
    const std::string depends = field("Depends");
    for (const char *lib : {"libasound2 (>= ", "libc6 (>= ", "libkissfft-float131 (>= ",
                            "libebur128-1 (>= "})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in: " << depends;
    EXPECT_EQ(depends.find("${"), std::string::npos) << depends;
    // The C++ runtime comes in with tarselalsa-spectrum alone, a program
    // written against the C++ library: the plug-in (checked below) and the
    // level client need none.
    const std::string programs = std::string(" ") + TARSELALSA_PACKAGE_PROGRAMS + " ";
    const bool spectrum_packaged = programs.find(" tarselalsa-spectrum ") != std::string::npos;
    EXPECT_EQ(depends.find("libstdc++6 (>= ") != std::string::npos, spectrum_packaged) << depends;
    const auto client = packages::command(
        {"readelf", "--dynamic", unpacked() + "/usr/bin/tarselalsa-client"}, dir_.file("c.log"));
    ASSERT_TRUE(client.ok) << client.text;
    EXPECT_EQ(client.text.find("libstdc++"), std::string::npos)
        << "the level client would then need the C++ runtime: " << client.text;

    // No conffile: the shipped configuration is turned off by removing its
    // link and overridden in files of the user's own, so dpkg never has a
    // changed file to ask about.
    const auto control = packages::command(
        {"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -t", deb_}, dir_.file("ctrl.log"));
    ASSERT_TRUE(control.ok) << control.text;
    EXPECT_EQ(control.text.find("conffiles"), std::string::npos) << control.text;
}

TEST_P(package, holds_the_plugin_configuration_programs_and_documentation)
{
    // "MODE PATH" for files, "link PATH -> TARGET" for links.
    std::set<std::string> held;
    for (const auto &e : packages::contents(deb_, dir_.file("contents.log"))) {
        if (e.type == 'l')
            held.insert("link " + e.path + " -> " + e.target);
        else if (e.type != 'd')
            held.insert(e.mode + " " + e.path);
    }
    const std::string share_conf = std::string("/usr/share/alsa/alsa.conf.d/") + conf_name;
    std::set<std::string> expected{
        "rw-r--r-- " + plugin(),
        "rw-r--r-- " + share_conf,
        // Absolute, as Debian links between top-level directories.
        std::string("link /etc/alsa/conf.d/") + conf_name + " -> " + share_conf,
        "rw-r--r-- /usr/share/doc/tarselalsa/copyright",
        "rw-r--r-- /usr/share/doc/tarselalsa/changelog.gz",
        "rw-r--r-- /usr/share/man/man7/tarselalsa.7.gz",
    };
    std::istringstream programs(TARSELALSA_PACKAGE_PROGRAMS);
    for (std::string program; programs >> program;) {
        expected.insert("rwxr-xr-x /usr/bin/" + program);
        expected.insert("rw-r--r-- /usr/share/man/man1/" + program + ".1.gz");
    }
    EXPECT_EQ(held, expected);
}

// The configuration is the same file on every architecture: it names the
// plug-in without a path, and the architecture's alsa-lib looks for it in
// its own plug-in directory, where the package puts it.
TEST_P(package, configuration_names_the_plugin_where_that_architectures_alsa_lib_looks)
{
    const std::string root = unpacked();
    const std::string conf = tarselalsa_test::read_file(root + "/usr/share/alsa/alsa.conf.d/" + conf_name);
    EXPECT_NE(conf.find("lib \"libtarselalsa.so\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("pcm.tarselalsa {"), std::string::npos) << conf;

    const std::string libasound = "/usr/lib/" + packages::triplet(GetParam().name) + "/libasound.so.2";
    const std::string dir = plugin().substr(0, plugin().rfind('/'));
    const auto strings = packages::command({"grep", "-c", "-a", "-z", "-x", "-F", dir, libasound},
                                           dir_.file("grep.log"));
    EXPECT_TRUE(strings.ok) << libasound << " does not name " << dir
                            << " as its plug-in directory (is libasound2:" << GetParam().name
                            << " installed?)";
}

TEST_P(package, copyright_is_machine_readable_and_mit)
{
    const std::string copyright =
        tarselalsa_test::read_file(unpacked() + "/usr/share/doc/tarselalsa/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(copyright.find("Files: *\nCopyright: 2026 the tarselalsa authors\nLicense: Expat\n"),
              std::string::npos)
        << copyright;
    EXPECT_NE(copyright.find("Permission is hereby granted, free of charge"), std::string::npos);
}

TEST_P(package, plugin_is_code_for_the_architecture_and_needs_no_cxx_runtime)
{
    const std::string lib = unpacked() + plugin();
    const auto header = packages::command({"readelf", "--file-header", lib}, dir_.file("h.log"));
    ASSERT_TRUE(header.ok) << header.text;
    EXPECT_EQ(value_after(header.text, "Class:"), GetParam().elf_class);
    EXPECT_EQ(value_after(header.text, "Machine:"), GetParam().elf_machine);
    const auto dynamic = packages::command({"readelf", "--dynamic", lib}, dir_.file("d.log"));
    ASSERT_TRUE(dynamic.ok) << dynamic.text;
    EXPECT_EQ(dynamic.text.find("libstdc++"), std::string::npos) << dynamic.text;

    if (std::string(GetParam().name) != "armhf")
        return;
    // Built with the distribution's flags as well, the 32-bit plug-in stays
    // ARMv6 with VFPv2 in ARM state throughout, so it loads on every
    // Raspberry Pi.
    const auto attributes = packages::command({"readelf", "--arch-specific", lib}, dir_.file("a.log"));
    ASSERT_TRUE(attributes.ok) << attributes.text;
    EXPECT_NE(attributes.text.find("Tag_CPU_arch: v6\n"), std::string::npos) << attributes.text;
    EXPECT_EQ(attributes.text.find("Thumb-2"), std::string::npos) << attributes.text;
    EXPECT_NE(attributes.text.find("Tag_FP_arch: VFPv2"), std::string::npos) << attributes.text;
    EXPECT_NE(attributes.text.find("Tag_ABI_VFP_args: VFP registers"), std::string::npos);
}

// Every tag lintian would show as an error or a warning fails this; what
// is accepted is overridden, with the reason, in debian/.
TEST_P(package, lintian_reports_no_error_or_warning)
{
    const auto lint = packages::command({"lintian", "--fail-on", "error,warning", deb_},
                                        dir_.file("lintian.log"));
    EXPECT_TRUE(lint.ok) << lint.text;
}

INSTANTIATE_TEST_SUITE_P(debian, package,
                         ::testing::Values(arch_case{"amd64", "ELF64", "Advanced Micro Devices X86-64"},
                                           arch_case{"armhf", "ELF32", "ARM"},
                                           arch_case{"arm64", "ELF64", "AArch64"}),
                         [](const auto &arch) { return std::string(arch.param.name); });

} // namespace
