#pragma once

#include "VoiceKernels.h"
#include "instrument/Zone.h"

#include <cstdint>

class MInstrument;

/** One voice of the engine's fixed pool: plays one zone for one note. It reads the zone's sample
    at a variable rate with interpolation, shapes it with an exponential envelope and ramped
    gains, follows glide, pitch bend and the pitch LFO, and handles the zone's loop and end.

    The virtual operations keep a fixed order; a streaming voice overrides start, readInterpolated
    and readFrame, every other one is final. render() produces one sample; the engine's render
    loop instead asks each voice for a span of samples between two events (renderSpan), which
    gives the same samples: an in-memory voice then reads its zone's memory directly, four or
    eight samples at a time through VoiceKernels where it can, and a streaming voice does the
    same on a window of frames that it copies from its stream for each stretch of the span
    (MDSVoice::renderStreamedSpan).

    Lifecycle: created by MInstrument::rebuildVoices before rendering, destroyed by the next
    rebuild or by the instrument's destructor. Every operation runs on the audio thread (or on the
    message thread while audio is suspended); a voice is never created or freed while notes play. */
class MVoice
{
public:
    /** Engine values that every voice reads for one output sample, computed once per sample. */
    struct PitchModulation
    {
        float bendRatio = 1.0f;
        /** Semitone ratio of LFO output x depth when the LFO drives the pitch, else 1. */
        float lfoRatio = 1.0f;
        /** The bend is still ramping or the LFO depth is above 0: voices refresh their increment. */
        bool active = false;
    };

    /** What the engine knows of the pitch modulation of every sample of a span, worked out once
        for all voices: none is active and all have the same bend and LFO ratios (steady), every
        one is active (as under the pitch LFO), or neither. */
    struct SpanPitch
    {
        enum Kind
        {
            steady,
            everySampleActive,
            varied
        };

        Kind kind = varied;

        /** everySampleActive spans: bendRatio x lfoRatio of each sample from the first one on
            (the ratio of the step of a voice that does not glide), and the largest of them over
            the whole span. Null otherwise. */
        const float* ratios = nullptr;
        float largestRatio = 0.0f;

        /** The same span from its sample k on. */
        SpanPitch from (int k) const { return { kind, ratios != nullptr ? ratios + k : nullptr, largestRatio }; }
    };

    /** The longest span renderSpan accepts. */
    static constexpr int maxSpan = VoiceKernels::maxSpan;

    /** Sample frames that a span reads: the zone's memory, or a streaming voice's window onto
        its stream. */
    using FrameWindow = VoiceKernels::FrameWindow;

    explicit MVoice (MInstrument& owner);
    virtual ~MVoice() = default;
    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

    /** Assigns or queues a note. True when the voice started or changed note; false when it only
        queued the note or the zone is null. */
    virtual bool start (Zone* zone, int note, int velocity, int channel);

    /** Produces one stereo sample with the engine's current pitch modulation; returns whether
        the voice still plays. */
    virtual bool render (float& left, float& right) final;

    virtual Zone* zone() const final { return currentZone; }
    virtual bool isPlaying() const final { return playing; }
    virtual bool isReleased() const final { return released; }
    virtual void release() final;
    virtual void fastRelease() final;
    virtual void stop() final;
    virtual void steal() final;
    virtual void cancelPending() final;
    virtual int note() const final { return currentNote; }
    virtual int channel() const final { return channelTag; }
    virtual double startTime() const final { return startTimeMs; }
    virtual void setStartTime (double ms) final { startTimeMs = ms; }
    virtual bool isSustained() const final { return sustained; }
    virtual void setSustained (bool isNowSustained) final { sustained = isNowSustained; }
    virtual bool isPendingFor (int note, int channel) const final;
    virtual void tickEnvelope() final;

    /** Interpolated frame at a fractional position in frames, from the zone's memory. */
    virtual void readInterpolated (double position, float& left, float& right);

    /** One frame as floats, the index clamped to the last frame held in the zone's memory; a zone
        without sample memory reads silence. MVoice ignores otherHalf. */
    virtual void readFrame (std::uint64_t index, float& left, float& right, bool otherHalf);

    /** Audio thread. Renders up to numSamples (at most maxSpan) consecutive samples, exactly as
        that many renderSample calls would, writing the samples for which the voice still plays
        into left and right. Returns how many were written. It stops early after a sample in which
        the voice stopped (that sample is not written) and after a sample in which it started its
        queued note (that sample is written and belongs to the new zone). */
    int renderSpan (float* left, float* right, const PitchModulation* pitch, int numSamples, SpanPitch spanPitch);

    bool isPending() const { return pending; }
    double playPosition() const { return position; }

protected:
    /** streamingVoice (MDSVoice only): the voice reads through its own ring buffers, so every
        read goes through the virtual reads or through MDSVoice's span rendering. */
    MVoice (MInstrument& owner, bool streamingVoice);

    /** Audio thread. renderSpan over the given frames instead of the zone's memory; the caller
        makes sure that they hold every frame the span reads. */
    int renderSpanFrom (const FrameWindow& window, float* left, float* right, const PitchModulation* pitch, int numSamples,
                        SpanPitch spanPitch);
    int renderSpanPerSample (float* left, float* right, const PitchModulation* pitch, int numSamples);

    /** Recomputes the increment from the instrument's current bend and LFO. */
    void updateIncrement();
    void updateIncrement (const PitchModulation& pitch)
    {
        increment = (double) (float) baseIncrement * (pitch.bendRatio * glideRatio * pitch.lfoRatio);
    }

    MInstrument& instrument;
    const bool streamingVoice;

    Zone* currentZone = nullptr;
    bool mono = true;
    bool sixteenBit = true;
    int interpolationKind = 2;
    bool playing = false;
    bool released = false;
    bool attackPhase = false;
    bool sustained = false;
    double startTimeMs = 0.0;
    bool pending = false;
    bool fastReleasing = false;
    Zone* pendingZone = nullptr;
    std::uint8_t pendingNote = 0, pendingVelocity = 0, pendingChannel = 0;
    double increment = 1.0;
    double baseIncrement = 1.0;
    double position = 0.0;
    std::uint8_t currentNote = 0;
    std::uint8_t startNote = 0;
    std::uint8_t channelTag = 0;
    double gainLeft = 1.0, gainRight = 1.0;
    float envelope = 0.0f;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideTimeMs = 0.0f;

    /** 0 linear, 1 four-point Hermite, 2 four-point optimal (for 2x oversampled data, around the
        centre); any other kind gives 0. */
    static float interpolate (int kind, float x, float ym1, float y0, float y1, float y2)
    {
        return VoiceKernels::interpolate (kind, x, ym1, y0, y1, y2);
    }

private:
    using SpanPlan = VoiceKernels::SpanPlan;

    /** One step of render() with the modulation the engine computed for this sample. */
    bool renderSample (float& left, float& right, const PitchModulation& pitch);

    void readMemory (double at, float& left, float& right) const;
    int planSpan (SpanPlan& plan, const PitchModulation* pitch, int numSamples);
    bool isSteady() const;
};
