// How a shortcut passes over columns after refusing some.
//
// Columns that a shortcut refuses (ties that matter, NaN) tend to come in
// runs, and a refusal can cost most of an answer: a sort of the column or of
// its candidates before the tie shows. So after each refusal the next
// columns go straight to the heap: one, then three, seven, ... after each
// refusal in a row, up to kMostColumnsSkipped; an answer starts over. A run
// of columns with ties then costs the shortcut's attempt on a few of them
// (keys rounded to 24 bits, 1e5 x 20, with rows, time as a share of
// std::partial_sort's: k = m/10 0.415 against 0.343 with the skips, k = m
// 0.288 against 0.255), and a lone refusal among answered columns costs one
// column more.
#pragma once

#include <algorithm>
#include <cstdint>

namespace colpick {

class RefusalBackoff {
public:
    static constexpr std::int32_t kMostColumnsSkipped = 64;

    // Skips at most `mostSkipped` columns (or passes of columns) in a row.
    // With `sparesFirst`, a lone refusal skips none, and each refusal in a
    // row after it skips as many as the one before would have.
    explicit RefusalBackoff(std::int32_t mostSkipped = kMostColumnsSkipped, bool sparesFirst = false)
        : most_(mostSkipped), sparesFirst_(sparesFirst) {}

    // True, and counted, when the next column is to be refused unseen.
    bool skips() {
        if (toSkip_ == 0) {
            return false;
        }
        --toSkip_;
        return true;
    }

    // Whether the next column will be refused unseen.
    bool skipsNext() const { return toSkip_ > 0; }

    void refused() {
        const std::int32_t before = run_;
        run_ = std::min(2 * run_ + 1, most_);
        toSkip_ = sparesFirst_ ? before : run_;
    }

    void answered() { run_ = 0; }

private:
    std::int32_t most_;
    bool sparesFirst_;
    std::int32_t run_ = 0;     // columns skipped after the last refusal
    std::int32_t toSkip_ = 0;  // of them, those still to come
};

}  // namespace colpick
