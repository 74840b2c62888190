// Turns fuzzer bytes into counts and keys that reach every kind of key:
// small integers (many ties), signed zeros, infinities, NaN with payloads and
// either sign, subnormals, raw bit patterns, and distinct values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace colpick::fuzzing {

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
            result[i] = keyOf(token, i, tokens, raw);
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
        // Distinct within a column: the sort shortcut is taken.
        return static_cast<double>((i * 2654435761u) % 1000003u) + (token - 0xc0) * 1e-7;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace colpick::fuzzing
