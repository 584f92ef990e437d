// Cost of the main-bus stages at 48 kHz stereo, one sample per call as the engine runs them.
//
//     vantor_bench [seconds of audio per measurement, default 10]
//
// Prints, for each stage alone and for the whole chain, the nanoseconds per stereo sample, the
// share of one core that real-time playback at 48 kHz takes, and the ratio to its budget.

#include "engine/ImprovConv.h"
#include "engine/MCabinetImpulse.h"
#include "engine/MEffects.h"
#include "engine/MMasterFilter.h"
#include "instrument/DefaultSettings.h"
#include "instrument/Enumerations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int repeats = 3;

    // Both channels have the same length; measure() takes its count from the left one and indexes
    // both with it.
    struct Input
    {
        std::vector<float> left;
        std::vector<float> right;
    };

    Input makeNoise (size_t length)
    {
        // The fixed seed gives every stage and every launch the same noise for a given length, so
        // figures can be compared.
        std::mt19937 generator (42);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        Input input { std::vector<float> (length), std::vector<float> (length) };
        for (size_t i = 0; i < length; ++i)
        {
            input.left[i] = noise (generator);
            input.right[i] = noise (generator);
        }
        return input;
    }

    InstrumentSettings defaultSettings()
    {
        InstrumentSettings settings = DefaultSettings::newInstrument();
        // The same filter type and cutoff as the stand-alone filter measurement, so its cost can
        // be set against the whole chain.
        settings.filterType = FilterType::lowPass;
        settings.filterCutoff = 0.5f;
        settings.delayFeedback = 0.3f;
        return settings;
    }

    /** Best of a few runs of process over the whole input, in nanoseconds per stereo sample. */
    double measure (const Input& input, const std::function<void (float&, float&)>& process)
    {
        double best = 1.0e30;
        float sink = 0.0f;

        // The processor behind the callback is not reset between runs: later runs start with the
        // state the earlier ones left.
        for (int run = 0; run < repeats; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < input.left.size(); ++i)
            {
                // process() works in place, so it gets copies; otherwise the second run would be
                // fed the first run's output.
                float left = input.left[i];
                float right = input.right[i];
                process (left, right);
                // Using the outputs keeps the optimiser from discarding the work being timed. The
                // comparison after the loop makes the sum matter to the program.
                sink += left + right;
            }
            const auto elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
            // Interruptions by other processes mostly add time, so the smallest figure is the
            // closest to the real cost. It still includes the copies, the sum and the
            // std::function call.
            best = std::min (best, elapsed / double (input.left.size()));
        }

        if (sink == 12345.678f)
            std::puts ("");
        return best;
    }

    void report (const char* name, double nanoseconds, double budgetPercent)
    {
        // At 48 kHz, 1000 ns per sample is 48 ms of work per second of audio, or 4.8 % of a core.
        // Against a budget of 5 % the ratio is 0.96; above 1 the budget is exceeded.
        const double percent = nanoseconds * sampleRate / 1.0e9 * 100.0;
        // A budget of 0 means none is set, which also avoids dividing by it.
        if (budgetPercent > 0.0)
            std::printf ("%-28s %10.1f ns/sample %8.3f %% of a core   budget %5.1f %%   ratio %6.3f\n",
                         name, nanoseconds, percent, budgetPercent, percent / budgetPercent);
        else
            std::printf ("%-28s %10.1f ns/sample %8.3f %% of a core\n", name, nanoseconds, percent);
    }
}

int main (int argc, char** argv)
{
    // atof() yields 0 for text that is not a number, so such an argument gives the 0.1 s minimum.
    // That is 4800 samples, which keeps the division in measure() away from zero.
    const double seconds = argc > 1 ? std::max (0.1, std::atof (argv[1])) : 10.0;
    const auto input = makeNoise (size_t (seconds * sampleRate));

    std::printf ("main-bus stages at %.0f Hz stereo, %.1f s of noise, best of %d runs\n\n", sampleRate, seconds, repeats);

    {
        MMasterFilter filter;
        filter.setMasterFilter (FilterType::lowPass, 0.5f, sampleRate);
        report ("master filter", measure (input, [&] (float& l, float& r) { filter.process (l, r); }), 0.0);
    }

    struct Stage
    {
        const char* name;
        // A pointer to the on/off member lets one loop switch on a different stage each time.
        int InstrumentSettings::*flag;
        double budgetPercent;
    };

    const Stage stages[] = {
        { "distortion", &InstrumentSettings::distortionOn, 0.0 },
        { "cabinet", &InstrumentSettings::cabinetOn, 5.0 },
        { "delay", &InstrumentSettings::delayOn, 0.0 },
        { "chorus", &InstrumentSettings::chorusOn, 0.0 },
        { "reverb", &InstrumentSettings::reverbOn, 0.0 },
    };

    for (const auto& stage : stages)
    {
        // A new object for each stage, so no delay or reverb tail from the previous measurement
        // carries over.
        auto effects = std::make_unique<MEffects>();
        effects->setEffectsSampleRate (sampleRate);
        auto settings = defaultSettings();
        settings.*(stage.flag) = 1;
        effects->setEffectParams (settings);
        // The time covers the whole processMain() call, including whatever it spends on stages
        // that are off.
        report (stage.name, measure (input, [&] (float& l, float& r) { effects->processMain (l, r); }), stage.budgetPercent);
    }

    {
        auto effects = std::make_unique<MEffects>();
        MMasterFilter filter;
        effects->setEffectsSampleRate (sampleRate);
        auto settings = defaultSettings();
        settings.distortionOn = settings.cabinetOn = settings.delayOn = settings.chorusOn = settings.reverbOn = 1;
        effects->setEffectParams (settings);
        filter.setMasterFilter (settings.filterType, settings.filterCutoff, sampleRate);
        report ("whole chain with filter", measure (input, [&] (float& l, float& r)
        {
            // The filter feeds the effects, and both are timed together against 10 % of a core,
            // about 2083 ns per sample.
            filter.process (l, r);
            effects->processMain (l, r);
        }), 10.0);
    }

    {
        // The convolution engine alone on one channel, the way the cabinet drives it.
        fftconvolver::ImprovConv convolver;
        convolver.init (128, 4096, MCabinetImpulse::samples(), MCabinetImpulse::numSamples);
        // Input and output are the same single sample, and the right channel is ignored, so this
        // figure is for one channel while the cabinet stage above is measured in stereo.
        report ("cabinet convolver, mono", measure (input, [&] (float& l, float&) { convolver.process (&l, &l, 1); }), 0.0);
    }

    return 0;
}
