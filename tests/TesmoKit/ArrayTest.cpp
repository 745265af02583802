/*
 * Checks array operations against hand-worked values or plain index loops, and the reuse of large
 * storage through the bytes a pool reports as kept. The operation tests build small arrays, run
 * one operation and compare either element by element or through a helper that converts to float32
 * and copies out a vector. The pool tests form a second group: dropping an array hands its storage
 * back, and the next request is then judged by its address, its leftover contents and the kept
 * count. Their steps depend on each other, since each expected count follows from the allocations
 * and releases before it.
 */
#include "ArrayOps.hpp"
#include "TestSupport.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

using namespace tesmo;

namespace {

std::vector<float> floats(const Array& a) {
    // Held in a named local because both iterators of the returned vector point into its storage.
    const Array f = astype(a, DType::float32);
    return {f.values<float>().begin(), f.values<float>().end()};
}

} // namespace

TEST(Array, TransposeMatchesAPlainLoop) {
    const Array a = test::randomArray({2, 3, 4, 5}, 1);
    const std::array<int, 4> perms[] = {{0, 2, 3, 1}, {0, 3, 2, 1}, {3, 2, 1, 0}, {1, 0, 3, 2}, {0, 1, 2, 3}};
    for (const auto& perm : perms) {
        for (const DType dtype : {DType::float32, DType::float16}) {
            // The comparison is with the converted input, not with a, so rounding to half
            // precision has already happened on both sides and exact equality can be asked for.
            const Array in = astype(a, dtype);
            const Array t = transpose(in, perm);
            ASSERT_EQ(t.dtype(), dtype);
            // Row-major strides of {2, 3, 4, 5}: 3 * 4 * 5 = 60, 4 * 5 = 20, then 5 and 1.
            const std::int64_t strides[] = {60, 20, 5, 1};
            std::int64_t i = 0;
            for (std::int64_t x0 = 0; x0 < t.dim(0); ++x0)
                for (std::int64_t x1 = 0; x1 < t.dim(1); ++x1)
                    for (std::int64_t x2 = 0; x2 < t.dim(2); ++x2)
                        for (std::int64_t x3 = 0; x3 < t.dim(3); ++x3, ++i) {
                            const std::int64_t index[] = {x0, x1, x2, x3};
                            // Output axis d walks source axis perm[d]. With perm {0, 2, 3, 1},
                            // output index (1, 2, 3, 1) gives 1 * 60 + 2 * 5 + 3 * 1 + 1 * 20 =
                            // 93, which is source element (1, 1, 2, 3).
                            std::int64_t source = 0;
                            for (int d = 0; d < 4; ++d)
                                source += index[d] * strides[perm[static_cast<std::size_t>(d)]];
                            ASSERT_EQ(t.at(i), in.at(source));
                        }
        }
    }
}

TEST(Array, ConcatenateStackAndSlice) {
    const Array a({2, 2}, {1, 2, 3, 4});
    const Array b({2, 1}, {5, 6});
    // Joining along axis 1 interleaves by row: 1 2 from a, then 5 from b, then 3 4 and 6.
    EXPECT_EQ(floats(concatenate(std::array{a, b}, 1)), (std::vector<float>{1, 2, 5, 3, 4, 6}));
    EXPECT_EQ(floats(concatenate(std::array{a, a}, 0)), (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4}));

    const Array s = stack(std::array{a, Array({2, 2}, {7, 8, 9, 10})});
    EXPECT_EQ(s.shape(), (Shape{2, 2, 2}));
    EXPECT_EQ(floats(s), (std::vector<float>{1, 2, 3, 4, 7, 8, 9, 10}));

    const Array wide({2, 4}, {0, 1, 2, 3, 4, 5, 6, 7});
    // The arguments are axis, start and an exclusive end, so this takes columns 1 and 2 of both
    // rows.
    EXPECT_EQ(floats(slice(wide, 1, 1, 3)), (std::vector<float>{1, 2, 5, 6}));
    EXPECT_EQ(floats(slice(wide, 0, 1, 2)), (std::vector<float>{4, 5, 6, 7}));
    // Equal start and end give an empty array, not an error.
    EXPECT_EQ(slice(wide, 1, 2, 2).size(), 0);

    // Joining along axis 1 needs equal row counts; here they are 2 and 3.
    EXPECT_THROW(concatenate(std::array{a, Array({3, 1})}, 1), std::invalid_argument);
    EXPECT_THROW(slice(wide, 1, 3, 5), std::out_of_range);
    // Shapes {2, 2} and {2, 1} could be concatenated along axis 1, but stacking adds a new axis
    // and needs them identical.
    EXPECT_THROW(stack(std::array{a, b}), std::invalid_argument);
}

TEST(Array, MatmulMatchesADoublePrecisionLoop) {
    const Array a = test::randomArray({7, 13}, 2);
    const Array b = test::randomArray({13, 5}, 3);
    const Array c = matmul(a, b);
    ASSERT_EQ(c.shape(), (Shape{7, 5}));
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 5; ++j) {
            // Summing in double keeps the reference's own rounding far below the 1e-5 allowed for
            // the float result.
            double sum = 0;
            for (int k = 0; k < 13; ++k)
                sum += double(a.at(i * 13 + k)) * b.at(k * 5 + j);
            EXPECT_NEAR(c.at(i * 5 + j), sum, 1e-5);
        }
    EXPECT_THROW(matmul(a, a), std::invalid_argument);
}

TEST(Array, ReshapeSharesStorageAndChecksCounts) {
    const Array a = test::randomArray({2, 6}, 4);
    const Array r = a.reshaped({3, 4});
    EXPECT_TRUE(r.sharesStorageWith(a));
    EXPECT_EQ(r.shape(), (Shape{3, 4}));
    EXPECT_THROW(a.reshaped({5}), std::invalid_argument);
    // The count would be 2^80. A 64-bit product that wrapped would come out as 0 and pass for an
    // empty array, so the overflow has to be detected while multiplying.
    EXPECT_THROW(Array({1ll << 40, 1ll << 40}), std::length_error);
}

TEST(Array, TypedAccessChecksTheElementType) {
    Array h({3}, DType::float16);
    EXPECT_EQ(h.nbytes(), 6u);
    EXPECT_THROW(h.data<float>(), std::logic_error);
    // 70000 lies above the largest finite half, 65504, and so becomes infinity; 0.1 has no exact
    // half and is compared with its own round trip.
    const Array f = astype(Array({3}, {0.1f, 1.0f, 70000.0f}), DType::float16);
    EXPECT_EQ(f.at(1), 1.0f);
    EXPECT_EQ(f.at(0), floatFromHalf(halfFromFloat(0.1f)));
    EXPECT_TRUE(std::isinf(f.at(2)));
    EXPECT_THROW(f.at(3), std::out_of_range);
}

namespace {

// Pool sizes are in bytes while shapes count floats of 4 bytes, hence the divisions below: 20 *
// mib / 4 = 5,242,880 floats.
constexpr std::int64_t mib = 1 << 20;
// Float counts of pooled arrays: the pool takes only large ones.
constexpr std::int64_t floats20 = 20 * mib / 4, floats18 = 18 * mib / 4, floats24 = 24 * mib / 4,
                       floats30 = 30 * mib / 4;

// Storage fresh from the system reads as zeros; kept storage still holds what
// its last array wrote.
Array marked(std::int64_t count, float mark, StoragePool& pool) {
    Array a = Array::uninitialized({count}, DType::float32, &pool);
    // The mark must not be 0, or kept pages could not be told from fresh ones.
    std::fill_n(a.data<float>(), count, mark);
    return a;
}

TEST(StoragePool, GivesFreedStorageToTheNextArrayOfItsSize) {
    StoragePool pool;
    Array a = Array::uninitialized({floats20}, DType::float32, &pool);
    const float* storage = a.data<float>();
    // Assigning an empty array drops the last owner of the storage, which sends it back to the
    // pool.
    a = Array();
    EXPECT_EQ(pool.keptBytes(), std::size_t(20 * mib));
    Array b = Array::uninitialized({floats20}, DType::float32, &pool);
    EXPECT_EQ(b.data<float>(), storage);
    EXPECT_EQ(pool.keptBytes(), 0u);

    // Small arrays are not kept, unless asked for with a lower size to pool
    // from; `release` gives back what is.
    Array small = Array::uninitialized({1024}, DType::float32, &pool);
    // The 4 KiB array adds nothing to the count below; the 20 MiB there come from b.
    small = Array();
    b = Array();
    EXPECT_EQ(pool.keptBytes(), std::size_t(20 * mib));
    Array ten = Array::uninitialized({10 * mib / 4}, DType::float32, &pool);
    ten = Array();
    EXPECT_EQ(pool.keptBytes(), std::size_t(20 * mib));
    // The last argument lowers the size from which the pool is used to 8 MiB, so this 10 MiB
    // request qualifies where the one above did not.
    ten = Array::uninitialized({10 * mib / 4}, DType::float32, &pool, 8 * mib);
    EXPECT_EQ(pool.keptBytes(), std::size_t(10 * mib));  // taken from the kept 20
    // The returned 10 MiB join the 10 left over from the split.
    ten = Array();
    EXPECT_EQ(pool.keptBytes(), std::size_t(20 * mib));
    pool.release();
    EXPECT_EQ(pool.keptBytes(), 0u);
}

TEST(StoragePool, MakesArraysOfKeptPagesAndKeepsNoMoreThanItsPeak) {
    StoragePool pool;
    {
        // Three alive at once: 60 MB at the peak.
        const Array a = marked(floats20, 1, pool), b = marked(floats20, 2, pool), c = marked(floats20, 3, pool);
    }
    EXPECT_EQ(pool.keptBytes(), std::size_t(60 * mib));
    const auto keptPages = [](const Array& x, std::int64_t at) { return x.data<float>()[at] != 0.0f; };

    // 18 MB: the front of a kept 20 MB block; its last 2 MB stay kept.
    const Array d = Array::uninitialized({floats18}, DType::float32, &pool);
    EXPECT_TRUE(keptPages(d, 0));
    EXPECT_TRUE(keptPages(d, floats18 - 1));
    // 60 - 18 = 42: two whole blocks of 20 and the 2 left of the third.
    EXPECT_EQ(pool.keptBytes(), std::size_t(42 * mib));

    // 24 MB, more than any kept block: a whole 20 MB block and 4 MB of the
    // other, moved together.
    const Array e = Array::uninitialized({floats24}, DType::float32, &pool);
    EXPECT_TRUE(keptPages(e, 0));
    EXPECT_TRUE(keptPages(e, floats24 - 1));
    EXPECT_EQ(pool.keptBytes(), std::size_t(18 * mib));
    // Moved pages keep what they held: one block's mark, then the other's.
    EXPECT_NE(e.data<float>()[0], e.data<float>()[floats24 - 1]);

    // 30 MB: the 18 kept and 12 fresh. 72 MB alive, beyond the peak of 60:
    // nothing stays kept.
    const Array f = Array::uninitialized({floats30}, DType::float32, &pool);
    EXPECT_TRUE(keptPages(f, 0));
    EXPECT_FALSE(keptPages(f, floats30 - 1));
    EXPECT_EQ(pool.keptBytes(), 0u);
}

TEST(StoragePool, ArraysMayOutliveIt) {
    Array survivor;
    {
        StoragePool pool;
        survivor = Array::uninitialized({floats20}, DType::float32, &pool);
        // Destroyed before the pool, being declared after it, so the pool still holds this block
        // when it goes away itself.
        Array kept = Array::uninitialized({floats20}, DType::float32, &pool);
    }
    survivor.data<float>()[floats20 - 1] = 1.0f;  // still its own storage
    EXPECT_EQ(survivor.at(floats20 - 1), 1.0f);
}

} // namespace
