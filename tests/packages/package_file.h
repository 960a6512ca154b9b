// SPDX-License-Identifier: MIT
// One built package, read with dpkg-deb: where it is, what its control
// file says and what it holds.
#ifndef TARSELALSA_TESTS_PACKAGES_PACKAGE_FILE_H
#define TARSELALSA_TESTS_PACKAGES_PACKAGE_FILE_H

#include <string>
#include <vector>

namespace packages {

struct Entry {
    char type;          // 'd', '-' (regular file), 'l' (symbolic link)
    std::string mode;   // e.g. "rwxr-xr-x"
    std::string path;   // absolute, as installed: "/usr/bin/tarselalsa-client"
    std::string target; // a link's target, else ""
};

// The package's file name in the package directory, for this version.
std::string deb_path(const std::string &arch);
// The Debian multiarch triplet of the three architectures built.
std::string triplet(const std::string &arch);

// A command's standard output and error; `ok` when it exited 0.
struct Output {
    bool ok = false;
    std::string text;
};
Output command(const std::vector<std::string> &argv, const std::string &log_path);

std::vector<Entry> contents(const std::string &deb, const std::string &log_path);
std::string control_field(const std::string &deb, const std::string &field,
                          const std::string &log_path);

} // namespace packages

#endif
