// SPDX-License-Identifier: MIT
// Every test's pipes live in a temp_dir; what it leaves behind, or removes
// beyond itself, would reach other tests and the machine's own files.
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarselalsa_test;

namespace {

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(temp_dir, is_a_fresh_private_directory_each_time)
{
    temp_dir a, b;
    EXPECT_NE(a.path(), b.path());
    struct stat st {};
    ASSERT_EQ(lstat(a.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(a.file("x"), a.path() + "/x");
    EXPECT_FALSE(exists(a.file("x"))) << "file() creates nothing";
}

// A tree of what tests leave: FIFOs, files, nested directories, and links
// out of the directory, which go as links while their targets stay.
TEST(temp_dir, removes_all_it_holds_and_nothing_a_link_in_it_points_at)
{
    temp_dir outside;
    const std::string kept_dir = outside.file("kept");
    const std::string kept_file = kept_dir + "/precious";
    ASSERT_EQ(mkdir(kept_dir.c_str(), 0755), 0);
    std::ofstream(kept_file) << "keep me";

    std::string removed;
    {
        temp_dir dir;
        removed = dir.path();
        ASSERT_EQ(mkfifo(dir.file("level").c_str(), 0644), 0);
        std::ofstream(dir.file("notes")) << "x";
        ASSERT_EQ(mkdir(dir.file("prefix").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("prefix/lib").c_str(), 0755), 0);
        std::ofstream(dir.file("prefix/lib/plugin.so")) << "x";
        ASSERT_EQ(symlink(kept_dir.c_str(), dir.file("to_dir").c_str()), 0);
        ASSERT_EQ(symlink(kept_file.c_str(), dir.file("prefix/to_file").c_str()), 0);
        ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    }
    EXPECT_FALSE(exists(removed));
    EXPECT_TRUE(exists(kept_file));
    std::ifstream in(kept_file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

} // namespace
