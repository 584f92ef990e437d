#pragma once

#include <cstdint>

/** The sample loops of the voices: the three interpolation kernels over 16-bit or float frames,
    mono or stereo, one frame at a time and over whole spans.

    The span loops compute four samples at a time with SSE2 (every x86-64 processor has it),
    eight at a time with AVX2, or eight or (mono voices with short steps) sixteen with AVX-512,
    where the processor has them, chosen when the program starts (no build flag: the binary
    runs on any x86-64 processor). Every set gives the same samples to the bit as the one-frame
    functions: the same operations on the same values in the same order, only several lanes at
    once (and never fused into one multiply-add). Lanes whose neighbours reach outside the
    frames go through the one-frame functions.

    Stateless apart from the instruction set in use; every function may be called from any
    thread, in practice the audio thread (or the message thread while audio is suspended). */
class VoiceKernels
{
public:
    /** The longest span the span functions accept. */
    static constexpr int maxSpan = 256;

    enum class InstructionSet
    {
        portable,
        sse2,
        avx2,
        /** The eight-lane loops of AVX2 with the AVX-512 instructions, and sixteen lanes at a
            time for mono voices with short steps. */
        avx512
    };

    /** Sample frames that a span reads: frames firstFrame and on of a zone's sample, interleaved
        by channels (1 or 2), 16-bit (int16Data) or float (floatData); reads past lastFrame
        repeat it and the frame before frame 0 is silence. A zone's memory, or a streaming
        voice's window onto its stream. The span loops may load, without using them, frames up
        to lastInMemory: the last frame the memory behind the data holds, whatever it holds
        (lastFrame where that is the memory's end). */
    struct FrameWindow
    {
        const std::int16_t* int16Data = nullptr;
        const float* floatData = nullptr;
        int channels = 1;
        std::int64_t firstFrame = 0;
        std::int64_t lastFrame = 0;
        std::int64_t lastInMemory = 0;
    };

    /** What one span plays, worked out by the voice before any sample value is read: per
        sample the read position and the envelope and gains it is multiplied by. */
    struct SpanPlan
    {
        double position[maxSpan];
        std::int32_t index[maxSpan];
        float fraction[maxSpan];
        float envelope[maxSpan];
        float gainLeft[maxSpan];
        float gainRight[maxSpan];
        std::int64_t lowestIndex;
        std::int64_t highestIndex;

        /** Whole frame and fraction of each of the first count positions. */
        void split (int count);
    };

    /** A voice whose envelope and gains keep their values over a span: only the position moves,
        by the same increment every sample or, when steps is set, by the increment of each
        sample (largestStep is then the largest of them). Positions stay below 2^31 frames. */
    struct SteadyVoice
    {
        double position, increment;
        const double* steps;
        double largestStep;
        double loopStart, loopEnd, sampleEnd;
        bool looping;
        bool mono;
        float envelope, gainLeft, gainRight;
    };

    /** 0 linear, 1 four-point Hermite, 2 four-point optimal (for 2x oversampled data, around the
        centre); any other kind gives 0. */
    static float interpolate (int kind, float x, float ym1, float y0, float y1, float y2);

    /** Frame i with fraction x through the kernel: frame i itself when x is 0, else the kernel
        over frames i - 1 to i + 2. A mono read (or mono frames) gives left to both channels. An
        unknown kind gives silence at fractions other than 0. */
    static void interpolateAt (int kind, const FrameWindow& frames, std::uint64_t i, float x, bool mono, float& left,
                               float& right);

    /** Writes the first count planned samples: interpolated frames times envelope and gains.
        kind is 0, 1 or 2. */
    static void playPlan (int kind, const SpanPlan& plan, int count, const FrameWindow& frames, bool mono, float* left,
                          float* right);

    /** Plays whole groups of lanes (four or eight samples) of a steady voice, until fewer than a
        group are left or the voice would stop within the next group, and moves the voice's
        position (and increment, with steps) past them. Returns the samples written. kind is 0,
        1 or 2. */
    static int playSteady (int kind, SteadyVoice& voice, const FrameWindow& frames, float* left, float* right,
                           int numSamples);

    /** steps[k] = base x ratios[k] for the first count samples: the steps of a voice whose
        increment is its base increment times a ratio per sample. */
    static void stepsFromRatios (double base, const float* ratios, double* steps, int count);

    /** Adds a voice's samples to a stereo bus, each times the engine's volume and pan gains of
        its sample: bus += (voice * volume) * pan, left and then right, sample by sample (so the
        two bus pointers may be the same channel). */
    static void mixIntoBus (const float* voiceLeft, const float* voiceRight, const float* volumes, const float* pansLeft,
                            const float* pansRight, float* busLeft, float* busRight, int count);

    /** The set the span functions use. */
    static InstructionSet instructionSet();

    static bool processorHas (InstructionSet set);

    /** Tests and benchmarks: makes the span functions use the given set, one the processor has
        (else nothing changes). Call it while no audio renders. */
    static void useInstructionSet (InstructionSet set);
};
