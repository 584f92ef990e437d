#pragma once

#include "EngineFixture.h"
#include "TemporaryFolder.h"
#include "WavWriter.h"

#include "instrument/Enumerations.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** An engine that plays real samples: zones attach wave files written to a temporary folder,
    voices read them from memory, and the tests measure what comes out. */
class VoiceFixture : public EngineFixture
{
public:
    static constexpr double pi = 3.14159265358979323846;

protected:
    VoiceFixture()
    {
        instrument.settings.diskStreaming = 0;
        instrument.settings.velocityCurve = VelocityCurve::normal;
        instrument.rebuildVoices();
    }

    /** One period after another of a sine, interleaved when stereo (right = -left). */
    static std::vector<float> sine (double hz, int sampleRate, int numFrames, float amplitude = 0.5f, int channels = 1)
    {
        std::vector<float> samples;
        for (int i = 0; i < numFrames; ++i)
        {
            const auto value = (float) (amplitude * std::sin (2.0 * pi * hz * i / sampleRate));
            samples.push_back (value);
            if (channels == 2)
                samples.push_back (-value);
        }
        return samples;
    }

    static std::vector<float> constant (float value, int numFrames) { return std::vector<float> ((size_t) numFrames, value); }

    struct SampleSpec
    {
        std::vector<float> samples;
        int channels = 1;
        int sampleRate = 44100;
        int bitsPerSample = 16;
        std::pair<int, int> loop { -1, -1 }; // first and last frame of a "smpl" loop
        int unityNote = -1;
    };

    /** Writes the sample as a wave file and attaches a zone to it, answering every note and
        velocity, with the envelope that a fresh sample gets (release 100 ms) unless changed. */
    Zone& addSampleZone (Group& group, const SampleSpec& spec, int rootKey = 60)
    {
        const std::string path = folder.file ("sample" + std::to_string (++fileCount) + ".wav");
        WavWriter::writeFile (path, spec.samples, spec.channels, spec.sampleRate, spec.bitsPerSample, spec.unityNote,
                              { spec.loop.first, spec.loop.second });

        auto zone = std::make_unique<Zone> (instrument, path, nullptr, 0);
        EXPECT_TRUE (zone->loaded) << path;
        zone->settings.rootKey = rootKey;
        zone->settings.lowKey = 0;
        zone->settings.highKey = 127;
        zone->settings.lowVelocity = 0;
        zone->settings.highVelocity = 127;
        Zone& added = *zone;
        group.addZone (std::move (zone));
        return added;
    }

    /** A zone holding a constant value: its output shows the envelope and gains directly. */
    Zone& addLevelZone (Group& group, float value = 0.5f, int numFrames = 44100)
    {
        SampleSpec spec;
        spec.samples = constant (value, numFrames);
        spec.loop = { 100, numFrames - 100 };
        Zone& zone = addSampleZone (group, spec);
        return zone;
    }

    /** Sets the zone's envelope and recomputes its playback values. */
    static void setEnvelope (Zone& zone, float attackMs, float decayMs, float sustainDb, float releaseMs)
    {
        zone.settings.attack = attackMs;
        zone.settings.decay = decayMs;
        zone.settings.sustain = sustainDb;
        zone.settings.release = releaseMs;
        zone.updatePlaybackValues();
    }

    struct Output
    {
        std::vector<std::vector<float>> channels;
        const std::vector<float>& left() const { return channels[0]; }
        const std::vector<float>& right() const { return channels[1]; }
    };

    /** Renders numSamples in one block, keeping what comes out. */
    Output renderOutput (int numSamples, int numChannels = 2)
    {
        Output output;
        output.channels.assign ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
        std::vector<float*> pointers;
        for (auto& c : output.channels)
            pointers.push_back (c.data());
        instrument.renderBlock (pointers.data(), numChannels, numSamples);
        return output;
    }

    /** Frequency from the upward zero crossings of samples [from, to), interpolated between samples. */
    static double measureFrequency (const std::vector<float>& signal, int from, int to, double sampleRate)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (int i = std::max (from, 1); i < to; ++i)
        {
            const float a = signal[(size_t) i - 1], b = signal[(size_t) i];
            if (a < 0.0f && b >= 0.0f)
            {
                const double t = (i - 1) + a / (double) (a - b);
                if (crossings == 0)
                    first = t;
                last = t;
                ++crossings;
            }
        }
        return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
    }

    static float peak (const std::vector<float>& signal, int from, int to)
    {
        float result = 0.0f;
        for (int i = from; i < to; ++i)
            result = std::max (result, std::abs (signal[(size_t) i]));
        return result;
    }

    /** Index of the last sample whose magnitude exceeds the threshold, or -1. */
    static int lastAbove (const std::vector<float>& signal, float threshold)
    {
        for (int i = (int) signal.size() - 1; i >= 0; --i)
            if (std::abs (signal[(size_t) i]) > threshold)
                return i;
        return -1;
    }

    static double semitonesToRatio (double semitones) { return std::pow (2.0, semitones / 12.0); }

    TemporaryFolder folder;
    int fileCount = 0;
};
