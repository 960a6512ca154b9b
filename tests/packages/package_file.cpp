// SPDX-License-Identifier: MIT
#include "package_file.h"

#include "process.h"

#include <chrono>
#include <sstream>

namespace packages {

std::string deb_path(const std::string &arch)
{
    // The version macro must be a string literal, as it is joined to its neighbours at compile
    // time. For "armhf" the name ends in "_armhf.deb".
    return std::string(TARSELALSA_PACKAGE_DIR) + "/tarselalsa_" TARSELALSA_VERSION "_" + arch +
           ".deb";
}

std::string triplet(const std::string &arch)
{
    if (arch == "amd64")
        return "x86_64-linux-gnu";
    if (arch == "armhf")
        return "arm-linux-gnueabihf";
    if (arch == "arm64")
        return "aarch64-linux-gnu";
    return "";
}

Output command(const std::vector<std::string> &argv, const std::string &log_path)
{
    const tarselalsa_test::run_result r = tarselalsa_test::run(argv, {}, std::chrono::seconds(120), log_path);
    return {r.ok(), r.output};
}

// A failed listing yields an empty vector, just as a listing with no usable lines does, so callers
// cannot tell the two apart.
std::vector<Entry> contents(const std::string &deb, const std::string &log_path)
{
    const Output listed = command({"dpkg-deb", "--contents", deb}, log_path);
    std::vector<Entry> entries;
    if (!listed.ok)
        return entries;
    std::istringstream lines(listed.text);
    std::string line;
    // drwxr-xr-x root/root 0 2026-12-18 17:00 ./usr/  [-> target]
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string perms, owner, size, date, time, path, arrow, target;
        // One type character and nine mode characters make 10; a line with another first word or
        // fewer than six words is skipped.
        if (!(words >> perms >> owner >> size >> date >> time >> path) || perms.size() != 10)
            continue;
        // Without a link these reads fail and leave both strings empty, hence an empty target.
        words >> arrow >> target;
        if (path.rfind("./", 0) == 0)
            path.erase(0, 1);
        // "./usr/" has become "/usr/" and now becomes "/usr"; the size check keeps the root as
        // "/".
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        entries.push_back({perms[0], perms.substr(1), path, arrow == "->" ? target : ""});
    }
    return entries;
}

// Returns "" both when the command fails and when it prints only newlines or spaces.
std::string control_field(const std::string &deb, const std::string &field,
                          const std::string &log_path)
{
    Output out = command({"dpkg-deb", "--field", deb, field}, log_path);
    while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == ' '))
        out.text.pop_back();
    return out.ok ? out.text : "";
}

} // namespace packages
