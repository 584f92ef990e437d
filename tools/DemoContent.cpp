/*
 * Synthesises the demo's sounds frame by frame, arranges them into an instrument of three groups,
 * and composes a song whose keys and velocities reach each of them. The tone helpers return plain
 * sample data; instrument() stores it in the writer under a path, then adds zones that refer to it
 * by the same path. song() shares just the shaker's lowest key with that code, so a change to the
 * other key ranges or to the velocity split has to be matched there by hand. write() encodes each
 * result in memory before replaceFile() touches the disk.
 */
#include "DemoContent.h"
#include "DemoPanel.h"

#include "instrument/Enumerations.h"

#include <array>
#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // Equal temperament around note 69 at 440 Hz: note 81 gives 440 * 2^1 = 880 Hz. Dividing by
    // 12.0 keeps the fraction; an integer division would collapse notes to whole octaves.
    double noteFrequency (int note)
    {
        return 440.0 * std::pow (2.0, (note - 69) / 12.0);
    }

    /** The shortest loop, of 20 cycles or more, that holds so nearly a whole number of cycles of
        frequency that a steady harmonic tone loops without a click. */
    int seamlessLoopLength (double frequency)
    {
        // Measured in cycles of the fundamental. Harmonic h is off by h times as much, so 0.002
        // here means at most 0.016 of a cycle for an eighth harmonic.
        constexpr double tolerableCycles = 0.002;
        int best = 0;
        double bestError = 1.0;
        // Ends at the first length within tolerance, or else settles for the closest one tried. At
        // 880 Hz, 20 cycles take 1090.9 frames; 1091 frames hold 20.0017 cycles, so the search
        // stops at once. Note 66 goes on to 22 cycles, because 20 and 21 both miss by about
        // 0.0028.
        for (int cycles = 20; cycles <= 400 && bestError > tolerableCycles; ++cycles)
        {
            const int length = (int) std::lround (cycles * DemoContent::sampleRate / frequency);
            const double error = std::abs (length * frequency / DemoContent::sampleRate - cycles);
            if (error < bestError)
            {
                bestError = error;
                best = length;
            }
        }
        return best;
    }

    // Keeps the audio with the loop bounds computed for its pitch. Both bounds count frames from
    // the start of the sample.
    struct Tone
    {
        InstrumentWriter::Sample sample;
        std::int64_t loopStart = 0;
        std::int64_t loopEnd = 0;
    };

    /** A harmonic tone at the note's pitch: a short bright onset settling into a steady sustain,
        which the loop repeats. Bright tones keep more of their upper harmonics. */
    Tone keysTone (int rootNote, bool bright)
    {
        const double frequency = noteFrequency (rootNote);
        const int onsetFrames = DemoContent::sampleRate / 4;
        const int loopLength = seamlessLoopLength (frequency);
        // A few frames past the loop's end keep the interpolation inside the tone.
        const int length = onsetFrames + loopLength + 4;

        Tone tone;
        tone.sample.sampleRate = DemoContent::sampleRate;
        tone.sample.channels = 1;
        tone.sample.frames.resize ((size_t) length);
        // For root 81 the loop runs from frame 12000 to 13091 in a sample of 13095 frames.
        tone.loopStart = onsetFrames;
        tone.loopEnd = onsetFrames + loopLength;

        const int harmonics = bright ? 8 : 4;
        for (int i = 0; i < length; ++i)
        {
            const double t = (double) i / DemoContent::sampleRate;
            // The onset's extra brightness has died away before the loop starts.
            const double onset = i < onsetFrames ? std::exp (-t * 18.0) : 0.0;
            double value = 0.0;
            for (int h = 1; h <= harmonics; ++h)
            {
                // The onset boosts a harmonic more the higher it is and leaves the fundamental
                // alone: at t = 0 the eighth harmonic of a bright tone weighs 1/8 * 4.5 = 0.56,
                // against 0.125 in the sustain.
                const double weight = (bright ? 1.0 / h : 1.0 / (h * h)) * (1.0 + 0.5 * onset * (h - 1));
                // Whole multiples of one frequency let a loop that fits the fundamental fit its
                // harmonics too.
                value += weight * std::sin (twoPi * frequency * h * t);
            }
            // Even if the harmonics peaked together at the onset, these factors would hold the
            // level below 0.27 for a bright tone and 0.22 for a soft one.
            tone.sample.frames[(size_t) i] = (float) (value * (bright ? 0.05 : 0.12));
        }
        return tone;
    }

    /** A burst of noise with a quick decay, coloured by a one-pole low-pass. */
    InstrumentWriter::Sample shakerHit (int variant)
    {
        InstrumentWriter::Sample sample;
        sample.sampleRate = DemoContent::sampleRate;
        sample.frames.resize ((size_t) DemoContent::sampleRate / 5);

        // A fixed seed per variant makes the three hits differ from each other but come out the
        // same on each run.
        juce::Random random (1234 + variant);
        const double smoothing = 0.25 + 0.2 * variant;
        const double decay = 30.0 + 8.0 * variant;
        double low = 0.0;
        for (size_t i = 0; i < sample.frames.size(); ++i)
        {
            const double t = (double) i / DemoContent::sampleRate;
            // Moves part of the way towards a new random value, so low stays within -1 to 1. Later
            // variants move further per frame, which lets more high frequencies through.
            low += (random.nextDouble() * 2.0 - 1.0 - low) * smoothing;
            sample.frames[i] = (float) (low * std::exp (-t * decay) * 0.6);
        }
        return sample;
    }

    /** A low thump: a falling sine with a fast decay. */
    InstrumentWriter::Sample keyUpThump()
    {
        InstrumentWriter::Sample sample;
        sample.sampleRate = DemoContent::sampleRate;
        sample.frames.resize ((size_t) DemoContent::sampleRate / 10);

        double phase = 0.0;
        for (size_t i = 0; i < sample.frames.size(); ++i)
        {
            const double t = (double) i / DemoContent::sampleRate;
            // The phase is summed frame by frame because the pitch falls from 150 Hz towards 70
            // Hz; multiplying the current frequency by t would bend the pitch wrongly.
            phase += twoPi * (70.0 + 80.0 * std::exp (-t * 40.0)) / DemoContent::sampleRate;
            sample.frames[i] = (float) (std::sin (phase) * std::exp (-t * 35.0) * 0.5);
        }
        return sample;
    }

    // Writes to a temporary file first and swaps it in afterwards, so a failed write leaves the
    // existing target as it was. The failure text starts with the target's path, not the temporary
    // one.
    juce::Result replaceFile (const juce::File& file, const void* data, size_t numBytes)
    {
        juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
        if (! temporary.getFile().replaceWithData (data, numBytes))
            return juce::Result::fail (file.getFullPathName() + ": cannot be written");
        if (! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail (file.getFullPathName() + ": cannot be replaced");
        return juce::Result::ok();
    }
} // namespace

// Builds a fresh writer on each call. The order in which groups are added matters: the panel's
// faders address them by position as Keys, Shaker, Key Up.
InstrumentWriter DemoContent::instrument()
{
    InstrumentWriter writer;
    writer.embedded = true;
    writer.name = "Vantor Demo Keys";
    writer.vendor = "Vantor demo";

    auto& settings = writer.settings;
    settings.storedDiskStreaming = settings.diskStreaming = 0;
    settings.storedPolyphony = settings.polyphony = 64;
    settings.storedSampleStorage16 = settings.sampleStorage16 = 1;
    settings.reverbOn = 1;
    settings.reverbMix = 0.25f;
    settings.themeColour = 0xFF2E5E8Cu;
    writer.layoutXml = DemoPanel::layout();
    writer.image = DemoPanel::background();

    // Keys: each range is played from the sample rooted in its middle.
    struct Range { int low, high, root; };
    // The ranges meet without gaps or overlaps, and the Key Up group below takes its limits from
    // the first and last entries, so they must stay in ascending order.
    constexpr std::array<Range, 4> ranges { { { 36, 47, 42 }, { 48, 59, 54 }, { 60, 71, 66 }, { 72, 96, 81 } } };

    auto& keys = writer.addGroup ("Keys");
    keys.settings.active = 1;
    for (const auto& range : ranges)
        for (const bool bright : { false, true })
        {
            const std::string path = "keys-" + std::to_string (range.root) + (bright ? "-bright" : "-soft");
            const Tone tone = keysTone (range.root, bright);
            writer.samples[path] = tone.sample;

            auto zone = InstrumentWriter::zoneSettings (tone.sample.lengthFrames(), range.low, range.high, range.root);
            // The layers meet at 79 and 80, so a velocity selects exactly one of them.
            zone.lowVelocity = bright ? 80 : 0;
            zone.highVelocity = bright ? 127 : 79;
            zone.playMode = PlayMode::loop;
            zone.loopStart = (std::uint64_t) tone.loopStart;
            zone.loopEnd = (std::uint64_t) tone.loopEnd;
            zone.attack = 2.0f;
            zone.decay = 400.0f;
            zone.sustain = -6.0f;
            zone.release = 250.0f;
            writer.addZone (keys, path, zone);
        }

    auto& shaker = writer.addGroup ("Shaker");
    shaker.settings.active = 1;
    // The three zones below cover the same keys in full, so the choice between them falls to the
    // round robin, not to the key played.
    shaker.settings.zoneSelection = ZoneSelection::roundRobin;
    shaker.settings.outputBus = shakerOutputBus;
    shaker.settings.lowKey = shakerLowKey;
    shaker.settings.highKey = shakerHighKey;
    for (int variant = 0; variant < 3; ++variant)
    {
        const std::string path = "shaker-" + std::to_string (variant + 1);
        writer.samples[path] = shakerHit (variant);

        // The sample has to be stored before this line: its length is read back through the map,
        // where a missing path would yield an empty sample.
        auto zone = InstrumentWriter::zoneSettings (writer.samples[path].lengthFrames(), shakerLowKey, shakerHighKey, 30);
        zone.playMode = PlayMode::oneShot;
        zone.fixedPitch = 1;
        writer.addZone (shaker, path, zone);
    }

    auto& keyUp = writer.addGroup ("Key Up");
    keyUp.settings.active = 1;
    keyUp.settings.releaseTrigger = 1;
    keyUp.settings.gain = -20.0f;
    keyUp.settings.lowKey = ranges.front().low;
    keyUp.settings.highKey = ranges.back().high;
    writer.samples["key-up"] = keyUpThump();
    auto thump = InstrumentWriter::zoneSettings (writer.samples["key-up"].lengthFrames(), ranges.front().low, ranges.back().high, 60);
    thump.playMode = PlayMode::oneShot;
    thump.fixedPitch = 1;
    writer.addZone (keyUp, "key-up", thump);

    return writer;
}

// Times are given in beats and turned into ticks. The shaker keys 24 to 26 lie below the Keys
// range, so neither part sets off the other's samples.
juce::MidiFile DemoContent::song()
{
    constexpr int ticksPerQuarter = 480;
    juce::MidiMessageSequence track;

    // MIDI tempo is in microseconds per quarter note: 60,000,000 / 96 = 625,000.
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / 96.0)), 0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);

    const auto note = [&track] (int key, int velocity, double startBeats, double lengthBeats) {
        const double on = startBeats * ticksPerQuarter;
        const double off = (startBeats + lengthBeats) * ticksPerQuarter;
        track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), on);
        track.addEvent (juce::MidiMessage::noteOff (1, key), off);
    };

    // Four bars of chords, soft then bright, moving across the keyboard's four zones.
    constexpr int chords[4][4] = { { 48, 55, 64, 72 }, { 45, 57, 64, 69 }, { 41, 53, 60, 69 }, { 43, 55, 62, 71 } };
    for (int bar = 0; bar < 4; ++bar)
    {
        const int velocity = bar % 2 == 0 ? 60 : 110;
        for (const int key : chords[bar])
            note (key, velocity, bar * 4.0, 3.5);
        // A melody note an octave above the chord's top key, from the third beat. Its velocity of
        // 70 or 120 stays in the same layer as the chord's 60 or 110.
        note (chords[bar][3] + 12, velocity + 10, bar * 4.0 + 2.0, 1.0);
    }

    // A shaker on every off-beat, its three hits taking turns.
    for (int eighth = 1; eighth < 32; eighth += 2)
        note (shakerLowKey + (eighth / 2) % 3, 90, eighth * 0.5, 0.25);

    // The second half speeds up.
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / 120.0)), 8.0 * ticksPerQuarter);
    // Beat 16 closes the fourth bar; the last note ends earlier, at beat 15.75.
    track.addEvent (juce::MidiMessage::endOfTrack(), 16.0 * ticksPerQuarter);
    // Links note-ons to their note-offs, so it has to follow the last added note.
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    return file;
}

// The instrument goes first, and a failure there returns before the song is touched. If the song
// fails, the new instrument stays in place.
juce::Result DemoContent::write (const juce::File& instrumentFile, const juce::File& songFile)
{
    const auto instrumentBytes = instrument().bytes();
    if (auto written = replaceFile (instrumentFile, instrumentBytes.data(), instrumentBytes.size()); written.failed())
        return written;

    juce::MemoryOutputStream songBytes;
    if (! song().writeTo (songBytes, 1))
        return juce::Result::fail (songFile.getFullPathName() + ": the demo song could not be encoded");

    return replaceFile (songFile, songBytes.getData(), songBytes.getDataSize());
}
