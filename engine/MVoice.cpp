#include "MVoice.h"

#include "MDSVoice.h"
#include "MLFO.h"
#include "PitchGainTables.h"
#include "instrument/Enumerations.h"
#include "instrument/Group.h"
#include "instrument/MInstrument.h"
#include "instrument/MSoundFile.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define MVOICE_SSE2 1
#else
 #define MVOICE_SSE2 0
#endif

namespace
{
    // The envelope segments aim past their end points so that they arrive in about one time
    // constant; the fast coefficient fades a full-level voice out in about 44 samples.
    constexpr float attackTarget = 1.5873016f;
    constexpr float releaseTarget = -0.5873016f;
    constexpr float fastReleaseCoef = 0.02242f;
    constexpr double gainRampStep = 0.01;

    // Far beyond any pitch a zone can ask for; keeps a corrupt tuning from running the position
    // out of range.
    constexpr double maxIncrement = 1.0e6;
    // Spans start below this position, so that every position in a span (at most maxSpan steps
    // of maxIncrement further) is a frame index that fits in 32 bits.
    constexpr double maxSpanPosition = 2.0e9;

    double rampGain (double gain, double target)
    {
        if (std::abs (target - gain) < gainRampStep)
            return target;

        return gain + (target > gain ? gainRampStep : -gainRampStep);
    }

    /** The interpolation kernels, written once for single floats and for four-lane vectors so
        that both evaluate the same operations in the same order. */
    template <int Kind, typename V>
    V kernel (V x, V ym1, V y0, V y1, V y2)
    {
        if constexpr (Kind == 0)
        {
            return y0 + (y1 - y0) * x;
        }
        else if constexpr (Kind == 1)
        {
            const V c1 = (y1 - ym1) * V (0.5f);
            const V c2 = ym1 - V (2.5f) * y0 + V (2.0f) * y1 - V (0.5f) * y2;
            const V c3 = V (1.5f) * (y0 - y1) + V (0.5f) * (y2 - ym1);
            return ((c3 * x + c2) * x + c1) * x + y0;
        }
        else
        {
            const V z = x - V (0.5f);
            const V even1 = y0 + y1, odd1 = y1 - y0;
            const V even2 = ym1 + y2, odd2 = y2 - ym1;
            const V c0 = V (0.45868972f) * even1 + V (0.04131402f) * even2;
            const V c1 = V (0.48068026f) * odd1 + V (0.17577925f) * odd2;
            const V c2 = V (-0.246185f) * even1 + V (0.24614027f) * even2;
            const V c3 = V (-0.36030924f) * odd1 + V (0.10174986f) * odd2;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }
    }

    template <typename Sample>
    constexpr float sampleScale = sizeof (Sample) == 2 ? 1.0f / 32768.0f : 1.0f;

    /** Sample frames as the voice reads them: the zone's memory, or a window onto a stretch of
        the sample. */
    template <typename Sample>
    struct Frames
    {
        const Sample* data;        // frame `first`
        std::uint64_t stride;      // values per frame
        std::uint64_t rightOffset; // 0 for mono data
        std::uint64_t last;        // index of the last frame; reads past it repeat it
        std::uint64_t first;       // index of the frame at data

        float left (std::uint64_t i) const { return (float) data[(std::min (i, last) - first) * stride] * sampleScale<Sample>; }
        float right (std::uint64_t i) const
        {
            return (float) data[(std::min (i, last) - first) * stride + rightOffset] * sampleScale<Sample>;
        }
    };

    /** Frame i with fraction x: frame i itself when x is 0, else the kernel over frames i - 1 to
        i + 2, where frames past the end repeat the last one and the frame before the first is 0. */
    template <int Kind, typename Sample>
    void interpolateFrames (const Frames<Sample>& frames, std::uint64_t i, float x, bool mono, float& left, float& right)
    {
        if (x == 0.0f)
        {
            left = frames.left (i);
            right = mono ? left : frames.right (i);
            return;
        }

        left = kernel<Kind> (x, i > 0 ? frames.left (i - 1) : 0.0f, frames.left (i), frames.left (i + 1), frames.left (i + 2));
        right = mono ? left
                     : kernel<Kind> (x, i > 0 ? frames.right (i - 1) : 0.0f, frames.right (i), frames.right (i + 1),
                                     frames.right (i + 2));
    }

    template <typename Sample>
    void interpolateFrames (int kind, const Frames<Sample>& frames, std::uint64_t i, float x, bool mono, float& left, float& right)
    {
        switch (kind)
        {
            case 0: interpolateFrames<0> (frames, i, x, mono, left, right); break;
            case 1: interpolateFrames<1> (frames, i, x, mono, left, right); break;
            case 2: interpolateFrames<2> (frames, i, x, mono, left, right); break;
            default:
                if (x == 0.0f)
                {
                    left = frames.left (i);
                    right = mono ? left : frames.right (i);
                }
                else
                {
                    left = right = 0.0f;
                }
                break;
        }
    }

    template <typename Sample>
    Frames<Sample> framesOf (const Zone& zone, const Sample* data)
    {
        const auto stride = (std::uint64_t) zone.memoryChannels;
        return { data, stride, stride > 1 ? 1u : 0u, (std::uint64_t) zone.memoryFrames - 1, 0 };
    }

    template <typename Sample>
    Frames<Sample> framesOf (const MVoice::FrameWindow& window, const Sample* data)
    {
        const auto stride = (std::uint64_t) window.channels;
        return { data, stride, stride > 1 ? 1u : 0u, (std::uint64_t) window.lastFrame, (std::uint64_t) window.firstFrame };
    }

#if MVOICE_SSE2
    struct Vec4
    {
        explicit Vec4 (float value) : v (_mm_set1_ps (value)) {}
        Vec4 (__m128 value) : v (value) {}
        __m128 v;
    };

    inline Vec4 operator+ (Vec4 a, Vec4 b) { return _mm_add_ps (a.v, b.v); }
    inline Vec4 operator- (Vec4 a, Vec4 b) { return _mm_sub_ps (a.v, b.v); }
    inline Vec4 operator* (Vec4 a, Vec4 b) { return _mm_mul_ps (a.v, b.v); }

    /** Sign-extends the low or high four 16-bit values to floats. */
    inline __m128 lowWords (__m128i words) { return _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (words, words), 16)); }
    inline __m128 highWords (__m128i words) { return _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpackhi_epi16 (words, words), 16)); }

    /** Frames i - 1 to i + 2 of four samples, one vector per neighbour and channel. */
    struct Neighbours
    {
        __m128 left[4];
        __m128 right[4];
    };

    inline void gather (const std::int16_t* data, const std::int32_t* index, Neighbours& n, std::integral_constant<int, 1>)
    {
        const auto load = [data] (std::int32_t i) { return _mm_loadl_epi64 ((const __m128i*) (data + (i - 1))); };
        const __m128i ab = _mm_unpacklo_epi16 (load (index[0]), load (index[1]));
        const __m128i cd = _mm_unpacklo_epi16 (load (index[2]), load (index[3]));
        const __m128i first = _mm_unpacklo_epi32 (ab, cd);
        const __m128i second = _mm_unpackhi_epi32 (ab, cd);
        n.left[0] = lowWords (first);
        n.left[1] = highWords (first);
        n.left[2] = lowWords (second);
        n.left[3] = highWords (second);
    }

    inline void gather (const std::int16_t* data, const std::int32_t* index, Neighbours& n, std::integral_constant<int, 2>)
    {
        const auto load = [data] (std::int32_t i) { return _mm_loadu_si128 ((const __m128i*) (data + ((std::ptrdiff_t) i - 1) * 2)); };
        const __m128i s0 = load (index[0]), s1 = load (index[1]), s2 = load (index[2]), s3 = load (index[3]);
        const __m128i t0 = _mm_unpacklo_epi16 (s0, s1), t1 = _mm_unpackhi_epi16 (s0, s1);
        const __m128i t2 = _mm_unpacklo_epi16 (s2, s3), t3 = _mm_unpackhi_epi16 (s2, s3);
        const __m128i u[4] = { _mm_unpacklo_epi32 (t0, t2), _mm_unpackhi_epi32 (t0, t2),
                               _mm_unpacklo_epi32 (t1, t3), _mm_unpackhi_epi32 (t1, t3) };

        for (int j = 0; j < 4; ++j)
        {
            n.left[j] = lowWords (u[j]);
            n.right[j] = highWords (u[j]);
        }
    }

    inline void gather (const float* data, const std::int32_t* index, Neighbours& n, std::integral_constant<int, 1>)
    {
        __m128 r0 = _mm_loadu_ps (data + (index[0] - 1)), r1 = _mm_loadu_ps (data + (index[1] - 1));
        __m128 r2 = _mm_loadu_ps (data + (index[2] - 1)), r3 = _mm_loadu_ps (data + (index[3] - 1));
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        n.left[0] = r0;
        n.left[1] = r1;
        n.left[2] = r2;
        n.left[3] = r3;
    }

    inline void gather (const float* data, const std::int32_t* index, Neighbours& n, std::integral_constant<int, 2>)
    {
        __m128 l[4], r[4];
        for (int j = 0; j < 4; ++j)
        {
            const float* frame = data + ((std::ptrdiff_t) index[j] - 1) * 2;
            const __m128 a = _mm_loadu_ps (frame), b = _mm_loadu_ps (frame + 4);
            l[j] = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
            r[j] = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        }

        _MM_TRANSPOSE4_PS (l[0], l[1], l[2], l[3]);
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);
        for (int j = 0; j < 4; ++j)
        {
            n.left[j] = l[j];
            n.right[j] = r[j];
        }
    }

    /** The kernel over four samples; lanes whose fraction is 0 take frame i itself. The linear
        and Hermite kernels give frame i at a fraction of 0 by themselves. Scaling the stored
        values by a power of two before the kernel or after it gives the same bits, so 16-bit
        data is scaled once, after. */
    template <int Kind>
    inline __m128 interpolate4 (__m128 x, const __m128* y, __m128 scale)
    {
        __m128 value = kernel<Kind, Vec4> (x, y[0], y[1], y[2], y[3]).v;

        if constexpr (Kind == 2)
        {
            const __m128 exact = _mm_cmpeq_ps (x, _mm_setzero_ps());
            value = _mm_or_ps (_mm_and_ps (exact, y[1]), _mm_andnot_ps (exact, value));
        }

        return _mm_mul_ps (value, scale);
    }
#endif
} // namespace

/** What one span plays, worked out before any sample value is read: per sample the read
    position and the envelope and gains it is multiplied by. */
struct MVoice::SpanPlan
{
    double position[maxSpan];
    std::int32_t index[maxSpan];
    float fraction[maxSpan];
    float envelope[maxSpan];
    float gainLeft[maxSpan];
    float gainRight[maxSpan];
    std::int64_t lowestIndex;
    std::int64_t highestIndex;

    /** Whole frame and fraction of each position. */
    void split (int count)
    {
        for (int k = 0; k < count; ++k)
        {
            index[k] = (std::int32_t) position[k];
            fraction[k] = (float) (position[k] - (double) index[k]);
        }
    }
};

namespace
{
    /** Writes the planned samples: frames from the zone's memory, interpolated, times envelope
        and gains. Four samples at a time where all their neighbours lie inside the memory. */
    template <typename Sample, int Channels, int Kind, typename Plan>
    void playPlan (const Plan& plan, int count, const Frames<Sample>& frames, bool mono, float* left, float* right)
    {
        const bool stereo = Channels == 2 && ! mono;
        int k = 0;

#if MVOICE_SSE2
        const auto lastSafe = (std::int64_t) frames.last - 2;
        const bool allSafe = plan.lowestIndex >= 1 && plan.highestIndex <= lastSafe;
        const __m128 scale = _mm_set1_ps (sampleScale<Sample>);
        const __m128i firstInData = _mm_set1_epi32 ((std::int32_t) frames.first);

        for (; k + 4 <= count; k += 4)
        {
            const std::int32_t* index = plan.index + k;

            if (! allSafe
                && ! (std::min (std::min (index[0], index[1]), std::min (index[2], index[3])) >= 1
                      && (std::int64_t) std::max (std::max (index[0], index[1]), std::max (index[2], index[3])) <= lastSafe))
            {
                for (int j = k; j < k + 4; ++j)
                {
                    float l, r;
                    interpolateFrames<Kind> (frames, (std::uint64_t) plan.index[j], plan.fraction[j], ! stereo, l, r);
                    left[j] = (l * plan.envelope[j]) * plan.gainLeft[j];
                    right[j] = (r * plan.envelope[j]) * plan.gainRight[j];
                }
                continue;
            }

            alignas (16) std::int32_t fromData[4];
            _mm_store_si128 ((__m128i*) fromData, _mm_sub_epi32 (_mm_loadu_si128 ((const __m128i*) index), firstInData));
            Neighbours n;
            gather (frames.data, fromData, n, std::integral_constant<int, Channels> {});

            const __m128 x = _mm_loadu_ps (plan.fraction + k);
            const __m128 envelope = _mm_loadu_ps (plan.envelope + k);
            const __m128 l = _mm_mul_ps (interpolate4<Kind> (x, n.left, scale), envelope);
            const __m128 r = stereo ? _mm_mul_ps (interpolate4<Kind> (x, n.right, scale), envelope) : l;
            _mm_storeu_ps (left + k, _mm_mul_ps (l, _mm_loadu_ps (plan.gainLeft + k)));
            _mm_storeu_ps (right + k, _mm_mul_ps (r, _mm_loadu_ps (plan.gainRight + k)));
        }
#endif

        for (; k < count; ++k)
        {
            float l, r;
            interpolateFrames<Kind> (frames, (std::uint64_t) plan.index[k], plan.fraction[k], ! stereo, l, r);
            left[k] = (l * plan.envelope[k]) * plan.gainLeft[k];
            right[k] = (r * plan.envelope[k]) * plan.gainRight[k];
        }
    }

    template <typename Sample, int Channels, typename Plan>
    void playPlan (int kind, const Plan& plan, int count, const Frames<Sample>& frames, bool mono, float* left, float* right)
    {
        switch (kind)
        {
            case 0: playPlan<Sample, Channels, 0> (plan, count, frames, mono, left, right); break;
            case 1: playPlan<Sample, Channels, 1> (plan, count, frames, mono, left, right); break;
            default: playPlan<Sample, Channels, 2> (plan, count, frames, mono, left, right); break;
        }
    }

    template <typename Sample, typename Plan>
    void playPlan (int kind, const Plan& plan, int count, const MVoice::FrameWindow& window, const Sample* data, bool mono,
                   float* left, float* right)
    {
        const Frames<Sample> frames = framesOf (window, data);

        if (window.channels == 1)
            playPlan<Sample, 1> (kind, plan, count, frames, mono, left, right);
        else
            playPlan<Sample, 2> (kind, plan, count, frames, mono, left, right);
    }

    /** A voice whose envelope and gains keep their values over a span: only the position moves,
        by the same increment every sample or by the increment of each sample (steps). */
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

    /** Plays groups of four samples, each step of the position chain followed by the reads and
        the kernel of its group, until fewer than four samples are left or the voice would stop
        within the next group. Returns the samples written (a multiple of four); the voice's
        position moves past them. */
    template <typename Sample, int Channels, int Kind>
    int playSteady (SteadyVoice& voice, const Frames<Sample>& frames, float* left, float* right, int numSamples)
    {
#if MVOICE_SSE2
        const bool stereo = Channels == 2 && ! voice.mono;
        const double step = voice.largestStep;
        const double* const steps = voice.steps;

        // Positions never fall below the loop start (or the first position) and, when the step is
        // shorter than the loop and the voice starts inside it, never reach the loop end; in any
        // case they stay below the sample end.
        const auto wholeFrames = [] (double frames) { return (std::int64_t) std::ceil (std::min (frames, 4.0e18)); };
        const auto first = (std::int64_t) voice.position;
        const std::int64_t lowest = voice.looping ? std::min (first, wholeFrames (voice.loopStart)) : first;
        std::int64_t highest = std::max (first, wholeFrames (voice.sampleEnd) - 1);
        if (voice.looping && voice.position < voice.loopEnd && step < voice.loopEnd - voice.loopStart - 1.0)
            highest = std::max (first, wholeFrames (voice.loopEnd) - 1);

        const auto lastSafe = (std::int64_t) frames.last - 2;
        const bool allSafe = lowest >= 1 && highest <= lastSafe;
        const __m128i firstInData = _mm_set1_epi32 ((std::int32_t) frames.first);

        // Inside such a loop the position stays below the loop end; when that is not past the
        // sample end, the voice cannot stop in this span.
        const bool endUnreachable = voice.looping && voice.position < voice.loopEnd
                                    && step < voice.loopEnd - voice.loopStart - 1.0 && voice.loopEnd <= voice.sampleEnd;
        const __m128 scale = _mm_set1_ps (sampleScale<Sample>);
        const __m128 envelope = _mm_set1_ps (voice.envelope);
        const __m128 gainLeft = _mm_set1_ps (voice.gainLeft), gainRight = _mm_set1_ps (voice.gainRight);

        const bool looping = voice.looping;
        const double loopStart = voice.loopStart, loopEnd = voice.loopEnd, sampleEnd = voice.sampleEnd;

        // One step of the position; false when it reaches the sample end, which stops the voice.
        const auto advance = [=] (double from, double by, double& to) {
            to = from + by;
            if (looping && to >= loopEnd)
                to = loopStart + (to - loopEnd);

            return endUnreachable || to < sampleEnd;
        };

        double at = voice.position;
        int k = 0;

        for (; k + 4 <= numSamples; k += 4)
        {
            const double s0 = steps != nullptr ? steps[k] : step;
            const double s1 = steps != nullptr ? steps[k + 1] : step;
            const double s2 = steps != nullptr ? steps[k + 2] : step;
            const double s3 = steps != nullptr ? steps[k + 3] : step;
            double p1, p2, p3, p4;

            if (! looping && at + 4.0 * step + 1.0 < sampleEnd)
            {
                // Four steps short of the end by more than their rounding can make up.
                p1 = at + s0;
                p2 = p1 + s1;
                p3 = p2 + s2;
                p4 = p3 + s3;
            }
            else if (! advance (at, s0, p1) || ! advance (p1, s1, p2) || ! advance (p2, s2, p3) || ! advance (p3, s3, p4))
            {
                break;
            }

            const __m128d p01 = _mm_set_pd (p1, at), p23 = _mm_set_pd (p3, p2);
            at = p4;

            const __m128i i01 = _mm_cvttpd_epi32 (p01), i23 = _mm_cvttpd_epi32 (p23);
            const __m128 x = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (p01, _mm_cvtepi32_pd (i01))),
                                            _mm_cvtpd_ps (_mm_sub_pd (p23, _mm_cvtepi32_pd (i23))));
            const __m128i indexes = _mm_unpacklo_epi64 (i01, i23);
            alignas (16) std::int32_t index[4];
            _mm_store_si128 ((__m128i*) index, indexes);

            __m128 l, r;
            if (allSafe
                || (std::min (std::min (index[0], index[1]), std::min (index[2], index[3])) >= 1
                    && (std::int64_t) std::max (std::max (index[0], index[1]), std::max (index[2], index[3])) <= lastSafe))
            {
                alignas (16) std::int32_t fromData[4];
                _mm_store_si128 ((__m128i*) fromData, _mm_sub_epi32 (indexes, firstInData));
                Neighbours n;
                gather (frames.data, fromData, n, std::integral_constant<int, Channels> {});
                l = _mm_mul_ps (interpolate4<Kind> (x, n.left, scale), envelope);
                r = stereo ? _mm_mul_ps (interpolate4<Kind> (x, n.right, scale), envelope) : l;
            }
            else
            {
                alignas (16) float fractions[4], lefts[4], rights[4];
                _mm_store_ps (fractions, x);
                for (int s = 0; s < 4; ++s)
                    interpolateFrames<Kind> (frames, (std::uint64_t) index[s], fractions[s], ! stereo, lefts[s], rights[s]);
                l = _mm_mul_ps (_mm_load_ps (lefts), envelope);
                r = _mm_mul_ps (_mm_load_ps (rights), envelope);
            }

            _mm_storeu_ps (left + k, _mm_mul_ps (l, gainLeft));
            _mm_storeu_ps (right + k, _mm_mul_ps (r, gainRight));
        }

        voice.position = at;
        if (steps != nullptr && k > 0)
            voice.increment = steps[k - 1];

        return k;
#else
        return 0;
#endif
    }

    template <typename Sample, int Channels>
    int playSteady (int kind, SteadyVoice& voice, const Frames<Sample>& frames, float* left, float* right, int numSamples)
    {
        switch (kind)
        {
            case 0: return playSteady<Sample, Channels, 0> (voice, frames, left, right, numSamples);
            case 1: return playSteady<Sample, Channels, 1> (voice, frames, left, right, numSamples);
            default: return playSteady<Sample, Channels, 2> (voice, frames, left, right, numSamples);
        }
    }

    template <typename Sample>
    int playSteady (int kind, SteadyVoice& voice, const MVoice::FrameWindow& window, const Sample* data, float* left, float* right,
                    int numSamples)
    {
        const Frames<Sample> frames = framesOf (window, data);

        if (window.channels == 1)
            return playSteady<Sample, 1> (kind, voice, frames, left, right, numSamples);

        return playSteady<Sample, 2> (kind, voice, frames, left, right, numSamples);
    }
} // namespace

//==================================================================================================
MVoice::MVoice (MInstrument& owner) : MVoice (owner, false)
{
}

MVoice::MVoice (MInstrument& owner, bool isStreamingVoice)
    : instrument (owner),
      streamingVoice (isStreamingVoice)
{
}

float MVoice::interpolate (int kind, float x, float ym1, float y0, float y1, float y2)
{
    switch (kind)
    {
        case 0: return kernel<0> (x, ym1, y0, y1, y2);
        case 1: return kernel<1> (x, ym1, y0, y1, y2);
        case 2: return kernel<2> (x, ym1, y0, y1, y2);
        default: return 0.0f;
    }
}

bool MVoice::start (Zone* zone, int note, int velocity, int channel)
{
    if (zone == nullptr)
        return false;

    if (pending)
    {
        pendingZone = zone;
        pendingNote = (std::uint8_t) note;
        pendingVelocity = (std::uint8_t) velocity;
        pendingChannel = (std::uint8_t) channel;
        return false;
    }

    const InstrumentSettings& settings = instrument.settings;

    if (! playing)
    {
        currentZone = zone;
        mono = zone->mono;
        sixteenBit = settings.sampleStorage16 != 0;
        interpolationKind = settings.interpolation;

        position = (double) zone->settings.sampleStart;
        envelope = 0.0f;
        fastReleasing = false;
        increment = 1.0;
        released = false;
        attackPhase = true;
        currentNote = startNote = (std::uint8_t) note;
        glideRatio = 1.0f;

        const float fileRate = zone->sampleFile != nullptr ? (float) zone->sampleFile->sampleRate()
                                                           : instrument.sampleRate();
        baseIncrement = fileRate / instrument.sampleRate();

        const float curve = MLFO::velocityCurveValue (settings.velocityCurve, velocity);
        const auto floorDb = (float) settings.velocityFloor;
        const auto spanDb = (float) settings.velocitySpan;
        velocityGain = PitchGainTables::decibelGain (floorDb + curve * std::abs (floorDb + spanDb));

        gainLeft = zone->leftGain * zone->volumeGain * velocityGain;
        gainRight = zone->rightGain * zone->volumeGain * velocityGain;

        const float transpose = zone->group != nullptr ? zone->group->settings.transpose : 0.0f;
        float semitones = (transpose * 100.0f + zone->settings.fineTune) / 100.0f;
        if (zone->settings.fixedPitch == 0)
            semitones += (float) (note - zone->settings.rootKey);

        baseIncrement = PitchGainTables::semitoneRatio (semitones) * baseIncrement;
        baseIncrement = std::isnan (baseIncrement) ? 0.0 : std::clamp (baseIncrement, 0.0, maxIncrement);

        // After the first gains: they start with the velocity and ramp to the targets without it.
        if (zone->settings.ignoreVelocity != 0)
            velocityGain = 1.0f;
    }

    glideTimeMs = settings.voiceMode != VoiceMode::poly ? settings.glideTime : 0.0f;
    float glideEnd;

    if (playing)
    {
        glideTarget = PitchGainTables::semitoneRatio ((float) (note - startNote));
        currentNote = (std::uint8_t) note;
        glideEnd = glideTarget;
    }
    else
    {
        glideRatio = PitchGainTables::semitoneRatio ((float) (instrument.lastNote() - note));
        glideTarget = 1.0f;
        glideEnd = 1.0f;
    }

    if (glideTimeMs > 0.0f)
        glideStep = (glideEnd - glideRatio) / (glideTimeMs * instrument.sampleRate() / 1000.0f);
    else
        glideRatio = glideEnd;

    if (settings.voiceMode == VoiceMode::poly)
        glideRatio = glideTarget = 1.0f;

    updateIncrement();
    channelTag = (std::uint8_t) channel;
    playing = true;
    released = false;
    attackPhase = true;
    sustained = false;
    return true;
}

void MVoice::updateIncrement()
{
    PitchModulation pitch;
    pitch.bendRatio = instrument.pitchBendRatio();

    if (instrument.settings.lfoDestination == LfoDestination::pitch)
        pitch.lfoRatio = PitchGainTables::semitoneRatio (instrument.lfoOutput() * instrument.settings.lfoDepth);

    updateIncrement (pitch);
}

bool MVoice::render (float& left, float& right)
{
    PitchModulation pitch;
    pitch.bendRatio = instrument.pitchBendRatio();
    pitch.active = instrument.isPitchBendRamping() || instrument.settings.lfoDepth > 0.0f;

    if (instrument.settings.lfoDestination == LfoDestination::pitch)
        pitch.lfoRatio = PitchGainTables::semitoneRatio (instrument.lfoOutput() * instrument.settings.lfoDepth);

    return renderSample (left, right, pitch);
}

bool MVoice::renderSample (float& left, float& right, const PitchModulation& pitch)
{
    if (! playing)
        return false;

    left = right = 0.0f;
    if (streamingVoice)
        readInterpolated (position, left, right);
    else
        readMemory (position, left, right);

    // A queued note that starts within this sample takes its pitch from this sample's bend
    // and LFO, as a note started by an event would.
    const bool wasPending = pending;

    tickEnvelope();
    if (wasPending && ! pending && playing)
        updateIncrement (pitch);

    left *= envelope;
    right *= envelope;

    // Gains follow the zone's values (volume, pan) at no more than 0.01 per sample.
    const Zone& z = *currentZone;
    gainLeft = rampGain (gainLeft, z.leftGain * z.volumeGain * velocityGain);
    gainRight = rampGain (gainRight, z.rightGain * z.volumeGain * velocityGain);
    left *= (float) gainLeft;
    right *= (float) gainRight;

    if (glideTimeMs > 0.0f)
    {
        if (std::abs (glideStep) > std::abs (glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;

        updateIncrement (pitch);
    }
    else if (pitch.active)
    {
        updateIncrement (pitch);
    }

    double next = position + increment;
    if (z.settings.playMode == PlayMode::loop && next >= (double) z.settings.loopEnd)
        next = (double) z.settings.loopStart + (next - (double) z.settings.loopEnd);

    position = next;
    if (next >= (double) z.settings.sampleEnd)
    {
        stop();
        if (playing)
            updateIncrement (pitch);
    }

    return playing;
}

void MVoice::tickEnvelope()
{
    const Zone& z = *currentZone;

    if (released)
    {
        if (z.releaseCoef == 0.0f)
            envelope = 0.0f;

        const float k = (pending || fastReleasing) ? fastReleaseCoef : z.releaseCoef;
        envelope += (releaseTarget - envelope) * k;

        if (envelope <= 0.0f)
            stop();
    }
    else if (attackPhase)
    {
        envelope += (attackTarget - envelope) * z.attackCoef;

        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attackPhase = false;
        }
    }
    else if (z.decayCoef != 0.0f)
    {
        envelope += (z.sustainGain - envelope) * z.decayCoef;
    }
}

void MVoice::readMemory (double at, float& left, float& right) const
{
    const Zone& z = *currentZone;
    const auto i = (std::uint64_t) at;
    const auto x = (float) (at - (double) i);

    if (z.memoryFrames <= 0)
        left = right = 0.0f;
    else if (z.int16Data != nullptr)
        interpolateFrames (interpolationKind, framesOf (z, z.int16Data.get()), i, x, mono, left, right);
    else if (z.floatData != nullptr)
        interpolateFrames (interpolationKind, framesOf (z, z.floatData.get()), i, x, mono, left, right);
    else
        left = right = 0.0f;
}

void MVoice::readInterpolated (double at, float& left, float& right)
{
    readMemory (at, left, right);
}

void MVoice::readFrame (std::uint64_t index, float& left, float& right, bool)
{
    const Zone& z = *currentZone;

    if (z.memoryFrames <= 0)
        left = right = 0.0f;
    else if (z.int16Data != nullptr)
        interpolateFrames<0> (framesOf (z, z.int16Data.get()), index, 0.0f, false, left, right);
    else if (z.floatData != nullptr)
        interpolateFrames<0> (framesOf (z, z.floatData.get()), index, 0.0f, false, left, right);
    else
        left = right = 0.0f;
}

//==================================================================================================
int MVoice::renderSpan (float* left, float* right, const PitchModulation* pitch, int numSamples, bool pitchSteady)
{
    if (! playing || numSamples <= 0)
        return 0;

    numSamples = std::min (numSamples, maxSpan);

    // Only MDSVoice makes a streaming voice.
    if (streamingVoice)
        return static_cast<MDSVoice&> (*this).renderStreamedSpan (left, right, pitch, numSamples, pitchSteady);

    const Zone& z = *currentZone;
    if (z.memoryFrames <= 0 || (z.memoryChannels != 1 && z.memoryChannels != 2) || (z.int16Data == nullptr && z.floatData == nullptr))
        return renderSpanPerSample (left, right, pitch, numSamples);

    return renderSpanFrom ({ z.int16Data.get(), z.floatData.get(), z.memoryChannels, 0, z.memoryFrames - 1 }, left, right, pitch,
                           numSamples, pitchSteady);
}

int MVoice::renderSpanFrom (const FrameWindow& window, float* left, float* right, const PitchModulation* pitch, int numSamples,
                            bool pitchSteady)
{
    if (interpolationKind < 0 || interpolationKind > 2 || position >= maxSpanPosition)
        return renderSpanPerSample (left, right, pitch, numSamples);

    const Zone& z = *currentZone;
    int done = 0;

    if (isSteady())
    {
        // The envelope and gains repeat their values; the increment stays, or follows this
        // span's bend and LFO (always, while a glide holds at its target).
        SteadyVoice voice { position, increment, nullptr, increment,
                            (double) z.settings.loopStart, (double) z.settings.loopEnd, (double) z.settings.sampleEnd,
                            z.settings.playMode == PlayMode::loop, mono,
                            envelope, (float) gainLeft, (float) gainRight };

        double steps[maxSpan];
        const bool gliding = glideTimeMs > 0.0f;
        if (gliding || ! pitchSteady)
        {
            const auto base = (double) (float) baseIncrement;
            double previous = increment;
            for (int k = 0; k < numSamples; ++k)
            {
                if (gliding || pitch[k].active)
                    previous = base * (pitch[k].bendRatio * glideRatio * pitch[k].lfoRatio);

                steps[k] = previous;
                voice.largestStep = std::max (voice.largestStep, previous);
            }

            voice.steps = steps;
        }

        if (window.int16Data != nullptr)
            done = playSteady (interpolationKind, voice, window, window.int16Data, left, right, numSamples);
        else
            done = playSteady (interpolationKind, voice, window, window.floatData, left, right, numSamples);

        position = voice.position;
        increment = voice.increment;
        if (done == numSamples)
            return done;
    }

    SpanPlan plan;
    const int planned = planSpan (plan, pitch + done, numSamples - done);

    if (window.int16Data != nullptr)
        playPlan (interpolationKind, plan, planned, window, window.int16Data, mono, left + done, right + done);
    else
        playPlan (interpolationKind, plan, planned, window, window.floatData, mono, left + done, right + done);

    done += planned;
    if (done == numSamples)
        return done;

    // The sample after the plan stops the voice, or starts its queued note.
    return done + renderSpanPerSample (left + done, right + done, pitch + done, 1);
}

bool MVoice::isSteady() const
{
    // Envelope in its sustain (or settled on its way there), gains at their targets, glide at
    // its target: every sample repeats these values.
    const Zone& z = *currentZone;
    const bool envelopeSettled = ! released && ! attackPhase
                                 && (z.decayCoef == 0.0f || envelope + (z.sustainGain - envelope) * z.decayCoef == envelope);
    const bool gainsSettled = gainLeft == (double) (z.leftGain * z.volumeGain * velocityGain)
                              && gainRight == (double) (z.rightGain * z.volumeGain * velocityGain);
    const bool glideSettled = glideTimeMs <= 0.0f
                              || (std::abs (glideStep) > std::abs (glideTarget - glideRatio) ? glideTarget : glideRatio + glideStep) == glideRatio;

    return envelopeSettled && gainsSettled && glideSettled;
}

int MVoice::renderSpanPerSample (float* left, float* right, const PitchModulation* pitch, int numSamples)
{
    for (int k = 0; k < numSamples; ++k)
    {
        const bool wasPending = pending;

        if (! renderSample (left[k], right[k], pitch[k]))
            return k;

        if (wasPending && ! pending)
            return k + 1;
    }

    return numSamples;
}

int MVoice::planSpan (SpanPlan& plan, const PitchModulation* pitch, int numSamples)
{
    // The same steps as renderSample, without the reads, for as long as the voice neither stops
    // nor starts its queued note; the state is committed up to the sample before that.
    const Zone& z = *currentZone;
    const bool looping = z.settings.playMode == PlayMode::loop;
    const auto loopStart = (double) z.settings.loopStart;
    const auto loopEnd = (double) z.settings.loopEnd;
    const auto sampleEnd = (double) z.settings.sampleEnd;
    const double targetLeft = z.leftGain * z.volumeGain * velocityGain;
    const double targetRight = z.rightGain * z.volumeGain * velocityGain;
    const float sustainGain = z.sustainGain, decayCoef = z.decayCoef;

    double at = position;
    double step = increment;
    float level = envelope;
    double gainL = gainLeft, gainR = gainRight;
    float glide = glideRatio;
    std::int64_t lowest = INT64_MAX, highest = -1;
    int k = 0;

    const auto nextGlide = [this] (float ratio) {
        return std::abs (glideStep) > std::abs (glideTarget - ratio) ? glideTarget : ratio + glideStep;
    };

    const float releaseCoef = (pending || fastReleasing) ? fastReleaseCoef : z.releaseCoef;
    const bool releaseFromZero = z.releaseCoef == 0.0f;
    const float attackCoef = z.attackCoef;
    bool attacking = attackPhase;

    for (; k < numSamples; ++k)
    {
        const auto i = (std::int64_t) at;

        float nextLevel = level;
        bool nextAttacking = attacking;

        if (released)
        {
            if (releaseFromZero)
                nextLevel = 0.0f;

            nextLevel += (releaseTarget - nextLevel) * releaseCoef;
            if (nextLevel <= 0.0f)
                break;
        }
        else if (attacking)
        {
            nextLevel += (attackTarget - nextLevel) * attackCoef;
            if (nextLevel > 1.0f)
            {
                nextLevel = 1.0f;
                nextAttacking = false;
            }
        }
        else if (decayCoef != 0.0f)
        {
            nextLevel += (sustainGain - nextLevel) * decayCoef;
        }

        const double nextGainL = rampGain (gainL, targetLeft);
        const double nextGainR = rampGain (gainR, targetRight);

        float nextGlideRatio = glide;
        double nextStep = step;
        if (glideTimeMs > 0.0f)
        {
            nextGlideRatio = nextGlide (glide);
            nextStep = (double) (float) baseIncrement * (pitch[k].bendRatio * nextGlideRatio * pitch[k].lfoRatio);
        }
        else if (pitch[k].active)
        {
            nextStep = (double) (float) baseIncrement * (pitch[k].bendRatio * glide * pitch[k].lfoRatio);
        }

        double next = at + nextStep;
        if (looping && next >= loopEnd)
            next = loopStart + (next - loopEnd);

        if (next >= sampleEnd)
            break;

        plan.position[k] = at;
        plan.envelope[k] = nextLevel;
        plan.gainLeft[k] = (float) nextGainL;
        plan.gainRight[k] = (float) nextGainR;
        lowest = std::min (lowest, i);
        highest = std::max (highest, i);

        level = nextLevel;
        attacking = nextAttacking;
        gainL = nextGainL;
        gainR = nextGainR;
        glide = nextGlideRatio;
        step = nextStep;
        at = next;
    }

    position = at;
    increment = step;
    attackPhase = attacking;
    envelope = level;
    gainLeft = gainL;
    gainRight = gainR;
    glideRatio = glide;
    plan.lowestIndex = lowest;
    plan.highestIndex = highest;
    plan.split (k);
    return k;
}

void MVoice::release()
{
    if (playing)
        released = true;
}

void MVoice::fastRelease()
{
    if (playing)
    {
        released = true;
        fastReleasing = true;
    }
}

void MVoice::stop()
{
    playing = false;
    fastReleasing = false;

    if (pending)
    {
        pending = false;
        start (pendingZone, pendingNote, pendingVelocity, pendingChannel);
    }
}

void MVoice::steal()
{
    if (pending)
    {
        stop();
    }
    else
    {
        pending = true;
        release();
    }
}

void MVoice::cancelPending()
{
    pending = false;
    pendingZone = nullptr;
}

bool MVoice::isPendingFor (int note, int channel) const
{
    return pending && pendingNote == note && (pendingChannel == channel || pendingChannel == 0);
}
