/*
 * Checks the low frequency oscillator on its own and then through a playing instrument. The first
 * tests drive MLFO directly: table entries, phase steps, shape changes and the static velocity
 * curves. The later ones use the voice fixture: they set the LFO fields of the instrument's
 * settings, send controllers and notes, render audio, and judge the modulation by the pitch or
 * level that comes out. Those tests loop over rows on one instrument, so each pass rewrites the
 * settings it depends on and ends with releaseEverything before the next begins.
 */
#include "support/VoiceFixture.h"

#include "engine/MLFO.h"

#include <algorithm>
#include <cmath>

TEST (LowFrequencyOscillator, WaveTablesHaveTheirShapes)
{
    // Scales the exponent shape to the range -1 to 1. Entry 64 lies halfway up the rise, so it
    // expects (exp(0.5) - 1) / (e - 1) * 2 - 1, about -0.245.
    const float e = std::exp (1.0f) - 1.0f;
    struct Row { int shape; int index; float expected; };
    // A cycle spans 256 entries, and entry 256 repeats entry 0, so interpolation after entry 255
    // has a right-hand neighbour. The saw reaches 1 at entry 255 and is back at -1 at entry 256.
    const Row rows[] = {
        { LfoShape::triangle, 0, 0.0f }, { LfoShape::triangle, 32, 0.5f }, { LfoShape::triangle, 64, 1.0f },
        { LfoShape::triangle, 128, 0.0f }, { LfoShape::triangle, 192, -1.0f }, { LfoShape::triangle, 256, 0.0f },
        { LfoShape::sine, 0, 0.0f }, { LfoShape::sine, 64, 1.0f }, { LfoShape::sine, 192, -1.0f }, { LfoShape::sine, 256, 0.0f },
        { LfoShape::saw, 0, -1.0f }, { LfoShape::saw, 255, 1.0f }, { LfoShape::saw, 256, -1.0f },
        { LfoShape::square, 0, 1.0f }, { LfoShape::square, 127, 1.0f }, { LfoShape::square, 128, -1.0f },
        { LfoShape::square, 255, -1.0f }, { LfoShape::square, 256, 1.0f },
        { LfoShape::exponent, 0, -1.0f }, { LfoShape::exponent, 64, (std::exp (0.5f) - 1.0f) / e * 2.0f - 1.0f },
        { LfoShape::exponent, 128, 1.0f }, { LfoShape::exponent, 256, -1.0f },
    };

    MLFO lfo;
    for (const auto& row : rows)
    {
        lfo.setShape (row.shape);
        EXPECT_NEAR (lfo.tableEntry (row.index), row.expected, 1.0e-6) << "shape " << row.shape << " entry " << row.index;
    }

    lfo.setShape (LfoShape::saw);
    // Entry 255 tells whether the saw table survived: it holds 1 there, while the square would
    // give -1.
    lfo.setShape (9);
    EXPECT_EQ (lfo.tableEntry (255), 1.0f) << "an unknown shape leaves the table";
}

TEST (LowFrequencyOscillator, RunsAtItsRateFromA824Phase)
{
    MLFO lfo;
    // 3 Hz times 256 entries is 768 entries per second. The phase keeps the entry number in its
    // upper 8 bits and 24 bits of fraction below, so the step is about 292174 per sample, and
    // 32-bit overflow falls exactly at the end of a cycle.
    EXPECT_EQ (lfo.phaseIncrement(), (std::uint32_t) (768.0f / 44100.0f * 16777216.0f)) << "3 Hz at 44.1 kHz when new";

    // One cycle of the triangle at 100 Hz over 48 kHz takes 480 samples: it peaks a quarter in.
    lfo.setSampleRate (48000.0f);
    lfo.setRate (100.0f);
    lfo.setShape (LfoShape::triangle);
    // The first tick returns the value at phase 0, so tick number i of the loop below shows the
    // phase after i steps.
    float previous = lfo.tick();
    EXPECT_EQ (previous, 0.0f);

    int peakAt = -1;
    float peakValue = 0.0f;
    for (int i = 1; i < 480; ++i)
    {
        const float value = lfo.tick();
        if (value > peakValue)
        {
            peakValue = value;
            peakAt = i;
        }
        // Each sample moves 256 / 480 = 0.533 entries, and the triangle rises 1/64 per entry, so
        // neighbours differ by at most 0.00833. Reading the table without interpolation would jump
        // by a whole 1/64 and fail here.
        EXPECT_LE (std::abs (value - previous), 256.0f / 480.0f / 64.0f * 1.001f) << "linear between entries, sample " << i;
        previous = value;
    }
    EXPECT_NEAR (peakAt, 120, 1);
    EXPECT_NEAR (peakValue, 1.0f, 0.01f);
    EXPECT_NEAR (lfo.tick(), 0.0f, 0.01f) << "the phase wraps after one cycle";
}

TEST (LowFrequencyOscillator, AShapeChangeKeepsThePhase)
{
    MLFO lfo;
    lfo.setSampleRate (1000.0f);
    lfo.setRate (1.0f);
    // 600 ticks at 1 Hz and 1000 samples per second bring the phase to 0.6 of a cycle, entry
    // 153.6. The square is -1 there, but would be 1 had setShape restarted the cycle.
    for (int i = 0; i < 600; ++i) // past half a cycle
        lfo.tick();

    lfo.setShape (LfoShape::square);
    EXPECT_EQ (lfo.tick(), -1.0f);
    lfo.setShape (LfoShape::saw);
    // One tick later the phase is at entry 153.86, where the saw gives -1 + 153.86 * 2 / 255,
    // about 0.207.
    EXPECT_NEAR (lfo.tick(), 0.2f, 0.01f);
}

TEST (LowFrequencyOscillator, VelocityCurvesAtTheirEnds)
{
    struct Row { int curve; int velocity; float expected; };
    // At velocity 0 the normal curve still gives 0.01 while the other two give 0. The strong curve
    // is linear at 64, and the weak one lies well below it.
    const Row rows[] = {
        { VelocityCurve::normal, 0, 0.01f }, { VelocityCurve::weak, 0, 0.0f }, { VelocityCurve::strong, 0, 0.0f },
        { VelocityCurve::normal, 127, 1.0f }, { VelocityCurve::weak, 127, 1.0f }, { VelocityCurve::strong, 127, 1.0f },
        { VelocityCurve::strong, 64, 64.0f / 127.0f }, { VelocityCurve::weak, 64, 0.138532f },
        { 7, 64, 0.138532f }, // unknown curves read as "Weak"
    };

    for (const auto& row : rows)
        EXPECT_FLOAT_EQ (MLFO::velocityCurveValue (row.curve, row.velocity), row.expected)
            << "curve " << row.curve << " velocity " << row.velocity;
}

using Modulation = VoiceFixture;

TEST_F (Modulation, ThePitchLfoBendsEveryVoiceByUpToASemitone)
{
    instrument.settings.lfoShape = LfoShape::sine;
    instrument.settings.lfoRate = 2.0f;
    instrument.settings.lfoDestination = LfoDestination::pitch;
    instrument.recompute();

    SampleSpec spec;
    // At 441 Hz a period is 100 samples, so the 44100 samples hold 441 whole periods and the loop
    // joins without a jump that would disturb the frequency measurement.
    spec.samples = sine (441.0, 44100, 44100);
    spec.loop = { 0, 44099 };
    addSampleZone (defaultGroup(), spec, 60);

    struct Row { int modWheel; double semitones; };
    // The wheel position divided by 127 is the depth in semitones: 64 gives 0.504, a ratio of
    // about 1.03 upwards.
    const Row rows[] = { { 127, 1.0 }, { 64, 64.0 / 127.0 }, { 0, 0.0 } };

    for (const auto& row : rows)
    {
        controller (1, row.modWheel);
        noteOn (60, 127);
        // One second holds two cycles of the 2 Hz LFO, so both the highest and the lowest pitch
        // occur in it.
        const Output out = renderOutput (44100);

        double lowest = 1.0e9, highest = 0.0;
        // Windows of 441 samples last 10 ms, a fiftieth of an LFO cycle. That is short enough for
        // the pitch to stay close to its extreme within one window, yet holds more than four
        // periods to measure.
        for (int from = 0; from + 441 <= 44100; from += 441)
        {
            const double hz = measureFrequency (out.left(), from, from + 441, 44100.0);
            lowest = std::min (lowest, hz);
            highest = std::max (highest, hz);
        }

        EXPECT_NEAR (highest / 441.0, semitonesToRatio (row.semitones), 0.004) << "mod wheel " << row.modWheel;
        EXPECT_NEAR (lowest / 441.0, semitonesToRatio (-row.semitones), 0.004) << "mod wheel " << row.modWheel;
        releaseEverything();
    }
}

TEST_F (Modulation, ExpressionLfoReplacesTheVolumeAndPanLfoMovesTheBalance)
{
    // A square LFO: over one cycle the output takes two levels, per side.
    addLevelZone (defaultGroup());
    instrument.settings.lfoShape = LfoShape::square;
    instrument.settings.lfoRate = 10.0f;
    // With no depth source, incoming controllers leave the depth that each row sets alone.
    instrument.settings.lfoDepthSource = LfoDepthSource::none;
    // Controller 11 at 20 gives 107 / 127 * -30 dB, about -25.3 dB or a factor of 0.054. The pan
    // and none rows keep this factor; the expression rows lose it.
    const float expressionGain = std::pow (10.0f, ((127 - 20) / 127.0f * -30.0f) / 20.0f);

    struct Row { int destination; float depth; float leftLow, leftHigh, rightLow, rightHigh; };
    // Expression scales the level of 0.5 by (1 + depth * LFO) / 2: depth 0 holds it at 0.25, depth
    // 1 swings it between 0 and 0.5. Pan at depth 0.5 halves one side while the other stays full,
    // and they swap with the LFO's sign, so both sides show the same range.
    const Row rows[] = {
        { LfoDestination::expression, 0.0f, 0.25f, 0.25f, 0.25f, 0.25f }, // 0.5 whatever controllers 7 and 11 say
        { LfoDestination::expression, 1.0f, 0.0f, 0.5f, 0.0f, 0.5f },
        { LfoDestination::pan, 0.5f, 0.25f * expressionGain, 0.5f * expressionGain, 0.25f * expressionGain, 0.5f * expressionGain },
        { LfoDestination::none, 1.0f, 0.5f * expressionGain, 0.5f * expressionGain, 0.5f * expressionGain, 0.5f * expressionGain },
    };

    for (const auto& row : rows)
    {
        instrument.settings.lfoDestination = row.destination;
        instrument.settings.lfoDepth = row.depth;
        instrument.settings.masterPan = 0.0f;
        instrument.recompute();
        controller (7, 127);
        controller (11, 20);
        noteOn (60, 127);
        render (500);
        // A 10 Hz cycle takes 4410 samples at 44.1 kHz, so 4500 samples contain both levels of the
        // square.
        const Output out = renderOutput (4500);

        const auto range = [] (const std::vector<float>& signal) {
            const auto [low, high] = std::minmax_element (signal.begin(), signal.end());
            return std::make_pair (*low, *high);
        };
        const auto left = range (out.left()), right = range (out.right());
        const std::string context = "destination " + std::to_string (row.destination) + " depth " + std::to_string (row.depth);
        EXPECT_NEAR (left.first, row.leftLow, 1.0e-5) << context;
        EXPECT_NEAR (left.second, row.leftHigh, 1.0e-5) << context;
        EXPECT_NEAR (right.first, row.rightLow, 1.0e-5) << context;
        EXPECT_NEAR (right.second, row.rightHigh, 1.0e-5) << context;
        releaseEverything();
    }
}

TEST_F (Modulation, DepthSourcesSetTheLfoDepth)
{
    addLevelZone (defaultGroup());

    struct Row { int source; int status; int data1; int data2; float expected; };
    const Row rows[] = {
        { LfoDepthSource::modWheel, 0xB0, 1, 127, 1.0f },
        { LfoDepthSource::afterTouch, 0xA0, 60, 127, 1.0f },
        { LfoDepthSource::afterTouch, 0xD0, 127, 0, 0.0f },    // channel pressure is not a source
        { LfoDepthSource::velocity, 0x90, 60, 1, 0.0233334f }, // "Normal" curve value of the velocity
        { LfoDepthSource::none, 0xB0, 1, 127, 0.0f },
    };

    for (const auto& row : rows)
    {
        instrument.settings.lfoDepthSource = row.source;
        // Clears the depth left by the row before. Without this the channel pressure row would
        // still read the 1.0 set by polyphonic aftertouch.
        instrument.settings.lfoDepth = 0.0f;
        instrument.enqueueEvent (row.status, 0, row.data1, row.data2, 0);
        render (16);
        EXPECT_FLOAT_EQ (instrument.settings.lfoDepth, row.expected) << "source " << row.source << " status " << row.status;
        releaseEverything();
    }
}
