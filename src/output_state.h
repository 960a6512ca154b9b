// SPDX-License-Identifier: MIT
// Hands the state an output builds in `init` to the `update` calls that run
// in alsa-lib's meter threads. A later `init` may replace the state while an
// update runs; the replaced state is released only after that update has
// left it. Neither side waits without bound: an update that finds another
// update using the state skips its turn, and an `init` that finds an update
// still running after a short while leaves the replaced state for that
// update to release when it leaves.
#ifndef TARSELALSA_OUTPUT_STATE_H
#define TARSELALSA_OUTPUT_STATE_H

#include <atomic>
#include <sched.h>
#include <time.h>

template <typename T, void (*Release)(T *)>
class output_state {
public:
    constexpr output_state() = default;

    // Sequentially consistent on purpose: an update that takes the state and
    // an init that swaps it each write one atomic then read the other, and
    // only a single total order guarantees one of them sees the other.

    // init side: publishes `next` (may be null) and releases the old state
    // once no update holds it.
    void publish(T *next)
    {
        T *old = current_.exchange(next);
        if (!old)
            return;
        // An update takes microseconds; one that has not left by then is
        // stuck (its host's error handler blocked, say).
        const long patience_ns = 100L * 1000 * 1000;
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (busy_.load()) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            long waited = (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
            if (waited > patience_ns) {
                retire(old);
                return;
            }
            sched_yield();
        }
        Release(old);
    }

    // update side: the state to use, or null (none yet, or busy elsewhere).
    // Every non-null result must be given back with leave().
    T *enter()
    {
        int expected = 0;
        if (!busy_.compare_exchange_strong(expected, 1))
            return nullptr;
        T *state = current_.load();
        if (!state)
            leave();
        return state;
    }

    void leave()
    {
        busy_.store(0);
        release_retired();
    }

private:
    // The old state may still be in the hands of the update that holds the
    // state now (any later one takes the newer state): whoever next sees no
    // update running releases it.
    void retire(T *old)
    {
        for (std::atomic<T *> &slot : retired_) {
            T *expected = nullptr;
            if (slot.compare_exchange_strong(expected, old)) {
                if (!busy_.load())
                    release_retired();
                return;
            }
        }
        // Every slot taken by an update stuck that long: the state is let
        // go of unreleased rather than the caller made to wait for ever.
    }

    void release_retired()
    {
        // Loads first: on every update's way out, nothing is there.
        for (std::atomic<T *> &slot : retired_)
            if (slot.load())
                if (T *old = slot.exchange(nullptr))
                    Release(old);
    }

    std::atomic<T *> current_{nullptr};
    // A word, not a bool: ARMv6 has exclusive loads and stores for words
    // only, and a byte-wide exchange would call out to libgcc's ARMv7 code.
    std::atomic<int> busy_{0};
    std::atomic<T *> retired_[4] = {};
};

#endif
