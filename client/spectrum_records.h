// SPDX-License-Identifier: MIT
// Cuts the bytes read from the spectrum pipe into records of one value per
// band, however the reads split them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace spectrum_view {

class record_assembler {
public:
    explicit record_assembler(unsigned bands);

    // Takes the bytes of one read: a record's start carried from earlier
    // reads is completed first, and every whole record goes to `each`,
    // oldest first. Returns how many whole records there were.
    std::size_t take(const unsigned char *bytes, std::size_t length,
                     const std::function<void(const std::vector<std::uint16_t> &)> &each);

    // Forgets the start of a record that will never be completed (its writer
    // has gone; the next writer starts on a record boundary).
    void drop_partial() { partial_.clear(); }
    std::size_t partial_bytes() const { return partial_.size(); }

private:
    std::size_t record_bytes_;
    std::vector<unsigned char> partial_;
    std::vector<std::uint16_t> values_;
};

} // namespace spectrum_view
