// SPDX-License-Identifier: MIT
// A meter PCM over a null slave whose level scopes come through the entry,
// as alsa-lib opens a configured one, with the recording outputs behind
// them, cleared before and after each test.
#ifndef TARSELALSA_TEST_RECORDED_ENTRY_H
#define TARSELALSA_TEST_RECORDED_ENTRY_H

#include "alsa_config.h"
#include "alsa_pcm.h"
#include "recording_outputs.h"
#include "tarselalsa.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

class recorded_entry : public testing::Test {
protected:
    void SetUp() override
    {
        recording::reset();
        ASSERT_EQ(pcm_.open(tarselalsa_test::meter_pcm_config("meter", "", 50)), 0);
    }
    void TearDown() override
    {
        pcm_.close();
        nodes_.clear();
        recording::reset();
    }

    // What the entry says to a scope node of `keys` named `name`; the node
    // lives as long as the test.
    int open_entry(const std::string &keys, const char *name = "level")
    {
        nodes_.push_back(tarselalsa_test::config_from_text(tarselalsa_test::level_scope("scope", keys)));
        EXPECT_TRUE(nodes_.back()) << keys;
        snd_config_t *conf = nullptr;
        if (!nodes_.back() || snd_config_search(nodes_.back().get(), "scope", &conf) < 0)
            return -ENOENT;
        return _snd_pcm_scope_tarselalsa_open(pcm_.get(), name, nullptr, conf);
    }

    tarselalsa_test::alsa_pcm pcm_;
    std::vector<tarselalsa_test::config_ptr> nodes_;
};

#endif
