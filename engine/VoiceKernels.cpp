#include "VoiceKernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#if defined(__x86_64__) || defined(_M_X64)
 #include <immintrin.h>
 #define VOICE_KERNELS_X86 1
#else
 #define VOICE_KERNELS_X86 0
#endif

namespace
{
    using FrameWindow = VoiceKernels::FrameWindow;
    using SpanPlan = VoiceKernels::SpanPlan;
    using SteadyVoice = VoiceKernels::SteadyVoice;

    /** The interpolation kernels, written once for single floats and for vectors of lanes so
        that every width evaluates the same operations in the same order. Always inlined, and
        with every vector passed by reference, so that the vector forms compile to the
        instructions of the function that calls them. */
    template <int Kind, typename V>
    [[gnu::always_inline]] inline void kernelInto (V& out, const V& x, const V& ym1, const V& y0, const V& y1, const V& y2)
    {
        const V zero {};

        if constexpr (Kind == 0)
        {
            out = y0 + (y1 - y0) * x;
        }
        else if constexpr (Kind == 1)
        {
            const V c1 = (y1 - ym1) * (zero + 0.5f);
            const V c2 = ym1 - (zero + 2.5f) * y0 + (zero + 2.0f) * y1 - (zero + 0.5f) * y2;
            const V c3 = (zero + 1.5f) * (y0 - y1) + (zero + 0.5f) * (y2 - ym1);
            out = ((c3 * x + c2) * x + c1) * x + y0;
        }
        else
        {
            const V z = x - (zero + 0.5f);
            const V even1 = y0 + y1, odd1 = y1 - y0;
            const V even2 = ym1 + y2, odd2 = y2 - ym1;
            const V c0 = (zero + 0.45868972f) * even1 + (zero + 0.04131402f) * even2;
            const V c1 = (zero + 0.48068026f) * odd1 + (zero + 0.17577925f) * odd2;
            const V c2 = (zero + -0.246185f) * even1 + (zero + 0.24614027f) * even2;
            const V c3 = (zero + -0.36030924f) * odd1 + (zero + 0.10174986f) * odd2;
            out = ((c3 * z + c2) * z + c1) * z + c0;
        }
    }

    template <int Kind>
    float kernel (float x, float ym1, float y0, float y1, float y2)
    {
        float out;
        kernelInto<Kind> (out, x, ym1, y0, y1, y2);
        return out;
    }

    template <typename Sample>
    constexpr float sampleScale = sizeof (Sample) == 2 ? 1.0f / 32768.0f : 1.0f;

    /** A frame window of one sample type, as the loops index it. */
    template <typename Sample>
    struct Frames
    {
        const Sample* data;        // frame `first`
        std::uint64_t stride;      // values per frame
        std::uint64_t rightOffset; // 0 for mono data
        std::uint64_t last;        // index of the last frame; reads past it repeat it
        std::uint64_t first;       // index of the frame at data
        std::uint64_t lastInMemory; // index of the last frame that may be loaded

        float left (std::uint64_t i) const { return (float) data[(std::min (i, last) - first) * stride] * sampleScale<Sample>; }
        float right (std::uint64_t i) const
        {
            return (float) data[(std::min (i, last) - first) * stride + rightOffset] * sampleScale<Sample>;
        }
    };

    template <typename Sample>
    Frames<Sample> framesOf (const FrameWindow& window, const Sample* data)
    {
        const auto stride = (std::uint64_t) window.channels;
        return { data, stride, stride > 1 ? 1u : 0u, (std::uint64_t) window.lastFrame, (std::uint64_t) window.firstFrame,
                 (std::uint64_t) window.lastInMemory };
    }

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

    /** One step of a steady voice's position; false when it reaches the sample end, which stops
        the voice. endUnreachable: the voice loops below a loop end that is not past the end. */
    inline bool advance (const SteadyVoice& voice, bool endUnreachable, double from, double by, double& to)
    {
        to = from + by;
        if (voice.looping && to >= voice.loopEnd)
            to = voice.loopStart + (to - voice.loopEnd);

        return endUnreachable || to < voice.sampleEnd;
    }

    /** Within one binade of positions, [2^e, 2^(e+1)), doubles are the multiples of one spacing,
        so position + step rounds to position + (the step rounded to that spacing), unless the
        step lies exactly half-way between two multiples (then the rounding depends on the
        position). Away from that case the position after k steps is the first position plus the
        sum of the rounded steps, and that sum is exact, as long as it stays below end (the
        binade's end, the loop end and the sample end). The lanes of a group then need no chain
        of additions: with a constant increment the rounded step is rate and the position after
        k steps is position + k x rate; with a step per sample, the rounded steps are summed
        lane by lane. */
    struct Binade
    {
        double start = 0.0;       // 2^e; 0 when the position is below 1 frame
        double end = 0.0;
        double halfSpacing = 0.0;
        double rate = 0.0;
        bool constantRate = false; // a constant increment, not half-way between two multiples
    };

    inline Binade binadeOf (const SteadyVoice& voice, double at)
    {
        if (! (at >= 1.0))
            return {};

        // at is finite and at least 1: its exponent bits alone are the power of two below it.
        const auto exponentBits = std::bit_cast<std::uint64_t> (at) & 0x7ff0000000000000ull;

        Binade binade;
        binade.start = std::bit_cast<double> (exponentBits);
        binade.end = std::min (2.0 * binade.start, voice.sampleEnd);
        if (voice.looping)
            binade.end = std::min (binade.end, voice.loopEnd);

        binade.halfSpacing = binade.start * 0x1p-53;
        if (voice.steps == nullptr)
        {
            const double inSpacings = voice.increment / (2.0 * binade.halfSpacing);
            binade.constantRate = inSpacings - std::floor (inSpacings) != 0.5;
            binade.rate = (at + voice.increment) - at;
        }

        return binade;
    }

    /** The frames the positions of a steady voice can reach, lowest and highest: never below the
        loop start (or the first position) and, when the step is shorter than the loop and the
        voice starts inside it, never at the loop end; in any case below the sample end. */
    inline void steadyRange (const SteadyVoice& voice, std::int64_t& lowest, std::int64_t& highest)
    {
        const auto wholeFrames = [] (double frames) { return (std::int64_t) std::ceil (std::min (frames, 4.0e18)); };
        const auto first = (std::int64_t) voice.position;
        lowest = voice.looping ? std::min (first, wholeFrames (voice.loopStart)) : first;
        highest = std::max (first, wholeFrames (voice.sampleEnd) - 1);
        if (voice.looping && voice.position < voice.loopEnd && voice.largestStep < voice.loopEnd - voice.loopStart - 1.0)
            highest = std::max (first, wholeFrames (voice.loopEnd) - 1);
    }

    /** Inside a loop that the step cannot jump, the position stays below the loop end; when that
        is not past the sample end, the voice cannot stop in this span. */
    inline bool stopUnreachable (const SteadyVoice& voice)
    {
        return voice.looping && voice.position < voice.loopEnd && voice.largestStep < voice.loopEnd - voice.loopStart - 1.0
               && voice.loopEnd <= voice.sampleEnd;
    }

    template <typename Sample, int Channels, int Kind>
    void playPlanPortable (const SpanPlan& plan, int k, int count, const Frames<Sample>& frames, bool stereo, float* left,
                           float* right)
    {
        for (; k < count; ++k)
        {
            float l, r;
            interpolateFrames<Kind> (frames, (std::uint64_t) plan.index[k], plan.fraction[k], ! stereo, l, r);
            left[k] = (l * plan.envelope[k]) * plan.gainLeft[k];
            right[k] = (r * plan.envelope[k]) * plan.gainRight[k];
        }
    }

    /** Whether frames lowest - 1 to highest + 2 all lie in the window. */
    template <typename Sample>
    bool neighboursInside (const Frames<Sample>& frames, std::int64_t lowest, std::int64_t highest)
    {
        return lowest >= 1 && highest <= (std::int64_t) frames.last - 2;
    }

    template <typename Sample>
    bool neighboursInside (const Frames<Sample>& frames, const std::int32_t* index, int lanes)
    {
        std::int32_t lowest = index[0], highest = index[0];
        for (int j = 1; j < lanes; ++j)
        {
            lowest = std::min (lowest, index[j]);
            highest = std::max (highest, index[j]);
        }

        return neighboursInside (frames, lowest, highest);
    }

    void mixIntoBusPortable (const float* voiceLeft, const float* voiceRight, const float* volumes, const float* pansLeft,
                             const float* pansRight, float* busLeft, float* busRight, int count)
    {
        for (int k = 0; k < count; ++k)
        {
            busLeft[k] += voiceLeft[k] * volumes[k] * pansLeft[k];
            busRight[k] += voiceRight[k] * volumes[k] * pansRight[k];
        }
    }

    void stepsFromRatiosPortable (double base, const float* ratios, double* steps, int count)
    {
        for (int k = 0; k < count; ++k)
            steps[k] = base * (double) ratios[k];
    }

#if VOICE_KERNELS_X86
    typedef float Float4 __attribute__ ((vector_size (16)));
    typedef float Float8 __attribute__ ((vector_size (32)));

    //==============================================================================================
    // SSE2: four lanes.

    /** Sign-extends the low or high four 16-bit values to floats. */
    inline __m128 lowWords (__m128i words) { return _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (words, words), 16)); }
    inline __m128 highWords (__m128i words) { return _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpackhi_epi16 (words, words), 16)); }

    /** Frames i - 1 to i + 2 of four lanes, one vector per neighbour and channel. */
    struct Neighbours4
    {
        __m128 left[4];
        __m128 right[4];
    };

    [[gnu::always_inline]] inline void gather4 (const std::int16_t* data, const std::int32_t* index, Neighbours4& n,
                                                std::integral_constant<int, 1>)
    {
        const __m128i a = _mm_loadl_epi64 ((const __m128i*) (data + (index[0] - 1)));
        const __m128i b = _mm_loadl_epi64 ((const __m128i*) (data + (index[1] - 1)));
        const __m128i c = _mm_loadl_epi64 ((const __m128i*) (data + (index[2] - 1)));
        const __m128i d = _mm_loadl_epi64 ((const __m128i*) (data + (index[3] - 1)));
        const __m128i ab = _mm_unpacklo_epi16 (a, b);
        const __m128i cd = _mm_unpacklo_epi16 (c, d);
        const __m128i first = _mm_unpacklo_epi32 (ab, cd);
        const __m128i second = _mm_unpackhi_epi32 (ab, cd);
        n.left[0] = lowWords (first);
        n.left[1] = highWords (first);
        n.left[2] = lowWords (second);
        n.left[3] = highWords (second);
    }

    [[gnu::always_inline]] inline void gather4 (const std::int16_t* data, const std::int32_t* index, Neighbours4& n,
                                                std::integral_constant<int, 2>)
    {
        __m128i s[4];
        for (int j = 0; j < 4; ++j)
            s[j] = _mm_loadu_si128 ((const __m128i*) (data + ((std::ptrdiff_t) index[j] - 1) * 2));

        const __m128i t0 = _mm_unpacklo_epi16 (s[0], s[1]), t1 = _mm_unpackhi_epi16 (s[0], s[1]);
        const __m128i t2 = _mm_unpacklo_epi16 (s[2], s[3]), t3 = _mm_unpackhi_epi16 (s[2], s[3]);
        const __m128i u[4] = { _mm_unpacklo_epi32 (t0, t2), _mm_unpackhi_epi32 (t0, t2),
                               _mm_unpacklo_epi32 (t1, t3), _mm_unpackhi_epi32 (t1, t3) };

        for (int j = 0; j < 4; ++j)
        {
            n.left[j] = lowWords (u[j]);
            n.right[j] = highWords (u[j]);
        }
    }

    [[gnu::always_inline]] inline void gather4 (const float* data, const std::int32_t* index, Neighbours4& n,
                                                std::integral_constant<int, 1>)
    {
        __m128 r0 = _mm_loadu_ps (data + (index[0] - 1)), r1 = _mm_loadu_ps (data + (index[1] - 1));
        __m128 r2 = _mm_loadu_ps (data + (index[2] - 1)), r3 = _mm_loadu_ps (data + (index[3] - 1));
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        n.left[0] = r0;
        n.left[1] = r1;
        n.left[2] = r2;
        n.left[3] = r3;
    }

    [[gnu::always_inline]] inline void gather4 (const float* data, const std::int32_t* index, Neighbours4& n,
                                                std::integral_constant<int, 2>)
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

    /** The kernel over four lanes; lanes whose fraction is 0 take frame i itself, as the
        one-frame read does. Scaling the stored values by a power of two before the kernel or
        after it gives the same bits, so 16-bit data is scaled once, after. */
    template <typename Sample, int Kind>
    [[gnu::always_inline]] inline __m128 interpolate4 (__m128 x, const __m128* y)
    {
        Float4 value;
        kernelInto<Kind, Float4> (value, (Float4) x, (Float4) y[0], (Float4) y[1], (Float4) y[2], (Float4) y[3]);
        const __m128 exact = _mm_cmpeq_ps (x, _mm_setzero_ps());
        const __m128 unscaled = _mm_or_ps (_mm_and_ps (exact, y[1]), _mm_andnot_ps (exact, (__m128) value));
        if constexpr (sampleScale<Sample> == 1.0f)
            return unscaled;
        else
            return _mm_mul_ps (unscaled, _mm_set1_ps (sampleScale<Sample>));
    }

    /** Four lanes at whole frames index (relative to the window's first frame) and fractions x,
        times envelope, into left and right. */
    template <typename Sample, int Channels, int Kind>
    [[gnu::always_inline]] inline void lanes4 (const Sample* data, const std::int32_t* index, __m128 x, __m128 envelope,
                                               __m128 gainLeft, __m128 gainRight, bool stereo, float* left, float* right)
    {
        Neighbours4 n;
        gather4 (data, index, n, std::integral_constant<int, Channels> {});
        const __m128 l = _mm_mul_ps (interpolate4<Sample, Kind> (x, n.left), envelope);
        const __m128 r = stereo ? _mm_mul_ps (interpolate4<Sample, Kind> (x, n.right), envelope) : l;
        _mm_storeu_ps (left, _mm_mul_ps (l, gainLeft));
        _mm_storeu_ps (right, _mm_mul_ps (r, gainRight));
    }

    template <typename Sample, int Channels, int Kind>
    void playPlanSse2 (const SpanPlan& plan, int count, const Frames<Sample>& frames, bool mono, float* left, float* right)
    {
        const bool stereo = Channels == 2 && ! mono;
        const bool allInside = neighboursInside (frames, plan.lowestIndex, plan.highestIndex);
        const __m128i first = _mm_set1_epi32 ((std::int32_t) frames.first);
        int k = 0;

        for (; k + 4 <= count; k += 4)
        {
            if (! allInside && ! neighboursInside (frames, plan.index + k, 4))
            {
                playPlanPortable<Sample, Channels, Kind> (plan, k, k + 4, frames, stereo, left, right);
                continue;
            }

            alignas (16) std::int32_t fromData[4];
            _mm_store_si128 ((__m128i*) fromData, _mm_sub_epi32 (_mm_loadu_si128 ((const __m128i*) (plan.index + k)), first));
            const __m128 envelope = _mm_loadu_ps (plan.envelope + k);
            lanes4<Sample, Channels, Kind> (frames.data, fromData, _mm_loadu_ps (plan.fraction + k), envelope,
                                            _mm_loadu_ps (plan.gainLeft + k), _mm_loadu_ps (plan.gainRight + k), stereo, left + k,
                                            right + k);
        }

        playPlanPortable<Sample, Channels, Kind> (plan, k, count, frames, stereo, left, right);
    }

    template <typename Sample, int Channels, int Kind>
    int playSteadySse2 (SteadyVoice& voice, const Frames<Sample>& frames, float* left, float* right, int numSamples)
    {
        const bool stereo = Channels == 2 && ! voice.mono;
        std::int64_t lowest, highest;
        steadyRange (voice, lowest, highest);
        const bool allInside = neighboursInside (frames, lowest, highest);
        const bool endUnreachable = stopUnreachable (voice);
        const __m128i first = _mm_set1_epi32 ((std::int32_t) frames.first);
        const __m128 envelope = _mm_set1_ps (voice.envelope);
        const __m128 gainLeft = _mm_set1_ps (voice.gainLeft), gainRight = _mm_set1_ps (voice.gainRight);
        const __m128d lanes01 = _mm_set_pd (1.0, 0.0), lanes23 = _mm_set_pd (3.0, 2.0);
        const double* const steps = voice.steps;

        double at = voice.position;
        // Four lanes use the binade only with a constant increment.
        Binade binade = steps == nullptr ? binadeOf (voice, at) : Binade {};
        int k = 0;

        for (; k + 4 <= numSamples; k += 4)
        {
            __m128d p01, p23;

            if (binade.constantRate && at + 4.0 * binade.rate < binade.end)
            {
                const __m128d start = _mm_set1_pd (at), rate = _mm_set1_pd (binade.rate);
                p01 = _mm_add_pd (start, _mm_mul_pd (lanes01, rate));
                p23 = _mm_add_pd (start, _mm_mul_pd (lanes23, rate));
                at = at + 4.0 * binade.rate;
            }
            else
            {
                const double s0 = steps != nullptr ? steps[k] : voice.increment;
                const double s1 = steps != nullptr ? steps[k + 1] : voice.increment;
                const double s2 = steps != nullptr ? steps[k + 2] : voice.increment;
                const double s3 = steps != nullptr ? steps[k + 3] : voice.increment;
                double p1, p2, p3, p4;
                if (! advance (voice, endUnreachable, at, s0, p1) || ! advance (voice, endUnreachable, p1, s1, p2)
                    || ! advance (voice, endUnreachable, p2, s2, p3) || ! advance (voice, endUnreachable, p3, s3, p4))
                    break;

                p01 = _mm_set_pd (p1, at);
                p23 = _mm_set_pd (p3, p2);
                at = p4;
                binade = steps == nullptr ? binadeOf (voice, at) : Binade {};
            }

            const __m128i i01 = _mm_cvttpd_epi32 (p01), i23 = _mm_cvttpd_epi32 (p23);
            const __m128 x = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (p01, _mm_cvtepi32_pd (i01))),
                                            _mm_cvtpd_ps (_mm_sub_pd (p23, _mm_cvtepi32_pd (i23))));
            const __m128i indexes = _mm_unpacklo_epi64 (i01, i23);
            alignas (16) std::int32_t index[4];
            _mm_store_si128 ((__m128i*) index, indexes);

            if (allInside || neighboursInside (frames, index, 4))
            {
                alignas (16) std::int32_t fromData[4];
                _mm_store_si128 ((__m128i*) fromData, _mm_sub_epi32 (indexes, first));
                lanes4<Sample, Channels, Kind> (frames.data, fromData, x, envelope, gainLeft, gainRight, stereo, left + k, right + k);
            }
            else
            {
                alignas (16) float fractions[4], lefts[4], rights[4];
                _mm_store_ps (fractions, x);
                for (int s = 0; s < 4; ++s)
                    interpolateFrames<Kind> (frames, (std::uint64_t) index[s], fractions[s], ! stereo, lefts[s], rights[s]);
                _mm_storeu_ps (left + k, _mm_mul_ps (_mm_mul_ps (_mm_load_ps (lefts), envelope), gainLeft));
                _mm_storeu_ps (right + k, _mm_mul_ps (_mm_mul_ps (_mm_load_ps (rights), envelope), gainRight));
            }
        }

        voice.position = at;
        if (steps != nullptr && k > 0)
            voice.increment = steps[k - 1];

        return k;
    }

    void mixIntoBusSse2 (const float* voiceLeft, const float* voiceRight, const float* volumes, const float* pansLeft,
                         const float* pansRight, float* busLeft, float* busRight, int count)
    {
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m128 volume = _mm_loadu_ps (volumes + k);
            const __m128 l = _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (voiceLeft + k), volume), _mm_loadu_ps (pansLeft + k));
            const __m128 r = _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (voiceRight + k), volume), _mm_loadu_ps (pansRight + k));
            _mm_storeu_ps (busLeft + k, _mm_add_ps (_mm_loadu_ps (busLeft + k), l));
            _mm_storeu_ps (busRight + k, _mm_add_ps (_mm_loadu_ps (busRight + k), r));
        }

        mixIntoBusPortable (voiceLeft + k, voiceRight + k, volumes + k, pansLeft + k, pansRight + k, busLeft + k, busRight + k,
                            count - k);
    }


    //==============================================================================================
    // Eight lanes: AVX2, and the same loops with the AVX-512 instructions (more registers,
    // two-source permutes for frames that lie close together, and sixteen lanes at a time for
    // mono voices with short steps).

    namespace avx2
    {
 #define VOICE_KERNELS_WIDE gnu::target ("avx2")
 #define VOICE_KERNELS_EVEX 0
 #include "VoiceKernelsWide.inc"
 #undef VOICE_KERNELS_WIDE
 #undef VOICE_KERNELS_EVEX
    } // namespace avx2

    // GCC 12 takes the undefined lanes that its own AVX-512 intrinsics start from for values
    // that may be used uninitialised.
 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic push
  #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #endif
    namespace avx512
    {
 #define VOICE_KERNELS_WIDE gnu::target ("avx2,avx512f,avx512vl")
 #define VOICE_KERNELS_EVEX 1
 #include "VoiceKernelsWide.inc"
 #undef VOICE_KERNELS_WIDE
 #undef VOICE_KERNELS_EVEX
    } // namespace avx512
 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic pop
 #endif
#endif

    //==============================================================================================
    // Dispatch: once per span, on the instruction set, the kernel, the sample type and the
    // channel count.

    using InstructionSet = VoiceKernels::InstructionSet;

    InstructionSet bestInstructionSet()
    {
#if VOICE_KERNELS_X86
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
            return InstructionSet::avx512;

        return __builtin_cpu_supports ("avx2") ? InstructionSet::avx2 : InstructionSet::sse2;
#else
        return InstructionSet::portable;
#endif
    }

    // Written at start-up and by useInstructionSet (tests and benchmarks, while no audio
    // renders); read by the span functions on the audio thread.
    std::atomic<InstructionSet> instructionSetInUse { bestInstructionSet() };

    template <typename Sample, int Channels, int Kind>
    void playPlanWith (const SpanPlan& plan, int count, const Frames<Sample>& frames, bool mono, float* left, float* right)
    {
        switch (instructionSetInUse.load (std::memory_order_relaxed))
        {
#if VOICE_KERNELS_X86
            case InstructionSet::avx512: avx512::playPlanWide<Sample, Channels, Kind> (plan, count, frames, mono, left, right); return;
            case InstructionSet::avx2: avx2::playPlanWide<Sample, Channels, Kind> (plan, count, frames, mono, left, right); return;
            case InstructionSet::sse2: playPlanSse2<Sample, Channels, Kind> (plan, count, frames, mono, left, right); return;
#endif
            default: playPlanPortable<Sample, Channels, Kind> (plan, 0, count, frames, Channels == 2 && ! mono, left, right); return;
        }
    }

    template <typename Sample, int Channels, int Kind>
    int playSteadyWith (SteadyVoice& voice, const Frames<Sample>& frames, float* left, float* right, int numSamples)
    {
        switch (instructionSetInUse.load (std::memory_order_relaxed))
        {
#if VOICE_KERNELS_X86
            case InstructionSet::avx512: return avx512::playSteadyWide<Sample, Channels, Kind> (voice, frames, left, right, numSamples);
            case InstructionSet::avx2: return avx2::playSteadyWide<Sample, Channels, Kind> (voice, frames, left, right, numSamples);
            case InstructionSet::sse2: return playSteadySse2<Sample, Channels, Kind> (voice, frames, left, right, numSamples);
#endif
            default: return 0;
        }
    }

    template <typename Sample, int Channels>
    void playPlanOf (int kind, const SpanPlan& plan, int count, const Frames<Sample>& frames, bool mono, float* left, float* right)
    {
        switch (kind)
        {
            case 0: playPlanWith<Sample, Channels, 0> (plan, count, frames, mono, left, right); break;
            case 1: playPlanWith<Sample, Channels, 1> (plan, count, frames, mono, left, right); break;
            default: playPlanWith<Sample, Channels, 2> (plan, count, frames, mono, left, right); break;
        }
    }

    template <typename Sample, int Channels>
    int playSteadyOf (int kind, SteadyVoice& voice, const Frames<Sample>& frames, float* left, float* right, int numSamples)
    {
        switch (kind)
        {
            case 0: return playSteadyWith<Sample, Channels, 0> (voice, frames, left, right, numSamples);
            case 1: return playSteadyWith<Sample, Channels, 1> (voice, frames, left, right, numSamples);
            default: return playSteadyWith<Sample, Channels, 2> (voice, frames, left, right, numSamples);
        }
    }

    template <typename Sample>
    void playPlanOf (int kind, const SpanPlan& plan, int count, const FrameWindow& window, const Sample* data, bool mono,
                     float* left, float* right)
    {
        if (window.channels == 1)
            playPlanOf<Sample, 1> (kind, plan, count, framesOf (window, data), mono, left, right);
        else
            playPlanOf<Sample, 2> (kind, plan, count, framesOf (window, data), mono, left, right);
    }

    template <typename Sample>
    int playSteadyOf (int kind, SteadyVoice& voice, const FrameWindow& window, const Sample* data, float* left, float* right,
                      int numSamples)
    {
        if (window.channels == 1)
            return playSteadyOf<Sample, 1> (kind, voice, framesOf (window, data), left, right, numSamples);

        return playSteadyOf<Sample, 2> (kind, voice, framesOf (window, data), left, right, numSamples);
    }
} // namespace

void VoiceKernels::SpanPlan::split (int count)
{
    for (int k = 0; k < count; ++k)
    {
        index[k] = (std::int32_t) position[k];
        fraction[k] = (float) (position[k] - (double) index[k]);
    }
}

float VoiceKernels::interpolate (int kind, float x, float ym1, float y0, float y1, float y2)
{
    switch (kind)
    {
        case 0: return kernel<0> (x, ym1, y0, y1, y2);
        case 1: return kernel<1> (x, ym1, y0, y1, y2);
        case 2: return kernel<2> (x, ym1, y0, y1, y2);
        default: return 0.0f;
    }
}

void VoiceKernels::interpolateAt (int kind, const FrameWindow& frames, std::uint64_t i, float x, bool mono, float& left,
                                  float& right)
{
    if (frames.int16Data != nullptr)
        interpolateFrames (kind, framesOf (frames, frames.int16Data), i, x, mono, left, right);
    else if (frames.floatData != nullptr)
        interpolateFrames (kind, framesOf (frames, frames.floatData), i, x, mono, left, right);
    else
        left = right = 0.0f;
}

void VoiceKernels::playPlan (int kind, const SpanPlan& plan, int count, const FrameWindow& frames, bool mono, float* left,
                             float* right)
{
    if (frames.int16Data != nullptr)
        playPlanOf (kind, plan, count, frames, frames.int16Data, mono, left, right);
    else
        playPlanOf (kind, plan, count, frames, frames.floatData, mono, left, right);
}

int VoiceKernels::playSteady (int kind, SteadyVoice& voice, const FrameWindow& frames, float* left, float* right, int numSamples)
{
    if (frames.int16Data != nullptr)
        return playSteadyOf (kind, voice, frames, frames.int16Data, left, right, numSamples);

    return playSteadyOf (kind, voice, frames, frames.floatData, left, right, numSamples);
}

void VoiceKernels::stepsFromRatios (double base, const float* ratios, double* steps, int count)
{
#if VOICE_KERNELS_X86
    switch (instructionSetInUse.load (std::memory_order_relaxed))
    {
        case InstructionSet::avx512: avx512::stepsFromRatiosWide (base, ratios, steps, count); return;
        case InstructionSet::avx2: avx2::stepsFromRatiosWide (base, ratios, steps, count); return;
        default: break;
    }
#endif

    stepsFromRatiosPortable (base, ratios, steps, count);
}

void VoiceKernels::mixIntoBus (const float* voiceLeft, const float* voiceRight, const float* volumes, const float* pansLeft,
                               const float* pansRight, float* busLeft, float* busRight, int count)
{
#if VOICE_KERNELS_X86
    switch (instructionSetInUse.load (std::memory_order_relaxed))
    {
        case InstructionSet::avx512: avx512::mixIntoBusWide (voiceLeft, voiceRight, volumes, pansLeft, pansRight, busLeft, busRight, count); return;
        case InstructionSet::avx2: avx2::mixIntoBusWide (voiceLeft, voiceRight, volumes, pansLeft, pansRight, busLeft, busRight, count); return;
        case InstructionSet::sse2: mixIntoBusSse2 (voiceLeft, voiceRight, volumes, pansLeft, pansRight, busLeft, busRight, count); return;
        default: break;
    }
#endif

    mixIntoBusPortable (voiceLeft, voiceRight, volumes, pansLeft, pansRight, busLeft, busRight, count);
}

VoiceKernels::InstructionSet VoiceKernels::instructionSet()
{
    return instructionSetInUse.load (std::memory_order_relaxed);
}

bool VoiceKernels::processorHas (InstructionSet set)
{
    return (int) set <= (int) bestInstructionSet();
}

void VoiceKernels::useInstructionSet (InstructionSet set)
{
    if (processorHas (set))
        instructionSetInUse.store (set, std::memory_order_relaxed);
}
