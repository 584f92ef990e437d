/*
 * Checks the real FFT and the partitioned convolver against slow reference results worked out in
 * double precision. The FFT tests compare forward output with a directly summed transform, then
 * feed that output to the inverse and expect the input back. The convolver tests take seeded noise
 * and a decaying response, run them through different block patterns and compare the result with a
 * plain double loop. Output must line up with the reference sample for sample, so added latency
 * fails as surely as a wrong value does.
 */
#include "engine/Convolver.h"
#include "engine/ImprovConv.h"
#include "engine/R4Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using fftconvolver::Convolver;
using fftconvolver::ImprovConv;

namespace
{
    // The seed fixes the signal, so a failure repeats on the next run with the same standard
    // library.
    std::vector<float> randomSignal (size_t length, unsigned seed)
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
        std::vector<float> signal (length);
        for (auto& value : signal)
            value = distribution (generator);
        return signal;
    }

    // A noise burst that decays like a room or speaker response, so that late taps are small.
    std::vector<float> randomImpulseResponse (size_t length, unsigned seed)
    {
        auto ir = randomSignal (length, seed);
        // The floor of 1000 keeps short responses from decaying steeply: with 128 taps the last
        // factor is about exp(-0.38) = 0.68, while with 4096 taps it is about exp(-3) = 0.05.
        for (size_t i = 0; i < length; ++i)
            ir[i] *= float (std::exp (-3.0 * double (i) / double (std::max<size_t> (length, 1000))));
        if (length > 0)
            ir.back() = 0.5f;   // keeps the trimmed length equal to the full length
        return ir;
    }

    // Returns as many samples as the input has, so whatever rings on after the last input sample
    // is left out, just as a real-time convolver has not yet played it.
    std::vector<double> directConvolution (const std::vector<float>& input, const std::vector<float>& ir)
    {
        std::vector<double> output (input.size(), 0.0);
        for (size_t n = 0; n < input.size(); ++n)
        {
            double sum = 0.0;
            // Near the start only n + 1 input samples exist. Without this limit n - k would wrap
            // around, being unsigned.
            const size_t taps = std::min (ir.size(), n + 1);
            for (size_t k = 0; k < taps; ++k)
                sum += double (ir[k]) * double (input[n - k]);
            output[n] = sum;
        }
        return output;
    }

    // Feeds the input in blocks whose sizes cycle through the given list.
    std::vector<float> convolveInBlocks (ImprovConv& convolver, const std::vector<float>& input,
                                         const std::vector<size_t>& blockSizes)
    {
        std::vector<float> output (input.size());
        size_t done = 0;
        for (size_t b = 0; done < input.size(); ++b)
        {
            // The last block is cut to what remains. With 21365 samples and the eight-size list
            // used below, which sums to 5025, four rounds cover 20100; 1, 7, 128, 33 and 500
            // follow, and the 4097 block shrinks to 596. The list must hold at least one nonzero
            // size, or the loop cannot advance.
            const size_t count = std::min (blockSizes[b % blockSizes.size()], input.size() - done);
            convolver.process (input.data() + done, output.data() + done, count);
            done += count;
        }
        return output;
    }

    // Expected must be at least as long as actual, whose size sets the range.
    double maxDifference (const std::vector<float>& actual, const std::vector<double>& expected)
    {
        double worst = 0.0;
        for (size_t i = 0; i < actual.size(); ++i)
            worst = std::max (worst, std::fabs (double (actual[i]) - expected[i]));
        return worst;
    }

    double rms (const std::vector<double>& signal)
    {
        double sum = 0.0;
        for (double value : signal)
            sum += value * value;
        // The lower limit of 1 makes an empty signal give 0 instead of dividing by zero.
        return std::sqrt (sum / double (std::max<size_t> (signal.size(), 1)));
    }
}

TEST (RealFft, MatchesTheDiscreteFourierTransformAndInvertsIt)
{
    // The list mixes powers of four (4, 16, 256) with twice a power of four (8, 32, 2048, 8192).
    for (size_t n : { 4u, 8u, 16u, 32u, 256u, 2048u, 8192u })
    {
        SCOPED_TRACE (n);
        audiofft::R4Fft fft;
        ASSERT_TRUE (fft.init (n));

        const auto data = randomSignal (n, 11);
        // Real input has a mirrored spectrum, so bins 0 to n/2 describe it completely.
        std::vector<float> re (n / 2 + 1), im (n / 2 + 1), back (n);
        fft.fft (data.data(), re.data(), im.data());

        double worst = 0.0;
        for (size_t k = 0; k <= n / 2; ++k)
        {
            double sumRe = 0.0, sumIm = 0.0;
            for (size_t j = 0; j < n; ++j)
            {
                // The product is reduced modulo n because the angle repeats every full turn; small
                // angles keep the reference accurate. For n = 8, j = 5 and k = 3, 15 becomes 7,
                // which is the same point on the circle.
                const double angle = -2.0 * std::numbers::pi * double ((j * k) % n) / double (n);
                sumRe += data[j] * std::cos (angle);
                sumIm += data[j] * std::sin (angle);
            }
            worst = std::max ({ worst, std::fabs (re[k] - sumRe), std::fabs (im[k] - sumIm) });
        }
        // Each bin sums n terms, so the permitted error grows with n: 4e-6 at 4 points, about
        // 0.008 at 8192.
        EXPECT_LT (worst, 1.0e-6 * double (n));
        // Every sine term is zero in the first and last bin, so these must be exactly zero, not
        // merely small.
        EXPECT_EQ (im[0], 0.0f);
        EXPECT_EQ (im[n / 2], 0.0f);

        // The result is compared with the data unscaled, so the inverse itself has to include the
        // division by n.
        fft.ifft (back.data(), re.data(), im.data());
        for (size_t j = 0; j < n; ++j)
            ASSERT_NEAR (back[j], data[j], 2.0e-6) << "at " << j;
    }
}

TEST (RealFft, TransformsAConstantAndSingleBinCosines)
{
    constexpr size_t n = 256;
    audiofft::R4Fft fft;
    ASSERT_TRUE (fft.init (n));
    std::vector<float> data (n), re (n / 2 + 1), im (n / 2 + 1), back (n);

    // bin 0 is the constant; bin n/2 alternates in sign
    for (size_t bin : { 0u, 1u, 5u, 64u, 127u, 128u })
    {
        SCOPED_TRACE (bin);
        for (size_t j = 0; j < n; ++j)
            data[j] = float (std::cos (2.0 * std::numbers::pi * double ((bin * j) % n) / double (n)));

        fft.fft (data.data(), re.data(), im.data());
        // A cosine splits evenly between a bin and its mirror, leaving 128 of 256 in the visible
        // half. Bins 0 and 128 are their own mirrors and keep the full 256.
        const double expectedPeak = (bin == 0 || bin == n / 2) ? double (n) : double (n) / 2.0;

        for (size_t k = 0; k <= n / 2; ++k)
        {
            EXPECT_NEAR (re[k], k == bin ? expectedPeak : 0.0, 1.0e-4) << "bin " << k;
            EXPECT_NEAR (im[k], 0.0, 1.0e-4) << "bin " << k;
        }

        fft.ifft (back.data(), re.data(), im.data());
        for (size_t j = 0; j < n; ++j)
            ASSERT_NEAR (back[j], data[j], 1.0e-6);
    }
}

TEST (RealFft, RefusesSizesOutsideItsContract)
{
    audiofft::R4Fft fft;
    // 12 and 100 are multiples of four but not powers of two; 1 and 2 are powers of two but too
    // small.
    for (size_t n : { 0u, 1u, 2u, 3u, 12u, 100u })
        EXPECT_FALSE (fft.init (n)) << n;
    EXPECT_TRUE (fft.init (4));
}

// Every impulse-response length, fed one sample at a time as the cabinet does, in blocks of
// awkward sizes and in one call, against a direct convolution in double precision. The input is long enough
// for the second tail stage to play its first blocks.
TEST (ImprovConv, MatchesADirectConvolutionForEveryPartitioning)
{
    // The expected counts follow from 128-tap segments: the head takes the first 4096 taps, the
    // first tail the next 4096. For 4274 taps, 178 are left after the head and need 2 segments.
    // For 9000, both are full at 32 and the remaining 808 fit one second-tail segment.
    struct Case
    {
        size_t irLength;
        size_t headSegments;
        size_t firstTailSegments;
        size_t secondTailSegments;
    };

    const Case cases[] = {
        { 1, 1, 0, 0 },
        { 127, 1, 0, 0 },
        { 128, 1, 0, 0 },
        { 129, 2, 0, 0 },
        { 4096, 32, 0, 0 },
        { 4274, 32, 2, 0 },
        { 9000, 32, 32, 1 },
    };

    // The extra 77 makes the total 21365, which is no multiple of 128, so the input ends in the
    // middle of a block.
    const auto input = randomSignal (3 * 4096 + 9000 + 77, 1234);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.irLength);
        const auto ir = randomImpulseResponse (c.irLength, unsigned (c.irLength));
        const auto expected = directConvolution (input, ir);
        // The tolerance scales with the loudness of the output but never drops below 3e-6, so
        // quiet cases are not held to less than float rounding.
        const double tolerance = 3.0e-6 * std::max (1.0, rms (expected));

        // A convolver carries input history from call to call, so each block pattern gets a fresh
        // one.
        ImprovConv perSample;
        ASSERT_TRUE (perSample.init (128, 4096, ir.data(), ir.size()));
        EXPECT_EQ (perSample.headConvolver().segmentCount(), c.headSegments);
        EXPECT_EQ (perSample.firstTailConvolver().segmentCount(), c.firstTailSegments);
        EXPECT_EQ (perSample.secondTailConvolver().segmentCount(), c.secondTailSegments);

        const auto oneByOne = convolveInBlocks (perSample, input, { 1 });
        EXPECT_LT (maxDifference (oneByOne, expected), tolerance);

        ImprovConv blockwise;
        ASSERT_TRUE (blockwise.init (128, 4096, ir.data(), ir.size()));
        const auto inBlocks = convolveInBlocks (blockwise, input, { 1, 7, 128, 33, 500, 4097, 3, 256 });
        EXPECT_LT (maxDifference (inBlocks, expected), tolerance);

        ImprovConv whole;
        ASSERT_TRUE (whole.init (128, 4096, ir.data(), ir.size()));
        const auto inOneCall = convolveInBlocks (whole, input, { input.size() });
        EXPECT_LT (maxDifference (inOneCall, expected), tolerance);

        // Two results could each be within tolerance of the reference yet lie on opposite sides of
        // it; this also bounds their distance from each other and reports the first index that
        // differs.
        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_NEAR (inBlocks[i], oneByOne[i], tolerance) << "at " << i;
            ASSERT_NEAR (inOneCall[i], oneByOne[i], tolerance) << "at " << i;
        }
    }
}

TEST (ImprovConv, ProcessesInPlace)
{
    const auto ir = randomImpulseResponse (4274, 5);
    auto signal = randomSignal (9000, 6);
    // Has to be computed first, since processing overwrites the signal.
    const auto expected = directConvolution (signal, ir);

    ImprovConv convolver;
    ASSERT_TRUE (convolver.init (128, 4096, ir.data(), ir.size()));
    convolver.process (signal.data(), signal.data(), 1000);
    // 1000 is 7 * 128 + 104, so the second call resumes inside a partly filled block.
    convolver.process (signal.data() + 1000, signal.data() + 1000, signal.size() - 1000);

    EXPECT_LT (maxDifference (signal, expected), 1.0e-4);
}

TEST (ImprovConv, AUnitImpulseResponseReproducesTheInputWithoutDelay)
{
    const float unit = 1.0f;
    const auto input = randomSignal (1000, 7);
    std::vector<float> output (input.size());

    ImprovConv convolver;
    ASSERT_TRUE (convolver.init (128, 4096, &unit, 1));
    // One sample per call means output i must be ready before input i + 1 is known, which rules
    // out any buffering delay.
    for (size_t i = 0; i < input.size(); ++i)
        convolver.process (&input[i], &output[i], 1);

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], input[i], 1.0e-6) << "at " << i;
}

TEST (ImprovConv, DropsTrailingSilenceBeforePartitioning)
{
    // 4096 taps followed by values under 1e-6: only the head convolver is needed.
    auto ir = randomImpulseResponse (4096, 9);
    ir.insert (ir.end(), { 9.0e-7f, -5.0e-7f, 0.0f, 1.0e-8f });

    ImprovConv convolver;
    ASSERT_TRUE (convolver.init (128, 4096, ir.data(), ir.size()));
    // Untrimmed, the 4100 taps would reach past the head's 4096 and need a first-tail segment.
    EXPECT_EQ (Convolver::trimmedLength (ir.data(), ir.size()), 4096u);
    EXPECT_EQ (convolver.headConvolver().segmentCount(), 32u);
    EXPECT_EQ (convolver.firstTailConvolver().segmentCount(), 0u);

    const std::vector<float> silent (300, 5.0e-7f);
    ImprovConv silence;
    ASSERT_TRUE (silence.init (128, 4096, silent.data(), silent.size()));
    const auto input = randomSignal (600, 10);
    // Filled with ones so that a convolver that returned without writing its output would fail. A
    // response that is silent throughout must still initialise and then produce exact zeros.
    std::vector<float> output (input.size(), 1.0f);
    silence.process (input.data(), output.data(), output.size());
    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float v) { return v == 0.0f; }));
}

TEST (ImprovConv, RefusesBlockSizesItCannotServe)
{
    const auto ir = randomImpulseResponse (500, 12);
    ImprovConv convolver;
    EXPECT_FALSE (convolver.init (0, 4096, ir.data(), ir.size()));
    // The head block may not be larger than the tail block.
    EXPECT_FALSE (convolver.init (256, 128, ir.data(), ir.size()));

    Convolver plain;
    EXPECT_FALSE (plain.init (0, ir.data(), ir.size()));
    EXPECT_TRUE (plain.init (1, ir.data(), ir.size()));
}
