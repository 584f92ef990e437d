#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** The channel messages of a standard MIDI file at their sample positions for one sample rate,
    merged from every track, with the file's tempo map and time signatures.

    Positions follow the tempo map: each tick is converted to seconds through the tempo changes
    before it, then rounded to the nearest sample. Messages at the same sample keep their file
    order (track by track, then within the track). Meta events and system-exclusive messages are
    not played: a host sends an instrument channel messages only. */
class MidiSchedule
{
public:
    struct Event
    {
        std::int64_t samplePosition = 0;
        juce::MidiMessage message;
    };

    /** A stretch of the song at one tempo, starting at startSeconds. */
    struct TempoSegment
    {
        double startSeconds = 0.0;
        double startQuarterNotes = 0.0;
        double bpm = 120.0;
    };

    struct TimeSignature
    {
        double startSeconds = 0.0;
        int numerator = 4;
        int denominator = 4;
    };

    /** Reads a file; the failure names the file and the reason. */
    static juce::Result load (const juce::File& file, double sampleRate, MidiSchedule& result);

    /** Schedules a parsed file whose timestamps are still in ticks. */
    static MidiSchedule fromMidiFile (const juce::MidiFile& file, double sampleRate);

    const std::vector<Event>& events() const { return scheduled; }

    /** The sample of the last event of the file, meta events (end of track) included; 0 for an
        empty file. */
    std::int64_t endSample() const { return lastSample; }

    double sampleRate() const { return rate; }

    /** The tempo segment and time signature in force at a time (seconds from the start). */
    const TempoSegment& tempoAt (double seconds) const;
    const TimeSignature& timeSignatureAt (double seconds) const;

    /** Quarter notes from the start of the song to a time. */
    double quarterNotesAt (double seconds) const;

private:
    std::vector<Event> scheduled;
    std::vector<TempoSegment> tempos { TempoSegment {} };
    std::vector<TimeSignature> signatures { TimeSignature {} };
    std::int64_t lastSample = 0;
    double rate = 48000.0;
};
