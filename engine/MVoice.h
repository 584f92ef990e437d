#pragma once

#include <cstdint>

class MInstrument;
class Zone;

/** One voice of the engine's fixed pool: plays one zone for one note.

    Lifecycle: created by MInstrument::rebuildVoices before rendering, destroyed by the next
    rebuild or by the instrument's destructor. Every operation runs on the audio thread (or on the
    message thread while audio is suspended); a voice is never created or freed while notes play. */
class MVoice
{
public:
    explicit MVoice (MInstrument& owner);
    virtual ~MVoice() = default;
    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

    /** Assigns or queues a note. True when the voice started or changed note; false when it only
        queued the note or the zone is null. */
    virtual bool start (Zone* zone, int note, int velocity, int channel);

    /** Produces one stereo sample; returns whether the voice still plays. */
    virtual bool render (float& left, float& right);

    virtual Zone* zone() const { return currentZone; }
    virtual bool isPlaying() const { return playing; }
    virtual bool isReleased() const { return released; }
    virtual void release();
    virtual void fastRelease();
    virtual void stop();
    virtual void steal();
    virtual void cancelPending();
    virtual int note() const { return currentNote; }
    virtual int channel() const { return channelTag; }
    virtual double startTime() const { return startTimeMs; }
    virtual void setStartTime (double ms) { startTimeMs = ms; }
    virtual bool isSustained() const { return sustained; }
    virtual void setSustained (bool isNowSustained) { sustained = isNowSustained; }
    virtual bool isPendingFor (int note, int channel) const;
    virtual void tickEnvelope();
    virtual void readInterpolated (float position, float& left, float& right);
    virtual void readFrame (std::uint64_t index, float& left, float& right, bool otherHalf);

    bool isPending() const { return pending; }
    float envelopeLevel() const { return envelope; }

protected:
    void updateIncrement();

    MInstrument& instrument;

    Zone* currentZone = nullptr;
    bool mono = true;
    bool streamed = false;
    bool sixteenBit = true;
    int streamHalfFrames = 0;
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
    float previousFrameLeft = 0.0f, previousFrameRight = 0.0f;
};
