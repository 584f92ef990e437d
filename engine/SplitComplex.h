#pragma once

#include "Buffer.h"

#include <cstddef>

namespace fftconvolver
{

/** A spectrum held as separate arrays of real and imaginary parts of equal size. */
class SplitComplex
{
public:
    explicit SplitComplex (size_t initialSize = 0);

    /** Sizes both parts and zeroes them; false when the memory cannot be had. */
    bool resize (size_t newSize);
    void clear();

    size_t size() const noexcept { return count; }
    float* re() noexcept { return real.data(); }
    const float* re() const noexcept { return real.data(); }
    float* im() noexcept { return imag.data(); }
    const float* im() const noexcept { return imag.data(); }

private:
    size_t count = 0;
    Buffer<float> real;
    Buffer<float> imag;
};

} // namespace fftconvolver
