#pragma once

#include "Buffer.h"
#include "R4Fft.h"
#include "SplitComplex.h"

#include <cstddef>
#include <vector>

namespace fftconvolver
{

/** Uniformly partitioned convolution without latency: every call transforms the partly filled
    input block again, so each output sample is available as soon as its input sample is.

    init and reset allocate or free and run before rendering; process allocates nothing and runs
    on one thread at a time (the audio thread for the cabinet). */
class Convolver
{
public:
    Convolver() = default;
    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    /** Loads an impulse response, dropping its trailing samples of magnitude below 1e-6, with
        blocks of the smallest power of two of at least blockSize (and at least 2). An all-silent
        response loads as silence. False when blockSize is 0 or memory cannot be had. */
    bool init (size_t blockSize, const float* ir, size_t irLength);

    /** Convolves length input samples into output; output may be the same array as input. */
    void process (const float* input, float* output, size_t length);

    /** Frees every buffer and returns to the empty state (silent output). */
    void reset();

    size_t blockSize() const noexcept { return blockLength; }
    size_t segmentCount() const noexcept { return numSegments; }

    /** The length of the impulse response without its trailing silence. */
    static size_t trimmedLength (const float* ir, size_t irLength);

private:
    static void multiplyAccumulate (SplitComplex& accumulator, const SplitComplex& a, const SplitComplex& b);

    size_t blockLength = 0;
    size_t segmentLength = 0;
    size_t numSegments = 0;
    size_t complexLength = 0;
    audiofft::R4Fft fftEngine;
    Buffer<float> fftBuffer;
    std::vector<SplitComplex> inputSegments;   // a ring; current holds the block being filled
    std::vector<SplitComplex> irSegments;
    SplitComplex preMultiplied;
    SplitComplex convolution;
    Buffer<float> overlap;
    Buffer<float> inputBuffer;
    size_t inputFill = 0;
    size_t currentSegment = 0;
};

} // namespace fftconvolver
