// The `vantor` command line, run as a program the way users run it: renders through the player in
// the program and through the built VST3 and VST2 binaries, the timing of notes, the auxiliary
// buses, missing samples, the instrument description, and every failure with its message and
// exit code. Also the MIDI schedule's tempo map, which decides where every note lands.

#include "MidiSchedule.h"
#include "SongPlayHead.h"
#include "authoring/InstrumentWriter.h"
#include "support/TemporaryFolder.h"
#include "support/WavWriter.h"

#include "instrument/Enumerations.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#if defined(_WIN32)
 #include <cstdlib>
#endif

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifndef VANTOR_TEST_TOOL_PATH
 #error "VANTOR_TEST_TOOL_PATH must name the built vantor program"
#endif

namespace
{
    // Nothing here passes a sample rate to the program, so the sample positions below hold while
    // it renders at 48000 Hz unasked. At 120 bpm one beat is then 24000 samples.
    constexpr int rate = 48000;

    struct ProgramRun
    {
        // Stays -1 when the program could not be started or did not end within the time limit, a
        // value that matches neither the 0 of success nor the 1 of a reported failure.
        int exitCode = -1;
        juce::String output;
    };

    // A decoded WAV file with the format its header claimed. When the file could not be opened as
    // a WAV, the fields keep these defaults and the buffer is empty, so tests check `read` before
    // they index into the samples.
    struct Audio
    {
        bool read = false;
        int bitsPerSample = 0;
        bool floatingPoint = false;
        double sampleRate = 0.0;
        juce::AudioBuffer<float> buffer;

        // Compares with exactly 0.0f, without a threshold: a render that is merely very quiet
        // before the note counts as having started. Returns -1 for a channel that is silent
        // throughout.
        int firstNonZero (int channel) const
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (channel, i) != 0.0f)
                    return i;
            return -1;
        }

        // The largest absolute value in the samples from start up to, but not including, end. A
        // negative end stands for the end of the buffer; other bounds must lie inside it, since
        // they are not clamped.
        float peak (int channel, int start = 0, int end = -1) const
        {
            end = end < 0 ? buffer.getNumSamples() : end;
            // The last argument is a length, not an end position.
            return buffer.getMagnitude (channel, start, end - start);
        }
    };

    // The reader owns the stream, and the `true` makes the format delete the stream even when it
    // finds no WAV header, so neither path leaks. A missing file or one that is not a WAV comes
    // back with `read` false.
    Audio readWav (const juce::File& file)
    {
        Audio audio;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr)
            return audio;

        audio.bitsPerSample = (int) reader->bitsPerSample;
        audio.floatingPoint = reader->usesFloatingPointData;
        audio.sampleRate = reader->sampleRate;
        // The buffer must have its size before the read, which fills what is there. Integer
        // samples are scaled to floats between -1 and 1 on the way, which lets the 16-bit and
        // 24-bit renders be compared directly with the float one.
        audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        audio.read = reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        return audio;
    }

    /** What a WAV file's chunks say, read with our own parser rather than a WAV reader that
        forgives: the "fmt " chunk, the "fact" chunk and the data size, and whether the RIFF size
        and every chunk fit the file. */
    struct WavHeader
    {
        // Set as the last step of the parse, so a return on any earlier problem leaves it false
        // even when some of the other fields have already been filled.
        bool wellFormed = false;
        // The size the "fmt " chunk declares: 16 for plain PCM, 40 for the extensible format.
        std::uint32_t fmtBytes = 0;
        int formatTag = 0;
        int channels = 0;
        int bitsPerSample = 0;
        int extensionBytes = -1;  ///< cbSize; -1 when the chunk has none
        int subFormatTag = 0;     ///< the first two bytes of the extensible format's GUID
        bool hasFact = false;
        // Counts frames, so a stereo file of 24001 frames says 24001 here, not 48002.
        std::uint32_t factFrames = 0;
        std::uint32_t dataBytes = 0;
    };

    // Checks the 12-byte RIFF header, then walks the chunks from one to the next, picking out the
    // three it knows and stepping over others. Reading stops at the first size that does not fit.
    WavHeader readWavHeader (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        WavHeader header;
        if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
            return header;

        const auto* data = static_cast<const std::uint8_t*> (bytes.getData());
        // Both lambdas assemble little-endian values byte by byte, so neither alignment nor the
        // host's byte order matters. They do not check bounds: the code around them makes sure the
        // bytes exist before it calls them.
        const auto u16 = [data] (size_t at) { return (int) (data[at] | (data[at + 1] << 8)); };
        const auto u32 = [data] (size_t at) {
            return (std::uint32_t) data[at] | ((std::uint32_t) data[at + 1] << 8) | ((std::uint32_t) data[at + 2] << 16)
                   | ((std::uint32_t) data[at + 3] << 24);
        };
        // The RIFF size leaves out its own eight leading bytes. A 44-byte header with 96000 bytes
        // of data makes a file of 96044 bytes whose field must say 96036. A header left at a
        // provisional size, or bytes added after the end, fails this comparison.
        const size_t size = bytes.getSize();
        if (std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0 || u32 (4) != size - 8)
            return header;

        bool sawFmt = false, sawData = false;
        // `at` is the offset of a chunk's four-letter name, and the first chunk follows the 12
        // header bytes. Fewer than eight bytes left over cannot hold a name and a size, so they
        // make the file malformed.
        for (size_t at = 12; at < size;)
        {
            if (at + 8 > size)
                return header;
            const std::uint32_t chunkBytes = u32 (at + 4);
            const size_t body = at + 8;
            // This check comes before any look at the body, which is what allows the fixed offsets
            // below to be read without checks of their own beyond the chunk's size.
            if (body + chunkBytes > size)
                return header;

            // The size conditions match the fields read: the basic format ends at byte 16, the
            // extension size takes bytes 16 and 17, and the GUID fills bytes 24 to 39. A "fmt "
            // chunk shorter than 16 bytes is passed over like an unknown one, which leaves the
            // header not well formed.
            if (std::memcmp (data + at, "fmt ", 4) == 0 && chunkBytes >= 16)
            {
                sawFmt = true;
                header.fmtBytes = chunkBytes;
                header.formatTag = u16 (body);
                header.channels = u16 (body + 2);
                header.bitsPerSample = u16 (body + 14);
                if (chunkBytes >= 18)
                    header.extensionBytes = u16 (body + 16);
                if (chunkBytes >= 40)
                    header.subFormatTag = u16 (body + 24);
            }
            else if (std::memcmp (data + at, "fact", 4) == 0 && chunkBytes >= 4)
            {
                header.hasFact = true;
                header.factFrames = u32 (body);
            }
            else if (std::memcmp (data + at, "data", 4) == 0)
            {
                sawData = true;
                header.dataBytes = chunkBytes;
            }
            // Chunks start at even offsets, and the padding byte after an odd body is not counted
            // in the chunk's size. A 3-byte body therefore moves the walk on by 4; without this
            // the next name would be read one byte early.
            at = body + chunkBytes + (chunkBytes & 1);
        }

        // A "fact" chunk is not required here, because the integer formats have none; the format
        // test checks separately when it must be present.
        header.wellFormed = sawFmt && sawData;
        return header;
    }

    /** A constant level: the first non-zero output sample is the first sample a voice plays. */
    InstrumentWriter::Sample constantSample (float level, int numFrames)
    {
        InstrumentWriter::Sample sample;
        sample.sampleRate = rate;
        sample.frames.assign ((size_t) numFrames, level);
        return sample;
    }

    /** An embedded instrument of one-shot zones: each entry is (key, output bus), one group each. */
    InstrumentWriter oneShotInstrument (std::initializer_list<std::pair<int, int>> keysAndBuses)
    {
        InstrumentWriter writer;
        // The sample goes into the instrument file itself, so tests built on this helper write no
        // WAV file beside it and cannot fail over a sample path.
        writer.embedded = true;
        writer.settings.storedDiskStreaming = 0;
        writer.settings.storedSampleStorage16 = 0;
        // One second at 48000 Hz. That is long enough for a note started at 0 to be still sounding
        // when the next one starts a beat later at 120 bpm, which the bus test relies on.
        writer.samples["level"] = constantSample (0.25f, rate);

        for (const auto& [key, bus] : keysAndBuses)
        {
            auto& group = writer.addGroup ("Key " + std::to_string (key));
            group.settings.active = 1;
            // 0 is the main bus. Bus n arrives on channels 2n and 2n + 1 of a render of all buses,
            // so 3 lands on channels 6 and 7.
            group.settings.outputBus = bus;
            // The arguments are the sample's length in frames, the lowest key, the highest key and
            // the root key. With all three keys equal, the zone answers to a single key and plays
            // at its root, so the sample is not transposed.
            auto zone = InstrumentWriter::zoneSettings (rate, key, key, key);
            zone.playMode = PlayMode::oneShot;
            writer.addZone (group, "level", zone);
        }
        return writer;
    }

    /** A type-1 file: the tempo map on its own track, the notes (tick, key) on another. */
    juce::MidiFile songOf (std::initializer_list<std::pair<double, double>> tempoChanges,
                           std::initializer_list<std::pair<int, int>> notes, int ticksPerQuarter = 480)
    {
        // Ticks are given as in the file: with the default of 480 per quarter note, tick 720 is
        // one and a half beats in. An empty list of notes is allowed and gives an empty track.
        juce::MidiMessageSequence tempoTrack, noteTrack;
        // A MIDI file stores tempo as whole microseconds per quarter note, so some tempos are
        // rounded: 120 bpm is exactly 500000, but 90 bpm becomes 666667 instead of 666666.67.
        for (const auto& [tick, bpm] : tempoChanges)
            tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm)), tick);

        for (const auto& [tick, key] : notes)
        {
            noteTrack.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), tick);
            // Each note lasts one quarter note. The last note-off is also where the song ends, so
            // it takes part in the expected length of a render.
            noteTrack.addEvent (juce::MidiMessage::noteOff (1, key), tick + ticksPerQuarter);
        }

        juce::MidiFile file;
        file.setTicksPerQuarterNote (ticksPerQuarter);
        file.addTrack (tempoTrack);
        file.addTrack (noteTrack);
        return file;
    }

    bool writeSong (const juce::MidiFile& song, const juce::File& file)
    {
        // A FileOutputStream opens an existing file at its end, so without the deletion a second
        // song would be appended to the first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && song.writeTo (out, 1);
    }

    // Gives each test a temporary folder of its own and the means to run the program in it. The
    // usual path is to write an instrument and a song with the helpers above, call run() or
    // render(), and then look at the exit code, the text and the files left in the folder.
    class VantorTool : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A fatal failure in SetUp keeps the test body from running, so the tests can take the
            // folder and the home inside it for granted.
            ASSERT_TRUE (folder.isValid());
            ASSERT_TRUE (home().createDirectory());
        }

        // Builds a path inside the test's folder and creates nothing. The name may lead into a
        // subfolder, such as "samples/hit.wav", which the test then has to create first.
        juce::File file (const std::string& name) const { return juce::File (folder.file (name)); }
        juce::File home() const { return file ("home"); }

        /** Runs the program with the fixture's own HOME; its output and error streams together. */
        ProgramRun run (const juce::StringArray& arguments) const
        {
#if defined(_WIN32)
            // The program inherits the environment: its HOME is set here.
            _putenv_s ("HOME", home().getFullPathName().toRawUTF8());
            juce::StringArray command { VANTOR_TEST_TOOL_PATH };
#else
            // Going through env changes HOME for the child alone and leaves the test process as it
            // is.
            juce::StringArray command { "/usr/bin/env", "HOME=" + home().getFullPathName(), VANTOR_TEST_TOOL_PATH };
#endif
            // Arguments stay separate elements instead of being joined into one command line here,
            // so a path or a value with spaces, such as "Gain=-6.0 dB", reaches the program as one
            // argument.
            command.addArray (arguments);

            ProgramRun result;
            juce::ChildProcess process;
            // Under Wine, starting a program now and then fails while other tests start theirs.
            bool started = false;
            // Only the start is tried again. A program that has started is never run a second
            // time, so a failure it reports is not hidden by the retries.
            for (int attempt = 0; attempt < 3 && ! started; ++attempt)
                started = process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
            if (! started)
                return result;

            // (Text written on Windows ends its lines with CR LF.)
            juce::String output = process.readAllProcessOutput();
            // The output is read to its end before this wait. In the other order a program with
            // more text than the pipe holds would block on writing while the test waited for it to
            // end. After two minutes without an end the exit code stays -1.
            if (process.waitForProcessToFinish (120000))
                result.exitCode = (int) process.getExitCode();
            // The framework stops reading on Windows once the program has ended and the pipe looks
            // empty; under Wine the last lines can reach the pipe just after that.
            output += process.readAllProcessOutput();
            // With one kind of line ending, the tests can compare whole messages, final newline
            // included, on each platform.
            result.output = output.replace ("\r\n", "\n");
            return result;
        }

        /** Renders and reads the result back; the run's output is reported on failure. */
        Audio render (const juce::StringArray& arguments, const juce::File& output)
        {
            // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function
            // that returns void. The test goes on after a failed run, so callers still check
            // `read` before they use the samples.
            const ProgramRun result = run (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            return readWav (output);
        }

        TemporaryFolder folder;
    };
} // namespace

//==================================================================================================
TEST (MidiSchedule, PlacesEventsByTheTempoMapAndKeepsFileOrderAtTheSameSample)
{
    // 120 bpm for one beat, then 90 bpm, then 150 bpm from beat 3.
    const juce::MidiFile song = songOf ({ { 0.0, 120.0 }, { 480.0, 90.0 }, { 1440.0, 150.0 } },
                                        { { 0, 60 }, { 240, 61 }, { 720, 62 }, { 1440, 63 }, { 1680, 64 } });
    const MidiSchedule schedule = MidiSchedule::fromMidiFile (song, rate);

    // Each time adds up the stretches between tempo changes. Key 62 is half a beat past the change
    // at beat 1: 0.5 s plus 0.3333 s is sample 40000. Key 63 has two whole beats at 90 bpm behind
    // it and lands on 88000; key 64 adds half a beat at 150 bpm, 0.2 s, and lands on 97600.
    struct Row { int key; double seconds; };
    const Row rows[] = {
        { 60, 0.0 },
        { 61, 0.25 },
        { 62, 0.5 + 0.5 * 60.0 / 90.0 },
        { 63, 0.5 + 2.0 * 60.0 / 90.0 },
        { 64, 0.5 + 2.0 * 60.0 / 90.0 + 0.5 * 60.0 / 150.0 },
    };

    for (const auto& row : rows)
    {
        // Looking for the key is unambiguous because each key is played once in this song.
        const auto found = std::find_if (schedule.events().begin(), schedule.events().end(),
                                         [&] (const auto& e) { return e.message.isNoteOn() && e.message.getNoteNumber() == row.key; });
        ASSERT_NE (found, schedule.events().end()) << row.key;
        // The match is exact even though 90 bpm is stored rounded: a third of a microsecond for
        // each of two beats shifts a note by about 0.03 samples, too little to change the rounded
        // position.
        EXPECT_EQ (found->samplePosition, std::llround (row.seconds * rate)) << row.key;
    }

    // Equal positions pass this check, and the song has a pair of them: the note-off of key 61 and
    // the note-on of key 62 both fall on tick 720.
    EXPECT_TRUE (std::is_sorted (schedule.events().begin(), schedule.events().end(),
                                 [] (const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; }));
    // Channel messages have status bytes from 0x80 to 0xEF. A tempo event left in the schedule
    // would show up here with 0xFF as its first byte.
    for (const auto& event : schedule.events())
        EXPECT_LT (event.message.getRawData()[0], 0xF0) << "meta events are not played";
}

TEST (MidiSchedule, ThePlayHeadReportsTheTempoBeatAndSignatureOfTheSong)
{
    // The change at tick 960 is beat 2, which 120 bpm reaches after exactly one second. Both
    // tempos are whole numbers of microseconds per beat, so the tempo can be compared without a
    // tolerance.
    juce::MidiFile song = songOf ({ { 0.0, 120.0 }, { 960.0, 60.0 } }, {});
    juce::MidiMessageSequence signature;
    // Added as a third track, so the signature has to be found outside the track that holds the
    // tempos. It does not change the beat positions below, which count quarter notes whatever the
    // signature.
    signature.addEvent (juce::MidiMessage::timeSignatureMetaEvent (6, 8), 0);
    song.addTrack (signature);

    const MidiSchedule schedule = MidiSchedule::fromMidiFile (song, rate);
    SongPlayHead playHead (schedule);

    struct Row { double seconds; double bpm; double ppq; };
    // The third row sits on the change itself and must already report the new tempo. In the last
    // one, 1.5 s at 60 bpm add 1.5 beats to the 2 before the change, which gives 3.5.
    const Row rows[] = { { 0.0, 120.0, 0.0 }, { 0.5, 120.0, 1.0 }, { 1.0, 60.0, 2.0 }, { 2.5, 60.0, 3.5 } };

    for (const auto& row : rows)
    {
        playHead.setSamplePosition (std::llround (row.seconds * rate));
        const auto position = playHead.getPosition();
        ASSERT_TRUE (position.hasValue());
        EXPECT_DOUBLE_EQ (*position->getBpm(), row.bpm) << row.seconds;
        EXPECT_NEAR (*position->getPpqPosition(), row.ppq, 1.0e-9) << row.seconds;
        EXPECT_EQ (position->getTimeSignature()->denominator, 8);
        EXPECT_TRUE (position->getIsPlaying());
    }
}

//==================================================================================================
TEST_F (VantorTool, TheDemoRendersTheSameSoundThroughTheVst3TheVst2AndTheProgramItself)
{
    const juce::File demo = file ("demo.wav");
    const ProgramRun made = run ({ "demo", "-o", demo.getFullPathName() });
    // Fatal, because the renders below take the instrument and the song that this run leaves
    // beside its output.
    ASSERT_EQ (made.exitCode, 0) << made.output;
    EXPECT_TRUE (made.output.contains (file ("demo.kwt").getFullPathName())) << made.output;
    EXPECT_TRUE (made.output.contains (file ("demo.mid").getFullPathName())) << made.output;
    // The demo is run without naming a player. This line of its output is the evidence that
    // demo.wav came through the VST3, which the comparison below takes it to be.
    EXPECT_TRUE (made.output.contains ("VST3 plug-in")) << made.output;

    const juce::StringArray song { "render", file ("demo.kwt").getFullPathName(), file ("demo.mid").getFullPathName() };
    // Works on a copy of the common arguments, so the options of one render do not carry over into
    // the next.
    auto withOutput = [&song] (const juce::File& output, juce::StringArray extra) {
        juce::StringArray arguments (song);
        arguments.addArray ({ "-o", output.getFullPathName() });
        arguments.addArray (extra);
        return arguments;
    };

    // Three ways to the same song: the demo's own file, the VST2 named with --plugin, and the
    // player inside the program, which is used when no plug-in is named.
    const Audio vst3 = readWav (demo);
    const Audio vst2 = render (withOutput (file ("vst2.wav"), { "--plugin", VANTOR_TEST_VST2_PATH }), file ("vst2.wav"));
    const Audio inProcess = render (withOutput (file ("in-process.wav"), {}), file ("in-process.wav"));

    ASSERT_TRUE (vst3.read && vst2.read && inProcess.read);
    // Three silent files would agree with each other perfectly, so the reference has to be audible
    // on both channels before the comparison means anything.
    EXPECT_GT (inProcess.peak (0), 0.05f);
    EXPECT_GT (inProcess.peak (1), 0.05f);

    for (const Audio* other : { &vst3, &vst2 })
    {
        // Both sizes are fatal checks because the loops below index the two buffers with the same
        // channel and sample numbers.
        ASSERT_EQ (other->buffer.getNumChannels(), 2);
        ASSERT_EQ (other->buffer.getNumSamples(), inProcess.buffer.getNumSamples());
        int differing = 0;
        // Samples must be equal, not just close. Counting the differences gives one failure that
        // tells how far two players disagree, where an assertion inside the loop could print
        // thousands.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < inProcess.buffer.getNumSamples(); ++i)
                differing += other->buffer.getSample (channel, i) != inProcess.buffer.getSample (channel, i) ? 1 : 0;
        EXPECT_EQ (differing, 0) << (other == &vst3 ? "VST3" : "VST2");
    }

    // Everything the runs kept lived in a home of their own, which they removed.
    EXPECT_TRUE (home().findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
}

TEST_F (VantorTool, ANoteStartsAtTheSampleTheTempoMapPutsItOnInEveryPlayer)
{
    ASSERT_TRUE (oneShotInstrument ({ { 60, 0 } }).writeTo (file ("one.kwt").getFullPathName().toStdString()));
    // Beat 1.5 after a change from 120 to 90 bpm at beat 1: 0.5 s + 0.5 × 60 / 90 s = 40000 samples;
    // blocks of 300 put it 100 samples into a block.
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 }, { 480.0, 90.0 } }, { { 720, 60 } }), file ("one.mid")));

    // An empty plug-in path stands for the player inside the program; the loop then leaves
    // --plugin out.
    struct Row { const char* player; juce::String plugin; };
    const Row rows[] = { { "in-process", {} }, { "VST3", VANTOR_TEST_VST3_PATH }, { "VST2", VANTOR_TEST_VST2_PATH } };

    for (const auto& row : rows)
    {
        // The block size matters: 40000 is 133 blocks of 300 plus 100, so a player that moved
        // notes to the start of their block would begin at 39900 and fail.
        juce::StringArray arguments { "render", file ("one.kwt").getFullPathName(), file ("one.mid").getFullPathName(),
                                      "-o", file ("one.wav").getFullPathName(), "--block", "300", "--tail", "0.5" };
        if (row.plugin.isNotEmpty())
            arguments.addArray ({ "--plugin", row.plugin });

        const Audio audio = render (arguments, file ("one.wav"));
        ASSERT_TRUE (audio.read) << row.player;
        // No tolerance is needed, since the sample is a constant level and its very first frame is
        // already non-zero. A note late by one sample would give 40001.
        EXPECT_EQ (audio.firstNonZero (0), 40000) << row.player;
        EXPECT_EQ (audio.firstNonZero (1), 40000) << row.player;
        // Up to the note-off at beat 2.5 (1.5 s) and its sample, then the half-second tail.
        EXPECT_EQ (audio.buffer.getNumSamples(), 72000 + 1 + 24000) << row.player;
    }
}

TEST_F (VantorTool, AllBusesPutAGroupSentToAnAuxiliaryBusOnItsOwnChannels)
{
    // Key 60 plays on the main bus only; key 62's group is sent to "Aux 3" (channels 6 and 7).
    ASSERT_TRUE (oneShotInstrument ({ { 60, 0 }, { 62, 3 } }).writeTo (file ("two.kwt").getFullPathName().toStdString()));
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 } }, { { 0, 60 }, { 480, 62 } }), file ("two.mid")));
    // The second note is at tick 480, one beat at 120 bpm, so half a second or 24000 samples.
    constexpr int auxStart = rate / 2;

    // The empty string again means the player inside the program.
    for (const auto& plugin : { juce::String(), juce::String (VANTOR_TEST_VST3_PATH) })
    {
        juce::StringArray arguments { "render", file ("two.kwt").getFullPathName(), file ("two.mid").getFullPathName(),
                                      "-o", file ("all.wav").getFullPathName(), "--buses", "all" };
        if (plugin.isNotEmpty())
            arguments.addArray ({ "--plugin", plugin });

        const Audio audio = render (arguments, file ("all.wav"));
        ASSERT_TRUE (audio.read) << plugin;
        // 32 channels are sixteen stereo buses. The count is fatal because the checks below go up
        // to channel 31.
        ASSERT_EQ (audio.buffer.getNumChannels(), 32) << plugin;

        EXPECT_EQ (audio.firstNonZero (0), 0) << plugin;
        EXPECT_EQ (audio.firstNonZero (6), auxStart) << plugin;
        EXPECT_EQ (audio.firstNonZero (7), auxStart) << plugin;
        // The sample's own level of 0.25 arrives on the auxiliary channels practically unchanged.
        EXPECT_NEAR (audio.peak (6), 0.25f, 0.01f) << plugin;
        // The aux group is heard on the main bus as well, on top of the first note.
        EXPECT_GT (audio.peak (0, auxStart, auxStart + 100), audio.peak (0, auxStart - 100, auxStart)) << plugin;

        // Channels 0 and 1 are the main bus, where both notes are heard. The remaining ones must
        // hold exact zeros, so a group sent to a neighbouring bus as well, or to the wrong one, is
        // caught here.
        for (int channel = 2; channel < 32; ++channel)
        {
            if (channel == 6 || channel == 7)
                continue;
            EXPECT_EQ (audio.peak (channel), 0.0f) << plugin << " channel " << channel;
        }
    }
}

TEST_F (VantorTool, MissingSamplesAreListedAndFoundInTheSamplesFolderInEveryPlayer)
{
    // Instrument and sample are kept in different folders on purpose: the sample is not beside the
    // instrument, so it can be found only when --samples names its folder.
    ASSERT_TRUE (file ("instrument").createDirectory());
    ASSERT_TRUE (file ("samples").createDirectory());
    ASSERT_TRUE (WavWriter::writeFile (file ("samples/hit.wav").getFullPathName().toStdString(),
                                       std::vector<float> ((size_t) rate / 4, 0.5f), 1, rate));

    InstrumentWriter writer;
    writer.settings.storedDiskStreaming = 0;
    auto& group = writer.addGroup ("Hits");
    group.settings.active = 1;
    auto zone = InstrumentWriter::zoneSettings (rate / 4, 60, 60, 60);
    zone.playMode = PlayMode::oneShot;
    // This writer has no sample data under the name and is not set to embed any, so "hit.wav" is a
    // path that the player has to look up when it loads the instrument.
    writer.addZone (group, "hit.wav", zone);
    const juce::File instrument = file ("instrument/kit.kwt");
    ASSERT_TRUE (writer.writeTo (instrument.getFullPathName().toStdString()));
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 } }, { { 0, 60 } }), file ("hit.mid")));

    struct Row { juce::String plugin; bool samplesFolder; };
    // Both players are run without and with the samples folder. The four runs write the same
    // output file, one after the other.
    const Row rows[] = { { {}, false }, { {}, true }, { VANTOR_TEST_VST3_PATH, false }, { VANTOR_TEST_VST3_PATH, true } };

    for (const auto& row : rows)
    {
        const auto where = (row.plugin.isEmpty() ? juce::String ("in-process") : row.plugin) + (row.samplesFolder ? " with" : " without");
        juce::StringArray arguments { "render", instrument.getFullPathName(), file ("hit.mid").getFullPathName(),
                                      "-o", file ("hit.wav").getFullPathName(), "--tail", "0" };
        if (row.plugin.isNotEmpty())
            arguments.addArray ({ "--plugin", row.plugin });
        if (row.samplesFolder)
            arguments.addArray ({ "--samples", file ("samples").getFullPathName() });

        // run() instead of render(), because the text matters here too. A missing sample is a
        // warning and not a failure: the exit code is 0 and a file is written in either case.
        const ProgramRun result = run (arguments);
        ASSERT_EQ (result.exitCode, 0) << where << ": " << result.output;
        const Audio audio = readWav (file ("hit.wav"));
        ASSERT_TRUE (audio.read) << where;

        if (row.samplesFolder)
        {
            // A render with nothing to warn about prints nothing.
            EXPECT_TRUE (result.output.isEmpty()) << where << ": " << result.output;
            EXPECT_NEAR (audio.peak (0), 0.5f, 0.01f) << where;
        }
        else
        {
            // The whole output is compared, so the warning must appear once and alone. It names
            // the place beside the instrument where the sample was expected.
            EXPECT_EQ (result.output.trim(), "vantor: warning: " + file ("instrument/hit.wav").getFullPathName()
                                                 + ": sample not found, its zones stay silent")
                << where;
            EXPECT_EQ (audio.peak (0), 0.0f) << where;
        }
    }
}

TEST_F (VantorTool, InfoDescribesGroupsZonesAndWhetherEachSampleWasFound)
{
    InstrumentWriter writer;
    writer.name = "Described";
    writer.vendor = "Someone";
    writer.settings.storedPolyphony = 48;
    auto& keys = writer.addGroup ("Keys");
    keys.settings.lowKey = 36;
    keys.settings.highKey = 84;
    // The arguments after the length are lowest key 36, highest key 59 and root key 48, which the
    // checks of the first zone read back in that order.
    auto low = InstrumentWriter::zoneSettings (1000, 36, 59, 48);
    low.lowVelocity = 10;
    low.highVelocity = 90;
    writer.addZone (keys, "present.wav", low);
    // No file of this name is written, which makes it the one missing sample.
    writer.addZone (keys, "absent.wav", InstrumentWriter::zoneSettings (1000, 60, 84, 72));
    // A group without zones. Its settings are chosen to differ from those of the first group, so
    // that values from the wrong group are noticed.
    auto& switched = writer.addGroup ("Switched");
    switched.settings.triggerMode = TriggerMode::controller;
    switched.settings.triggerController = 64;
    switched.settings.triggerLow = 64;
    switched.settings.triggerHigh = 127;
    switched.settings.zoneSelection = ZoneSelection::roundRobin;
    switched.settings.releaseTrigger = 1;
    ASSERT_TRUE (writer.writeTo (file ("described.kwt").getFullPathName().toStdString()));
    ASSERT_TRUE (WavWriter::writeFile (file ("present.wav").getFullPathName().toStdString(), std::vector<float> (1000, 0.1f), 1, rate));

    // The run's error stream is part of the text parsed below. The JSON form therefore has to
    // stand alone: a warning about the missing sample printed next to it would break the parse.
    const ProgramRun result = run ({ "info", file ("described.kwt").getFullPathName(), "--json" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Text that is not valid JSON gives an empty value, whose members are empty too. The checks
    // then fail one by one instead of crashing.
    const juce::var info = juce::JSON::parse (result.output);

    EXPECT_EQ (info["name"].toString(), "Described");
    EXPECT_EQ (info["vendor"].toString(), "Someone");
    // The test sets neither the version nor the interpolation, so these two expectations rest on
    // defaults and change with them.
    EXPECT_EQ ((int) info["version"], 200);
    EXPECT_EQ ((int) info["settings"]["polyphony"], 48);
    EXPECT_EQ (info["settings"]["interpolation"].toString(), "High");
    // The group and zone counts are fatal checks, made before the entries are picked by index.
    ASSERT_EQ (info["groups"].size(), 2);

    const juce::var keysInfo = info["groups"][0];
    EXPECT_EQ (keysInfo["triggerMode"].toString(), "Always");
    EXPECT_EQ ((int) keysInfo["lowKey"], 36);
    EXPECT_EQ ((int) keysInfo["highKey"], 84);
    ASSERT_EQ (keysInfo["zones"].size(), 2);
    EXPECT_EQ ((int) keysInfo["zones"][0]["lowKey"], 36);
    EXPECT_EQ ((int) keysInfo["zones"][0]["highKey"], 59);
    EXPECT_EQ ((int) keysInfo["zones"][0]["rootKey"], 48);
    EXPECT_EQ ((int) keysInfo["zones"][0]["lowVelocity"], 10);
    EXPECT_EQ ((int) keysInfo["zones"][0]["highVelocity"], 90);
    EXPECT_TRUE ((bool) keysInfo["zones"][0]["sampleFound"]);
    EXPECT_EQ (keysInfo["zones"][1]["samplePath"].toString(), "absent.wav");
    EXPECT_FALSE ((bool) keysInfo["zones"][1]["sampleFound"]);
    // A missing sample still gets a full path: the place beside the instrument where it was looked
    // for.
    EXPECT_EQ (keysInfo["zones"][1]["resolvedPath"].toString(), file ("absent.wav").getFullPathName());

    const juce::var switchedInfo = info["groups"][1];
    // Modes are reported by their display names, not by the numbers of the enumerations.
    EXPECT_EQ (switchedInfo["triggerMode"].toString(), "Controller");
    EXPECT_EQ ((int) switchedInfo["triggerController"], 64);
    EXPECT_EQ ((int) switchedInfo["triggerLow"], 64);
    EXPECT_EQ (switchedInfo["zoneSelection"].toString(), "Round Robin");
    EXPECT_TRUE ((bool) switchedInfo["releaseTrigger"]);

    // The same instrument without --json. The text form is checked in fragments, so its layout can
    // change as long as these parts stay readable.
    const ProgramRun text = run ({ "info", file ("described.kwt").getFullPathName() });
    ASSERT_EQ (text.exitCode, 0) << text.output;
    EXPECT_TRUE (text.output.contains ("trigger Controller 64 in 64-127")) << text.output;
    EXPECT_TRUE (text.output.contains ("\"absent.wav\" MISSING")) << text.output;
    EXPECT_TRUE (text.output.contains ("missing samples: 1")) << text.output;
}

TEST_F (VantorTool, EachFailureEndsWithOneLineNamingTheFileAndExitCodeOne)
{
    ASSERT_TRUE (oneShotInstrument ({ { 60, 0 } }).writeTo (file ("ok.kwt").getFullPathName().toStdString()));
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 } }, { { 0, 60 } }), file ("ok.mid")));
    ASSERT_TRUE (file ("text.kwt").replaceWithText ("just some words\n"));
    // Starts with the four letters of a real MIDI header, so looking at those alone is not enough
    // to refuse it.
    ASSERT_TRUE (file ("text.mid").replaceWithText ("MThd but not really\n"));
    ASSERT_TRUE (file ("text.so").replaceWithText ("not a module\n"));
    // A VST3 can be a folder, so an empty one gets past a check that the path exists and has to
    // fail at loading.
    ASSERT_TRUE (file ("empty.vst3").createDirectory());
    // At 120 bpm and 480 ticks per beat, a second is 960 ticks. The second note is therefore 960 ×
    // 3600 × 4 = 13824000 ticks or four hours in, past the limit of three.
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 } }, { { 0, 60 }, { 960 * 3600 * 4, 62 } }), file ("long.mid")));
#if ! defined(_WIN32)
    // Named pipes and devices in the file system; Windows keeps them in a namespace of their own.
    ASSERT_TRUE (file ("pipes").createDirectory());
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here.
    // The program has to look at the kind of file before it opens it, or the run would hang
    // instead of failing.
    ASSERT_EQ (mkfifo (folder.file ("pipes/pipe.kwt").c_str(), 0600), 0);
    ASSERT_EQ (mkfifo (folder.file ("pipes/pipe.mid").c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
#endif
    // Wine (where the Windows build is tested) makes no symbolic links; Windows and Linux do.
    const bool linked = file ("out.wav").createSymbolicLink (file ("link.wav"), true);
#if ! defined(_WIN32)
    // Where links must work, failing to make one is an error. Otherwise the row for the link would
    // be left out below without anyone noticing.
    ASSERT_TRUE (linked);
#endif

    const juce::String ok = file ("ok.kwt").getFullPathName();
    const juce::String song = file ("ok.mid").getFullPathName();
    const juce::String out = file ("out.wav").getFullPathName();

    struct Row
    {
        juce::StringArray arguments;
        juce::String expected; // the whole message after "vantor: "
    };

    // Each row has one thing wrong and is otherwise a valid command, so the message can only be
    // about that. The reason for the absent song is taken from a failed open made here, because
    // the system's wording differs between platforms. Mistakes in the options themselves end with
    // a pointer to --help.
    std::vector<Row> rows = {
        { { "render", ok, file ("text.mid").getFullPathName(), "-o", out },
          file ("text.mid").getFullPathName() + ": not a standard MIDI file, or it is damaged" },
        { { "render", ok, file ("absent.mid").getFullPathName(), "-o", out },
          file ("absent.mid").getFullPathName() + ": cannot open the MIDI file ("
              + juce::FileInputStream (file ("absent.mid")).getStatus().getErrorMessage() + ")" },
        { { "render", file ("text.kwt").getFullPathName(), song, "-o", out },
          file ("text.kwt").getFullPathName() + ": not an instrument file (it does not start with \"KWT \")" },
        { { "info", file ("text.kwt").getFullPathName() },
          file ("text.kwt").getFullPathName() + ": not an instrument file (it does not start with \"KWT \")" },
        { { "render", ok, song, "-o", out, "--plugin", file ("text.so").getFullPathName() },
          file ("text.so").getFullPathName() + ": not a VST instrument plug-in, or it failed to load" },
        { { "render", ok, song, "-o", out, "--plugin", file ("empty.vst3").getFullPathName() },
          file ("empty.vst3").getFullPathName() + ": not a VST3 instrument plug-in, or it failed to load" },
        { { "render", ok, song, "-o", file ("none/out.wav").getFullPathName() },
          file ("none/out.wav").getFullPathName() + ": the output folder does not exist" },
        { { "render", ok, file ("long.mid").getFullPathName(), "-o", out },
          file ("long.mid").getFullPathName() + ": the song lasts 4.0 hours; songs of up to 3 hours are rendered" },
        { { "render", ok, song, "-o", out, "--format", "f64" },
          "--format: expects f32, s24 or s16, not \"f64\" (vantor --help lists the commands)" },
        { { "demo", "-o", out, "--plugin", file ("absent.vst3").getFullPathName() },
          file ("absent.vst3").getFullPathName() + ": no such plug-in" },
    };
    // The link leads to out.wav, so writing through it would also destroy the earlier render that
    // is checked at the end.
    if (linked)
        rows.push_back ({ { "render", ok, song, "-o", file ("link.wav").getFullPathName() },
                          file ("link.wav").getFullPathName() + ": is a symbolic link; name the file itself" });
#if ! defined(_WIN32)
    // /proc is a folder that exists but takes no new files, not even from root, so this row fails
    // in the same way whichever user runs the tests. The last two rows must be refused without
    // touching the pipe or the device.
    const Row posixRows[] = {
        { { "info", file ("pipes/pipe.kwt").getFullPathName() },
          file ("pipes/pipe.kwt").getFullPathName() + ": is not a regular file (a pipe or a device), not an instrument file" },
        { { "render", ok, file ("pipes/pipe.mid").getFullPathName(), "-o", out },
          file ("pipes/pipe.mid").getFullPathName() + ": is not a regular file (a pipe or a device), not a MIDI file" },
        { { "render", ok, song, "-o", "/proc/out.wav" },
          "/proc/out.wav: the output folder cannot be written (No such file or directory)" },
        { { "render", ok, song, "-o", file ("pipe.wav").getFullPathName() },
          file ("pipe.wav").getFullPathName() + ": is not a regular file" },
        { { "render", ok, song, "-o", "/dev/null" }, "/dev/null: is not a regular file" },
    };
    rows.insert (rows.end(), std::begin (posixRows), std::end (posixRows));
#endif

    // An existing output survives every failure whole, and no temporary file stays behind.
    ASSERT_TRUE (file ("out.wav").replaceWithText ("the previous render"));

    for (const auto& row : rows)
    {
        const ProgramRun result = run (row.arguments);
        EXPECT_EQ (result.exitCode, 1) << row.arguments.joinIntoString (" ");
        // Comparing the whole text also rules out a second line, a warning or progress output
        // before the message. The check is not fatal, so one wrong message does not hide the rows
        // after it.
        EXPECT_EQ (result.output, "vantor: " + row.expected + "\n") << row.arguments.joinIntoString (" ");
    }

    EXPECT_EQ (file ("out.wav").loadFileAsString(), "the previous render");
    juce::StringArray names;
    // Lists the files directly in the folder, hidden ones included, which is where an abandoned
    // temporary file would show. Subfolders such as "home" and "pipes" are left out, but the pipe
    // itself counts as a file.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder.file ("")), false, "*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());
    // A directory is listed in no fixed order, so the names are sorted before they are compared as
    // one string.
    names.sort (false);
#if defined(_WIN32)
    EXPECT_EQ (names.joinIntoString (" "), juce::String (linked ? "link.wav " : "") + "long.mid ok.kwt ok.mid out.wav text.kwt text.mid text.so");
#else
    EXPECT_EQ (names.joinIntoString (" "), "link.wav long.mid ok.kwt ok.mid out.wav pipe.wav text.kwt text.mid text.so");
#endif
}

TEST_F (VantorTool, EachSampleFormatHoldsTheFloatRenderToItsResolution)
{
    ASSERT_TRUE (oneShotInstrument ({ { 60, 0 } }).writeTo (file ("one.kwt").getFullPathName().toStdString()));
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 } }, { { 0, 60 } }), file ("one.mid")));

    // Float needs the extensible format (or an 18-byte "fmt ") and a "fact" chunk, or readers warn;
    // PCM stereo takes the plain 16-byte "fmt " that every reader knows.
    constexpr int pcm = 1, ieeeFloat = 3, extensible = 0xFFFE;
    // The tolerance is one step of the integer format: 1/8388608 for 24 bits and 1/32768 for 16.
    // Float gets none, so its second render must repeat the reference exactly.
    struct Row { const char* format; int bits; bool floatingPoint; float tolerance; int formatTag; int subFormatTag; };
    const Row rows[] = { { "f32", 32, true, 0.0f, extensible, ieeeFloat },
                         { "s24", 24, false, 1.0f / 8388608.0f, pcm, 0 },
                         { "s16", 16, false, 1.0f / 32768.0f, pcm, 0 } };

    // The file is named after the format alone. Rendering a format again, as the loop does with
    // f32 and the end of the test with s24, replaces the earlier file.
    const auto renderAs = [this] (const char* format, const char* buses = "main") {
        return render ({ "render", file ("one.kwt").getFullPathName(), file ("one.mid").getFullPathName(), "-o",
                         file (std::string (format) + ".wav").getFullPathName(), "--format", format, "--tail", "0",
                         "--buses", buses },
                       file (std::string (format) + ".wav"));
    };

    const Audio reference = renderAs ("f32");
    ASSERT_TRUE (reference.read);
    // With a silent reference the error would be zero in any format, and the comparison would
    // prove nothing.
    ASSERT_GT (reference.peak (0), 0.1f);

    for (const auto& row : rows)
    {
        const Audio audio = renderAs (row.format);
        ASSERT_TRUE (audio.read) << row.format;
        EXPECT_EQ (audio.bitsPerSample, row.bits) << row.format;
        EXPECT_EQ (audio.floatingPoint, row.floatingPoint) << row.format;
        EXPECT_EQ (audio.sampleRate, 48000.0) << row.format;

        // Fatal, as the loop below reads both buffers up to the length of one of them.
        ASSERT_EQ (audio.buffer.getNumSamples(), reference.buffer.getNumSamples()) << row.format;

        float largestError = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < audio.buffer.getNumSamples(); ++i)
                largestError = std::max (largestError, std::abs (audio.buffer.getSample (channel, i) - reference.buffer.getSample (channel, i)));
        EXPECT_LE (largestError, row.tolerance) << row.format;

        // The reader used above accepts more than one way of writing a header, so the exact layout
        // is checked again from the bytes.
        const WavHeader header = readWavHeader (file (std::string (row.format) + ".wav"));
        ASSERT_TRUE (header.wellFormed) << row.format;
        EXPECT_EQ (header.formatTag, row.formatTag) << row.format;
        EXPECT_EQ (header.fmtBytes, row.formatTag == extensible ? 40u : 16u) << row.format;
        EXPECT_EQ (header.subFormatTag, row.subFormatTag) << row.format;
        // The 22 bytes are what the extensible "fmt " chunk holds after its first 18: 40 - 18. A
        // plain 16-byte chunk ends before the field, which leaves the parser's -1.
        EXPECT_EQ (header.extensionBytes, row.formatTag == extensible ? 22 : -1) << row.format;
        EXPECT_EQ (header.bitsPerSample, row.bits) << row.format;
        EXPECT_EQ (header.channels, 2) << row.format;
        // Frames × 2 channels × bytes per sample. The note ends at sample 24000 and there is no
        // tail, so 24001 frames make 144006 bytes at 24 bits.
        EXPECT_EQ (header.dataBytes, (std::uint32_t) (audio.buffer.getNumSamples() * 2 * row.bits / 8)) << row.format;
        EXPECT_EQ (header.hasFact, row.floatingPoint) << row.format;
        if (header.hasFact)
        {
            EXPECT_EQ (header.factFrames, (std::uint32_t) audio.buffer.getNumSamples()) << row.format;
        }
    }

    // Over two channels, PCM too is written in the extensible format, as the format asks.
    const Audio all = renderAs ("s24", "all");
    ASSERT_TRUE (all.read);
    // s24.wav now holds the render of all buses, no longer the stereo one that the loop looked at.
    const WavHeader header = readWavHeader (file ("s24.wav"));
    ASSERT_TRUE (header.wellFormed);
    EXPECT_EQ (header.formatTag, extensible);
    EXPECT_EQ (header.subFormatTag, pcm);
    EXPECT_EQ (header.channels, 32);
    // Three bytes per sample: 24-bit values are packed and not padded to four.
    EXPECT_EQ (header.dataBytes, (std::uint32_t) (all.buffer.getNumSamples() * 32 * 3));
}

TEST_F (VantorTool, ASnapshotDrawsTheInstrumentsPanelAtEitherScale)
{
    auto writer = oneShotInstrument ({ { 60, 0 } });
    // The panel's size, 320 by 120, is what the expected picture sizes below are derived from.
    writer.layoutXml = "<player width=\"320\" height=\"120\"><knob x=\"10\" y=\"10\" 2=\"2\"/><meter 2=\"1\"/></player>";
    const auto instrument = file ("panel.kwt");
    ASSERT_TRUE (writer.writeTo (instrument.getFullPathName().toStdString()));

    struct Row
    {
        const char* scale;
        int width, height;
    };
    // The scale multiplies both sides, so 2 turns 320 × 120 into 640 × 240.
    for (const Row& row : { Row { "1", 320, 120 }, Row { "2", 640, 240 } })
    {
        SCOPED_TRACE (row.scale);
        const auto picture = file ("panel.png");
        const auto result = run ({ "snapshot", instrument.getFullPathName(), "-o", picture.getFullPathName(), "--scale", row.scale });
        // Fatal, because the two scales share one picture file: after a failed second run the
        // first picture would still be there to be measured.
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // A file that is no readable picture gives an empty image with width 0, which fails the
        // size checks without a crash.
        const auto image = juce::ImageFileFormat::loadFrom (picture);
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);
    }

    // Valid XML, but without the player element. The instrument is written again under the same
    // name, so the command below sees the new panel.
    writer.layoutXml = "<panel/>";
    ASSERT_TRUE (writer.writeTo (instrument.getFullPathName().toStdString()));
    const auto broken = run ({ "snapshot", instrument.getFullPathName(), "-o", file ("broken.png").getFullPathName() });
    EXPECT_NE (broken.exitCode, 0) << "a panel that never had a layout has no area";
    EXPECT_TRUE (broken.output.contains ("No Player Node found")) << broken.output;

    EXPECT_NE (run ({ "snapshot", instrument.getFullPathName(), "-o", "x.png", "--scale", "3" }).exitCode, 0);
}

TEST_F (VantorTool, AParameterSetByNameIsPlayedSavedWithTheStateAndPlayedAgainFromIt)
{
    ASSERT_TRUE (oneShotInstrument ({ { 60, 0 } }).writeTo (file ("one.kwt").getFullPathName().toStdString()));
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 } }, { { 0, 60 } }), file ("one.mid")));
    const juce::String instrument = file ("one.kwt").getFullPathName();
    const juce::String song = file ("one.mid").getFullPathName();
    const juce::String saved = file ("saved.state").getFullPathName();

    // The reference: the same instrument and song with no parameter touched.
    const Audio plain = render ({ "render", instrument, song, "-o", file ("plain.wav").getFullPathName(), "--tail", "0" },
                                file ("plain.wav"));
    // Values are given as the text the player shows, unit included: "-6.0 dB" for a level, "Off"
    // for a switch. The same run also saves the state that the next one starts from.
    const Audio quieter = render ({ "render", instrument, song, "-o", file ("quieter.wav").getFullPathName(), "--tail", "0",
                                    "--set", "Gain=-6.0 dB", "--set", "Reverb Enable=Off", "--save-state", saved },
                                  file ("quieter.wav"));
    ASSERT_TRUE (plain.read && quieter.read);
    ASSERT_GT (plain.peak (0), 0.1f);
    // The ratio of the peaks cancels the sample's own level. -6 dB is 10^(-6/20), about 0.501, so
    // the quieter render peaks at half of the plain one.
    EXPECT_NEAR (quieter.peak (0) / plain.peak (0), std::pow (10.0f, -6.0f / 20.0f), 1.0e-3f);

    // The saved block names the instrument and carries the setting: it alone reproduces the render.
    const Audio restored = render ({ "render", "--state", saved, song, "-o", file ("restored.wav").getFullPathName(), "--tail", "0" },
                                   file ("restored.wav"));
    ASSERT_TRUE (restored.read);
    // The comparison is against the quieter render. Equality shows that the settings came back
    // from the saved state, since the command names neither the instrument nor a parameter.
    ASSERT_EQ (restored.buffer.getNumSamples(), quieter.buffer.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < restored.buffer.getNumSamples(); ++i)
            ASSERT_EQ (restored.buffer.getSample (channel, i), quieter.buffer.getSample (channel, i)) << channel << " " << i;

    struct Row
    {
        juce::StringArray arguments;
        juce::String expected;
    };
    const juce::String out = file ("out.wav").getFullPathName();
    // The rows cover an unknown name, a value that the parameter cannot read, a setting without
    // "=", and a state file of the wrong kind, for which the instrument itself serves.
    const Row rows[] = {
        { { "render", instrument, song, "-o", out, "--set", "Loudness=3 dB" }, "--set: the player has no parameter named \"Loudness\"" },
        { { "render", instrument, song, "-o", out, "--set", "Gain=loud" },
          "--set: \"loud\" is not a value of \"Gain\" (it shows values as \"0.0 dB\")" },
        { { "render", instrument, song, "-o", out, "--set", "Gain" },
          "--set: expects \"PARAMETER NAME=VALUE\", not \"Gain\" (vantor --help lists the commands)" },
        { { "render", "--state", instrument, song, "-o", out },
          instrument + ": not a state block of this player (it does not start with an instrument path)" },
    };
    for (const auto& row : rows)
    {
        const ProgramRun result = run (row.arguments);
        EXPECT_EQ (result.exitCode, 1) << row.arguments.joinIntoString (" ");
        EXPECT_EQ (result.output, "vantor: " + row.expected + "\n") << row.arguments.joinIntoString (" ");
    }
}

#ifdef VANTOR_TEST_STUCK_READ_PATH
TEST_F (VantorTool, ASignalEndsARenderWhoseLoadIsStuckInAReadAndLeavesNoOutput)
{
    ASSERT_TRUE (file ("instrument").createDirectory());
    // The sample is a separate file and not embedded, since the load has to open and read it by
    // path for the read to get stuck.
    const juce::File sample = file ("instrument/hit.wav");
    ASSERT_TRUE (WavWriter::writeFile (sample.getFullPathName().toStdString(), std::vector<float> ((size_t) rate / 4, 0.5f), 1, rate));

    InstrumentWriter writer;
    writer.settings.storedDiskStreaming = 0;
    auto& group = writer.addGroup ("Hits");
    group.settings.active = 1;
    writer.addZone (group, "hit.wav", InstrumentWriter::zoneSettings (rate / 4, 60, 60, 60));
    const juce::File instrument = file ("instrument/kit.kwt");
    ASSERT_TRUE (writer.writeTo (instrument.getFullPathName().toStdString()));
    ASSERT_TRUE (writeSong (songOf ({ { 0.0, 120.0 } }, { { 0, 60 } }), file ("hit.mid")));

    // The preloaded library compares the path that the open file resolves to.
    char resolved[PATH_MAX];
    // The temporary folder may itself be reached through a symbolic link. Comparing the unresolved
    // path would then never match, and the load would run through without getting stuck.
    ASSERT_NE (realpath (sample.getFullPathName().toRawUTF8(), resolved), nullptr);
    // The name is handed to the preloaded library through the environment, and the file's
    // appearance tells the test that the load has reached the sample.
    const juce::File marker = file ("stuck");
    const juce::File pidFile = file ("pid");
    const juce::File output = file ("out.wav");

    for (const juce::String& plugin : { juce::String(), juce::String (VANTOR_TEST_VST3_PATH), juce::String (VANTOR_TEST_VST2_PATH) })
    {
        const juce::String where = plugin.isEmpty() ? juce::String ("in-process") : plugin;
        // Files from the round before must go. An old marker would end the wait at once, and an
        // old process ID would send the signal to a program that has already ended.
        marker.deleteFile();
        pidFile.deleteFile();

        // The shell writes its process ID, which the program then takes over.
        juce::StringArray command { "/bin/sh", "-c", "echo $$ > \"$0\"; shift; exec \"$@\"", pidFile.getFullPathName(), "--",
                                    "/usr/bin/env", "HOME=" + home().getFullPathName(), "LD_PRELOAD=" VANTOR_TEST_STUCK_READ_PATH,
                                    "VANTOR_STUCK_READ_PATH=" + juce::String::fromUTF8 (resolved),
                                    "VANTOR_STUCK_READ_MARKER=" + marker.getFullPathName(), VANTOR_TEST_TOOL_PATH,
                                    "render", instrument.getFullPathName(), file ("hit.mid").getFullPathName(),
                                    "-o", output.getFullPathName() };
        // The shell script runs what follows the "--", so arguments added at the end of the list
        // reach the program itself.
        if (plugin.isNotEmpty())
            command.addArray ({ "--plugin", plugin });

        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)) << where;

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        // Three ways out: the marker appears, the program ends early, or a minute passes. The
        // assertion after the loop tells the first from the other two.
        while (! marker.exists() && process.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (5);
        ASSERT_TRUE (marker.exists()) << where << ": the load never reached the sample";

        // The shell writes this file before it hands over to the program, so it is complete by the
        // time the marker exists. Both exec and env keep the process ID, which makes it the
        // program's own.
        const int pid = pidFile.loadFileAsString().trim().getIntValue();
        // An empty or unreadable file gives 0, and kill with 0 would send the signal to the whole
        // process group, the tests included.
        ASSERT_GT (pid, 0) << where;
        ASSERT_EQ (::kill (pid, SIGTERM), 0) << where;

        // A program that ignored the signal would stay in its read, so it is killed before the
        // test gives up. FAIL returns from the test, and the remaining players are not tried.
        if (! process.waitForProcessToFinish (30000))
        {
            process.kill();
            FAIL() << where << ": the program did not end on SIGTERM";
        }
        // An exit code of 1 together with the message below shows that the program handled the
        // signal and ended in its own way, as it does for other failures.
        EXPECT_EQ (process.getExitCode(), 1u) << where;
        EXPECT_EQ (process.readAllProcessOutput(), "vantor: " + instrument.getFullPathName() + ": interrupted while loading\n") << where;

        // The unfinished output never had a name: nothing was left beside it, hidden or not.
        juce::StringArray names;
        // Unlike the listing in the failure test, this one includes folders, so "home" and
        // "instrument" belong to the expected names.
        for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
            names.add (juce::String::fromUTF8 (entry.path().filename().string().c_str()));
        names.sort (false);
        EXPECT_EQ (names.joinIntoString (" "), "hit.mid home instrument pid stuck") << where;
    }
}
#else
TEST_F (VantorTool, ASignalEndsARenderWhoseLoadIsStuckInAReadAndLeavesNoOutput)
{
    // Keeps the test under the same name in builds without the library, where it is reported as
    // skipped instead of being absent.
    GTEST_SKIP() << "the stuck read is made by preloading a library into the program (LD_PRELOAD), which only "
                    "Linux offers; the sanitizer builds leave it out too";
}
#endif
