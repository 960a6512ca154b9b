// SPDX-License-Identifier: MIT
// An output driven as its scope drives it: the state its init builds is
// taken the way the configuration entry takes it and bound to a record of
// the test's own, which the test then hands to update, stop and reset.
#ifndef TARSELALSA_TEST_SCOPED_OUTPUT_H
#define TARSELALSA_TEST_SCOPED_OUTPUT_H

#include "scope_outputs.h"

class scoped_output {
public:
    scoped_output(device d, output_kind kind) : device_(d), kind_(kind) {}
    ~scoped_output() { release_output(scoped_.outputs[kind_]); }
    scoped_output(const scoped_output &) = delete;
    scoped_output &operator=(const scoped_output &) = delete;

    int init(const char *fifo, int max, int show, int spectrum_size, int log_f,
             int log_y, int s_factor, int window)
    {
        hold_handover();
        int result = device_.init(fifo, max, show, spectrum_size, log_f, log_y, s_factor,
                                  window);
        release_output(scoped_.outputs[kind_]);
        scoped_.outputs[kind_] = take_output(kind_);
        let_go_of_handover();
        return result;
    }
    void update(int left, int right) { device_.update(left, right, &scoped_.record); }
    void stop() { call(scoped_.outputs[kind_].ops ? scoped_.outputs[kind_].ops->stop : nullptr); }
    void reset() { call(scoped_.outputs[kind_].ops ? scoped_.outputs[kind_].ops->reset : nullptr); }

    snd_pcm_scope_tarselalsa_t &record() { return scoped_.record; }
    output_tick &tick() { return scoped_.tick; }
    bool bound() const { return scoped_.outputs[kind_].state != nullptr; }

private:
    void call(void (*op)(void *))
    {
        if (op && scoped_.outputs[kind_].state)
            op(scoped_.outputs[kind_].state);
    }

    device device_;
    output_kind kind_;
    scoped_record scoped_{};
};

#endif
