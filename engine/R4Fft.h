#pragma once

#include "FFTAbstract.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiofft
{

/** The real transform of FFTAbstract, computed in double precision through a complex transform
    of half the size in radix-4 (radix 2^2) stages with one radix-2 stage when needed.

    init allocates and runs before rendering; fft and ifft allocate nothing and run on the
    caller's thread, one caller at a time (they share the work buffer). */
class R4Fft final : public FFTAbstract
{
public:
    R4Fft() = default;

    bool init (size_t size) override;
    void fft (const float* data, float* re, float* im) override;
    void ifft (float* data, const float* re, const float* im) override;

    size_t size() const noexcept { return numPoints; }

private:
    /** Decimation in frequency over the half-size complex values in work, natural order in,
        bit-reversed order out. */
    void transformHalf();

    size_t numPoints = 0;
    size_t numComplex = 0;
    std::vector<std::uint32_t> bitReversed;   // bitReversed[k]: where bin k of the half transform ends up
    std::vector<double> stageTwiddles;        // per radix-2^2 pass with twiddles, per butterfly: W, W^2, W^3
    std::vector<double> cosTable;             // cos (2 pi k / N), k = 0 .. N / 4
    std::vector<double> sinTable;             // sin (2 pi k / N)
    std::vector<double> work;                 // numComplex interleaved complex values
};

} // namespace audiofft
