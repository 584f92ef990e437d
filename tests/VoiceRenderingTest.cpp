/*
 * Plays an instrument through its fixture, renders blocks of audio and checks the samples against
 * values worked out in the test. Many tests walk a table of rows, set up zones and settings, send
 * notes, render, and then release everything so that the next row starts quiet. The later tests
 * leave the instrument aside and drive the span loops in VoiceKernels directly, with the one-frame
 * reads as reference. The instruction set in use is shared by the whole process, so tests that
 * switch it hold an object that restores it. Output comparisons between sets and block sizes are
 * exact, bit for bit, while comparisons with theory have tolerances.
 */
#include "support/VoiceFixture.h"

#include "engine/PitchGainTables.h"
#include "engine/VoiceKernels.h"
#include "instrument/MWaveFile.h"

#include <cmath>
#include <random>

#if defined(__unix__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

using VoiceRendering = VoiceFixture;

namespace
{
    /** Puts back the span loops' instruction set in use when it goes. */
    struct RestoreInstructionSet
    {
        // Taken when the object is built, so it must be declared before the first switch of set.
        // The destructor also runs when an ASSERT leaves the test early, so a failure does not
        // change the set for the tests after it.
        VoiceKernels::InstructionSet set = VoiceKernels::instructionSet();
        ~RestoreInstructionSet() { VoiceKernels::useInstructionSet (set); }
    };

    /** The vector instruction sets of the span loops that this processor has. */
    std::vector<VoiceKernels::InstructionSet> vectorInstructionSets()
    {
        using Set = VoiceKernels::InstructionSet;
        // Ordered from narrow to wide. On a processor with none of the three the list is empty,
        // and the loops over it compare nothing.
        std::vector<Set> sets;
        for (Set set : { Set::sse2, Set::avx2, Set::avx512 })
            if (VoiceKernels::processorHas (set))
                sets.push_back (set);
        return sets;
    }

    /** RMS of what is left after the best-fitting sine of a known frequency (and an offset) is
        taken out of signal[from, to). */
    double residualAfterSine (const std::vector<float>& signal, int from, int to, double hz, double sampleRate)
    {
        // Least squares on (sin, cos, 1): the basis is close to orthogonal over whole periods.
        double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
        // One pass gathers the sums of products of the three basis functions and of the signal
        // with each of them. These sums are all the fit needs.
        for (int i = from; i < to; ++i)
        {
            // The phase counts from sample 0 and not from the start of the window. The second loop
            // below uses the same origin, so the fitted coefficients apply there unchanged.
            const double w = 2.0 * VoiceFixture::pi * hz * i / sampleRate;
            const double s = std::sin (w), c = std::cos (w), y = signal[(size_t) i];
            ss += s * s; sc += s * c; cc += c * c; s1 += s; c1 += c; n += 1;
            ys += y * s; yc += y * c; y1 += y;
        }

        // Solve the 3 x 3 normal equations by Cramer's rule.
        const double m[3][3] = { { ss, sc, s1 }, { sc, cc, c1 }, { s1, c1, n } };
        // The right-hand side: the signal's products with sin, cos and 1, in the same order as the
        // rows of m.
        const double r[3] = { ys, yc, y1 };
        // Expansion along the first row. The fit divides by det (m), so the window must not be
        // empty and the three basis functions must differ over it; a frequency of 0 would make cos
        // and the constant the same column.
        const auto det = [] (const double a[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
                   + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        double coefficients[3];
        // Coefficient k is the determinant with column k replaced by the right-hand side, over the
        // plain determinant: k = 0 gives the sine part, 1 the cosine part, 2 the offset.
        for (int k = 0; k < 3; ++k)
        {
            double replaced[3][3];
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    replaced[row][col] = col == k ? r[row] : m[row][col];
            coefficients[k] = det (replaced) / det (m);
        }

        // The second pass subtracts the fitted curve sample by sample. Interpolation error, noise
        // and harmonics stay in e; level, phase and offset do not, since the fit has absorbed
        // them.
        double sum = 0;
        for (int i = from; i < to; ++i)
        {
            const double w = 2.0 * VoiceFixture::pi * hz * i / sampleRate;
            const double e = signal[(size_t) i] - (coefficients[0] * std::sin (w) + coefficients[1] * std::cos (w) + coefficients[2]);
            sum += e * e;
        }
        return std::sqrt (sum / (to - from));
    }
} // namespace

// Each row loads the sine anew, plays one note for a second and checks pitch, level, residual and
// equality of the two sides. A level or phase error does not show in the residual, so the peak is
// checked separately.
TEST_F (VoiceRendering, ASineSoundsAtItsRootKeyAndOctavesAwayWithEveryKernel)
{
    // A 3 kHz sine recorded at 48 kHz, played at 44.1 kHz: every read falls between frames. The
    // residual after the best-fitting sine shows the kernel's own error: about 2e-3 for linear,
    // below 3e-4 for the four-point kernels.
    struct Row { int kernel; int note; bool sixteenBit; double hz; double maxResidual; };
    // The expected frequency is 3000 Hz x 2^((note - 69) / 12): note 81 gives 6000 and note 57
    // gives 1500. With the 48000 / 44100 rate ratio the voice steps about 1.088 frames per sample
    // at the root, 2.177 an octave up and 0.544 an octave down.
    const Row rows[] = {
        { Interpolation::low, 69, true, 3000.0, 3.0e-3 },
        { Interpolation::low, 81, true, 6000.0, 3.0e-3 },
        { Interpolation::low, 57, true, 1500.0, 3.0e-3 },
        { Interpolation::mid, 69, true, 3000.0, 4.0e-4 },
        { Interpolation::mid, 81, true, 6000.0, 4.0e-4 },
        { Interpolation::high, 69, true, 3000.0, 4.0e-4 },
        { Interpolation::high, 81, true, 6000.0, 4.0e-4 },
        { Interpolation::high, 57, true, 1500.0, 4.0e-4 },
        { Interpolation::high, 81, false, 6000.0, 4.0e-4 },
        { Interpolation::mid, 57, false, 1500.0, 4.0e-4 },
        { Interpolation::low, 69, false, 3000.0, 3.0e-3 },
    };

    for (const auto& row : rows)
    {
        // Kernel and storage are set before the zone is added, because the storage setting decides
        // at load time whether the sample is held as 16-bit or float.
        instrument.settings.interpolation = row.kernel;
        instrument.settings.sampleStorage16 = row.sixteenBit ? 1 : 0;
        defaultGroup().removeAllZones();

        // The voice jumps back when it reaches the loop end: a loop of exactly 3000 periods.
        SampleSpec spec;
        // A period is 16 frames, so the frames from 48000 on continue the sine exactly as those
        // from 0 do. The 1000 frames after the loop end give the four-point kernels proper
        // neighbours there; an octave up, one second plays 96000 frames and passes the loop end.
        spec.sampleRate = 48000;
        spec.samples = sine (3000.0, 48000, 49000);
        spec.bitsPerSample = row.sixteenBit ? 16 : 24;
        spec.loop = { 0, 48000 };
        addSampleZone (defaultGroup(), spec, 69);

        // The second render after the note-off gives the release a full second to run out before
        // the next row removes the zone.
        noteOn (row.note, 127);
        const Output out = renderOutput (44100);
        noteOff (row.note);
        render (44100);

        const std::string context = "kernel " + std::to_string (row.kernel) + " note " + std::to_string (row.note)
                                    + (row.sixteenBit ? " 16-bit" : " float");
        // Measuring from sample 1000 to 40000 leaves out the start of the note. The 0.02 Hz
        // tolerance is tight enough to show a small error in the step that builds up over the
        // window.
        EXPECT_NEAR (measureFrequency (out.left(), 1000, 40000, 44100.0), row.hz, 0.02) << context;
        EXPECT_NEAR (peak (out.left(), 1000, 40000), 0.5f, 0.02f) << context; // "High" rolls off 3 % here
        EXPECT_LT (residualAfterSine (out.left(), 1000, 40000, row.hz, 44100.0), row.maxResidual) << context;
        // Exact equality: a mono sample without pan must feed both sides the same bits.
        EXPECT_EQ (out.left(), out.right()) << context;
    }
}

// The fixture's two-channel sine carries the negated signal on the right. Any leak of one channel
// into the other would make the sum of the two sides differ from zero.
TEST_F (VoiceRendering, StereoSamplesKeepTheirChannelsAndMonoSamplesFeedBoth)
{
    SampleSpec spec;
    spec.samples = sine (441.0, 44100, 44100, 0.5f, 2);
    spec.channels = 2;
    // Note 72 steps two frames per sample, so 8000 samples use about 16000 frames and the loop end
    // is not reached; only the plain stereo read is under test.
    spec.loop = { 0, 44099 };
    addSampleZone (defaultGroup(), spec, 60);

    noteOn (72, 127);
    const Output out = renderOutput (8000);
    EXPECT_NEAR (measureFrequency (out.left(), 500, 8000, 44100.0), 882.0, 0.05);
    // ASSERT stops at the first sample that differs, so a broken channel gives one message instead
    // of thousands.
    for (int i = 500; i < 8000; ++i)
        ASSERT_EQ (out.right()[(size_t) i], -out.left()[(size_t) i]) << i;
}

// Each row measures attack, decay, the held level and release from a single note. The later checks
// start from values found by the earlier ones: decay is timed from the measured peak, and the
// release time is predicted from the level held at note-off.
TEST_F (VoiceRendering, EnvelopeSegmentsTakeTheirTimes)
{
    // A constant sample shows the envelope directly: output = 0.5 x envelope at velocity 127.
    struct Row { float attackMs, decayMs, sustainDb, releaseMs; };
    const Row rows[] = {
        { 10.0f, 50.0f, -12.0f, 100.0f },
        { 0.0f, 20.0f, -6.0f, 30.0f },
        { 50.0f, 0.0f, 0.0f, 250.0f },
        { 1.0f, 200.0f, -20.0f, 5.0f },
    };
    const double samplesPerMs = 44.1;

    for (const auto& row : rows)
    {
        defaultGroup().removeAllZones();
        Zone& zone = addLevelZone (defaultGroup());
        setEnvelope (zone, row.attackMs, row.decayMs, row.sustainDb, row.releaseMs);
        const std::string context = "attack " + std::to_string (row.attackMs) + " decay " + std::to_string (row.decayMs);

        noteOn (60, 127);
        // About 680 ms, longer than attack plus decay in the rows. The 200 ms decay still has not
        // settled fully by then, which heldLevel below allows for.
        const int holdSamples = 30000;
        const Output held = renderOutput (holdSamples);
        const auto& level = held.left();

        // Attack: the level rises to full scale in about the attack time, then decays.
        int peakAt = 0;
        // The strict comparison keeps the first of equal maxima. With sustain at 0 dB the level
        // stays flat at the top, and the attack must be timed to where that plateau begins.
        for (int i = 0; i < holdSamples; ++i)
            if (level[(size_t) i] > level[(size_t) peakAt])
                peakAt = i;
        EXPECT_FLOAT_EQ (level[(size_t) peakAt], 0.5f) << context;
        // With attack 0 the peak must come within the first two samples. For 10 ms the expected
        // count is 441 samples, with a tolerance of 3 % plus one, about 14 samples.
        EXPECT_NEAR (peakAt + 1, std::max (1.0, row.attackMs * samplesPerMs), 0.03 * row.attackMs * samplesPerMs + 1.0) << context;

        // Decay: one decay time after the peak the level has covered 1 - 1/e of the way down.
        const double sustain = std::pow (10.0, row.sustainDb / 20.0);
        // A decay of 0 has no curve to sample, so the row is judged by its held level alone.
        if (row.decayMs > 0.0f)
        {
            const auto at = (size_t) (peakAt + row.decayMs * samplesPerMs);
            // For the first row sustain is 10^(-12/20) = 0.251, so after 2205 samples the envelope
            // should be 0.251 + 0.749 x 0.368 = 0.527 and the output 0.263.
            const double expected = 0.5 * (sustain + (1.0 - sustain) * std::exp (-1.0));
            EXPECT_NEAR (level[at], expected, 0.01 * 0.5) << context;
        }
        // The share of the way down still left when the note is released. In the last row about
        // 29956 of the hold's samples follow the peak, with a time constant of 8820, leaving
        // e^-3.4 = 0.034 and a held level of 0.130 instead of 0.1.
        const double decayedBy = row.decayMs > 0.0f ? std::exp (-(holdSamples - 1 - peakAt) / (row.decayMs * samplesPerMs)) : 0.0;
        const double heldLevel = sustain + (1.0 - sustain) * decayedBy;
        EXPECT_NEAR (level[(size_t) holdSamples - 1], 0.5 * heldLevel, 0.002) << context;

        // Release from the level reached: silent after about release x ln((level + 0.587) / 0.587).
        noteOff (60);
        const Output released = renderOutput (30000);
        // The release falls exponentially toward -0.587 and ends where it crosses zero, so its
        // length depends on the starting level. From full level, 250 ms takes 11025 x 0.994 =
        // 10961 samples; from 0.130, 5 ms takes only about 44.
        const double releaseSamples = row.releaseMs * samplesPerMs * std::log ((heldLevel + 0.5873016) / 0.5873016);
        // lastAbove gives an index, so adding one turns it into a count of sounding samples. The
        // constant two samples matter for short releases, where 3 % is hardly more than one
        // sample.
        EXPECT_NEAR (lastAbove (released.left(), 0.0f) + 1, releaseSamples, 0.03 * releaseSamples + 2.0) << context;
        // The voice must also give itself up when the envelope ends, not merely go silent.
        EXPECT_TRUE (playingNotes().empty()) << context;
    }
}

TEST_F (VoiceRendering, EnvelopeEdgeCases)
{
    // firstFullSample is an index into the held output that must be at full level, and laterLevel
    // is the level after 100 ms. A releaseSamples of -1 skips the release check.
    struct Row { const char* name; float attackMs, decayMs, sustainDb, releaseMs; int playMode; int firstFullSample; float laterLevel; int releaseSamples; };
    const Row rows[] = {
        { "attack 0 is at full level on the first sample", 0.0f, 0.0f, 0.0f, 100.0f, PlayMode::loop, 0, 0.5f, -1 },
        { "decay 0 with sustain 0 dB holds full level", 0.0f, 0.0f, 0.0f, 100.0f, PlayMode::loop, 0, 0.5f, -1 },
        { "sustain below 0 dB with decay 0 decays over 1 ms", 0.0f, 0.0f, -6.0f, 100.0f, PlayMode::loop, 0, 0.5f * 0.501187f, -1 },
        { "release 0 releases over 1 ms", 0.0f, 0.0f, 0.0f, 0.0f, PlayMode::loop, 0, 0.5f, 44 },
    };

    for (const auto& row : rows)
    {
        defaultGroup().removeAllZones();
        Zone& zone = addLevelZone (defaultGroup());
        zone.settings.playMode = row.playMode;
        setEnvelope (zone, row.attackMs, row.decayMs, row.sustainDb, row.releaseMs);

        noteOn (60, 127);
        const Output held = renderOutput (4410);
        // For the row with sustain -6 dB this catches a voice that starts at the sustain level: it
        // must begin at 0.5 and only then fall to 0.2506.
        EXPECT_FLOAT_EQ (held.left()[(size_t) row.firstFullSample], 0.5f) << row.name;
        EXPECT_NEAR (held.left().back(), row.laterLevel, 1.0e-4) << row.name;

        // The expected 44 is 1 ms at 44.1 kHz. An instant stop would give a count of 0 and fail.
        if (row.releaseSamples > 0)
        {
            noteOff (60);
            const Output released = renderOutput (4410);
            EXPECT_NEAR (lastAbove (released.left(), 0.0f) + 1, row.releaseSamples, 2) << row.name;
        }
    }
}

TEST_F (VoiceRendering, FastReleaseSilencesAVoiceInAbout44Samples)
{
    // The 1000 samples before the cut put the voice at its steady level, so the fade starts from
    // 0.5.
    addLevelZone (defaultGroup());
    noteOn (60, 127);
    render (1000);

    // Controller 120 is MIDI's All Sound Off. Its fade has a fixed length of about 1 ms and does
    // not use the zone's release.
    controller (120, 0);
    const Output out = renderOutput (200);
    EXPECT_NEAR (lastAbove (out.left(), 0.0f) + 1, 44, 1);
    // A voice that stayed at full level and then stopped at sample 44 would pass the length check;
    // being below 70 % at sample 20 shows a real fade.
    EXPECT_LT (out.left()[20], 0.5f * 0.7f);
    EXPECT_TRUE (playingNotes().empty());
}

// Covers two endings of a one-shot voice: running out of frames, despite a note-off on the way,
// and being cut while sounding.
TEST_F (VoiceRendering, AOneShotZoneIgnoresNoteOffsAndStopsAtOnceWhenCut)
{
    // The sample is only 4410 frames long, so the voice ends by itself within the second render.
    Zone& zone = addLevelZone (defaultGroup(), 0.5f, 4410);
    zone.settings.playMode = PlayMode::oneShot;
    setEnvelope (zone, 0.0f, 0.0f, 0.0f, 0.0f);

    noteOn (60, 127);
    render (100);
    noteOff (60);
    const Output afterNoteOff = renderOutput (4410);
    // Index 3000 is about 68 ms after the note-off. With release 0 a voice that obeyed the
    // note-off would have been silent long before.
    EXPECT_FLOAT_EQ (afterNoteOff.left()[3000], 0.5f);
    // Frames 0 to 4407 are heard: the step that reaches the sample end (4409) stops the voice.
    EXPECT_EQ (lastAbove (afterNoteOff.left(), 0.0f), 4407 - 100) << "plays to its end";
    EXPECT_TRUE (playingNotes().empty());

    noteOn (60, 127);
    render (100);
    // Controller 123 is MIDI's All Notes Off. Unlike an ordinary note-off it does stop a one-shot
    // voice, and lastAbove returning -1 means that not one sample sounds after it.
    controller (123, 0);
    const Output afterCut = renderOutput (100);
    EXPECT_EQ (lastAbove (afterCut.left(), 0.0f), -1) << "release 0 stays 0 for a one-shot zone";
}

// Pairs each play mode with a held or released note and looks at the end of the second, long after
// the 4410 frames would have run out without a loop.
TEST_F (VoiceRendering, LoopsKeepSoundingWhileHeldAndOtherModesStopAtTheSampleEnd)
{
    // A 0.1 s sine with a loop from frame 1000 to 4000, held for a second.
    struct Row { int playMode; int noteOffAt; bool soundingAfterOneSecond; };
    // A noteOffAt of -1 holds the note; otherwise it is the sample offset of the note-off within
    // the block. The one-shot row ends because its frames run out, the last row because its 10 ms
    // release does.
    const Row rows[] = {
        { PlayMode::loop, -1, true },
        { PlayMode::normal, -1, false },
        { PlayMode::oneShot, 441, false },
        { PlayMode::loop, 441, false },
    };

    for (const auto& row : rows)
    {
        defaultGroup().removeAllZones();
        SampleSpec spec;
        spec.samples = sine (441.0, 44100, 4410);
        // The loop is 3000 frames, exactly 30 periods of 100 frames, so the jump back does not
        // disturb the pitch measured below.
        spec.loop = { 1000, 4000 };
        Zone& zone = addSampleZone (defaultGroup(), spec, 60);
        zone.settings.playMode = row.playMode;
        setEnvelope (zone, 0.0f, 0.0f, 0.0f, 10.0f);

        noteOn (60, 127);
        if (row.noteOffAt >= 0)
            noteOff (60, 0, row.noteOffAt);

        const Output out = renderOutput (44100);
        const std::string context = "play mode " + std::to_string (row.playMode);
        // The last 1100 samples hold about 11 periods, enough for the peak to come near 0.5 if the
        // voice still sounds. The voice count is checked as well, since a silent voice could still
        // be occupied.
        EXPECT_EQ (peak (out.left(), 43000, 44100) > 0.4f, row.soundingAfterOneSecond) << context;
        EXPECT_EQ (playingNotes().size(), row.soundingAfterOneSecond ? 1u : 0u) << context;

        if (row.soundingAfterOneSecond)
        {
            // The loop end is exclusive: a position that reaches 4000 must already have been moved
            // back, so 4000 itself is not a legal resting place.
            EXPECT_GE (instrument.voiceAt (0)->playPosition(), 1000.0) << context;
            EXPECT_LT (instrument.voiceAt (0)->playPosition(), 4000.0) << context;
            EXPECT_NEAR (measureFrequency (out.left(), 5000, 44100, 44100.0), 441.0, 0.5) << context;
        }

        // Voices play from the zone's sample, so they must be stopped before the next row removes
        // the zone.
        releaseEverything();
    }
}

// Checks which frame the interpolation takes as right-hand neighbour at the end of a loop: the one
// stored at the loop end, not the one at the loop start.
TEST_F (VoiceRendering, NeighboursPastTheLoopEndAreTheFramesStoredThere)
{
    // Silence inside the loop, full scale after it: reading half-way between the last frame of
    // the loop and the loop end mixes in the stored frame at the loop end, on every pass.
    instrument.settings.interpolation = Interpolation::low;
    // Frames 200 to 399 are 1 and all before them 0. The linear kernel uses two frames, so only a
    // read between frames 199 and 200 can give exactly one half.
    SampleSpec spec;
    spec.samples = constant (0.0f, 400);
    for (size_t i = 200; i < 400; ++i)
        spec.samples[i] = 1.0f;
    spec.loop = { 100, 200 };
    addSampleZone (defaultGroup(), spec, 72);

    noteOn (60, 127); // an octave down: half a frame per sample
    const Output out = renderOutput (2000);

    int spikes = 0;
    for (float value : out.left())
    {
        // Both wrong outcomes are caught: a read at position 200 itself would give 1.0, which is
        // not allowed.
        EXPECT_TRUE (value == 0.0f || std::abs (value - 0.5f) < 1.0e-4f) << value;
        spikes += value > 0.25f ? 1 : 0;
    }
    // Output sample 399 reads at 199.5 for the first time; the next position, 200, wraps to 100,
    // and each further pass takes 200 samples. Spikes fall at 399, 599 and so on to 1999, nine in
    // all.
    EXPECT_EQ (spikes, (2000 - 400) / 200 + 1) << "one read at 199.5 per pass through the loop";
}

// The two zones play constants of opposite sign, so the sign of the output tells which note is
// sounding.
TEST_F (VoiceRendering, AStolenVoiceFadesThenStartsTheQueuedNote)
{
    // With a single voice the second note has nowhere else to go and must take over the one in
    // use.
    setPolyphony (1);
    Zone& high = addLevelZone (defaultGroup(), 0.5f);
    high.settings.lowKey = high.settings.highKey = 60;
    Zone& low = addLevelZone (defaultGroup(), -0.5f);
    low.settings.lowKey = low.settings.highKey = 72;
    // The key ranges were changed after the zones had been added, so the group's grid has to be
    // rebuilt before notes are looked up in it.
    defaultGroup().rebuildGrid();

    noteOn (60, 127);
    render (1000);
    noteOn (72, 127);
    const Output out = renderOutput (200);

    // The last positive sample marks the end of the old note, since the queued one can only give
    // negative values.
    int lastPositive = -1;
    for (int i = 0; i < 200; ++i)
        if (out.left()[(size_t) i] > 0.0f)
            lastPositive = i;

    EXPECT_NEAR (lastPositive + 1, 44, 1) << "the old note fades in about 44 samples";
    EXPECT_FLOAT_EQ (out.left()[199], -0.5f) << "then the queued note plays";
    EXPECT_EQ (playingNotes(), std::vector<int> { 72 });
}

// The second note waits for the fade of the first, and the third arrives at the same voice while
// the second is still waiting.
TEST_F (VoiceRendering, StealingAVoiceWithAQueuedNoteStartsItAndMakesTheNewNoteALegatoChange)
{
    setPolyphony (1);
    SampleSpec spec;
    spec.samples = sine (441.0, 44100, 44100);
    spec.loop = { 0, 44099 };
    addSampleZone (defaultGroup(), spec, 60);

    noteOn (60, 127);
    render (1000);
    // Both notes come before the same render, so the fade started by note 62 has had no time to
    // end when note 64 arrives.
    noteOn (62, 127);
    noteOn (64, 127);
    const Output out = renderOutput (8000);

    EXPECT_EQ (playingNotes(), std::vector<int> { 64 });
    // isPending would stay true if the queued note had been replaced or lost instead of started.
    EXPECT_FALSE (instrument.voiceAt (0)->isPending());
    // In "Poly" a legato change keeps the pitch of the note the voice started with.
    EXPECT_NEAR (measureFrequency (out.left(), 1000, 8000, 44100.0), 441.0 * semitonesToRatio (2.0), 0.2);
}

// Measures the pitch as a ratio to the first note in three short windows after the second note,
// and counts the voices to tell a reused voice from a new one.
TEST_F (VoiceRendering, GlideAndLegatoMoveThePitchOverTheGlideTime)
{
    // Second note 12 semitones up, 4410 samples after the first; frequencies measured 25 ms,
    // 50 ms and 150 ms after it. Glide moves the pitch ratio linearly.
    struct Row { int voiceMode; float glideMs; double early, middle, late; int voicesPlaying; };
    const double f = 441.0;
    // At 100 ms, or 4410 samples, the ratio goes from 1 to 2: after 1102 samples it is 1 + 1102 /
    // 4410 = 1.25 and after 2205 it is 1.5. With glide 0 the new pitch must already hold in the
    // first window.
    const Row rows[] = {
        { VoiceMode::legato, 100.0f, 1.25, 1.5, 2.0, 1 },
        { VoiceMode::legato, 0.0f, 2.0, 2.0, 2.0, 1 },
        { VoiceMode::mono, 100.0f, 1.25, 1.5, 2.0, 1 },
        { VoiceMode::poly, 100.0f, 2.0, 2.0, 2.0, 2 },
    };

    for (const auto& row : rows)
    {
        instrument.settings.voiceMode = row.voiceMode;
        instrument.settings.glideTime = row.glideMs;
        // Voices of the previous row must be gone before their zone is removed, and before the new
        // voice mode plays its first note.
        releaseEverything();
        defaultGroup().removeAllZones();
        SampleSpec spec;
        spec.samples = sine (f, 44100, 44100);
        spec.loop = { 0, 44099 };
        Zone& zone = addSampleZone (defaultGroup(), spec, 60);
        setEnvelope (zone, 0.0f, 0.0f, 0.0f, 1.0f);

        noteOn (60, 127);
        render (4410);
        noteOn (72, 127);
        const Output out = renderOutput (8820);
        const std::string context = "mode " + std::to_string (row.voiceMode) + " glide " + std::to_string (row.glideMs);

        // Short windows around each time; in poly mode only the new voice is measured.
        const auto window = [&] (int centre) {
            if (row.voiceMode == VoiceMode::poly)
                return 0.0;
            return measureFrequency (out.left(), centre - 120, centre + 120, 44100.0) / f;
        };
        // Poly rows are judged by their voice count alone: the held first note sounds along with
        // the second, and two sines at once give no single frequency.
        if (row.voiceMode != VoiceMode::poly)
        {
            EXPECT_NEAR (window (1102), row.early, 0.03) << context;
            EXPECT_NEAR (window (2205), row.middle, 0.03) << context;
            EXPECT_NEAR (window (6615), row.late, 0.01) << context;
        }
        EXPECT_EQ ((int) playingNotes().size(), row.voicesPlaying) << context;
    }
}

// Sends a bend before each note and measures the resulting pitch, so the note must start at the
// wheel's position.
TEST_F (VoiceRendering, PitchBendFollowsTheWheelWithinTheRangeSetByController6)
{
    // Whole cents toward zero: full deflection up is 8191/8192 of the range.
    struct Row { int range; int wheel; double semitones; };
    // A range of 0 means controller 6 is not sent. These rows come first because they depend on
    // the default range of 2 semitones, before a later row sets another. Up at range 2 is 200 x
    // 8191 / 8192 = 199.98 cents, cut to 199; wheel 4096 at range 7 is exactly -350.
    const Row rows[] = {
        { 0, 16383, 1.99 },
        { 0, 0, -2.0 },
        { 0, 8192, 0.0 },
        { 12, 16383, 11.99 },
        { 12, 0, -12.0 },
        { 24, 0, -24.0 },
        { 7, 4096, -3.5 },
    };

    SampleSpec spec;
    spec.samples = sine (441.0, 44100, 44100);
    spec.loop = { 0, 44099 };
    addSampleZone (defaultGroup(), spec, 60);

    for (const auto& row : rows)
    {
        if (row.range > 0)
            controller (6, row.range);
        // A bend message carries 14 bits, low seven first: 16383 is sent as 127 and 127, the
        // centre 8192 as 0 and 64.
        instrument.enqueueEvent (0xE0, 0, row.wheel & 127, row.wheel >> 7, 0);
        noteOn (60, 127);
        const Output out = renderOutput (22050);
        // One cent near 495 Hz is about 0.29 Hz, so a tolerance of 0.05 Hz tells 1.99 semitones
        // from 2.00.
        EXPECT_NEAR (measureFrequency (out.left(), 2000, 22050, 44100.0), 441.0 * semitonesToRatio (row.semitones), 0.05)
            << "range " << row.range << " wheel " << row.wheel;
        releaseEverything();
    }
}

// Recovers the gain in dB from the settled level of a constant sample and compares it with floor +
// curve x span.
TEST_F (VoiceRendering, VelocityCurvesGiveTheirGainsAtTheEndPoints)
{
    struct Row { int curve; int velocity; int floorDb; int spanDb; double gainDb; };
    // The curve value runs from near 0 to 1 and scales the span above the floor. A span of 0 means
    // all the way up to 0 dB: strong at velocity 1 gives -48 + 48 / 127 = -47.62 dB. With span 24,
    // velocity 64 gives -48 + 12.09 = -35.91 dB.
    const Row rows[] = {
        { VelocityCurve::normal, 127, -48, 0, 0.0 },
        { VelocityCurve::weak, 127, -48, 0, 0.0 },
        { VelocityCurve::strong, 127, -48, 0, 0.0 },
        { VelocityCurve::normal, 1, -48, 0, -48.0 + 0.0233334 * 48.0 },
        { VelocityCurve::weak, 1, -48, 0, -48.0 + 0.00012207 * 48.0 },
        { VelocityCurve::strong, 1, -48, 0, -48.0 + 48.0 / 127.0 },
        { VelocityCurve::strong, 1, -24, 0, -24.0 + 24.0 / 127.0 },
        { VelocityCurve::strong, 64, -48, 24, -48.0 + 64.0 / 127.0 * 24.0 },
    };

    addLevelZone (defaultGroup());

    for (const auto& row : rows)
    {
        instrument.settings.velocityCurve = row.curve;
        instrument.settings.velocityFloor = row.floorDb;
        instrument.settings.velocitySpan = row.spanDb;
        noteOn (60, row.velocity);
        const Output out = renderOutput (200);
        // Full gain plays the constant at 0.5, so dividing by it leaves only the velocity gain.
        // The last of the 200 samples is read, after any start of the envelope.
        const double gainDb = 20.0 * std::log10 (out.left().back() / 0.5);
        EXPECT_NEAR (gainDb, row.gainDb, 0.02) << "curve " << row.curve << " velocity " << row.velocity;
        releaseEverything();
    }
}

// The voice starts at the gain of velocity 1 and then moves to full gain, so the first and the
// last sample are checked separately.
TEST_F (VoiceRendering, IgnoringVelocityRampsTheGainToUnity)
{
    Zone& zone = addLevelZone (defaultGroup());
    zone.settings.ignoreVelocity = 1;

    noteOn (60, 1);
    const Output out = renderOutput (500);
    EXPECT_LT (out.left()[0], 0.01f) << "the first sample still carries the velocity";
    EXPECT_FLOAT_EQ (out.left()[499], 0.5f);
}

// Bus b plays on channels 2b and 2b + 1 in addition to the main pair 0 and 1.
TEST_F (VoiceRendering, GroupsOnAnAuxiliaryBusAreHeardThereAndOnTheMainBus)
{
    struct Row { int bus; int numChannels; std::vector<int> channelsWithSignal; };
    // Bus 3 gives channels 6 and 7. The last two rows name pairs that do not exist, channels 6 and
    // 7 of 4 and channels 32 and 33 of 32; they must be left out without harm to the main pair.
    const Row rows[] = {
        { 3, 32, { 0, 1, 6, 7 } },
        { 15, 32, { 0, 1, 30, 31 } },
        { 0, 32, { 0, 1 } },
        { 3, 4, { 0, 1 } },
        { 16, 32, { 0, 1 } },
    };

    Zone& zone = addLevelZone (defaultGroup());
    // Panning makes the two sides differ, so a swapped pair on the auxiliary bus would show. The
    // pan is changed after loading and takes effect through updatePlaybackValues.
    zone.settings.pan = 0.5f;
    zone.updatePlaybackValues();

    for (const auto& row : rows)
    {
        defaultGroup().settings.outputBus = row.bus;
        noteOn (60, 127);
        const Output out = renderOutput (256, row.numChannels);

        for (int c = 0; c < row.numChannels; ++c)
        {
            const bool expected = std::find (row.channelsWithSignal.begin(), row.channelsWithSignal.end(), c)
                                  != row.channelsWithSignal.end();
            EXPECT_EQ (peak (out.channels[(size_t) c], 0, 256) > 0.0f, expected) << "bus " << row.bus << " channel " << c;
        }

        // Only rows with a real auxiliary pair have four entries. The copy there must match the
        // main bus exactly, which holds while this is the only group playing.
        if (row.channelsWithSignal.size() > 2)
        {
            EXPECT_EQ (out.channels[(size_t) row.channelsWithSignal[2]], out.left());
            EXPECT_EQ (out.channels[(size_t) row.channelsWithSignal[3]], out.right());
            EXPECT_FLOAT_EQ (out.left().back(), 0.25f) << "pan 0.5 halves the left side";
        }
        releaseEverything();
    }
}

// Group and zone settings are combined into stored left and right levels, and the test reads those
// levels back from a constant sample.
TEST_F (VoiceRendering, ZonePlaybackValuesFollowGroupGainAndPan)
{
    struct Row { float groupGainDb; float zonePan; float groupPan; float left; float right; };
    // The pans add up and are held to the range -1 to 1: -0.5 and -0.75 give -1, silencing the
    // right side, while 0.25 twice gives 0.5 and halves the left. A group gain of -30 dB counts as
    // silence, where plain conversion would leave about 0.016.
    const Row rows[] = {
        { 0.0f, 0.0f, 0.0f, 0.5f, 0.5f },
        { -6.0f, 0.0f, 0.0f, 0.5f * 0.501187f, 0.5f * 0.501187f },
        { -30.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { 0.0f, -0.5f, -0.75f, 0.5f, 0.0f },
        { 0.0f, 0.25f, 0.25f, 0.25f, 0.5f },
    };

    Zone& zone = addLevelZone (defaultGroup());

    for (const auto& row : rows)
    {
        defaultGroup().settings.gain = row.groupGainDb;
        defaultGroup().settings.pan = row.groupPan;
        zone.settings.pan = row.zonePan;
        // The levels are stored per zone, so a change to the group's gain or pan is not heard
        // until this has run.
        defaultGroup().updateZonePlaybackValues();

        noteOn (60, 127);
        const Output out = renderOutput (300);
        EXPECT_NEAR (out.left().back(), row.left, 1.0e-5) << "gain " << row.groupGainDb << " pan " << row.zonePan;
        EXPECT_NEAR (out.right().back(), row.right, 1.0e-5) << "gain " << row.groupGainDb << " pan " << row.zonePan;
        releaseEverything();
    }
}

namespace
{
    // The time is in samples from the start of the performance, not of a block; performScript
    // turns it into an offset.
    struct ScriptEvent { int time; int status; int data1; int data2; };

    /** A busy minute of playing compressed into 0.4 s: notes, steals, releases, glides, bends,
        the pitch LFO, the volume and sustain pedals. */
    std::vector<ScriptEvent> busyScript (std::uint32_t seed)
    {
        // The standard fixes this generator's sequence, and the remainders below need no library
        // distribution. Together with the left-to-right order of braced lists, a seed gives the
        // same script everywhere.
        std::mt19937 random (seed);
        std::vector<ScriptEvent> events;
        // Steps of 1 to 400 samples keep the times strictly rising, as performScript needs, and
        // give about 85 events. The last 1000 samples of the 18000 rendered have no new events.
        for (int time = 0; time < 17000; time += 1 + (int) (random() % 400))
        {
            const int choice = (int) (random() % 10);
            // Keys 36 to 83 fall on both sides of key 60, where performScript splits its two
            // zones.
            const int note = 36 + (int) (random() % 48);
            // Half the events start notes and a fifth end a random key, often one that is not
            // held, so notes pile up and steal voices. The velocity starts at 1 because MIDI reads
            // a note-on with velocity 0 as a note-off.
            if (choice < 5)
                events.push_back ({ time, 0x90, note, 1 + (int) (random() % 127) });
            else if (choice < 7)
                events.push_back ({ time, 0x80, note, 0 });
            else if (choice == 7)
                events.push_back ({ time, 0xE0, (int) (random() % 128), (int) (random() % 128) });
            else if (choice == 8)
                events.push_back ({ time, 0xB0, 1, (int) (random() % 128) });
            else
                events.push_back ({ time, 0xB0, random() % 2 ? 7 : 64, (int) (random() % 128) });
        }
        return events;
    }
    /** Plays a script on two looped and one-shot zones (mono 48 kHz 16-bit with a loop, rooted at
        monoRootKey, stereo 22.05 kHz), in blocks of the given sizes (repeating), and returns the
        main bus. */
    std::pair<std::vector<float>, std::vector<float>> performScript (const std::string& monoPath, const std::string& stereoPath,
                                                                     const std::vector<ScriptEvent>& script,
                                                                     const std::vector<int>& blockSizes, int kernel, bool sixteenBit,
                                                                     int monoRootKey = 60)
    {
        // A new engine for each performance, so that no voice, controller or LFO phase carries
        // over from the previous run into the comparison.
        MInstrument engine;
        // A clock that stands still keeps real time out of the result.
        engine.setClock ([] { return 1000.0; });
        engine.setSampleRate (44100.0f);
        engine.settings.diskStreaming = 0;
        engine.settings.sampleStorage16 = sixteenBit ? 1 : 0;
        engine.settings.interpolation = kernel;
        engine.settings.polyphony = 6;
        engine.settings.voiceMode = VoiceMode::poly;
        engine.settings.lfoShape = LfoShape::sine;
        engine.settings.lfoRate = 5.0f;
        // The settings above are in place before the derived values and the voices are built, and
        // before the zones load, since storage is chosen as a sample is loaded.
        engine.recompute();
        engine.rebuildVoices();

        const auto addZone = [&] (const std::string& path, int low, int high, int rootKey, int playMode, float decayMs, float sustainDb) {
            // Constructing the zone loads the sample and sets its defaults, so the settings have
            // to be written afterwards or the load would overwrite them. They are complete before
            // addZone, and no grid rebuild is needed.
            auto zone = std::make_unique<Zone> (engine, path, nullptr, 0);
            zone->settings.lowKey = low;
            zone->settings.highKey = high;
            zone->settings.lowVelocity = 0;
            zone->settings.highVelocity = 127;
            zone->settings.rootKey = rootKey;
            zone->settings.playMode = playMode;
            zone->settings.attack = 3.0f;
            zone->settings.decay = decayMs;
            zone->settings.sustain = sustainDb;
            zone->settings.release = 30.0f;
            engine.groupAt (0)->addZone (std::move (zone));
        };

        // The mono zone loops at full sustain and the stereo zone decays to -9 dB and stops at its
        // end, so one script covers both steady and moving envelopes.
        addZone (monoPath, 0, 59, monoRootKey, PlayMode::loop, 0.0f, 0.0f);
        addZone (stereoPath, 60, 127, 60, PlayMode::normal, 4.0f, -9.0f);

        const int total = 18000;
        std::vector<float> left ((size_t) total), right ((size_t) total);
        size_t nextEvent = 0;
        int done = 0;

        for (size_t b = 0; done < total; ++b)
        {
            // The last block is cut to what is left, so each list of sizes yields exactly 18000
            // samples.
            const int size = std::min (blockSizes[b % blockSizes.size()], total - done);
            // Takes the events that fall inside this block; nextEvent only moves forward, which
            // relies on a script sorted by time. With sizes 1, 7, 64 an event at time 10 falls in
            // the third block, which starts at 8, and gets offset 2.
            for (; nextEvent < script.size() && script[nextEvent].time < done + size; ++nextEvent)
            {
                const auto& e = script[nextEvent];
                engine.enqueueEvent (e.status, 0, e.data1, e.data2, e.time - done);
            }

            // Each block renders straight into its place in the full-length buffers, so the
            // results can be compared without joining pieces.
            float* channels[] = { left.data() + done, right.data() + done };
            engine.renderBlock (channels, 2, size);
            done += size;
        }

        return std::make_pair (left, right);
    }
} // namespace

// Any state that is advanced per block instead of per sample, or an event moved to a block edge,
// would make the two renderings differ.
TEST_F (VoiceRendering, OutputDoesNotDependOnTheHostBlockSize)
{
    // The same performance rendered in one block and in blocks of awkward sizes must give the
    // same samples, bit for bit: every kernel, 16-bit and float, mono and stereo, envelopes,
    // loops that end at the last frame, steals, glides, bends and the pitch LFO.
    const std::string monoPath = folder.file ("mono.wav"), stereoPath = folder.file ("stereo.wav");
    // The loop ends at 2999, the last of the 3000 frames, so interpolation near the wrap has no
    // stored frame beyond it. The stereo file has no loop, given as -1.
    WavWriter::writeFile (monoPath, sine (317.0, 48000, 3000, 0.4f), 1, 48000, 16, -1, { 500, 2999 });
    WavWriter::writeFile (stereoPath, sine (211.0, 22050, 5000, 0.4f, 2), 2, 22050, 16, -1, { -1, -1 });
    const auto script = busyScript (1234);

    for (int kernel = 0; kernel < 3; ++kernel)
        for (bool sixteenBit : { true, false })
        {
            const auto whole = performScript (monoPath, stereoPath, script, { 18000 }, kernel, sixteenBit);
            // The sizes add up to 540 and repeat, so block edges keep falling at different places
            // relative to notes, loops and envelope segments. Sizes 1 and 2 are smaller than a
            // vector.
            const auto pieces = performScript (monoPath, stereoPath, script, { 1, 7, 64, 333, 5, 128, 2 }, kernel, sixteenBit);
            // Two silent renderings would also be equal, so the reference must be shown to sound
            // first.
            ASSERT_GT (peak (whole.first, 0, 18000), 0.05f);

            for (int i = 0; i < 18000; ++i)
            {
                ASSERT_EQ (whole.first[(size_t) i], pieces.first[(size_t) i]) << "kernel " << kernel << " sample " << i;
                ASSERT_EQ (whole.second[(size_t) i], pieces.second[(size_t) i]) << "kernel " << kernel << " sample " << i;
            }
        }
}

// Renders a reference with the portable set for each combination of script, kernel and storage,
// then repeats the performance on each vector set with nothing else changed.
TEST_F (VoiceRendering, EveryInstructionSetPlaysTheSameSamplesAsTheOneFrameReads)
{
    // The portable set renders every sample through the one-frame reads; SSE2, AVX2 and AVX-512 (where
    // the processor has them) must give the same bits. A busy performance, and a held chord
    // that plays long steady stretches across loop wraps and powers of two of the position,
    // with the pitch LFO and a bend in its second half.
    const std::string monoPath = folder.file ("mono.wav"), stereoPath = folder.file ("stereo.wav");
    WavWriter::writeFile (monoPath, sine (317.0, 48000, 3000, 0.4f), 1, 48000, 16, -1, { 500, 2999 });
    WavWriter::writeFile (stereoPath, sine (211.0, 22050, 5000, 0.4f, 2), 2, 22050, 16, -1, { -1, -1 });

    // Six notes for six voices, so nothing is stolen and the voices stay steady for long. Five of
    // them play the mono zone and note 62 the stereo one.
    std::vector<ScriptEvent> chord;
    for (int note : { 36, 43, 48, 55, 57, 62 })
        chord.push_back ({ 0, 0x90, note, 100 });
    // Before this event the pitch is constant; from here on the LFO gives each sample its own
    // step. The later bend of 80 x 128 = 10240 lies a quarter of the way up from the centre.
    chord.push_back ({ 9000, 0xB0, 1, 90 });
    chord.push_back ({ 13000, 0xE0, 0, 80 });

    // Rooted two octaves lower, the mono voices step up to four frames a sample: their lanes'
    // frames lie further apart than one vector holds.
    const struct
    {
        const char* name;
        std::vector<ScriptEvent> script;
        // With root 36, note 59 plays 23 semitones up: 3.78 x 48000 / 44100 = 4.1 frames per
        // sample.
        int monoRootKey;
    } scripts[] = { { "busy", busyScript (99), 60 }, { "chord", chord, 60 }, { "busy, high", busyScript (99), 36 }, { "chord, high", chord, 36 } };
    using Set = VoiceKernels::InstructionSet;
    // Declared before the first switch, so that the set from before the test comes back even if an
    // ASSERT below ends it.
    const RestoreInstructionSet restore;

    for (const auto& [name, script, monoRootKey] : scripts)
        for (int kernel = 0; kernel < 3; ++kernel)
            for (bool sixteenBit : { true, false })
            {
                VoiceKernels::useInstructionSet (Set::portable);
                // Same block size as the vector runs, which leaves the instruction set as the only
                // difference.
                const auto reference = performScript (monoPath, stereoPath, script, { 512 }, kernel, sixteenBit, monoRootKey);
                ASSERT_GT (peak (reference.first, 0, 18000), 0.05f);

                for (Set set : vectorInstructionSets())
                {
                    VoiceKernels::useInstructionSet (set);
                    const auto played = performScript (monoPath, stereoPath, script, { 512 }, kernel, sixteenBit, monoRootKey);

                    for (int i = 0; i < 18000; ++i)
                    {
                        ASSERT_EQ (reference.first[(size_t) i], played.first[(size_t) i])
                            << name << ", set " << (int) set << ", kernel " << kernel << ", sample " << i;
                        ASSERT_EQ (reference.second[(size_t) i], played.second[(size_t) i])
                            << name << ", set " << (int) set << ", kernel " << kernel << ", sample " << i;
                    }
                }
            }
}


// Vector code could compute positions as start + n x increment, which rounds differently from n
// additions. The test keeps its own one-addition chain beside playSteady and compares samples and
// position after each span.
TEST_F (VoiceRendering, SteadySpansEndWhereTheOneStepChainOfPositionsEnds)
{
    // A steady voice's positions are the sums of one addition per sample, however many lanes
    // compute them: across powers of two of the position, loop wraps, an increment that lies
    // half-way between two doubles of the position's spacing, and the sample end.
    std::vector<std::int16_t> frames (70000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = (std::int16_t) std::lround (std::sin ((double) i * 0.05) * 12000.0);

    // The last two values are the sample's last frame and the last frame the memory holds. They
    // are the same here, since the whole sample is in memory.
    const VoiceKernels::FrameWindow window { frames.data(), nullptr, 1, 0, (std::int64_t) frames.size() - 1,
                                             (std::int64_t) frames.size() - 1 };
    // With perSample, the voice takes a step per sample (as under the pitch LFO), the increment
    // times 1 + wobble x a slow sine.
    struct Row { const char* what; double start, increment, loopStart, loopEnd, sampleEnd; bool looping, perSample; double wobble; };
    // From 1024 to 2048 doubles lie 2^-42 apart, so adding 2^-43 is a tie that rounds to even.
    // From the odd position the first step rounds up to an excess of two units; from that even
    // value later steps round down and it stays two. A multiplied increment would give 1 + n / 2
    // units instead.
    const double halfWay = 0.75 + std::ldexp (1.0, -43), oddPosition = 1024.0 + std::ldexp (1.0, -42);
    const Row rows[] = {
        { "through 1024, 2048 and 4096", 1000.25, 1.0594630943592953, 0, 0, 69999, false, false, 0.0 },
        { "wrapping a short loop", 3.5, 2.7182818284590451, 10, 300, 69999, true, false, 0.0 },
        { "half-way increment from an odd position", oddPosition, halfWay, 0, 0, 69999, false, false, 0.0 },
        { "below one frame", 0.0, 0.3333333333333333, 0, 0, 69999, false, false, 0.0 },
        { "up to the sample end", 60000.0, 1.4142135623730951, 0, 0, 60700, false, false, 0.0 },
        { "steps through 1024, 2048 and 4096", 1000.25, 1.0594630943592953, 0, 0, 69999, false, true, 0.01 },
        { "steps wrapping a short loop", 3.5, 2.7182818284590451, 10, 300, 69999, true, true, 0.02 },
        { "half-way steps from an odd position", oddPosition, halfWay, 0, 0, 69999, false, true, 0.0 },
        { "steps up to the sample end", 60000.0, 1.4142135623730951, 0, 0, 60700, false, true, 0.01 },
    };

    using Set = VoiceKernels::InstructionSet;
    const RestoreInstructionSet restore;

    for (const Row& row : rows)
        for (Set set : vectorInstructionSets())
        {
            VoiceKernels::useInstructionSet (set);
            // The final three values are a common gain and the left and right gains, as the
            // comparison below applies them. The third is the steps pointer, filled in for each
            // span.
            VoiceKernels::SteadyVoice voice { row.start, row.increment, nullptr, row.increment, row.loopStart, row.loopEnd,
                                              row.sampleEnd, row.looping, true, 0.8f, 0.5f, 0.25f };
            // The reference position. It is advanced only by the additions below and is not reset
            // from the voice, so an error in an early span would stay visible in later ones.
            double chain = row.start;
            float left[VoiceKernels::maxSpan], right[VoiceKernels::maxSpan];
            double steps[VoiceKernels::maxSpan];

            for (int span = 0; span < 40; ++span)
            {
                for (int k = 0; k < VoiceKernels::maxSpan; ++k)
                {
                    // The sine runs on the sample number over all spans, so the wobble continues
                    // smoothly from one span to the next.
                    steps[k] = row.increment * (1.0 + row.wobble * std::sin (0.01 * (span * VoiceKernels::maxSpan + k)));
                    // Restarts at the first sample and ends as the maximum of this span's steps,
                    // which must be known before playSteady is called.
                    voice.largestStep = row.perSample ? std::max (k == 0 ? 0.0 : voice.largestStep, steps[k]) : row.increment;
                }
                // A null pointer makes the voice use its constant increment.
                voice.steps = row.perSample ? steps : nullptr;

                // playSteady moves the voice on and may play fewer samples than asked; only the
                // first played entries of the buffers are compared.
                const int played = VoiceKernels::playSteady (2, voice, window, left, right, VoiceKernels::maxSpan);
                for (int k = 0; k < played; ++k)
                {
                    float l, r;
                    // The whole part of the position picks the frame and the rest is the fraction
                    // between frames, the same split for each sample.
                    VoiceKernels::interpolateAt (2, window, (std::uint64_t) chain, (float) (chain - std::floor (chain)), true, l, r);
                    // Different gains on the two sides make a swap visible although the sample is
                    // mono.
                    ASSERT_EQ ((l * 0.8f) * 0.5f, left[k]) << row.what << ", set " << (int) set << ", span " << span << ", sample " << k;
                    ASSERT_EQ ((r * 0.8f) * 0.25f, right[k]) << row.what << ", set " << (int) set << ", span " << span << ", sample " << k;

                    chain += row.perSample ? steps[k] : row.increment;
                    // The wrap keeps the overshoot: in the loop from 10 to 300, position 301.5
                    // becomes 11.5. Dropping it would shift the pitch a little on each pass.
                    if (row.looping && chain >= row.loopEnd)
                        chain = row.loopStart + (chain - row.loopEnd);
                }

                // Exact equality of doubles: a difference in the last bit would grow audible only
                // later, but already breaks equality between the sets.
                ASSERT_EQ (chain, voice.position) << row.what << ", set " << (int) set << ", span " << span;
                // A short span is allowed only within eight steps of the sample end. For the row
                // ending at 60700 that is about 11 frames, so play must reach at least 60688. The
                // looping rows stay below 300, so any short span fails there.
                if (played < VoiceKernels::maxSpan)
                {
                    ASSERT_GE (chain + 8.0 * voice.largestStep, row.sampleEnd) << row.what << ": stopped early";
                    break;
                }
            }
        }
}

// Puts loud noise right behind the last valid frame, so a vector load that uses it differs from
// the one-frame reads, which repeat frame 999.
TEST_F (VoiceRendering, NearTheSampleEndEverySetReadsTheRepeatedLastFrameNotTheMemoryBeyondIt)
{
    // A window whose memory goes on past the sample's last frame (a ring half filled past the
    // file's end, a copy window): frames past frame 999 are the last one repeated, whatever the
    // memory holds there. Every kernel, held and with a step per sample, on every set, up to the
    // sample end, against the one-frame reads.
    std::mt19937 random (2412);
    // The seed is fixed but the distribution's values may vary by library. That does no harm, as
    // the noise only has to differ from the repeated frame.
    std::uniform_int_distribution<int> noise (-30000, 30000);
    std::vector<std::int16_t> int16Frames (1300);
    std::vector<float> floatFrames (1300);
    for (size_t i = 0; i < int16Frames.size(); ++i)
    {
        int16Frames[i] = i <= 999 ? (std::int16_t) std::lround (std::sin ((double) i * 0.07) * 12000.0) : (std::int16_t) noise (random);
        // Dividing a 16-bit value by 32768 is exact in float, so both storages hold the same
        // signal.
        floatFrames[i] = (float) int16Frames[i] / 32768.0f;
    }

    struct Row { double increment; bool perSample; };
    const Row rows[] = { { 0.5, false }, { 0.75, false }, { 1.0, false }, { 1.25, false }, { 0.5, true }, { 1.1, true }, { 1.25, true } };

    using Set = VoiceKernels::InstructionSet;
    const RestoreInstructionSet restore;

    for (const Row& row : rows)
        for (int kernel = 0; kernel < 3; ++kernel)
            for (bool sixteenBit : { true, false })
                for (double start : { 700.0, 700.375, 650.8125 })
                    for (Set set : vectorInstructionSets())
                    {
                        VoiceKernels::useInstructionSet (set);
                        // Exactly one of the two pointers is set, and that selects the storage.
                        // The sample ends at frame 999, while the memory goes on to 1299.
                        const VoiceKernels::FrameWindow window { sixteenBit ? int16Frames.data() : nullptr,
                                                                 sixteenBit ? nullptr : floatFrames.data(), 1, 0, 999, 1299 };
                        // The sample end is put at 1010, beyond the last frame, so that the end
                        // check alone does not keep the loops away from the repeated frames. All
                        // gains are 1 and the comparison needs no scaling.
                        VoiceKernels::SteadyVoice voice { start, row.increment, nullptr, row.increment, 0.0, 0.0, 1010.0, false, true,
                                                          1.0f, 1.0f, 1.0f };
                        double steps[VoiceKernels::maxSpan];
                        // The factors run 1, 0.995, 0.99, 0.985, 0.98 and repeat. None exceeds 1,
                        // so the largest step given to the voice above remains a true upper bound.
                        for (int k = 0; k < VoiceKernels::maxSpan; ++k)
                            steps[k] = row.increment * (1.0 - 0.02 * (k % 5) / 4.0);
                        voice.steps = row.perSample ? steps : nullptr;

                        double chain = start;
                        float left[VoiceKernels::maxSpan], right[VoiceKernels::maxSpan];
                        int compared = 0;
                        for (int span = 0; span < 20; ++span)
                        {
                            const int played = VoiceKernels::playSteady (kernel, voice, window, left, right, VoiceKernels::maxSpan);
                            for (int k = 0; k < played; ++k, ++compared)
                            {
                                float l, r;
                                VoiceKernels::interpolateAt (kernel, window, (std::uint64_t) chain, (float) (chain - std::floor (chain)),
                                                             true, l, r);
                                ASSERT_EQ (l, left[k]) << "step " << row.increment << (row.perSample ? " per sample" : "") << ", kernel "
                                                       << kernel << ", set " << (int) set << ", from " << start << ", position " << chain;
                                chain += row.perSample ? steps[k] : row.increment;
                            }
                            // A short span means the loops have come as near to the sample end as
                            // they go; what remains is left to the one-frame reads.
                            if (played < VoiceKernels::maxSpan)
                                break;
                        }
                        // These two checks keep the test from passing without having tested
                        // anything. Play must come within 10 frames of frame 999, and even from
                        // 700 at 1.25 frames a sample that takes about 231 samples.
                        ASSERT_GE (chain + 8.0 * 1.25, 999.0) << "the loops stopped short of the sample end";
                        ASSERT_GT (compared, 200);
                    }
}

#if defined(__unix__)
// Correct samples alone would not show a load that is too wide, as its extra lanes may be thrown
// away. The protected page turns such a load into a crash.
TEST_F (VoiceRendering, SpanLoopsLoadNoFramePastTheMemoryThatHoldsThem)
{
    // A streaming voice's window is the frames one buffer holds, while the sample goes on past
    // them. Frames that end where an unreadable page begins: a load past them crashes the test.
    const auto pageBytes = (size_t) sysconf (_SC_PAGESIZE);
    // Seven pages hold frames and the eighth is the guard.
    const size_t mappedBytes = 8 * pageBytes;
    void* const mapped = mmap (nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (mapped, MAP_FAILED);
    // The guard starts on a page boundary, as mprotect requires, because it lies a whole number of
    // pages into the mapping.
    char* const guard = (char*) mapped + mappedBytes - pageBytes;
    ASSERT_EQ (mprotect (guard, pageBytes, PROT_NONE), 0);

    struct Row { const char* what; bool sixteenBit; double increment; bool perSample; };
    const Row rows[] = {
        { "16-bit, held, a sixth up", true, 1.6817928305074290, false },
        { "float, held, a sixth up", false, 1.6817928305074290, false },
        { "float, held, three frames a sample", false, 3.0, false },
        { "16-bit, a step per sample, a fourth up", true, 1.3348398541700344, true },
        { "float, a step per sample, at pitch", false, 1.0, true },
    };

    using Set = VoiceKernels::InstructionSet;
    const RestoreInstructionSet restore;

    for (const Row& row : rows)
        for (Set set : vectorInstructionSets())
        {
            VoiceKernels::useInstructionSet (set);
            const size_t bytesPerFrame = row.sixteenBit ? 2 : 4;
            const auto numFrames = (std::int64_t) ((mappedBytes - pageBytes) / bytesPerFrame);
            // Counted back from the guard so that the last frame ends at its first byte. With
            // 4096-byte pages there are 14336 frames of 16 bits or 7168 of float. Both pointers
            // name the same memory, and each row uses one of them.
            auto* const int16Frames = (std::int16_t*) (guard - numFrames * (std::int64_t) bytesPerFrame);
            auto* const floatFrames = (float*) int16Frames;
            for (std::int64_t i = 0; i < numFrames; ++i)
                if (row.sixteenBit)
                    int16Frames[i] = (std::int16_t) std::lround (std::sin ((double) i * 0.05) * 12000.0);
                else
                    floatFrames[i] = (float) std::sin ((double) i * 0.05);

            // The sample claims 100000 more frames than the memory holds, so only the last value,
            // the last frame held, tells the loops where to stop loading.
            const VoiceKernels::FrameWindow window { row.sixteenBit ? int16Frames : nullptr, row.sixteenBit ? nullptr : floatFrames, 1,
                                                     0, numFrames + 100000, numFrames - 1 };
            // Starts at position 1, so that a kernel that also reads the frame before has frame 0
            // to read. The sample end is far away and plays no part.
            VoiceKernels::SteadyVoice voice { 1.0, row.increment, nullptr, row.increment, 0.0, 0.0, (double) numFrames + 100000.0,
                                              false, true, 1.0f, 1.0f, 1.0f };
            double steps[VoiceKernels::maxSpan];
            std::fill (std::begin (steps), std::end (steps), row.increment);
            voice.steps = row.perSample ? steps : nullptr;

            // Up to where the last lane's frame + 2 is the last frame held.
            float left[VoiceKernels::maxSpan], right[VoiceKernels::maxSpan];
            int played = 0;
            for (;;)
            {
                // The last sample asked for must lie at or below frame numFrames - 3, since the
                // kernel reads two frames beyond it. The extra -1 leaves a step in hand for
                // rounding.
                const auto samplesLeft = (int) std::floor (((double) numFrames - 3.0 - voice.position) / row.increment) - 1;
                // Cut down to a multiple of eight, so 37 becomes 32. When fewer than eight fit, or
                // the count turns negative, the loop ends.
                const int wanted = std::min (VoiceKernels::maxSpan, samplesLeft) / 8 * 8;
                if (wanted < 8)
                    break;
                const int now = VoiceKernels::playSteady (2, voice, window, left, right, wanted);
                // Without this, a set that declines to go on would leave the position unchanged
                // and the loop would not end.
                if (now == 0)
                    break;
                played += now;
            }

            // A set that stopped far from the guard would pass without having tested the edge. At
            // three frames a sample over 7168 frames, more than 2089 samples must have been
            // played.
            EXPECT_GT (played, (int) (numFrames / row.increment) - 300) << row.what << ", set " << (int) set;
        }

    munmap (mapped, mappedBytes);
}
#endif

// Overdrives the instrument on purpose: a full-scale sine, raised volume, up to 16 voices, and a
// fast square LFO with glides. Only finite values and the limit of 1 are checked, not the sound.
TEST_F (VoiceRendering, AHeavyRandomPerformanceStaysFiniteAndWithinTheClip)
{
    setPolyphony (16);
    instrument.settings.voiceMode = VoiceMode::legato;
    instrument.settings.glideTime = 30.0f;
    instrument.settings.lfoShape = LfoShape::square;
    instrument.settings.lfoRate = 40.0f;
    instrument.recompute();

    SampleSpec spec;
    spec.samples = sine (1000.0, 96000, 9600, 1.0f);
    spec.sampleRate = 96000;
    spec.loop = { 0, 9599 };
    // Root 20 and a 96 kHz sample make the steps large: key 83 lies 63 semitones up and moves
    // about 83 frames per sample, so the loop is passed about every 116 samples.
    Zone& zone = addSampleZone (defaultGroup(), spec, 20);
    zone.settings.volume = 12.0f;
    setEnvelope (zone, 0.0f, 5.0f, -3.0f, 2.0f);

    std::mt19937 random (99);
    bool allFinite = true, withinClip = true;
    for (int block = 0; block < 200; ++block)
    {
        // Blocks 25, 75, 125 and 175 switch to the next of the three voice modes while notes are
        // sounding.
        if (block % 50 == 25)
            instrument.settings.voiceMode = (instrument.settings.voiceMode + 1) % 3;

        // Each block takes the beginning of a new script. Scripts have an event at time 0, so no
        // block goes without one, and the bound of 512 keeps the offsets inside the block.
        for (const auto& e : busyScript ((std::uint32_t) random()))
            if (e.time < 512)
                instrument.enqueueEvent (e.status, 0, e.data1, e.data2, e.time);

        const Output out = renderOutput (512);
        for (const auto& channel : out.channels)
            for (float value : channel)
            {
                // The results are gathered in two flags so that a fault gives one message instead
                // of one per sample. A NaN clears both, since a comparison with it is false.
                allFinite = allFinite && std::isfinite (value);
                withinClip = withinClip && std::abs (value) <= 1.0f;
            }
    }

    EXPECT_TRUE (allFinite);
    EXPECT_TRUE (withinClip);
}

//==================================================================================================
// Zones and their sample memory.

TEST_F (VoiceRendering, AttachingASampleSetsItsPointsAndTheFreshSampleDefaults)
{
    // A loop of -1, -1 and a unity note of -1 mean that the file has none.
    struct Row { std::pair<int, int> loop; int unityNote; int expectedPlayMode; std::uint64_t loopStart, loopEnd; int rootKey; };
    // Without a loop the points cover the whole sample, 0 to 999. Without a unity note the root
    // key keeps the 11 set before; 130 becomes 130 - 256 = -126.
    const Row rows[] = {
        { { -1, -1 }, -1, PlayMode::normal, 0, 999, 11 },
        { { 100, 900 }, 64, PlayMode::loop, 100, 900, 64 },
        { { -1, -1 }, 130, PlayMode::normal, 0, 999, -126 }, // the unity note is a signed byte
    };

    for (const auto& row : rows)
    {
        // A new name for each row, so a file from an earlier row is not read again.
        const std::string path = folder.file ("points" + std::to_string (++fileCount) + ".wav");
        WavWriter::writeFile (path, sine (441.0, 44100, 1000), 1, 44100, 16, row.unityNote, { row.loop.first, row.loop.second });

        Zone zone (instrument);
        // Values unlike the defaults, set before the first attach, show which ones it replaces:
        // attack and play mode are overwritten, the root key only if the file has a unity note.
        zone.settings.rootKey = 11;
        zone.settings.attack = 5.0f;
        zone.settings.playMode = PlayMode::oneShot;
        ASSERT_TRUE (zone.attach (path, nullptr, 0));

        EXPECT_TRUE (zone.loaded);
        EXPECT_TRUE (zone.mono);
        EXPECT_EQ (zone.settings.sampleEnd, 999u);
        EXPECT_EQ (zone.settings.loopStart, row.loopStart);
        EXPECT_EQ (zone.settings.loopEnd, row.loopEnd);
        EXPECT_EQ (zone.settings.playMode, row.expectedPlayMode);
        EXPECT_EQ (zone.settings.rootKey, row.rootKey);
        EXPECT_EQ (zone.settings.attack, 0.0f);
        EXPECT_EQ (zone.settings.release, 100.0f);
        EXPECT_EQ (zone.memoryFrames, 1000);
        EXPECT_EQ (MWaveFile::openFileCount(), 0) << "the whole load closes the file";

        // A second attach keeps what the user set and takes the new sample's points.
        zone.settings.playMode = PlayMode::oneShot;
        zone.settings.attack = 7.0f;
        zone.settings.rootKey = 40;
        const std::string shorter = folder.file ("shorter" + std::to_string (fileCount) + ".wav");
        // 500 values in two channels are 250 frames, so the points end at 249. The file's unity
        // note 72 must not displace the root key 40, as this is no longer the zone's first sample.
        WavWriter::writeFile (shorter, sine (441.0, 44100, 500), 2, 44100, 16, 72, { -1, -1 });
        ASSERT_TRUE (zone.attach (shorter, nullptr, 0));
        EXPECT_EQ (zone.settings.sampleEnd, 249u);
        EXPECT_EQ (zone.settings.loopEnd, 249u);
        EXPECT_EQ (zone.settings.playMode, PlayMode::oneShot);
        EXPECT_EQ (zone.settings.attack, 7.0f);
        EXPECT_EQ (zone.settings.rootKey, 40);
        EXPECT_FALSE (zone.mono);
        EXPECT_EQ (zone.memoryChannels, 2);
    }
}

// Loads the same 24-bit stereo file under both storage settings and compares the memory with the
// values written.
TEST_F (VoiceRendering, WholeLoadsHoldTheSampleIn16BitOrFloatMemory)
{
    const std::string path = folder.file ("memory.wav");
    // Six interleaved values make three frames. The -1.0 is the lowest value 16 bits can hold.
    const std::vector<float> samples = { 0.5f, -0.25f, 0.125f, -1.0f, 0.0f, 0.75f };
    WavWriter::writeFile (path, samples, 2, 44100, 24);

    for (bool sixteenBit : { true, false })
    {
        instrument.settings.sampleStorage16 = sixteenBit ? 1 : 0;
        Zone zone (instrument, path, nullptr, 0);
        ASSERT_TRUE (zone.loaded);
        EXPECT_EQ (zone.memoryFrames, 3);
        EXPECT_EQ (zone.memoryChannels, 2);
        // Exactly one of the two pointers is set after a load, which is how the storage in use can
        // be told.
        EXPECT_EQ (zone.int16Data != nullptr, sixteenBit);
        EXPECT_EQ (zone.floatData != nullptr, ! sixteenBit);

        for (size_t i = 0; i < samples.size(); ++i)
        {
            // Memory is interleaved like the file, so one index runs over both. The tolerance for
            // 16-bit is one step of 1 / 32768.
            const float held = sixteenBit ? zone.int16Data[i] / 32768.0f : zone.floatData[i];
            EXPECT_NEAR (held, samples[i], sixteenBit ? 1.0 / 32768.0 : 1.0e-6) << i;
        }
    }
}

TEST_F (VoiceRendering, EmbeddedSamplesPlayFromTheInstrumentFile)
{
    // An instrument file holds the sample after some other bytes: write a wave source there in
    // the embedded form, then attach a zone to that position.
    const std::string wavePath = folder.file ("source.wav");
    WavWriter::writeFile (wavePath, sine (441.0, 44100, 44100), 1, 44100, 16, -1, { 0, 44099 });
    MWaveFile source;
    ASSERT_TRUE (source.open (wavePath, nullptr, 0));

    const std::string instrumentPath = folder.file ("instrument.bin");
    // The 12 bytes written first put the sample at offset 12, the position given to the zone
    // below. A zone that read from the start of the file would meet them instead.
    std::FILE* out = std::fopen (instrumentPath.c_str(), "wb");
    ASSERT_NE (out, nullptr);
    std::fwrite ("header bytes", 1, 12, out);
    ASSERT_TRUE (source.writeEmbedded (out, 2));
    // Closing writes out what is buffered; the file is opened again for reading only after that.
    std::fclose (out);
    source.close();

    std::FILE* file = std::fopen (instrumentPath.c_str(), "rb");
    ASSERT_NE (file, nullptr);
    // An open file and an offset take the place of a path here. The file remains the test's own
    // and is closed by it at the end.
    auto zone = std::make_unique<Zone> (instrument, "", file, 12);
    ASSERT_TRUE (zone->loaded);
    EXPECT_EQ (zone->settings.sampleEnd, 44099u);
    // The wave has no unity note, so the root has to be set for the pitch check. Key and velocity
    // ranges are set before addZone, ready for the note below.
    zone->settings.rootKey = 60;
    zone->settings.lowKey = 0;
    zone->settings.highKey = 127;
    zone->settings.highVelocity = 127;
    zone->settings.playMode = PlayMode::loop;
    defaultGroup().addZone (std::move (zone));

    // Seven semitones above the root: 441 x 1.498 = 660.8 Hz.
    noteOn (67, 127);
    const Output played = renderOutput (22050);
    EXPECT_NEAR (measureFrequency (played.left(), 1000, 22050, 44100.0), 441.0 * semitonesToRatio (7.0), 0.05);
    std::fclose (file);
}

// A failed load is reported through the zone's state: no frames, no memory and no file left open.
TEST_F (VoiceRendering, AMissingSampleLeavesTheZoneUnloaded)
{
    Zone zone (instrument, folder.file ("absent.wav"), nullptr, 0);
    EXPECT_FALSE (zone.loaded);
    EXPECT_EQ (zone.memoryFrames, 0);
    EXPECT_TRUE (zone.int16Data == nullptr);
    EXPECT_EQ (MWaveFile::openFileCount(), 0);
}
