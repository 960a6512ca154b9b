// SPDX-License-Identifier: MIT
// The ratio of two pieces of work timed in alternation within one run:
// round after round, a batch of one then a batch of the other (the order
// swapped each round), so whatever else the machine does falls on both
// alike. Each round gives one ratio; the median of the rounds is the
// figure, the quartiles and extremes its spread.
#ifndef TARSELALSA_BENCH_INTERLEAVED_RATIO_H
#define TARSELALSA_BENCH_INTERLEAVED_RATIO_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

struct ratio_spread {
    double median, lower_quartile, upper_quartile, lowest, highest;
    int rounds;
};

namespace interleaved_detail {

using clock = std::chrono::steady_clock;

template <typename Work>
double seconds_for(Work &work, long iterations)
{
    auto start = clock::now();
    for (long i = 0; i < iterations; ++i)
        work();
    return std::chrono::duration<double>(clock::now() - start).count();
}

// Iterations that take about `seconds`.
template <typename Work>
long batch_for(Work &work, double seconds)
{
    long n = 1;
    while (seconds_for(work, n) < seconds / 4 && n < (1L << 30))
        n *= 2;
    double t = seconds_for(work, n);
    return std::max(1L, static_cast<long>(static_cast<double>(n) * seconds / std::max(t, 1e-9)));
}

} // namespace interleaved_detail

// Time per call of `a` over time per call of `b`.
template <typename A, typename B>
ratio_spread interleaved_ratio(A a, B b, int rounds = 41, double round_seconds = 0.01)
{
    using namespace interleaved_detail;
    long na = batch_for(a, round_seconds), nb = batch_for(b, round_seconds);
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double ta, tb;
        if (r % 2 == 0) {
            ta = seconds_for(a, na);
            tb = seconds_for(b, nb);
        } else {
            tb = seconds_for(b, nb);
            ta = seconds_for(a, na);
        }
        ratios.push_back((ta / static_cast<double>(na)) / (tb / static_cast<double>(nb)));
    }
    std::sort(ratios.begin(), ratios.end());
    auto last = static_cast<double>(ratios.size() - 1);
    auto at = [&](double q) { return ratios[static_cast<size_t>(q * last + 0.5)]; };
    return ratio_spread{at(0.5), at(0.25), at(0.75), ratios.front(), ratios.back(), rounds};
}

inline void print_ratio(const char *what, const ratio_spread &r, const char *aim = nullptr)
{
    std::printf("%s: %.2f (quartiles %.2f-%.2f, range %.2f-%.2f, %d interleaved rounds)%s%s\n",
                what, r.median, r.lower_quartile, r.upper_quartile, r.lowest, r.highest, r.rounds,
                aim ? " " : "", aim ? aim : "");
}

#endif
