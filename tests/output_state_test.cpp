// SPDX-License-Identifier: MIT
// The hand-over of an output's state between init and the meter thread's
// updates, when an update does not come back (its host's error handler is
// stuck writing, say): a new init must not wait for it, and the state it
// replaced is released once that update leaves, not before.
#include "output_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct counted {
    int id;
};

std::atomic<int> released_id{-1};
std::atomic<int> releases{0};

void release_counted(counted *c)
{
    released_id.store(c->id);
    releases.fetch_add(1);
    delete c;
}

} // namespace

TEST(output_state, an_init_does_not_wait_for_a_stuck_update_which_releases_the_old_state)
{
    static output_state<counted, release_counted> state;
    state.publish(new counted{1});

    std::promise<void> holding, go_on;
    std::thread update([&] {
        counted *held = state.enter();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->id, 1);
        holding.set_value();
        go_on.get_future().wait();
        EXPECT_EQ(held->id, 1) << "released while in use";
        state.leave();
    });
    holding.get_future().wait();

    auto init = std::async(std::launch::async, [&] { state.publish(new counted{2}); });
    // Bounded by the test, not by a claim about speed: a publish that waits
    // for the stuck update never returns at all.
    bool returned = init.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "init waited for the stuck update";
    EXPECT_EQ(releases.load(), 0) << "the old state went while the update held it";

    go_on.set_value();
    update.join();
    init.wait();
    EXPECT_EQ(releases.load(), 1);
    EXPECT_EQ(released_id.load(), 1);

    // The new state is the one updates now get.
    counted *now = state.enter();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->id, 2);
    state.leave();
    state.publish(nullptr);
    EXPECT_EQ(releases.load(), 2);
}
