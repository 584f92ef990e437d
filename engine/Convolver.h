#pragma once

#include "Buffer.h"
#include "R4Fft.h"
#include "SplitComplex.h"

#include <cstddef>
#include <vector>

namespace fftconvolver
{

/** Uniformly partitioned convolution without latency.

    The impulse response is cut into segments of B samples; the input into blocks of B samples.
    Once per block, when a block is complete, its spectrum joins a ring of past input spectra and
    the products of the older blocks with the later segments are summed in the frequency domain
    and transformed back, together with the part of the finished block that spills into the next
    one. Within a block, the product of the block's own samples with the first segment is
    computed as samples arrive: directly in the time domain for short calls (each sample adds
    itself times the first segment to the outputs still to come in the block), or by a transform
    of the new samples for calls long enough for that to be cheaper. Each output sample is
    therefore available as soon as its input sample is.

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

    size_t segmentCount() const noexcept { return numSegments; }

    /** The length of the impulse response without its trailing silence. */
    static size_t trimmedLength (const float* ir, size_t irLength);

private:
    void addFirstSegmentDirectly (size_t position, size_t count) noexcept;
    void addFirstSegmentByTransform (size_t position, size_t count) noexcept;
    void finishBlock (bool spectrumReady) noexcept;

    static void multiplyAccumulate (SplitComplex& accumulator, const SplitComplex& a, const SplitComplex& b) noexcept;

    size_t blockLength = 0;
    size_t segmentLength = 0;
    size_t numSegments = 0;
    size_t directLimit = 0;                    // the most multiply-adds a call may spend in the time domain
    audiofft::R4Fft fftEngine;
    Buffer<float> fftBuffer;                   // 2B samples for the transforms
    std::vector<SplitComplex> inputSegments;   // spectra of past blocks, a ring; current is the newest
    std::vector<SplitComplex> irSegments;      // spectra of the impulse-response segments
    Buffer<double> firstSegment;               // the first B impulse-response samples
    SplitComplex preMultiplied;                // older blocks times later segments, for this block
    SplitComplex convolution;                  // work spectrum
    Buffer<double> blockOutput;                // this block's outputs so far, summed in double precision
    Buffer<float> inputBuffer;                 // this block's inputs so far
    size_t inputFill = 0;
    size_t currentSegment = 0;
};

} // namespace fftconvolver
