// Turns fuzzer bytes into counts and keys that reach every kind of key:
// small integers (many ties), signed zeros, infinities, NaN with payloads and
// either sign, subnormals, raw bit patterns, distinct values, and copies of
// earlier keys among distinct ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace colpick::fuzzing {

// A failed check ends the run, so that libFuzzer records the input.
inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

    std::uint32_t number(std::uint32_t bound) {  // in 0..bound-1
        const std::uint32_t value = byte() | (static_cast<std::uint32_t>(byte()) << 8);
        return bound == 0 ? 0 : value % bound;
    }

    // The tokens left after the header; each key i takes token i modulo their
    // count, so short inputs still make long columns.
    std::vector<double> keys(std::size_t count) {
        std::vector<std::uint8_t> tokens(data_ + position_, data_ + size_);
        std::vector<double> result(count);
        std::size_t raw = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t token = tokens.empty() ? 0 : tokens[i % tokens.size()];
            const std::size_t back = 1 + (token & 0x1f);
            // A copy of an earlier key: a tie among otherwise distinct keys.
            result[i] = token >= 0xc0 && token < 0xe0 && back <= i ? result[i - back]
                                                                   : keyOf(token, i, tokens, raw);
        }
        return result;
    }

private:
    static double keyOf(std::uint8_t token, std::size_t i, const std::vector<std::uint8_t>& tokens,
                        std::size_t& raw) {
        static const double specials[] = {0.0,
                                          -0.0,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN(),
                                          -std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::denorm_min(),
                                          -std::numeric_limits<double>::denorm_min(),
                                          std::numeric_limits<double>::min(),
                                          std::numeric_limits<double>::max(),
                                          std::numeric_limits<double>::lowest(),
                                          1.0,
                                          -1.0,
                                          0.5};
        if (token < 0x80) {
            return static_cast<double>(token % 16) - 4.0;
        }
        if (token < 0xa0) {
            return specials[token % (sizeof specials / sizeof specials[0])];
        }
        if (token < 0xc0) {  // eight bytes of the input as a bit pattern
            std::uint64_t bits = 0;
            for (int b = 0; b < 8 && !tokens.empty(); ++b) {
                bits = (bits << 8) | tokens[raw++ % tokens.size()];
            }
            if ((token & 1) != 0) {
                bits |= 0x7ff0000000000001ULL;  // a NaN with a payload
            }
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        // Distinct within a column (0xc0..0xdf copy an earlier key instead,
        // when there is one): the sort shortcut is taken.
        return static_cast<double>((i * 2654435761u) % 1000003u) + (token - 0xc0) * 1e-7;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace colpick::fuzzing
