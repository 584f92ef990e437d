#pragma once

#include <cstddef>

namespace audiofft
{

/** A real discrete Fourier transform of a fixed power-of-two size N.

    fft turns N real values into the N/2 + 1 bins X[k] = sum of data[j] e^(-2 pi i j k / N), with the
    imaginary parts of bins 0 and N/2 set to 0; ifft is its inverse, scale 1/N included, reading
    only the real parts of bins 0 and N/2. */
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;

    /** Prepares the tables for size N; false when N is not a power of two of at least 4 or the
        memory cannot be had. Allocates: call before rendering. */
    virtual bool init (size_t size) = 0;

    virtual void fft (const float* data, float* re, float* im) = 0;
    virtual void ifft (float* data, const float* re, const float* im) = 0;
};

} // namespace audiofft
