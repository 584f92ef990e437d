/*
 * Splits a long impulse response over three convolvers and adds their outputs. process gathers
 * input in tailInput while the head answers at once; the tails' results go into one buffer of a
 * pair while the other is played, and the pair is swapped at each tail block's end. tailInputFill
 * and precalculatedPosition advance and restart together.
 */
#include "ImprovConv.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace fftconvolver
{

namespace
{
    size_t nextPowerOfTwo (size_t value)
    {
        size_t result = 1;
        while (result < value)
            result <<= 1;
        return result;
    }
}

bool ImprovConv::init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength)
{
    reset();

    if (headBlockSize == 0 || headBlockSize > (size_t (1) << 20) || tailBlockSize > (size_t (1) << 20))
        return false;

    const size_t h = std::max<size_t> (2, nextPowerOfTwo (headBlockSize));
    // A tail size of 0 becomes 1 and fails the next check, since h is at least 2. Passing it makes
    // t a multiple of h, so every tail block ends on a head block's end.
    const size_t t = nextPowerOfTwo (tailBlockSize);
    if (t < h)
        return false;

    const size_t length = Convolver::trimmedLength (ir, irLength);
    if (length == 0)
        return true;

    headBlock = h;
    tailBlock = t;

    bool ok = head.init (h, ir, std::min (length, t));

    if (ok && length > t)
    {
        tail0InUse = true;
        ok = tail0.init (h, ir + t, std::min (length - t, t)) && tail0Output.resize (t) && tail0Precalculated.resize (t);
    }

    if (ok && length > 2 * t)
    {
        tailInUse = true;
        ok = tail.init (t, ir + 2 * t, length - 2 * t) && tailOutput.resize (t) && tailPrecalculated.resize (t)
             && backgroundInput.resize (t);
    }

    if (ok && (tail0InUse || tailInUse))
        ok = tailInput.resize (t);

    if (! ok)
    {
        reset();
        return false;
    }

    tailInputFill = 0;
    precalculatedPosition = 0;
    return true;
}

void ImprovConv::process (const float* input, float* output, size_t length)
{
    // Also covers the empty state, where the head writes silence.
    if (! tail0InUse && ! tailInUse)
    {
        head.process (input, output, length);
        return;
    }

    // The head's output may overwrite the input when both are the same array, so the tail reads
    // each chunk of input before the head writes over it.
    size_t done = 0;
    while (done < length)
    {
        // Stops at the head block's end so that tail0 gets whole blocks: with blocks of 128 and
        // 100 samples gathered, at most 28 are taken.
        const size_t count = std::min (length - done, headBlock - (tailInputFill % headBlock));

        std::memcpy (tailInput.data() + tailInputFill, input + done, count * sizeof (float));
        head.process (input + done, output + done, count);

        for (size_t j = 0; j < count; ++j)
        {
            float sum = output[done + j];
            if (tail0InUse)
                sum += tail0Precalculated[precalculatedPosition + j];
            if (tailInUse)
                sum += tailPrecalculated[precalculatedPosition + j];
            output[done + j] = sum;
        }

        precalculatedPosition += count;
        tailInputFill += count;

        if (tail0InUse && tailInputFill % headBlock == 0)
        {
            // tail0 is fed as each head block fills, which spreads its work over the tail block.
            // The swap at the end delays its result by T, where its part of the response starts.
            const size_t blockStart = tailInputFill - headBlock;
            tail0.process (tailInput.data() + blockStart, tail0Output.data() + blockStart, headBlock);

            if (tailInputFill == tailBlock)
                std::swap (tail0Output, tail0Precalculated);
        }

        if (tailInUse && tailInputFill == tailBlock)
        {
            // The order matters: the swap needs the previous run finished, and the new run needs
            // the buffer the swap frees. The result played next comes from the input one tail
            // block earlier, which gives the 2T delay of this part.
            waitForTailProcessing();
            std::swap (tailPrecalculated, tailOutput);
            // The run gets its own copy because tailInput is refilled from the start right
            // afterwards, while an override of startTailProcessing may still be working.
            std::memcpy (backgroundInput.data(), tailInput.data(), tailBlock * sizeof (float));
            startTailProcessing();
        }

        if (tailInputFill == tailBlock)
        {
            tailInputFill = 0;
            precalculatedPosition = 0;
        }

        done += count;
    }
}

void ImprovConv::startTailProcessing()
{
    tail.process (backgroundInput.data(), tailOutput.data(), tailBlock);
}

void ImprovConv::waitForTailProcessing()
{
}

void ImprovConv::reset()
{
    head.reset();
    tail0.reset();
    tail.reset();
    tail0Output.resize (0);
    tail0Precalculated.resize (0);
    tailOutput.resize (0);
    tailPrecalculated.resize (0);
    tailInput.resize (0);
    backgroundInput.resize (0);
    headBlock = 0;
    tailBlock = 0;
    tailInputFill = 0;
    precalculatedPosition = 0;
    tail0InUse = false;
    tailInUse = false;
}

} // namespace fftconvolver
