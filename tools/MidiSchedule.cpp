/*
 * Turns a MIDI file into channel messages at sample positions, with tempo and time signature lists
 * that can be looked up by time. load() checks and parses the file, then fromMidiFile() works from
 * two copies of the events, one in ticks for quarter-note positions and one in seconds for
 * everything else. Both lists start with a default entry at 0 seconds, which may be replaced but
 * is not removed, because the lookups need a first entry.
 */
#include "MidiSchedule.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
    std::int64_t toSample (double seconds, double sampleRate)
    {
        // Rounds to the nearest sample and lifts negative times to 0: 0.1001 s at 48000 Hz is
        // 4804.8, so sample 4805.
        return std::max<std::int64_t> (0, (std::int64_t) std::llround (seconds * sampleRate));
    }

    // Needs a non-empty list in ascending order of startSeconds; the result refers into that list.
    template <typename Point>
    const Point& lastStartingBy (const std::vector<Point>& points, double seconds)
    {
        // The search skips the first entry, so stepping back one is valid even for a time before
        // it. With starts 0, 2 and 5, a time of 2.0 gives the entry at 2 and 1.9 the entry at 0.
        auto after = std::upper_bound (points.begin() + 1, points.end(), seconds,
                                       [] (double t, const Point& point) { return t < point.startSeconds; });
        return *(after - 1);
    }
} // namespace

juce::Result MidiSchedule::load (const juce::File& file, double sampleRate, MidiSchedule& result)
{
    const juce::String name = file.getFullPathName();

    if (file.isDirectory())
        return juce::Result::fail (name + ": is a folder, not a MIDI file");
    // A missing file passes this test on purpose of the message: the stream below reports why it
    // cannot be opened.
    if (file.exists() && ! platform::isRegularFile (name.toStdString()))
        return juce::Result::fail (name + ": is not a regular file (a pipe or a device), not a MIDI file");

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return juce::Result::fail (name + ": cannot open the MIDI file (" + stream.getStatus().getErrorMessage() + ")");

    juce::MidiFile midi;
    // With false the parser adds no note-offs of its own for notes the file leaves open.
    if (! midi.readFrom (stream, false))
        return juce::Result::fail (name + ": not a standard MIDI file, or it is damaged");

    if (midi.getTimeFormat() == 0)
        return juce::Result::fail (name + ": the MIDI file's time division is 0");

    result = fromMidiFile (midi, sampleRate);
    return juce::Result::ok();
}

MidiSchedule MidiSchedule::fromMidiFile (const juce::MidiFile& file, double sampleRate)
{
    MidiSchedule schedule;
    schedule.rate = sampleRate;

    const short timeFormat = file.getTimeFormat();
    // A positive time format counts ticks per quarter note; a negative one holds an SMPTE frame
    // rate and ticks per frame.
    const bool ticksPerQuarter = timeFormat > 0;

    // The tempo map in ticks, before the conversion replaces ticks by seconds.
    juce::MidiMessageSequence tempoTicks;
    file.findAllTempoEvents (tempoTicks);

    // Converts a copy, since the caller's file is const and must keep its ticks.
    juce::MidiFile timed (file);
    timed.convertTimestampTicksToSeconds();

    juce::MidiMessageSequence tempoSeconds, signatureSeconds;
    timed.findAllTempoEvents (tempoSeconds);
    timed.findAllTimeSigEvents (signatureSeconds);

    // Quarter-note positions only mean something when the file counts ticks per quarter note;
    // SMPTE-timed files keep the default 120 bpm.
    if (ticksPerQuarter)
    {
        // Relies on entry i being the same tempo change in both lists.
        for (int i = 0; i < tempoSeconds.getNumEvents() && i < tempoTicks.getNumEvents(); ++i)
        {
            const auto& message = tempoSeconds.getEventPointer (i)->message;
            const double secondsPerQuarter = message.getTempoSecondsPerQuarterNote();
            // A tempo of zero length would make the division for bpm below fail, so the previous
            // tempo stays in force.
            if (secondsPerQuarter <= 0.0)
                continue;

            TempoSegment segment;
            segment.startSeconds = message.getTimeStamp();
            // At 480 ticks per quarter note, tick 960 is quarter note 2.
            segment.startQuarterNotes = tempoTicks.getEventPointer (i)->message.getTimeStamp() / timeFormat;
            segment.bpm = 60.0 / secondsPerQuarter;

            // A change at the start replaces the default, and of several at one time the last
            // wins. This keeps the start times strictly ascending, as lastStartingBy() needs.
            if (segment.startSeconds <= 0.0)
                schedule.tempos.front() = segment;
            else if (segment.startSeconds == schedule.tempos.back().startSeconds)
                schedule.tempos.back() = segment;
            else
                schedule.tempos.push_back (segment);
        }
    }

    for (int i = 0; i < signatureSeconds.getNumEvents(); ++i)
    {
        const auto& message = signatureSeconds.getEventPointer (i)->message;
        TimeSignature signature;
        signature.startSeconds = message.getTimeStamp();
        message.getTimeSignatureInfo (signature.numerator, signature.denominator);
        // A signature with a part that is not positive is dropped, and the one before it
        // continues.
        if (signature.numerator <= 0 || signature.denominator <= 0)
            continue;

        if (signature.startSeconds <= 0.0)
            schedule.signatures.front() = signature;
        else if (signature.startSeconds == schedule.signatures.back().startSeconds)
            schedule.signatures.back() = signature;
        else
            schedule.signatures.push_back (signature);
    }

    // Track and index record the file order, which decides between messages on the same sample.
    struct Ordered
    {
        std::int64_t sample;
        int track;
        int index;
        juce::MidiMessage message;
    };

    std::vector<Ordered> ordered;
    double lastSeconds = 0.0;

    for (int track = 0; track < timed.getNumTracks(); ++track)
    {
        const auto& sequence = *timed.getTrack (track);
        for (int i = 0; i < sequence.getNumEvents(); ++i)
        {
            const auto& message = sequence.getEventPointer (i)->message;
            // Taken before the filter below, so that a late end-of-track event still extends the
            // song.
            lastSeconds = std::max (lastSeconds, message.getTimeStamp());

            const int status = message.getRawDataSize() > 0 ? message.getRawData()[0] : 0;
            // Status bytes 0x80 to 0xEF are channel messages; an empty message reads as 0 and is
            // skipped too.
            if (status < 0x80 || status >= 0xF0)
                continue;

            ordered.push_back ({ toSample (message.getTimeStamp(), sampleRate), track, i, message });
        }
    }

    // std::sort is not stable, but no two entries share both track and index, so the order is
    // fully determined.
    std::sort (ordered.begin(), ordered.end(), [] (const Ordered& a, const Ordered& b) {
        return std::tie (a.sample, a.track, a.index) < std::tie (b.sample, b.track, b.index);
    });

    schedule.scheduled.reserve (ordered.size());
    for (auto& entry : ordered)
        schedule.scheduled.push_back ({ entry.sample, std::move (entry.message) });

    // Uses the same rounding as the events, so no event lies after the end.
    schedule.lastSample = toSample (lastSeconds, sampleRate);
    return schedule;
}

const MidiSchedule::TempoSegment& MidiSchedule::tempoAt (double seconds) const
{
    return lastStartingBy (tempos, seconds);
}

const MidiSchedule::TimeSignature& MidiSchedule::timeSignatureAt (double seconds) const
{
    return lastStartingBy (signatures, seconds);
}

double MidiSchedule::quarterNotesAt (double seconds) const
{
    const auto& segment = tempoAt (seconds);
    // From a segment starting at 2 s and quarter note 4 with 90 bpm, a time of 4 s gives 4 + 2 *
    // 90 / 60 = 7.
    return segment.startQuarterNotes + (seconds - segment.startSeconds) * segment.bpm / 60.0;
}
