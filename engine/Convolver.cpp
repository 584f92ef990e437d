/*
 * Convolves a stream with an impulse response by cutting both into power-of-two blocks and summing
 * products of their spectra. init prepares the segment spectra; process then splits each call at
 * block ends, adds the new samples' share of the first segment to blockOutput and copies the
 * outputs out. When a block fills, finishBlock keeps its spectrum in the ring and preloads
 * blockOutput with what all input so far adds to the next block. fftBuffer and convolution are
 * scratch space, so nothing in them needs to last between calls.
 */
#include "Convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fftconvolver
{

namespace
{
    constexpr float silenceThreshold = 1.0e-6f;

    // Rounds up: 100 gives 128, 128 stays and 0 gives 1. Callers bound value first, because past
    // the largest power of two result would shift to 0 and the loop would not end.
    size_t nextPowerOfTwo (size_t value)
    {
        size_t result = 1;
        while (result < value)
            result <<= 1;
        return result;
    }

    size_t log2Of (size_t powerOfTwo)
    {
        size_t bits = 0;
        while ((size_t (1) << bits) < powerOfTwo)
            ++bits;
        return bits;
    }
}

size_t Convolver::trimmedLength (const float* ir, size_t irLength)
{
    if (ir == nullptr)
        return 0;

    // Only the tail is cut; quiet samples before the last audible one stay. A NaN fails the
    // comparison and ends the trimming.
    while (irLength > 0 && std::fabs (ir[irLength - 1]) < silenceThreshold)
        --irLength;

    return irLength;
}

bool Convolver::init (size_t blockSize, const float* ir, size_t irLength)
{
    reset();

    if (blockSize == 0 || blockSize > (size_t (1) << 24))
        return false;

    const size_t length = trimmedLength (ir, irLength);
    // numSegments is still 0 after reset, which makes process write silence.
    if (length == 0)
        return true;

    // The minimum of 2 keeps the transform size 2 * block at 4 or more, the least the transform
    // interface allows.
    const size_t block = std::max<size_t> (2, nextPowerOfTwo (blockSize));
    // Rounds up to count a partial last segment: 300 samples in blocks of 128 give 3 segments, the
    // last with 44 samples followed by zeros.
    const size_t segments = (length + block - 1) / block;

    bool ok = fftEngine.init (2 * block) && fftBuffer.resize (2 * block) && firstSegment.resize (block)
              && preMultiplied.resize (block + 1) && convolution.resize (block + 1)
              && blockOutput.resize (block) && inputBuffer.resize (block);

    if (ok)
    {
        inputSegments.resize (segments);
        irSegments.resize (segments);
    }

    for (size_t i = 0; ok && i < segments; ++i)
    {
        ok = inputSegments[i].resize (block + 1) && irSegments[i].resize (block + 1);
        if (! ok)
            break;

        const size_t start = i * block;
        const size_t count = std::min (block, length - start);
        // The zeros in the second half leave room for the product with a block, at most 2B - 1
        // samples long, so that it does not wrap around.
        fftBuffer.clear();
        std::memcpy (fftBuffer.data(), ir + start, count * sizeof (float));
        fftEngine.fft (fftBuffer.data(), irSegments[i].re(), irSegments[i].im());
    }

    if (! ok)
    {
        reset();
        return false;
    }

    std::copy (ir, ir + std::min (block, length), firstSegment.data());
    fftBuffer.clear();

    blockLength = block;
    segmentLength = 2 * block;
    numSegments = segments;
    // A transform pair costs about as much as 4 B log2 (2B) multiply-adds in the time domain.
    directLimit = 4 * block * log2Of (2 * block);
    inputFill = 0;
    currentSegment = 0;
    return true;
}

// Adds the complex product a * b to each bin, so a fresh sum needs a cleared accumulator. It must
// not share storage with a or b, as __restrict promises.
void Convolver::multiplyAccumulate (SplitComplex& accumulator, const SplitComplex& a, const SplitComplex& b) noexcept
{
    float* __restrict accRe = accumulator.re();
    float* __restrict accIm = accumulator.im();
    const float* __restrict aRe = a.re();
    const float* __restrict aIm = a.im();
    const float* __restrict bRe = b.re();
    const float* __restrict bIm = b.im();
    const size_t count = accumulator.size();

    for (size_t k = 0; k < count; ++k)
    {
        accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}

// Sample q reaches outputs q to B - 1 through taps 0 to B - 1 - q; the remaining taps fall in the
// next block and are left to finishBlock.
void Convolver::addFirstSegmentDirectly (size_t position, size_t count) noexcept
{
    const double* __restrict taps = firstSegment.data();

    for (size_t q = position; q < position + count; ++q)
    {
        const double x = inputBuffer[q];
        double* __restrict out = blockOutput.data() + q;
        const size_t span = blockLength - q;

        for (size_t k = 0; k < span; ++k)
            out[k] += x * taps[k];
    }
}

void Convolver::addFirstSegmentByTransform (size_t position, size_t count) noexcept
{
    float* samples = fftBuffer.data();
    std::fill (samples, samples + segmentLength, 0.0f);
    std::memcpy (samples + position, inputBuffer.data() + position, count * sizeof (float));

    // A whole block in one call is the block's own spectrum, which the ring keeps.
    const bool wholeBlock = position == 0 && count == blockLength;
    SplitComplex& spectrum = wholeBlock ? inputSegments[currentSegment] : convolution;
    fftEngine.fft (samples, spectrum.re(), spectrum.im());

    if (wholeBlock)
    {
        convolution.clear();
        multiplyAccumulate (convolution, irSegments[0], spectrum);
    }
    else
    {
        float* re = convolution.re();
        float* im = convolution.im();
        const float* hRe = irSegments[0].re();
        const float* hIm = irSegments[0].im();

        for (size_t k = 0; k <= blockLength; ++k)
        {
            // Both parts are saved because re[k] is overwritten before im[k] is computed from it.
            const float xr = re[k], xi = im[k];
            re[k] = hRe[k] * xr - hIm[k] * xi;
            im[k] = hRe[k] * xi + hIm[k] * xr;
        }
    }

    fftEngine.ifft (samples, convolution.re(), convolution.im());

    double* __restrict out = blockOutput.data();
    // Outputs before position get nothing from these samples, and those from B on come from
    // finishBlock, which recomputes them for the whole block.
    for (size_t j = position; j < blockLength; ++j)
        out[j] += samples[j];
}

void Convolver::finishBlock (bool spectrumReady) noexcept
{
    SplitComplex& newest = inputSegments[currentSegment];
    if (! spectrumReady)
    {
        std::memcpy (fftBuffer.data(), inputBuffer.data(), blockLength * sizeof (float));
        std::fill (fftBuffer.data() + blockLength, fftBuffer.data() + segmentLength, 0.0f);
        fftEngine.fft (fftBuffer.data(), newest.re(), newest.im());
    }

    // The block's whole result: older blocks times later segments, plus this block times the
    // first segment. Its second half is what spills into the next block.
    multiplyAccumulate (preMultiplied, irSegments[0], newest);

    // The ring runs backwards, so slot currentSegment + i holds the block i places before the one
    // about to start. With 3 segments and slot 0 just filled, the next slot is 2, and i = 1 finds
    // the finished block at (2 + 1) % 3 = 0.
    currentSegment = currentSegment > 0 ? currentSegment - 1 : numSegments - 1;

    // Multiplying bin k by (-1)^k delays a spectrum of 2B samples by B, so the spill-over lands
    // on the first half and joins the older blocks' share of the next block in one inverse
    // transform.
    float* __restrict re = convolution.re();
    float* __restrict im = convolution.im();
    const float* __restrict spillRe = preMultiplied.re();
    const float* __restrict spillIm = preMultiplied.im();
    for (size_t k = 0; k <= blockLength; k += 2)
    {
        re[k] = spillRe[k];
        im[k] = spillIm[k];
    }
    for (size_t k = 1; k <= blockLength; k += 2)
    {
        re[k] = -spillRe[k];
        im[k] = -spillIm[k];
    }

    // Cleared only now that the spill has been copied out. The new sum stays here until the next
    // finishBlock, which needs its second half.
    preMultiplied.clear();
    for (size_t i = 1; i < numSegments; ++i)
        multiplyAccumulate (preMultiplied, irSegments[i], inputSegments[(currentSegment + i) % numSegments]);

    float* __restrict sumRe = convolution.re();
    float* __restrict sumIm = convolution.im();
    const float* __restrict laterRe = preMultiplied.re();
    const float* __restrict laterIm = preMultiplied.im();
    for (size_t k = 0; k <= blockLength; ++k)
    {
        sumRe[k] += laterRe[k];
        sumIm[k] += laterIm[k];
    }

    fftEngine.ifft (fftBuffer.data(), convolution.re(), convolution.im());
    // Overwrites instead of adding, so the next block's sums start from exactly this preload.
    std::copy (fftBuffer.data(), fftBuffer.data() + blockLength, blockOutput.data());

    inputBuffer.clear();
    inputFill = 0;
}

void Convolver::process (const float* input, float* output, size_t length)
{
    if (numSegments == 0)
    {
        std::fill (output, output + length, 0.0f);
        return;
    }

    size_t done = 0;
    while (done < length)
    {
        const size_t position = inputFill;
        const size_t count = std::min (length - done, blockLength - position);

        // Copied before any output of this chunk is written, which is what lets input and output
        // be the same array.
        std::memcpy (inputBuffer.data() + position, input + done, count * sizeof (float));

        // Multiply-adds the direct way: each new sample meets the taps up to the block's end.
        const size_t directCost = count * (2 * (blockLength - position) - count + 1) / 2;
        // With B = 128 the limit is 4 * 128 * 8 = 4096. From position 0, 32 samples cost 32 * 225
        // / 2 = 3600 and go directly; a whole block costs 128 * 129 / 2 = 8256 and goes by
        // transform.
        const bool byTransform = directCost > directLimit;
        if (byTransform)
            addFirstSegmentByTransform (position, count);
        else
            addFirstSegmentDirectly (position, count);

        for (size_t j = 0; j < count; ++j)
            output[done + j] = float (blockOutput[position + j]);

        inputFill += count;
        // A block that filled from position 0 by transform came in one call, so its spectrum is
        // already in the ring.
        if (inputFill == blockLength)
            finishBlock (byTransform && position == 0);

        done += count;
    }
}

void Convolver::reset()
{
    blockLength = 0;
    segmentLength = 0;
    numSegments = 0;
    directLimit = 0;
    fftBuffer.resize (0);
    inputSegments.clear();
    irSegments.clear();
    firstSegment.resize (0);
    preMultiplied.resize (0);
    convolution.resize (0);
    blockOutput.resize (0);
    inputBuffer.resize (0);
    inputFill = 0;
    currentSegment = 0;
}

} // namespace fftconvolver
