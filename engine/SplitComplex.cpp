/*
 * Sizes and clears the two arrays of a spectrum as a pair, under one shared count.
 */
#include "SplitComplex.h"

namespace fftconvolver
{

SplitComplex::SplitComplex (size_t initialSize)
{
    resize (initialSize);
}

bool SplitComplex::resize (size_t newSize)
{
    const bool allocated = real.resize (newSize) && imag.resize (newSize);

    if (! allocated)
    {
        // When real fails, imag is never resized and keeps its old length, so both are emptied to
        // match count.
        real.resize (0);
        imag.resize (0);
        count = 0;
        return false;
    }

    count = newSize;
    return true;
}

void SplitComplex::clear()
{
    real.clear();
    imag.clear();
}

} // namespace fftconvolver
