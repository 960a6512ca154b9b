// SPDX-License-Identifier: MIT
// Cutting the spectrum pipe's bytes into records, however reads split them.
#include "spectrum_records.h"

#include "record_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using spectrum_view::record_assembler;
using record = std::vector<std::uint16_t>;

// Turns lists of values into pipe bytes, passes them in chosen pieces to a record_assembler and
// compares the records that come out. A collector keeps one assembler over several take() calls,
// so bytes left from one call can be completed by the next.
std::string bytes_of(const record &values)
{
    std::string bytes(values.size() * 2, '\0');
    encode_u16_le(values.data(), values.size(), reinterpret_cast<unsigned char *>(bytes.data()));
    return bytes;
}

struct collector {
    record_assembler assembler;
    std::vector<record> seen;
    std::size_t take(const std::string &bytes)
    {
        return assembler.take(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                              [this](const record &r) { seen.push_back(r); });
    }
};

TEST(records, are_decoded_little_endian_lowest_band_first)
{
    collector c{record_assembler(3), {}};
    // 0x1234 travels as 34 12 and would read 0x3412 with the bytes swapped. The result counts the
    // records completed by this call.
    EXPECT_EQ(c.take(bytes_of({1, 0x1234, 65535}) + bytes_of({0, 100, 256})), 2u);
    EXPECT_EQ(c.seen, (std::vector<record>{{1, 0x1234, 65535}, {0, 100, 256}}));
    EXPECT_EQ(c.assembler.partial_bytes(), 0u);
}

TEST(records, split_across_reads_anywhere_come_out_whole)
{
    const std::string stream =
        bytes_of({10, 20, 30}) + bytes_of({40, 50, 60}) + bytes_of({7, 8, 9});
    // Both cuts run over all 19 positions of the 18 bytes, so empty pieces and cuts inside a value
    // are covered.
    for (std::size_t first = 0; first <= stream.size(); ++first)
        for (std::size_t second = first; second <= stream.size(); ++second) {
            collector c{record_assembler(3), {}};
            c.take(stream.substr(0, first));
            c.take(stream.substr(first, second - first));
            c.take(stream.substr(second));
            ASSERT_EQ(c.seen, (std::vector<record>{{10, 20, 30}, {40, 50, 60}, {7, 8, 9}}))
                << "split at " << first << " and " << second;
        }
}

TEST(records, forget_the_piece_a_departed_writer_left)
{
    collector c{record_assembler(2), {}};
    // The length is given because the text holds a zero byte, which would otherwise end it.
    c.take(bytes_of({1, 2}) + std::string("\x05\x00\x06", 3));
    EXPECT_EQ(c.assembler.partial_bytes(), 3u);
    // Without this the leftover 05 00 06 would join the next bytes and give {5, 774}.
    c.assembler.drop_partial();
    c.take(bytes_of({3, 4}));
    EXPECT_EQ(c.seen, (std::vector<record>{{1, 2}, {3, 4}}));
}

} // namespace
