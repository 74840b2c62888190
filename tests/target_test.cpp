// What selection/target.h decides for this build, against what the compiler
// itself reports of its arithmetic: the x87 paths exactly where doubles are
// evaluated in x87 registers, and the vector paths wherever the compiler does
// its double arithmetic in SSE2. Other headers may define the MSVC macros
// target.h reads (MinGW-w64's define _M_IX86), so a decision that reads them
// for another compiler shows here, in the build that ships, not only as a
// slower module.
#include <gtest/gtest.h>

#include <cfloat>

#include "selection/target.h"

namespace colpick {
namespace {

#if defined(COLPICK_X87_MATH)
constexpr bool kX87Math = true;
#else
constexpr bool kX87Math = false;
#endif

TEST(Target, X87PathsExactlyWhereDoublesAreEvaluatedInX87) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD >= 0
    EXPECT_EQ(kX87Math, FLT_EVAL_METHOD == 2);
#else
    GTEST_SKIP() << "the compiler does not say how it evaluates doubles";
#endif
}

TEST(Target, VectorPathsWhereverDoublesAreEvaluatedInSse2) {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__SSE2_MATH__)) && !defined(COLPICK_PORTABLE)
    EXPECT_TRUE(kHaveVectors);
    EXPECT_FALSE(kX87Math);
#else
    GTEST_SKIP() << "not a GNU build with SSE2 arithmetic";
#endif
}

}  // namespace
}  // namespace colpick
