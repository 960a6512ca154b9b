// SPDX-License-Identifier: MIT
#include "temp_dir.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tarselalsa_test {

namespace {

int remove_entry(const char *path, const struct stat *, int type, struct FTW *)
{
    // FTW_DP: a directory whose contents are already gone (FTW_DEPTH);
    // FTW_DNR: one that could not be listed, removed if it is empty.
    // Anything else, a symlink included, is unlinked as itself.
    if (type == FTW_DP || type == FTW_DNR)
        rmdir(path);
    else
        unlink(path);
    return 0; // keep going: remove whatever else can be removed
}

} // namespace

temp_dir::temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarselalsa-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
}

// Children before their directory (FTW_DEPTH), and never through a symlink
// (FTW_PHYS): a link a test left pointing outside must not take its target
// with it.
temp_dir::~temp_dir()
{
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace tarselalsa_test
