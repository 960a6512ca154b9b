// SPDX-License-Identifier: MIT
#include "spectrum_records.h"

#include <algorithm>

#include "record_format.h"

namespace spectrum_view {

record_assembler::record_assembler(unsigned bands)
    : record_bytes_(static_cast<std::size_t>(bands) * 2), values_(bands)
{
    // What is carried over never exceeds one record, so this capacity suffices for every later
    // append.
    partial_.reserve(record_bytes_);
}

std::size_t record_assembler::take(
    const unsigned char *bytes, std::size_t length,
    const std::function<void(const std::vector<std::uint16_t> &)> &each)
{
    // With records of zero bytes the loop below would never reduce length and so never end.
    if (record_bytes_ == 0)
        return 0;
    std::size_t records = 0;
    auto emit = [&](const unsigned char *record) {
        for (std::size_t band = 0; band < values_.size(); ++band)
            values_[band] = decode_u16_le(record + band * 2);
        // The callback gets a reference to values_, which the next record overwrites, so it must
        // copy what it keeps.
        each(values_);
        ++records;
    };
    if (!partial_.empty()) {
        // With 30 bands a record is 60 bytes: after 50 carried bytes, a read of 100 gives 10 to
        // the first record, 60 to a second and leaves 30.
        const std::size_t wanted = std::min(record_bytes_ - partial_.size(), length);
        partial_.insert(partial_.end(), bytes, bytes + wanted);
        bytes += wanted;
        length -= wanted;
        if (partial_.size() < record_bytes_)
            return 0;
        emit(partial_.data());
        partial_.clear();
    }
    for (; length >= record_bytes_; bytes += record_bytes_, length -= record_bytes_)
        emit(bytes);
    partial_.assign(bytes, bytes + length);
    return records;
}

} // namespace spectrum_view
