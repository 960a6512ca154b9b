// SPDX-License-Identifier: MIT
#include "spectrum_history.h"

#include <algorithm>

// Keeps the newest mono samples in a ring: append mixes 16-bit frames to floats and writes them
// from `next` on, and newest counts back from `next` to unroll them into a block. `filled` tells
// appended samples from stale ones, so clearing leaves the array untouched.
void spectrum_history_clear(spectrum_history &history)
{
    history.next = 0;
    history.filled = 0;
}

void spectrum_history_append(spectrum_history &history, const int16_t *left,
                             const int16_t *right, size_t count)
{
    constexpr float full_scale = 32768.0f;
    // Only the last capacity's worth can stay.
    if (count > spectrum_history_capacity) {
        left += count - spectrum_history_capacity;
        if (right)
            right += count - spectrum_history_capacity;
        count = spectrum_history_capacity;
    }
    unsigned at = history.next;
    for (size_t i = 0; i < count; ++i) {
        history.samples[at] = right
                                  ? (static_cast<float>(left[i]) + static_cast<float>(right[i])) / (2.0f * full_scale)
                                  : static_cast<float>(left[i]) / full_scale;
        at = at + 1 == spectrum_history_capacity ? 0 : at + 1;
    }
    history.next = at;
    history.filled = static_cast<unsigned>(
        std::min<size_t>(history.filled + count, spectrum_history_capacity));
}

void spectrum_history_newest(const spectrum_history &history, unsigned n, float *out)
{
    // A larger `n` is cut to the capacity, and `out` beyond that stays unwritten.
    n = std::min(n, spectrum_history_capacity);
    unsigned have = std::min(n, history.filled);
    std::fill_n(out, n - have, 0.0f);
    out += n - have;
    // The newest `have` samples end just before `next`, perhaps wrapping.
    unsigned start = (history.next + spectrum_history_capacity - have) % spectrum_history_capacity;
    // With a capacity of 8, `next` 2 and `have` 5, `start` is 5: three samples come from 5 to 7,
    // then two from index 0.
    unsigned first = std::min(have, spectrum_history_capacity - start);
    std::copy_n(history.samples + start, first, out);
    std::copy_n(history.samples, have - first, out + first);
}
