// SPDX-License-Identifier: MIT
// A cross-built plug-in must run on the oldest boards it is meant for
// (ARMv6 with VFPv2, ARM state): one ARMv7 object linked in, a start file or
// a libgcc helper, makes the whole library ARMv7 and the player dies with an
// illegal instruction when it loads it. The linker records the highest
// architecture of everything it linked in the build attributes.
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

std::string attributes_of(const char *path)
{
    tarselalsa_test::temp_dir dir;
    return tarselalsa_test::run({TARSELALSA_READELF, "-A", path}, {}, std::chrono::seconds(60),
                                dir.file("readelf.log"))
        .output;
}

} // namespace

TEST(plugin_instruction_set, is_armv6_with_vfpv2_throughout)
{
    std::string attributes = attributes_of(TARSELALSA_PLUGIN_PATH);
    SCOPED_TRACE(attributes);
    EXPECT_NE(attributes.find("Tag_CPU_arch: v6\n"), std::string::npos);
    EXPECT_EQ(attributes.find("Thumb-2"), std::string::npos);
    EXPECT_NE(attributes.find("Tag_FP_arch: VFPv2"), std::string::npos);
    EXPECT_NE(attributes.find("Tag_ABI_VFP_args: VFP registers"), std::string::npos);
}
