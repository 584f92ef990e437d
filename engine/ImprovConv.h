#pragma once

#include "Buffer.h"
#include "Convolver.h"

#include <cstddef>

namespace fftconvolver
{

/** Two-stage convolution without latency. With head blocks of H and tail blocks of T samples, a
    convolver of block H takes the first T samples of the impulse response, another of block H the
    next T, and one of block T the rest. The two tail convolvers run on whole blocks of input and
    their results are played one tail block later, which is where their part of the response
    lies, so the sum is the full convolution.

    init and reset allocate or free and run before rendering. process allocates nothing and runs
    on the caller's thread; so does the second tail stage, started and finished through
    startTailProcessing and waitForTailProcessing inside process. */
class ImprovConv
{
public:
    ImprovConv() = default;
    virtual ~ImprovConv() = default;
    ImprovConv (const ImprovConv&) = delete;
    ImprovConv& operator= (const ImprovConv&) = delete;

    /** Loads an impulse response, without its trailing samples of magnitude below 1e-6, with head
        and tail blocks of the smallest powers of two of at least headBlockSize and
        tailBlockSize. False when the head block is 0, the tail block is smaller than the head
        block or memory cannot be had. */
    bool init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength);

    /** Convolves length input samples into output; output may be the same array as input. */
    void process (const float* input, float* output, size_t length);

    /** Frees every buffer and returns to the empty state (silent output). */
    void reset();

    const Convolver& headConvolver() const noexcept { return head; }
    const Convolver& firstTailConvolver() const noexcept { return tail0; }
    const Convolver& secondTailConvolver() const noexcept { return tail; }

protected:
    /** Runs the second tail convolver over the second-stage input into its output buffer; here on
        the calling thread, at once. */
    virtual void startTailProcessing();

    /** Returns once the second tail stage started last has finished; nothing to wait for here. */
    virtual void waitForTailProcessing();

private:
    size_t headBlock = 0;
    size_t tailBlock = 0;
    Convolver head;
    Convolver tail0;
    Buffer<float> tail0Output;
    Buffer<float> tail0Precalculated;
    Convolver tail;
    Buffer<float> tailOutput;
    Buffer<float> tailPrecalculated;
    Buffer<float> tailInput;
    size_t tailInputFill = 0;
    size_t precalculatedPosition = 0;
    Buffer<float> backgroundInput;
    bool tail0InUse = false;
    bool tailInUse = false;
};

} // namespace fftconvolver
