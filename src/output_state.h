// SPDX-License-Identifier: MIT
// Hands the state an output builds in `init` to the `update` calls that run
// in alsa-lib's meter threads. A later `init` may replace the state while an
// update runs; the replaced state is released only after that update has
// left it. Updates never wait: one that finds another update using the
// state skips its turn instead.
#ifndef TARSELALSA_OUTPUT_STATE_H
#define TARSELALSA_OUTPUT_STATE_H

#include <atomic>
#include <sched.h>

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
        while (busy_.load())
            sched_yield();
        if (old)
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
            busy_.store(0, std::memory_order_release);
        return state;
    }

    void leave() { busy_.store(0, std::memory_order_release); }

private:
    std::atomic<T *> current_{nullptr};
    // A word, not a bool: ARMv6 has exclusive loads and stores for words
    // only, and a byte-wide exchange would call out to libgcc's ARMv7 code.
    std::atomic<int> busy_{0};
};

#endif
