// SPDX-License-Identifier: MIT
// A directory of the test's own under $TMPDIR (or /tmp), removed with all
// it holds when the test ends, so tests running in parallel never share a
// pipe path.
#ifndef TARSELALSA_TEST_TEMP_DIR_H
#define TARSELALSA_TEST_TEMP_DIR_H

#include <string>

namespace tarselalsa_test {

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    // The path of `name` inside the directory (nothing is created).
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace tarselalsa_test

#endif
