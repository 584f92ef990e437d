#include "Convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fftconvolver
{

namespace
{
    constexpr float silenceThreshold = 1.0e-6f;

    size_t nextPowerOfTwo (size_t value)
    {
        size_t result = 1;
        while (result < value)
            result <<= 1;
        return result;
    }
}

size_t Convolver::trimmedLength (const float* ir, size_t irLength)
{
    if (ir == nullptr)
        return 0;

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
    if (length == 0)
        return true;

    const size_t block = std::max<size_t> (2, nextPowerOfTwo (blockSize));
    const size_t segments = (length + block - 1) / block;

    if (! fftEngine.init (2 * block) || ! fftBuffer.resize (2 * block))
    {
        reset();
        return false;
    }

    inputSegments.resize (segments);
    irSegments.resize (segments);

    for (size_t i = 0; i < segments; ++i)
    {
        if (! inputSegments[i].resize (block + 1) || ! irSegments[i].resize (block + 1))
        {
            reset();
            return false;
        }

        const size_t start = i * block;
        const size_t count = std::min (block, length - start);
        fftBuffer.clear();
        std::memcpy (fftBuffer.data(), ir + start, count * sizeof (float));
        fftEngine.fft (fftBuffer.data(), irSegments[i].re(), irSegments[i].im());
    }

    if (! preMultiplied.resize (block + 1) || ! convolution.resize (block + 1)
        || ! overlap.resize (block) || ! inputBuffer.resize (block) || ! fftBuffer.resize (2 * block))
    {
        reset();
        return false;
    }

    blockLength = block;
    segmentLength = 2 * block;
    numSegments = segments;
    complexLength = block + 1;
    inputFill = 0;
    currentSegment = 0;
    return true;
}

void Convolver::multiplyAccumulate (SplitComplex& accumulator, const SplitComplex& a, const SplitComplex& b)
{
    float* accRe = accumulator.re();
    float* accIm = accumulator.im();
    const float* aRe = a.re();
    const float* aIm = a.im();
    const float* bRe = b.re();
    const float* bIm = b.im();
    const size_t count = accumulator.size();

    for (size_t k = 0; k < count; ++k)
    {
        accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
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

        std::memcpy (inputBuffer.data() + position, input + done, count * sizeof (float));

        std::memcpy (fftBuffer.data(), inputBuffer.data(), blockLength * sizeof (float));
        std::fill (fftBuffer.data() + blockLength, fftBuffer.data() + segmentLength, 0.0f);
        SplitComplex& current = inputSegments[currentSegment];
        fftEngine.fft (fftBuffer.data(), current.re(), current.im());

        if (position == 0)
        {
            preMultiplied.clear();
            for (size_t i = 1; i < numSegments; ++i)
                multiplyAccumulate (preMultiplied, irSegments[i], inputSegments[(currentSegment + i) % numSegments]);
        }

        std::memcpy (convolution.re(), preMultiplied.re(), complexLength * sizeof (float));
        std::memcpy (convolution.im(), preMultiplied.im(), complexLength * sizeof (float));
        multiplyAccumulate (convolution, irSegments[0], current);

        fftEngine.ifft (fftBuffer.data(), convolution.re(), convolution.im());

        for (size_t j = 0; j < count; ++j)
            output[done + j] = fftBuffer[position + j] + overlap[position + j];

        inputFill += count;
        if (inputFill == blockLength)
        {
            inputBuffer.clear();
            inputFill = 0;
            std::memcpy (overlap.data(), fftBuffer.data() + blockLength, blockLength * sizeof (float));
            currentSegment = currentSegment > 0 ? currentSegment - 1 : numSegments - 1;
        }

        done += count;
    }
}

void Convolver::reset()
{
    blockLength = 0;
    segmentLength = 0;
    numSegments = 0;
    complexLength = 0;
    fftBuffer.resize (0);
    inputSegments.clear();
    irSegments.clear();
    preMultiplied.resize (0);
    convolution.resize (0);
    overlap.resize (0);
    inputBuffer.resize (0);
    inputFill = 0;
    currentSegment = 0;
}

} // namespace fftconvolver
