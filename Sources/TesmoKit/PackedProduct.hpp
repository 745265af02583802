#pragma once

#include "Array.hpp"
#include "Half.hpp"

#include <cstdint>

// Products of a chunk's rows by a fixed matrix, on the calling thread: the
// Mamba layers' projections, tens of rows by a weight matrix at a time,
// thousands of times a pass.
namespace tesmo::Kernels {

// A float32 [k, n] matrix laid out once for `product`: panels of `panel()`
// consecutive columns (16, 32, 48 or 64, whichever pads n least), each panel
// k rows of `panel()` floats, columns beyond n zero.
class PackedMatrix {
public:
    // b: k rows of n values, `ldb` floats apart.
    PackedMatrix(const float* b, std::int64_t ldb, std::int64_t k, std::int64_t n);

    std::int64_t rows() const { return k_; }
    std::int64_t columns() const { return n_; }
    std::int64_t panel() const { return panel_; }
    const float* data() const { return data_.data<float>(); }

private:
    std::int64_t k_, n_, panel_;
    Array data_;
};

// c [m, n] = a [m, k] b, or c += a b when `accumulate`; with `half`, each
// value of c is then rounded to the nearest half (ties to even), as a
// half-precision product stores it. Rows of a are `lda` floats apart, rows of
// c `ldc`; nothing beyond each row's n values of c is touched.
void product(const float* a, std::int64_t lda, const PackedMatrix& b, float* c, std::int64_t ldc, std::int64_t m,
             bool accumulate = false, bool half = false);

// c [m, n] = a [m, k] b stored as halves (nearest, ties to even): what
// `product` with `half` holds, in half the bytes. Rows of c are `ldc` halves
// apart.
void productToHalves(const float* a, std::int64_t lda, const PackedMatrix& b, Half* c, std::int64_t ldc,
                     std::int64_t m);

} // namespace tesmo::Kernels
