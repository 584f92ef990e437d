/*
 * Drives the effects chain, the master filter, the clipper table and the cabinet response with
 * known signals and compares what comes out with figures worked out by hand or by formula. The
 * fixture owns one chain and one settings object: a test changes the settings, hands them over
 * with apply(), then pushes impulses, silence, sines or noise through sample by sample. The chain
 * keeps its state between runs, so a later run continues where the earlier one stopped, and tests
 * that need empty delay lines build a new chain. Small helpers turn the output into a first
 * sounding sample, an energy or the level of one frequency.
 */
#include "engine/Convolver.h"
#include "engine/MCabinet.h"
#include "engine/MCabinetImpulse.h"
#include "engine/MClipperTable.h"
#include "engine/MEffects.h"
#include "engine/MMasterFilter.h"
#include "instrument/DefaultSettings.h"
#include "instrument/Enumerations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    // The expected sample counts below are seconds times this rate, such as 0.01 s x 48000 = 480,
    // so changing it invalidates the literal numbers in the tests.
    constexpr double rate = 48000.0;

    struct Stereo
    {
        std::vector<float> left;
        std::vector<float> right;
    };

    /** The effects at 48 kHz with every stage off and the settings at their defaults. */
    class EffectsChain : public ::testing::Test
    {
    protected:
        // GoogleTest builds a new fixture for each test, so settings changed in one test do not
        // reach the next.
        EffectsChain()
        {
            settings = DefaultSettings::newInstrument();
            effects->setEffectsSampleRate (rate);
            effects->setEffectParams (settings);
        }

        // Call this after changing settings, as the chain is not told of a change otherwise. The
        // call can also write into settings: the reverb send test reads altered reverb values back
        // from them.
        void apply() { effects->setEffectParams (settings); }

        // The inputs are copied into the result and processed in place, one stereo pair at a time.
        // The loop counts by the left channel, so the right one must be at least as long. Nothing
        // is reset before or after, so echoes and tails carry over into the next run.
        Stereo run (const std::vector<float>& left, const std::vector<float>& right)
        {
            Stereo out { left, right };
            for (size_t i = 0; i < left.size(); ++i)
                effects->processMain (out.left[i], out.right[i]);
            return out;
        }

        // The length must be at least 1, because the first sample is written unconditionally. The
        // result holds the answer from the impulse onward, so an index in it is a delay in
        // samples.
        Stereo runImpulse (size_t length)
        {
            std::vector<float> impulse (length, 0.0f);
            impulse[0] = 1.0f;
            return run (impulse, impulse);
        }

        // With no input, anything that comes out was already stored in the chain. It also serves
        // to advance the chain by a given number of samples.
        Stereo runSilence (size_t length)
        {
            const std::vector<float> silence (length, 0.0f);
            return run (silence, silence);
        }

        std::unique_ptr<MEffects> effects = std::make_unique<MEffects>();
        InstrumentSettings settings;
    };

    // The phase is worked out in double from the index rather than summed up, so it does not drift
    // over a long signal. Only the finished value is rounded to float.
    std::vector<float> sine (double hz, size_t length, float amplitude = 0.5f)
    {
        std::vector<float> signal (length);
        for (size_t i = 0; i < length; ++i)
            signal[i] = amplitude * float (std::sin (2.0 * std::numbers::pi * hz * double (i) / rate));
        return signal;
    }

    // Sums the squares over begin up to but not including end. A range that runs past the signal
    // is cut short without notice, so a window beyond the output gives 0.
    double energy (const std::vector<float>& signal, size_t begin, size_t end)
    {
        double sum = 0.0;
        for (size_t i = begin; i < end && i < signal.size(); ++i)
            sum += double (signal[i]) * double (signal[i]);
        return sum;
    }

    // The comparison is exact, so even a tiny rounding residue counts as sound. A silent signal
    // returns its size, which the tests use as their check for complete silence.
    size_t firstNonZero (const std::vector<float>& signal)
    {
        for (size_t i = 0; i < signal.size(); ++i)
            if (signal[i] != 0.0f)
                return i;
        return signal.size();
    }

    // Takes a ratio of amplitudes, not of energies: 0.5 gives about -6 dB. A ratio of 0 gives
    // minus infinity.
    double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

    // Level of one frequency in a signal, by correlation over a whole number of its periods.
    double amplitudeAt (const std::vector<float>& signal, size_t begin, size_t length, double hz)
    {
        double re = 0.0, im = 0.0;
        // There is no bounds check here, so begin + length must stay within the signal. The angle
        // starts from 0 at begin whatever the phase of the signal, because the sine and cosine
        // sums together catch any phase.
        for (size_t i = 0; i < length; ++i)
        {
            const double angle = 2.0 * std::numbers::pi * hz * double (i) / rate;
            re += signal[begin + i] * std::cos (angle);
            im += signal[begin + i] * std::sin (angle);
        }
        // A sine of amplitude A gives a combined sum of A x length / 2, which this scaling undoes:
        // 0.5 over 24000 samples sums to 6000, and 2 x 6000 / 24000 is 0.5 again.
        return 2.0 * std::sqrt (re * re + im * im) / double (length);
    }
}

TEST (MasterFilter, HasGainQAtItsCutoffAndFallsTwelveDecibelsPerOctave)
{
    // The analogue second-order response with Q = 1 at the frequency the bilinear transform maps
    // the probe to, which is what the digital section should match.
    auto expectedDb = [] (int type, double cutoff, double probe)
    {
        if (type == FilterType::none)
            return 0.0;
        // The ratio is 1 at the cutoff, where the denominator is also 1 and the gain is 0 dB. For
        // 2000 Hz against a cutoff of 1000 Hz it is about 2.009, a little over 2 because the
        // tangent bends upward, and the result is about -11.2 dB.
        const double w = std::tan (std::numbers::pi * probe / rate) / std::tan (std::numbers::pi * cutoff / rate);
        const double denominator = std::sqrt ((1.0 - w * w) * (1.0 - w * w) + w * w);
        return decibels ((type == FilterType::lowPass ? 1.0 : w * w) / denominator);
    };

    struct Row
    {
        int type;
        double cutoffHz;
        double probeHz;
    };

    const Row rows[] = {
        { FilterType::lowPass, 1000.0, 1000.0 },   // 0 dB: the gain at the cutoff is Q
        { FilterType::lowPass, 1000.0, 2000.0 },   // about -11 dB an octave up
        { FilterType::lowPass, 1000.0, 8000.0 },
        { FilterType::lowPass, 6000.0, 6000.0 },
        { FilterType::lowPass, 200.0, 800.0 },
        { FilterType::lowPass, 200.0, 1600.0 },
        { FilterType::highPass, 1000.0, 1000.0 },
        { FilterType::highPass, 1000.0, 500.0 },
        { FilterType::highPass, 1000.0, 250.0 },
        { FilterType::none, 1000.0, 4000.0 },
    };

    // Filled in the order of the rows, and the slope check after the loop reads entries 4 and 5,
    // the 200 Hz low-pass at 800 and 1600 Hz. Inserting a row above them means changing those
    // indices.
    std::vector<double> measuredDb;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << "type " << row.type << " cutoff " << row.cutoffHz << " probe " << row.probeHz);
        MMasterFilter filter;
        // The filter takes its cutoff as a position from 0 to 1 on a linear scale from 20 to 20000
        // Hz, so 1000 Hz becomes 980 / 19980, about 0.049.
        filter.setMasterFilter (row.type, float ((row.cutoffHz - 20.0) / 19980.0), rate);

        auto left = sine (row.probeHz, 48000);
        auto right = left;
        for (size_t i = 0; i < left.size(); ++i)
            filter.process (left[i], right[i]);

        // The first half second is left out so the filter's transient has died away. The remaining
        // 24000 samples hold whole periods of each probe, 125 of them for the lowest at 250 Hz.
        // The division by 0.5 removes the amplitude of the input sine.
        measuredDb.push_back (decibels (amplitudeAt (left, 24000, 24000, row.probeHz) / 0.5));
        EXPECT_NEAR (measuredDb.back(), expectedDb (row.type, row.cutoffHz, row.probeHz), 0.05);
        // Both channels got the same input, so any difference would mean that they share state or
        // are processed differently.
        EXPECT_EQ (left, right);
    }

    // Well above the cutoff each octave costs 12 dB (12.2 dB from two to three octaves up).
    EXPECT_NEAR (measuredDb[4] - measuredDb[5], 12.2, 0.2);
}

TEST (MasterFilter, KeepsItsStateAcrossANewCutoff)
{
    MMasterFilter filter;
    filter.setMasterFilter (FilterType::lowPass, 0.1f, rate);
    float left = 1.0f, right = 1.0f;
    for (int i = 0; i < 2000; ++i)
    {
        // The filter overwrites its arguments with the output, so the input has to be set again
        // before each call.
        left = 1.0f;
        right = 1.0f;
        filter.process (left, right);
    }
    ASSERT_NEAR (left, 1.0f, 1.0e-4f);

    // A settled DC level passes a low-pass at any cutoff, so a new design causes no jump.
    filter.setMasterFilter (FilterType::lowPass, 0.5f, rate);
    // A single sample is enough: a filter that had cleared its state would begin its step response
    // again and return a value far below 1.
    left = 1.0f;
    right = 1.0f;
    filter.process (left, right);
    EXPECT_NEAR (left, 1.0f, 1.0e-3f);
}

TEST_F (EffectsChain, DelaysAnImpulseByTheTempoDivisionInFourFourAndSixEight)
{
    settings.delayOn = 1;
    settings.delayFeedback = 0.0f;
    // Full mix removes the dry signal and zero feedback leaves a single echo, so the first sample
    // that is not zero is the echo itself.
    settings.delayMix = 1.0f;

    for (int denominator : { 4, 8 })
    {
        for (int division = 1; division < TempoDivision::numDivisions; ++division)
        {
            // Pairs each division with the next one and 13 with 1, so the two sides always differ
            // and a swap of left and right would be noticed.
            const int otherDivision = division % 13 + 1;
            SCOPED_TRACE (::testing::Message() << "denominator " << denominator << " division " << division);

            // A new chain starts with empty delay lines. Otherwise an echo from the previous
            // division could arrive first.
            effects = std::make_unique<MEffects>();
            effects->setEffectsSampleRate (rate);
            effects->setTempo (120.0f, denominator);
            settings.delaySync = division;
            settings.delaySync2 = otherDivision;
            apply();

            // At 120 bpm a beat of the denominator lasts 24000 / denominator x 4 samples at 48 kHz.
            const size_t expectedLeft = size_t (denominator * 24000 / TempoDivision::divisors[division]);
            // The conversion drops any fraction of a sample. With denominator 4 the dividend is
            // 96000 and with 8 it is 192000, so the same division lasts about twice as long in the
            // second pass.
            const size_t expectedRight = size_t (denominator * 24000 / TempoDivision::divisors[otherDivision]);
            const auto out = runImpulse (std::max (expectedLeft, expectedRight) + 10);

            EXPECT_EQ (firstNonZero (out.left), expectedLeft);
            EXPECT_EQ (firstNonZero (out.right), expectedRight);
        }
    }
}

TEST_F (EffectsChain, DelayFallsBackToItsTimeWithoutAUsableDivisionOrTempo)
{
    settings.delayOn = 1;
    settings.delayFeedback = 0.0f;
    settings.delayMix = 1.0f;

    struct Row
    {
        float bpm;
        int denominator;
        int division;
        float delayTime;
        size_t expectedSamples;
    };

    // Each row after the first, apart from the last, spoils one thing: a tempo of zero, a negative
    // tempo, a division above the range and one below it. All four give 0.02 s x 48000 = 960
    // samples. The last row shows that a time of 0 still delays by one sample.
    const Row rows[] = {
        { 120.0f, 4, TempoDivision::useTime, 0.01f, 480 },
        { 0.0f, 4, 3, 0.02f, 960 },
        { -90.0f, 4, 3, 0.02f, 960 },
        { 120.0f, 4, 14, 0.02f, 960 },
        { 120.0f, 4, -1, 0.02f, 960 },
        { 120.0f, 4, TempoDivision::useTime, 0.0f, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.bpm << " bpm, division " << row.division << ", time " << row.delayTime);
        // Needed because a chain can hold on to an earlier delay length, which would hide a
        // fallback that does not work.
        effects = std::make_unique<MEffects>();
        effects->setEffectsSampleRate (rate);
        effects->setTempo (row.bpm, row.denominator);
        settings.delaySync = row.division;
        settings.delaySync2 = row.division;
        settings.delayTime = row.delayTime;
        apply();

        const auto out = runImpulse (2000);
        EXPECT_EQ (firstNonZero (out.left), row.expectedSamples);
        EXPECT_EQ (firstNonZero (out.right), row.expectedSamples);
    }
}

TEST_F (EffectsChain, DelayKeepsItsLengthWhenATimeExceedsEightSeconds)
{
    settings.delayOn = 1;
    settings.delayFeedback = 0.0f;
    settings.delayMix = 1.0f;
    settings.delayTime = 0.02f;
    // Establishes the 960-sample length that both sides must still have after the two requests
    // that are too long.
    apply();

    // 1/1 at 20 bpm in 4/4 lasts 12 s; the right side asks for 9 s directly.
    effects->setTempo (20.0f, 4);
    settings.delaySync = 1;
    settings.delayTime = 9.0f;
    apply();

    // A delay cut down to a long maximum, rather than left alone, would put no echo within 2000
    // samples, and both checks would see 2000 instead of 960.
    const auto out = runImpulse (2000);
    EXPECT_EQ (firstNonZero (out.left), 960u);
    EXPECT_EQ (firstNonZero (out.right), 960u);
}

TEST_F (EffectsChain, SettingsStayInForceAtANewSampleRate)
{
    settings.delayOn = 1;
    settings.delayFeedback = 0.0f;
    settings.delayMix = 1.0f;
    settings.delayTime = 0.01f;
    apply();
    EXPECT_EQ (firstNonZero (runImpulse (1000).left), 480u);

    // The same time in seconds at twice the rate, and the lines start out silent.
    effects->setEffectsSampleRate (2.0 * rate);
    // There is no apply() after the rate change, so the chain has to recompute the delay from the
    // settings it already holds.
    const auto out = runImpulse (2000);
    EXPECT_EQ (firstNonZero (out.left), 960u);
    EXPECT_EQ (firstNonZero (out.right), 960u);
}

TEST_F (EffectsChain, DelayFeedbackRepeatsEachEchoAtTheFeedbackLevel)
{
    settings.delayOn = 1;
    settings.delayTime = 0.1f;
    settings.delayFeedback = 0.5f;
    settings.delayMix = 1.0f;
    apply();

    const size_t period = 4800;
    // The last comparison reads the window from five to six periods, so six periods is the
    // shortest run that fills it.
    const auto out = runImpulse (6 * period);

    // The wet path is linear, so each echo carries a quarter of the energy of the one before.
    for (size_t echo = 1; echo < 5; ++echo)
    {
        const double previous = energy (out.left, echo * period, (echo + 1) * period);
        const double next = energy (out.left, (echo + 1) * period, (echo + 2) * period);
        // A feedback of 0.5 halves the amplitude, and 0.5 squared is 0.25. Filtering the signal
        // again on each repeat would remove more energy and push the ratio below this.
        EXPECT_NEAR (next / previous, 0.25, 0.005) << "echo " << echo;
    }

    // The first echo is the impulse through the 12 kHz low-pass and 150 Hz high-pass, which
    // keep about half the energy of a click at 48 kHz.
    EXPECT_GT (energy (out.left, period, 2 * period), 0.45);
    EXPECT_LT (energy (out.left, period, 2 * period), 0.52);
}

TEST_F (EffectsChain, DistortionOfSilenceIsSilenceAndOfAConstantSettlesToAConstant)
{
    settings.distortionOn = 1;

    for (float drive : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (drive);
        settings.distortionDrive = drive;
        settings.distortionGain = 1.0f;
        settings.distortionMix = 1.0f;
        // The previous drive setting left a constant in the filters. Without a new chain the
        // silence check would hear it decay.
        effects = std::make_unique<MEffects>();
        effects->setEffectsSampleRate (rate);
        apply();

        const auto silent = runSilence (10000);
        EXPECT_EQ (firstNonZero (silent.left), silent.left.size());
        EXPECT_EQ (firstNonZero (silent.right), silent.right.size());

        // The drive filter passes DC at unity gain and its slowest pole (drive 0) decays in
        // about a second at eight times the rate.
        const std::vector<float> constant (4 * 48000, 0.3f);
        const auto out = run (constant, constant);
        const float settled = out.left.back();
        // Guards against a muted output, which would also count as constant.
        EXPECT_GT (settled, 0.05f);
        // Checks the last 0.1 s against the final sample, so a level that is still creeping or
        // oscillating fails.
        for (size_t i = out.left.size() - 4800; i < out.left.size(); ++i)
            ASSERT_NEAR (out.left[i], settled, 1.0e-5f) << "at " << i;
        EXPECT_EQ (out.left, out.right);
    }
}

TEST_F (EffectsChain, DistortionAddsOddHarmonicsToASine)
{
    settings.distortionOn = 1;
    settings.distortionGain = 1.0f;
    settings.distortionMix = 1.0f;
    apply();

    const auto input = sine (500.0, 48000, 0.8f);
    const auto out = run (input, input);

    // The window holds 250 periods of 500 Hz and 750 of 1500 Hz. With whole periods of both, the
    // strong fundamental does not leak into the reading of the third harmonic.
    const double fundamental = amplitudeAt (out.left, 24000, 24000, 500.0);
    const double third = amplitudeAt (out.left, 24000, 24000, 1500.0);
    EXPECT_GT (fundamental, 0.05);
    EXPECT_GT (decibels (third / fundamental), -30.0);
    // Shows that the input has no third harmonic beyond float rounding, so the one measured above
    // was made by the distortion.
    EXPECT_LT (decibels (amplitudeAt (input, 24000, 24000, 1500.0) / 0.8), -100.0);
}

TEST (ClipperTable, SolvesTheDiodeEquationAndIsOdd)
{
    // The table has 10001 entries for inputs from -5 to 5 in steps of 0.001, with input 0 at index
    // 5000.
    const float* table = MClipperTable::values();
    EXPECT_NEAR (table[10000], 0.16073039f, 2.0e-7f);
    EXPECT_NEAR (table[0], -0.16073039f, 2.0e-7f);
    EXPECT_EQ (table[5000], 0.0f);

    for (int k = 0; k <= 10000; k += 37)
    {
        const double t = (k - 5000) / 1000.0;
        const double s = table[k];
        // For t = 5 the stored s is 0.16073: the left side is 4.839, and 0.02 x sinh (6.182) is
        // 4.839 too. The tolerance grows with t because the curve is steep there, where an error
        // in s is magnified almost 190 times.
        EXPECT_NEAR (t - s, 0.02 * std::sinh (s / 0.026), 1.0e-4 * (1.0 + std::fabs (t))) << "at " << k;
        EXPECT_EQ (table[10000 - k], -table[k]);
    }

    // Between entries the lookup stays within the neighbouring values of this monotonic curve.
    for (float t : { -4.4995f, -0.0004f, 0.0007f, 1.2345f, 4.4999f })
    {
        const float value = MClipperTable::lookup (table, t);
        // Finds the entry just below the input: -4.4995 maps to 500.5 and so to entry 500, with
        // 501 above it. The small slack in the checks covers float rounding.
        const int k = int (std::floor (t * 1000.0f + 5000.0f));
        EXPECT_GE (value, table[k] - 1.0e-6f) << t;
        EXPECT_LE (value, table[k + 1] + 1.0e-6f) << t;
    }
}

TEST (CabinetImpulse, HasTheSpecifiedOnsetPeakAndLength)
{
    const float* ir = MCabinetImpulse::samples();
    const float onset[16] = { -0.004242f, -0.006409f, -0.009674f, -0.015442f, -0.023621f, -0.03302f,
                              -0.036438f, -0.027222f, -0.007202f, 0.023132f, 0.080261f, 0.177948f,
                              0.318573f, 0.495636f, 0.692352f, 0.874908f };
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (ir[i], onset[i]) << i;

    int peak = 0;
    // The strict comparison keeps the first of several equal peaks.
    for (int i = 0; i < MCabinetImpulse::numSamples; ++i)
        if (std::fabs (ir[i]) > std::fabs (ir[peak]))
            peak = i;
    EXPECT_EQ (peak, 16);
    EXPECT_NEAR (ir[16], 0.98767f, 1.0e-6f);

    // The convolver drops the quiet end of the response, and the segment counts below follow from
    // this shorter length. The second tail stage is left with nothing to do.
    EXPECT_EQ (fftconvolver::Convolver::trimmedLength (ir, MCabinetImpulse::numSamples), 4274u);
    MCabinet cabinet;
    EXPECT_EQ (cabinet.impulseConvolver().headConvolver().segmentCount(), 32u);
    EXPECT_EQ (cabinet.impulseConvolver().firstTailConvolver().segmentCount(), 2u);
    EXPECT_EQ (cabinet.impulseConvolver().secondTailConvolver().segmentCount(), 0u);
}

TEST_F (EffectsChain, CabinetAnswersAnImpulseWithTheStoredResponseTimesTheGains)
{
    settings.cabinetOn = 1;
    apply();

    const auto out = runImpulse (6000);
    const float* ir = MCabinetImpulse::samples();
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        // The 0.054 is the total gain of the stage. The comparison starts at index 0, so the
        // cabinet must add no latency, and past the stored response the output has to be silent.
        const float expected = i < size_t (MCabinetImpulse::numSamples) ? 0.054f * ir[i] : 0.0f;
        ASSERT_NEAR (out.left[i], expected, 2.0e-7f) << "at " << i;
        ASSERT_NEAR (out.right[i], expected, 2.0e-7f) << "at " << i;
    }
}

TEST_F (EffectsChain, ChorusReadsEachLineAtItsBaseDelayAndFeedsTheOtherChannel)
{
    settings.chorusOn = 1;
    settings.chorusMod = 0.0f;
    settings.chorusMix = 1.0f;
    apply();
    runSilence (441);   // lets the mix reach its target

    const auto out = runImpulse (400);

    // Depth 0: 100.002 samples on the left, 110.0015 on the right, read between two samples.
    EXPECT_NEAR (out.left[100], 0.998f, 1.0e-4f);
    EXPECT_NEAR (out.left[101], 0.002f, 1.0e-4f);
    EXPECT_NEAR (out.right[110], 0.9985f, 1.0e-4f);
    // Nothing may come before the echo, so this also shows that the dry impulse at index 0 is
    // gone.
    EXPECT_EQ (firstNonZero (out.left), 100u);

    // The left echo enters the right line at 0.45 and comes out 110 samples later, and the other
    // way round.
    EXPECT_NEAR (out.right[210] + out.right[211], 0.45f, 1.0e-3f);
    // Both crossed paths add up to 100.002 + 110.0015 = 210.0035 samples. The fraction spreads the
    // echo over neighbouring samples, hence the sum of two.
    EXPECT_NEAR (out.left[210] + out.left[211], 0.45f, 1.0e-3f);
}

TEST_F (EffectsChain, StagesSwitchedOffKeepTheirStateForWhenTheyReturn)
{
    // Delay: the echo due 24000 samples after the impulse arrives 24000 samples of delay
    // processing later, however long the delay was off in between.
    settings.delayOn = 1;
    settings.delayTime = 0.5f;
    settings.delayFeedback = 0.0f;
    settings.delayMix = 1.0f;
    apply();
    auto out = runImpulse (1000);
    EXPECT_EQ (firstNonZero (out.left), out.left.size());

    settings.delayOn = 0;
    apply();
    // This is longer than the 24000-sample delay. A line that went on running while switched off
    // would have let the echo pass unheard.
    runSilence (30000);

    settings.delayOn = 1;
    apply();
    out = runSilence (24000);
    // The first run already used 1000 of the 24000 samples, so 23000 remain.
    EXPECT_EQ (firstNonZero (out.left), 23000u);

    // Reverb: its tail continues where it stopped.
    settings.delayOn = 0;
    settings.reverbOn = 1;
    apply();
    runImpulse (2400);
    settings.reverbOn = 0;
    apply();
    out = runSilence (48000);
    EXPECT_EQ (energy (out.left, 0, out.left.size()), 0.0);

    settings.reverbOn = 1;
    apply();
    // The input is silent and the delay is off, so any energy here comes from what the reverb held
    // while it was off.
    out = runSilence (2400);
    EXPECT_GT (energy (out.left, 0, 2400), 1.0e-6);
}

TEST_F (EffectsChain, ReverbSendSwitchesTheReverbOnWithItsOwnSettings)
{
    // Without a send, and with the reverb off, the signal passes untouched.
    auto out = runImpulse (4800);
    EXPECT_EQ (out.left[0], 1.0f);
    EXPECT_EQ (energy (out.left, 1, out.left.size()), 0.0);

    // The next four values differ on purpose from those the send puts in their place, so each
    // check below can tell whether the setting was replaced.
    settings.reverbSend = 0.25f;
    settings.reverbSize = 0.1f;
    settings.reverbDamping = 0.2f;
    settings.reverbWidth = 0.3f;
    settings.reverbMix = 0.9f;
    apply();

    EXPECT_EQ (settings.reverbOn, 0);
    // The mix takes the value of the send, and damping, size and width become fixed values. They
    // are written into the caller's own settings, so the earlier values are lost, while the on
    // switch stays 0.
    EXPECT_EQ (settings.reverbMix, 0.25f);
    EXPECT_EQ (settings.reverbDamping, 1.0f);
    EXPECT_EQ (settings.reverbSize, 0.6f);
    EXPECT_EQ (settings.reverbWidth, 0.7f);

    // The energy is counted from 2400 on, so the dry impulse plays no part and only a reverb tail
    // can pass.
    out = runImpulse (24000);
    EXPECT_GT (energy (out.left, 2400, 24000), 1.0e-4);

    // A reverb that is on keeps its own settings whatever the send.
    settings.reverbOn = 1;
    settings.reverbMix = 0.8f;
    apply();
    EXPECT_EQ (settings.reverbMix, 0.8f);
}

TEST_F (EffectsChain, LongNoiseThroughEveryStageStaysFiniteAndDecaysWithoutSubnormals)
{
    settings.distortionOn = 1;
    settings.cabinetOn = 1;
    settings.delayOn = 1;
    settings.chorusOn = 1;
    settings.reverbOn = 1;
    apply();

    // The fixed seed repeats the same noise on each run. Another standard library may still map
    // the generator's numbers to other floats.
    std::mt19937 generator (2024);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    const size_t noiseLength = 3 * 48000;
    // Zero input lets recursive states shrink toward nothing, which is when subnormal numbers
    // would turn up. Many processors handle those far more slowly.
    const size_t tailLength = 20 * 48000;
    size_t badSamples = 0;
    float loudest = 0.0f;

    for (size_t i = 0; i < noiseLength + tailLength; ++i)
    {
        float left = i < noiseLength ? noise (generator) : 0.0f;
        float right = i < noiseLength ? noise (generator) : 0.0f;
        effects->processMain (left, right);

        for (float value : { left, right })
        {
            if (! std::isfinite (value) || std::fpclassify (value) == FP_SUBNORMAL)
                ++badSamples;
            // A NaN does not replace the maximum here, since comparisons with it are false. Such
            // samples show up only in the count above.
            loudest = std::max (loudest, std::fabs (value));
        }
    }

    EXPECT_EQ (badSamples, 0u);
    // A bound against runaway feedback, not a statement of the normal level.
    EXPECT_LT (loudest, 20.0f);

    // Every recursive path has decayed by now; the framework's reverb rounds its states in steps
    // of about 1e-8 and may keep a residue near -115 dB.
    const auto out = runSilence (48000);
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        // The limit is -100 dB. A residue at -115 dB is about 1.8e-6 and stays below it.
        ASSERT_LT (std::fabs (out.left[i]), 1.0e-5f) << "at " << i;
        ASSERT_LT (std::fabs (out.right[i]), 1.0e-5f) << "at " << i;
    }
}
