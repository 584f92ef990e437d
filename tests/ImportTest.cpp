// Importing SFZ instruments and SoundFont banks: each opcode and generator lands in the group or
// zone field it maps onto, an imported instrument plays exactly like the same instrument written
// directly, samples keep their rate and depth, and hostile input fails with one line naming the
// file (and the line) while writing nothing.

#include "support/SoundFontWriter.h"
#include "support/TemporaryFolder.h"
#include "support/WavWriter.h"

#include "authoring/InstrumentWriter.h"
#include "importer/EnvelopeMapping.h"
#include "importer/ImportWarnings.h"
#include "importer/InstrumentImport.h"
#include "importer/SampleLibrary.h"
#include "importer/SfzImporter.h"
#include "importer/SoundFontFile.h"
#include "importer/SoundFontImporter.h"
#include "importer/SoundFontRecords.h"
#include "importer/ZoneTuning.h"
#include "instrument/Enumerations.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <functional>

#ifndef VANTOR_TEST_TOOL_PATH
 #error "VANTOR_TEST_TOOL_PATH must name the built vantor program"
#endif

namespace
{
    namespace G = SoundFontGeneratorType;
    using SF = SoundFontWriter;

    // Loop points and expected lengths in the tests below are chosen to fit inside this length,
    // such as 200 to 799 in looped.wav and 100 to 900 in the banks. A shorter tone would put those
    // loops past the end of the sample.
    constexpr int sampleFrames = 1000;

    /** A sine held to 16-bit steps, so that every format stores it exactly. */
    std::vector<float> tone (int numFrames, double cyclesPerFrame, float level)
    {
        std::vector<float> values ((size_t) numFrames);
        // Rounding happens on the scale of 32768 and the division brings the step back to a float,
        // so no precision is lost on the way. With 0.01 cycles a frame and level 0.5, frame 25 is
        // the crest at 16384 steps, which is 0.5, and frame 10 is 9630 steps.
        for (int i = 0; i < numFrames; ++i)
            values[(size_t) i] = (float) std::lround (32768.0 * level * std::sin (2.0 * juce::MathConstants<double>::pi * cyclesPerFrame * i)) / 32768.0f;
        return values;
    }

    // A fatal assertion needs a function that returns void, and it leaves this helper alone: the
    // calling test records the failure but carries on.
    void writeText (const juce::File& file, const juce::String& text)
    {
        // The text may go into a folder that does not exist yet, so the parent is made first.
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    struct ProgramRun
    {
        // Stays at -1 when the program could not be started or did not end in time. The tests
        // expect 0 or 1, so neither case can pass for a real result.
        int exitCode = -1;
        juce::String output;
    };

    // GoogleTest builds a new fixture object for each test, so tests share no files. importSfz
    // runs the SFZ importer inside the test process, while run and render go through the built
    // program and see what a user would see.
    class Import : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.isValid());
            // file() creates the parent of a path but not the path itself, so the home folder that
            // run() hands to the program needs its own call.
            ASSERT_TRUE (file ("home").createDirectory());
            // Plain mono sample without a loop: regions that set no loop_mode are expected to play
            // it straight through.
            ASSERT_TRUE (WavWriter::writeFile (file ("lib/a.wav").getFullPathName().toStdString(), tone (sampleFrames, 0.01, 0.5f), 1, 44100));
            // Same tone, but the wave file carries a loop. Its end, 799, is the last frame played,
            // while a zone's loopEnd is one past it, so an import of this file is expected to show
            // 200 and 800.
            ASSERT_TRUE (WavWriter::writeFile (file ("lib/looped.wav").getFullPathName().toStdString(), tone (sampleFrames, 0.01, 0.5f), 1,
                                               44100, 16, 65, { 200, 799 }));
        }

        // Making the parent folder here lets callers write to the result at once. It also means
        // that merely asking whether "hostile/out-samples" exists creates "hostile", so such
        // checks say something about the last part of the path and nothing about its folders.
        juce::File file (const std::string& name) const
        {
            const juce::File result (folder.file (name));
            result.getParentDirectory().createDirectory();
            return result;
        }

        /** Imports SFZ text written to lib/x.sfz; the failure, if any, in `failure`. */
        InstrumentWriter importSfz (const juce::String& text, ImportWarnings& warnings, juce::String* failure = nullptr)
        {
            writeText (file ("lib/x.sfz"), text);
            // Sample paths are written relative to the first folder, the one the instrument would
            // go into. From out, the file lib/a.wav therefore becomes "../lib/a.wav". The last
            // argument turns embedding off.
            SampleLibrary samples (file ("out/x.kwt").getParentDirectory(), file ("out/x-samples"), false);
            InstrumentWriter writer;
            SfzImporter::Options options { file ("lib/x.sfz"), file ("lib"), {}, false };
            // Runs in this process, so a test can look at the groups, zones and warnings directly
            // without writing an instrument and reading it back.
            const auto result = SfzImporter::import (options, samples, writer, warnings);
            // A caller that passes `failure` takes over the judgement and gets an empty text on
            // success. Without it, a failed import counts against the test here.
            if (failure != nullptr)
                *failure = result.getErrorMessage();
            else
                EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            // The writer comes back even after a failed import, perhaps with no groups, so tests
            // check the sizes before they index. The sample library ends with this function; the
            // tests use the writer's settings and paths and do not write it out.
            return writer;
        }

        // Starts the built program with its home folder inside the test's own folder, so a run
        // neither reads nor changes the home of whoever runs the tests. Standard output and errors
        // come back as one text.
        ProgramRun run (const juce::StringArray& arguments) const
        {
#if defined(_WIN32)
            // The program inherits the environment: its HOME is set here.
            _putenv_s ("HOME", file ("home").getFullPathName().toRawUTF8());
            juce::StringArray command { VANTOR_TEST_TOOL_PATH };
#else
            // Going through env sets HOME for the child process alone and leaves the environment
            // of the test process as it was.
            juce::StringArray command { "/usr/bin/env", "HOME=" + file ("home").getFullPathName(), VANTOR_TEST_TOOL_PATH };
#endif
            command.addArray (arguments);
            ProgramRun result;
            juce::ChildProcess process;
            // Under Wine, starting a program now and then fails while other tests start theirs.
            bool started = false;
            // Stops at the first start that succeeds and gives up after three attempts.
            for (int attempt = 0; attempt < 3 && ! started; ++attempt)
                started = process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
            // The result still holds exit code -1 and no output here, which fails the caller's
            // check of the exit code.
            if (! started)
                return result;
            // (Text written on Windows ends its lines with CR LF.)
            juce::String output = process.readAllProcessOutput();
            // The output is read before this wait: a program that fills the pipe would block until
            // someone reads it, and waiting first could then hang. The limit is 120000 ms, two
            // minutes; past it the exit code stays -1.
            if (process.waitForProcessToFinish (120000))
                result.exitCode = (int) process.getExitCode();
            // The framework stops reading on Windows once the program has ended and the pipe looks
            // empty; under Wine the last lines can reach the pipe just after that.
            output += process.readAllProcessOutput();
            // With one kind of line ending, tests can count and compare lines in the same way on
            // each platform.
            result.output = output.replace ("\r\n", "\n");
            return result;
        }

        /** Renders instrument through the player in the program at 48 kHz: one note, held for
            holdSeconds (at 960 ticks a second), then tailSeconds more. */
        juce::AudioBuffer<float> render (const juce::File& instrument, int key, int velocity, double holdSeconds = 0.5, double tailSeconds = 0.5)
        {
            // The song holds no tempo event, so the MIDI default of 120 quarter notes a minute
            // applies: two a second at 480 ticks each gives the 960 ticks a second used for the
            // note-off. A hold of 0.5 s ends at tick 480.
            juce::MidiMessageSequence track;
            track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), 0);
            track.addEvent (juce::MidiMessage::noteOff (1, key), std::round (holdSeconds * 960.0));
            juce::MidiFile song;
            song.setTicksPerQuarterNote (480);
            song.addTrack (track);
            const juce::File midi = file ("song.mid"), wav = instrument.withFileExtension ("wav");
            // A JUCE FileOutputStream appends to a file that exists. Tests that render twice share
            // this song file, so without the delete the second song would land behind the first.
            midi.deleteFile();
            {
                // The inner scope closes the stream, and so flushes the song to disk, before the
                // program is started to read it.
                juce::FileOutputStream out (midi);
                song.writeTo (out, 1);
            }
            // The rendered wave file takes the instrument's name and folder with another
            // extension.
            const auto result = run ({ "render", instrument.getFullPathName(), midi.getFullPathName(), "-o", wav.getFullPathName(), "--tail", juce::String (tailSeconds) });
            EXPECT_EQ (result.exitCode, 0) << result.output;

            juce::WavAudioFormat format;
            // The reader takes over the file stream. It is null if the program left no readable
            // wave file, and the caller then gets an empty buffer.
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (wav), true));
            juce::AudioBuffer<float> audio;
            if (reader != nullptr)
            {
                audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
                // Both channel flags are set so that left and right are filled; the comparisons
                // between renders look at both.
                reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
            }
            return audio;
        }

        // Holds everything a test writes. SetUp checks that it could be created before anything
        // else relies on it.
        TemporaryFolder folder;
    };

    /** A bank of one preset, one instrument and the given samples; the instrument's zones play
        sample 0 unless they name another. */
    SF bankOf (std::vector<SF::Generator> instrumentGenerators, std::vector<SF::Generator> presetGenerators = {},
               std::vector<SF::Generator> instrumentGlobal = {})
    {
        SF bank;
        SF::Sample sample;
        sample.name = "tone";
        // The tone was already rounded to steps of 1/32768, so multiplying by 32768 gives back the
        // exact whole number: 0.5 becomes 16384. Tests can thus compare imported frames with these
        // points.
        for (const float v : tone (sampleFrames, 0.01, 0.5f))
            sample.points.push_back ((std::int32_t) std::lround (v * 32768.0f));
        // Differs from 60, the key centre an SFZ region gets by default, so a test can tell that
        // the root key came from the sample's own header.
        sample.originalPitch = 67;
        // In a bank the loop end is the first frame after the loop, the same convention as a
        // zone's loopEnd, so 900 is expected to arrive as 900.
        sample.loopStart = 100;
        sample.loopEnd = 900;
        bank.samples.push_back (sample);

        SF::Instrument instrument { "Inst", {} };
        // A zone that names no sample and stands first is the instrument's global zone: its
        // generators are defaults for the zones after it. Placed later, it would not count as
        // global.
        if (! instrumentGlobal.empty())
            instrument.zones.push_back ({ instrumentGlobal });
        // The SoundFont format wants sampleID as the last generator of an instrument zone, so it
        // is appended after the caller's generators. Key and velocity ranges must lead, which is
        // why callers list them first.
        instrumentGenerators.push_back (SF::value (G::sampleID, 0));
        instrument.zones.push_back ({ instrumentGenerators });
        bank.instruments.push_back (instrument);

        // As with sampleID, the instrument generator closes its zone and must come after the
        // caller's preset generators.
        presetGenerators.push_back (SF::value (G::instrument, 0));
        bank.presets.push_back ({ "Preset", 0, 0, { { presetGenerators } } });
        return bank;
    }

    // Imports the bank's first preset in this process. With `embed` set, the sample data is also
    // in writer.samples on return, so the writer can be used after the bank and the library have
    // gone.
    juce::Result importPreset (const SF& bank, InstrumentWriter& writer, ImportWarnings& warnings, const juce::File& samplesFolder, bool embed)
    {
        SoundFontFile file;
        const auto data = bank.bytes();
        // The bank goes through its bytes, just as a file on disk would, so the reader's own
        // checks run too. The stream is told to keep a copy of the data.
        if (auto opened = SoundFontFile::open (std::make_unique<juce::MemoryInputStream> (data.data(), data.size(), true), "bank.sf2", file);
            opened.failed())
            return opened;
        SampleLibrary samples (samplesFolder.getParentDirectory(), samplesFolder, embed);
        SoundFontImporter importer (file, samples, warnings);
        auto result = importer.importPreset (0, writer);
        if (embed && result.wasOk())
        {
            // The writer asks for the samples only while writing; fetch them now, while the bank lives.
            samples.supplyTo (writer);
            // Zones may share one sample path. The count is tested first, so a sample already
            // fetched is not read again. A sample that cannot be read turns the whole import into
            // a failure.
            for (const auto& group : writer.groups)
                for (const auto& zone : group.zones)
                    if (writer.samples.count (zone.samplePath) == 0 && ! writer.sampleSource (zone.samplePath, writer.samples[zone.samplePath]))
                        return juce::Result::fail ("sample unreadable");
            // The source draws on `file` and `samples`, which end with this function. It is
            // cleared so that nothing can call it afterwards.
            writer.sampleSource = nullptr;
        }
        return result;
    }

    /** Peak level of each window of `windowFrames` frames of channel 0, as gains. */
    std::vector<float> windowPeaks (const juce::AudioBuffer<float>& audio, int windowFrames)
    {
        std::vector<float> peaks;
        // Windows do not overlap, and a rest shorter than a window is dropped: 1000 frames in
        // windows of 240 give 4 peaks and leave 40 frames out.
        for (int start = 0; start + windowFrames <= audio.getNumSamples(); start += windowFrames)
            peaks.push_back (audio.getMagnitude (0, start, windowFrames));
        return peaks;
    }

    /** The frequency of channel 0 between two frames, from its rising zero crossings. */
    double frequencyOf (const juce::AudioBuffer<float>& audio, int from, int to, double sampleRate)
    {
        const float* x = audio.getReadPointer (0);
        double first = -1.0, last = -1.0;
        int crossings = 0;
        // Starts at frame 1 at the earliest because each step looks back one frame. `to` must not
        // exceed the buffer's length; nothing here checks it.
        for (int i = std::max (from, 1); i < to; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                // Places the crossing between the two frames by a straight line. With -0.25 before
                // and 0.75 after, the fraction is -0.25 / -1.0 = 0.25, so the crossing lies a
                // quarter of a frame past i - 1. Whole frames would be too coarse for tolerances
                // of about 2 cents.
                const double at = i - 1 + x[i - 1] / (double) (x[i - 1] - x[i]);
                // The first crossing marks the start and is not counted, so `crossings` is the
                // number of whole cycles between `first` and `last`.
                if (first < 0.0)
                    first = at;
                else
                    ++crossings;
                last = at;
            }
        // Fewer than two crossings give 0 Hz, which fails the tests' comparisons instead of
        // dividing by zero.
        return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
    }

    using ZoneField = std::function<double (const InstrumentWriter::Group&, const ZoneSettings&)>;
} // namespace

//==================================================================================================
TEST_F (Import, EachSfzOpcodeLandsInTheFieldItMapsOnto)
{
    // `field` serves the failure message alone; `value` picks the number that is compared. A
    // tolerance of 0 asks for an exact match.
    struct Row { const char* opcodes; const char* field; ZoneField value; double expected; double tolerance; };
    // Wraps a getter so that fields of a zone and fields of a group fit one column of the table.
    // The cast to double lets integers, flags, modes and floats be compared alike.
    auto zone = [] (auto get) { return ZoneField ([get] (const InstrumentWriter::Group&, const ZoneSettings& z) { return (double) get (z); }); };
    auto group = [] (auto get) { return ZoneField ([get] (const InstrumentWriter::Group& g, const ZoneSettings&) { return (double) get (g.settings); }); };

    // Worked values: c4 is key 60, so d#3 and eb3 are both 51 and c1 is 24. transpose=2 with
    // tune=-30 is 200 - 30 = 170 cents. amplitude=50 is 20 * log10 (0.5) = -6.02 dB. loop_end=599
    // names the last frame and becomes 600. The expected volumes include monoPanPowerDb, since
    // a.wav is mono. A group whose sw_default is another key, or whose controller range is still
    // waiting to be met, starts inactive.
    const Row rows[] = {
        { "lokey=c4 hikey=e4", "lowKey", zone ([] (const ZoneSettings& z) { return z.lowKey; }), 60, 0 },
        { "lokey=c4 hikey=e4", "highKey", zone ([] (const ZoneSettings& z) { return z.highKey; }), 64, 0 },
        { "key=d#3", "rootKey", zone ([] (const ZoneSettings& z) { return z.rootKey; }), 51, 0 },
        { "key=eb3", "highKey", zone ([] (const ZoneSettings& z) { return z.highKey; }), 51, 0 },
        { "lovel=20 hivel=90", "lowVelocity", zone ([] (const ZoneSettings& z) { return z.lowVelocity; }), 20, 0 },
        { "lovel=20 hivel=90", "highVelocity", zone ([] (const ZoneSettings& z) { return z.highVelocity; }), 90, 0 },
        { "pitch_keycenter=62", "rootKey", zone ([] (const ZoneSettings& z) { return z.rootKey; }), 62, 0 },
        { "pitch_keytrack=0", "fixedPitch", zone ([] (const ZoneSettings& z) { return z.fixedPitch; }), 1, 0 },
        { "transpose=2 tune=-30", "fineTune", zone ([] (const ZoneSettings& z) { return z.fineTune; }), 170, 1e-4 },
        { "volume=-6.5", "volume", zone ([] (const ZoneSettings& z) { return z.volume; }), -6.5 + ZoneTuning::monoPanPowerDb (0.0), 1e-4 },
        { "amplitude=50", "volume", zone ([] (const ZoneSettings& z) { return z.volume; }), -6.0206 + ZoneTuning::monoPanPowerDb (0.0), 1e-3 },
        { "pan=-50", "pan", zone ([] (const ZoneSettings& z) { return z.pan; }), -0.5, 1e-6 },
        { "amp_veltrack=0", "ignoreVelocity", zone ([] (const ZoneSettings& z) { return z.ignoreVelocity; }), 1, 0 },
        { "ampeg_attack=0.25", "attack", zone ([] (const ZoneSettings& z) { return z.attack; }), 250, 1e-3 },
        { "ampeg_decay=1.5 ampeg_sustain=50", "decay", zone ([] (const ZoneSettings& z) { return z.decay; }),
          EnvelopeMapping::map ({ 0.0, 0.0, 1500.0, -6.0206, 1.0 }).decayMs, 1e-2 },
        { "ampeg_decay=1.5 ampeg_sustain=50", "sustain", zone ([] (const ZoneSettings& z) { return z.sustain; }), -6.0206, 1e-3 },
        { "ampeg_hold=0.1 ampeg_decay=0.2 ampeg_sustain=10", "decay", zone ([] (const ZoneSettings& z) { return z.decay; }),
          EnvelopeMapping::map ({ 0.0, 100.0, 200.0, -20.0, 1.0 }).decayMs, 1e-2 },
        { "ampeg_release=0.7", "release", zone ([] (const ZoneSettings& z) { return z.release; }),
          EnvelopeMapping::map ({ 0.0, 0.0, 0.0, 0.0, 700.0 }).releaseMs, 1e-2 },
        { "loop_mode=one_shot", "playMode", zone ([] (const ZoneSettings& z) { return z.playMode; }), PlayMode::oneShot, 0 },
        { "loop_mode=no_loop", "playMode", zone ([] (const ZoneSettings& z) { return z.playMode; }), PlayMode::normal, 0 },
        { "loop_mode=loop_continuous loop_start=100 loop_end=599", "loopStart", zone ([] (const ZoneSettings& z) { return z.loopStart; }), 100, 0 },
        { "loop_mode=loop_continuous loop_start=100 loop_end=599", "loopEnd", zone ([] (const ZoneSettings& z) { return z.loopEnd; }), 600, 0 },
        { "offset=10 end=500", "sampleStart", zone ([] (const ZoneSettings& z) { return z.sampleStart; }), 10, 0 },
        { "offset=10 end=500", "sampleEnd", zone ([] (const ZoneSettings& z) { return z.sampleEnd; }), 500, 0 },
        { "group=3 off_by=3", "exclusiveGroup", zone ([] (const ZoneSettings& z) { return z.exclusiveGroup; }), 1, 0 },
        { "trigger=release rt_decay=6", "releaseTrigger", group ([] (const GroupSettings& g) { return g.releaseTrigger; }), 1, 0 },
        { "trigger=release rt_decay=6", "releaseTriggerTime", group ([] (const GroupSettings& g) { return g.releaseTriggerTime; }), 8000, 1e-3 },
        { "sw_last=c1 sw_default=c1", "triggerMode", group ([] (const GroupSettings& g) { return g.triggerMode; }), TriggerMode::note, 0 },
        { "sw_last=c1 sw_default=c1", "triggerNote", group ([] (const GroupSettings& g) { return g.triggerNote; }), 24, 0 },
        { "sw_last=c1 sw_default=c1", "active", group ([] (const GroupSettings& g) { return g.active; }), 1, 0 },
        { "sw_last=c1 sw_default=d1", "active", group ([] (const GroupSettings& g) { return g.active; }), 0, 0 },
        { "locc64=64 hicc64=127", "triggerMode", group ([] (const GroupSettings& g) { return g.triggerMode; }), TriggerMode::controller, 0 },
        { "locc64=64 hicc64=127", "triggerController", group ([] (const GroupSettings& g) { return g.triggerController; }), 64, 0 },
        { "locc64=64 hicc64=127", "triggerLow", group ([] (const GroupSettings& g) { return g.triggerLow; }), 64, 0 },
        { "locc64=64 hicc64=127", "active", group ([] (const GroupSettings& g) { return g.active; }), 0, 0 },
        { "seq_length=2 seq_position=1", "zoneSelection", group ([] (const GroupSettings& g) { return g.zoneSelection; }), ZoneSelection::roundRobin, 0 },
        { "lorand=0 hirand=0.5", "zoneSelection", group ([] (const GroupSettings& g) { return g.zoneSelection; }), ZoneSelection::totalRandom, 0 },
        { "output=3", "outputBus", group ([] (const GroupSettings& g) { return g.outputBus; }), 3, 0 },
    };

    for (const auto& row : rows)
    {
        ImportWarnings warnings;
        const auto writer = importSfz ("<region> sample=a.wav " + juce::String (row.opcodes) + "\n", warnings);
        // Fatal, because the comparison below indexes the first group and its first zone.
        ASSERT_EQ (writer.groups.size(), 1u) << row.opcodes;
        ASSERT_EQ (writer.groups[0].zones.size(), 1u) << row.opcodes;
        EXPECT_NEAR (row.value (writer.groups[0], writer.groups[0].zones[0].settings), row.expected, row.tolerance) << row.opcodes << " -> " << row.field;
        // Of these rows, those with ampeg_hold must leave a warning and the others must leave
        // none. A new row whose opcode is carried over with a loss needs to be added to this
        // condition.
        const bool holds = std::string (row.opcodes).find ("ampeg_hold") != std::string::npos;
        EXPECT_EQ (warnings.empty(), ! holds) << row.opcodes;
    }
}

TEST_F (Import, SfzHeadersInheritDefinesSubstituteIncludesReadAndTheSampleLoopIsUsed)
{
    // The included file uses $LOW, which is defined in the file that includes it, so the
    // definition has to reach across the include. Its <group> also has to stay open for the region
    // that follows the #include line.
    writeText (file ("lib/common.sfz"), "<group> volume=-3 lokey=$LOW // the lower half\n");
    ImportWarnings warnings;
    const auto writer = importSfz ("/* an instrument\n   of two regions */\n"
                                   "<control> default_path=\n#define $LOW 40\n"
                                   "<global> ampeg_release=0.5 pan=20\n"
                                   "#include \"common.sfz\"\n"
                                   "<region> sample=a.wav hikey=50 pan=-10\n"
                                   "<group> lokey=51\n<region> sample=looped.wav hikey=70\n",
                                   warnings);
    // One group comes from the <group> header in the included file and one from the header in the
    // main text.
    ASSERT_EQ (writer.groups.size(), 2u);
    const auto& low = writer.groups[0].zones.at (0).settings;
    const auto& high = writer.groups[1].zones.at (0).settings;

    // From lokey=$LOW in the included group, with $LOW defined as 40.
    EXPECT_EQ (low.lowKey, 40);
    EXPECT_EQ (low.highKey, 50);
    // The region's pan=-10 wins over the global pan=20, and the level correction must follow that
    // final pan of -0.1. The -3 dB come from the included group.
    EXPECT_FLOAT_EQ (low.volume, (float) (-3.0 + ZoneTuning::monoPanPowerDb (-0.1)));
    EXPECT_FLOAT_EQ (low.pan, -0.1f);
    // Inherited from <global>: 0.5 s is handed to the mapping as 500 ms.
    EXPECT_FLOAT_EQ (low.release, EnvelopeMapping::map ({ 0.0, 0.0, 0.0, 0.0, 500.0 }).releaseMs);
    // a.wav has no loop and the region sets no loop_mode, so it plays once through.
    EXPECT_EQ (low.playMode, PlayMode::normal);

    // The second <group> starts afresh: no volume, its own key range, the global values kept.
    EXPECT_EQ (high.lowKey, 51);
    EXPECT_FLOAT_EQ (high.volume, (float) ZoneTuning::monoPanPowerDb (0.2));
    EXPECT_FLOAT_EQ (high.pan, 0.2f);
    // No loop_mode here either, but looped.wav carries a loop, and that alone switches looping on.
    // Its last loop frame, 799, becomes the exclusive end 800.
    EXPECT_EQ (high.playMode, PlayMode::loop);
    EXPECT_EQ (high.loopStart, 200u);
    EXPECT_EQ (high.loopEnd, 800u);
    EXPECT_EQ (high.rootKey, 60) << "without pitch_keycenter the key centre is 60, whatever the file says";

    // Samples the player reads as they are stay where they are.
    EXPECT_EQ (writer.groups[0].zones[0].samplePath, "../lib/a.wav");
}

TEST_F (Import, SfzOpcodesThePlayerCannotPlayAreReportedOncePerKindWithTheirCount)
{
    ImportWarnings warnings;
    // cutoff and fil_type stand in the group header and are inherited by three regions, so they
    // count three times although each is written once.
    const auto writer = importSfz ("<group> cutoff=500 fil_type=lpf_2p\n"
                                   "<region> sample=a.wav amplitude_oncc11=100\n<region> sample=a.wav amplitude_oncc7=50\n"
                                   "<region> sample=a.wav loop_mode=loop_sustain\n<effect> type=reverb\n",
                                   warnings);
    // Opcodes that cannot be played do not cost a region its place: all three still become zones.
    EXPECT_EQ (writer.groups.at (0).zones.size(), 3u);
    EXPECT_EQ (warnings.count ("cutoff"), 3);
    EXPECT_EQ (warnings.count ("fil_type"), 3);
    // Controller opcodes are gathered under one kind whatever the controller number, so oncc11 and
    // oncc7 add up to 2.
    EXPECT_EQ (warnings.count ("amplitude_onccN"), 2);
    EXPECT_EQ (warnings.count ("loop_mode=loop_sustain"), 1);
    EXPECT_EQ (warnings.count ("<effect>"), 1);

    const auto lines = warnings.lines ("x.sfz");
    // One line for each kind counted above, however often it occurred.
    EXPECT_EQ (lines.size(), 5u);
    EXPECT_NE (std::find (lines.begin(), lines.end(), "x.sfz: cutoff (3 times): not played by this player; left out"), lines.end());
}

TEST_F (Import, RoundRobinRegionsPlayInSequenceFromTheFirstPosition)
{
    ImportWarnings warnings;
    const auto writer = importSfz ("<group> seq_length=3 key=60\n<region> sample=a.wav seq_position=1 volume=-1\n"
                                   "<region> sample=a.wav seq_position=2 volume=-2\n<region> sample=a.wav seq_position=3 volume=-3\n",
                                   warnings);
    ASSERT_EQ (writer.groups.size(), 1u);
    // The player steps to the next zone before it plays, so the zone of the first position sits second.
    const auto& zones = writer.groups[0].zones;
    ASSERT_EQ (zones.size(), 3u);
    const auto centre = (float) ZoneTuning::monoPanPowerDb (0.0);
    // Positions 1, 2, 3 are stored in the order 3, 1, 2. The first note steps from index 0 to
    // index 1 and plays -1 dB, the next plays -2 dB, and the third wraps round to -3 dB. Each
    // region has its own volume so that the order can be read from the settings.
    EXPECT_FLOAT_EQ (zones[0].settings.volume, -3.0f + centre);
    EXPECT_FLOAT_EQ (zones[1].settings.volume, -1.0f + centre);
    EXPECT_FLOAT_EQ (zones[2].settings.volume, -2.0f + centre);
}

//==================================================================================================
TEST_F (Import, EachSoundFontGeneratorLandsInTheFieldItMapsOnto)
{
    struct Row
    {
        const char* name;
        // Each row carries a whole bank, since the same generator can stand in the instrument
        // zone, the preset zone or the global zone and behave differently in each.
        SF bank;
        std::function<double (const ZoneSettings&)> value;
        double expected;
        double tolerance;
    };

    // Worked values: two fields are packed into one number, so keys 40 to 50 read 40050; a preset
    // range of 45 to 60 narrows that to 45050. Tuning is 100 - 20 = 80 cents. Attenuation is in
    // centibels: 60 is -6 dB, and 30 more from the preset makes -9. Pan 250 of 500 is 0.5. Times
    // are timecents, so 0 is 1 s; 1200 is 2 s for 100 dB of release, hence 60 dB in 1.2 s. Loop
    // offsets give 100 + 5 and 900 - 10.
    const Row rows[] = {
        { "keyRange", bankOf ({ SF::range (G::keyRange, 40, 50) }), [] (const ZoneSettings& z) { return z.lowKey * 1000 + z.highKey; }, 40050, 0 },
        { "keyRange, preset narrows", bankOf ({ SF::range (G::keyRange, 40, 50) }, { SF::range (G::keyRange, 45, 60) }),
          [] (const ZoneSettings& z) { return z.lowKey * 1000 + z.highKey; }, 45050, 0 },
        { "velRange", bankOf ({ SF::range (G::velRange, 10, 90) }), [] (const ZoneSettings& z) { return z.lowVelocity * 1000 + z.highVelocity; }, 10090, 0 },
        { "sample's original pitch", bankOf ({}), [] (const ZoneSettings& z) { return z.rootKey; }, 67, 0 },
        { "overridingRootKey", bankOf ({ SF::value (G::overridingRootKey, 64) }), [] (const ZoneSettings& z) { return z.rootKey; }, 64, 0 },
        { "coarseTune + fineTune", bankOf ({ SF::value (G::coarseTune, 1), SF::value (G::fineTune, -20) }), [] (const ZoneSettings& z) { return z.fineTune; }, 80, 1e-4 },
        { "scaleTuning 0", bankOf ({ SF::value (G::scaleTuning, 0) }), [] (const ZoneSettings& z) { return z.fixedPitch; }, 1, 0 },
        { "initialAttenuation", bankOf ({ SF::value (G::initialAttenuation, 60) }), [] (const ZoneSettings& z) { return z.volume; }, -6 + ZoneTuning::monoPanPowerDb (0.0), 1e-4 },
        { "initialAttenuation, preset adds", bankOf ({ SF::value (G::initialAttenuation, 60) }, { SF::value (G::initialAttenuation, 30) }),
          [] (const ZoneSettings& z) { return z.volume; }, -9 + ZoneTuning::monoPanPowerDb (0.0), 1e-4 },
        { "pan from the global zone", bankOf ({}, {}, { SF::value (G::pan, 250) }), [] (const ZoneSettings& z) { return z.pan; }, 0.5, 1e-6 },
        { "attackVolEnv", bankOf ({ SF::value (G::attackVolEnv, 0) }), [] (const ZoneSettings& z) { return z.attack; }, 1000, 1e-3 },
        { "attackVolEnv shortest", bankOf ({}), [] (const ZoneSettings& z) { return z.attack; }, 0, 0 },
        { "sustainVolEnv", bankOf ({ SF::value (G::sustainVolEnv, 200) }), [] (const ZoneSettings& z) { return z.sustain; }, -20, 1e-4 },
        { "decayVolEnv keeps its slope in dB", bankOf ({ SF::value (G::sustainVolEnv, 200), SF::value (G::decayVolEnv, 0) }),
          [] (const ZoneSettings& z) { return z.decay; }, 1000 * 0.08686 * 0.9, 1e-2 },
        { "releaseVolEnv: from full level, -60 dB after 1.2 s", bankOf ({ SF::value (G::releaseVolEnv, 1200) }),
          [] (const ZoneSettings& z) { return z.release; }, 1200.0 / std::log (1.5873016 / 0.5883016), 1e-1 },
        { "sampleModes 1", bankOf ({ SF::value (G::sampleModes, 1) }), [] (const ZoneSettings& z) { return z.playMode; }, PlayMode::loop, 0 },
        { "sampleModes 0", bankOf ({ SF::value (G::sampleModes, 0) }), [] (const ZoneSettings& z) { return z.playMode; }, PlayMode::normal, 0 },
        { "loop with offsets", bankOf ({ SF::value (G::sampleModes, 1), SF::value (G::startloopAddrsOffset, 5), SF::value (G::endloopAddrsOffset, -10) }),
          [] (const ZoneSettings& z) { return z.loopStart * 10000 + z.loopEnd; }, 105 * 10000 + 890, 0 },
        { "startAddrsOffset", bankOf ({ SF::value (G::startAddrsOffset, 7) }), [] (const ZoneSettings& z) { return z.sampleStart; }, 7, 0 },
        { "exclusiveClass", bankOf ({ SF::value (G::exclusiveClass, 7) }), [] (const ZoneSettings& z) { return z.exclusiveGroup; }, 7, 0 },
    };

    for (const auto& row : rows)
    {
        InstrumentWriter writer;
        ImportWarnings warnings;
        // Embedding is on, so a row also fails if its sample cannot be fetched.
        const auto result = importPreset (row.bank, writer, warnings, file ("sf/samples"), true);
        ASSERT_TRUE (result.wasOk()) << row.name << ": " << result.getErrorMessage();
        ASSERT_EQ (writer.groups.size(), 1u);
        ASSERT_EQ (writer.groups[0].zones.size(), 1u) << row.name;
        EXPECT_NEAR (row.value (writer.groups[0].zones[0].settings), row.expected, row.tolerance) << row.name;
    }
}

TEST_F (Import, LinkedLeftAndRightSamplesBecomeOneStereoSampleAndUnplayedGeneratorsAreCounted)
{
    SF bank = bankOf ({});
    SF::Sample right = bank.samples[0];
    right.name = "toneR";
    // The right channel is the left one upside down, so swapped, doubled or mixed channels would
    // all show up in the frames compared below.
    for (auto& point : right.points)
        point = -point;
    // In the SoundFont format 4 marks a left sample and 2 a right one, and each link holds the
    // index of its partner: sample 0 points to 1 and sample 1 back to 0.
    bank.samples[0].type = 4;
    bank.samples[0].link = 1;
    right.type = 2;
    right.link = 0;
    bank.samples.push_back (right);
    // The two zones are panned hard left and hard right, the usual way a bank plays a stereo pair.
    // Apart from pan and sample they are equal, so they can be joined into one zone.
    bank.instruments[0].zones = { { { SF::value (G::pan, -500), SF::value (G::initialFilterFc, 5000), SF::value (G::sampleID, 0) } },
                                  { { SF::value (G::pan, 500), SF::value (G::initialFilterFc, 5000), SF::value (G::sampleID, 1) } } };
    bank.modulatorsPerZone = 1;

    InstrumentWriter writer;
    ImportWarnings warnings;
    ASSERT_TRUE (importPreset (bank, writer, warnings, file ("sf/samples"), true).wasOk());
    ASSERT_EQ (writer.groups.at (0).zones.size(), 1u);
    // The stereo sample now carries the two sides itself. Keeping either zone's pan would push the
    // whole sound to one side.
    EXPECT_FLOAT_EQ (writer.groups[0].zones[0].settings.pan, 0.0f);

    const auto& sample = writer.samples.at (writer.groups[0].zones[0].samplePath);
    ASSERT_EQ (sample.channels, 2);
    ASSERT_EQ (sample.lengthFrames(), sampleFrames);
    EXPECT_EQ (sample.sampleRate, 44100);
    for (int i : { 10, 25, 600 })
    {
        // Frames are interleaved, so frame i has its left value at 2 * i and its right value at 2
        // * i + 1. For frame 25 these are 0.5 and -0.5.
        EXPECT_FLOAT_EQ (sample.frames[(size_t) i * 2], bank.samples[0].points[(size_t) i] / 32768.0f);
        EXPECT_FLOAT_EQ (sample.frames[(size_t) i * 2 + 1], -bank.samples[0].points[(size_t) i] / 32768.0f);
    }
    // Both source zones carry the filter generator and a modulator, yet the joined pair is one
    // zone and counts once.
    EXPECT_EQ (warnings.count ("initialFilterFc"), 1);
    EXPECT_EQ (warnings.count ("modulators"), 1);
}

TEST_F (Import, TwentyFourBitSoundFontSamplesKeepTheirLowByteAndTheirRate)
{
    SF bank = bankOf ({});
    bank.wide = true;
    // A rate unlike the 44100 used elsewhere in these tests, so a fixed rate in the written file
    // would be noticed.
    bank.samples[0].sampleRate = 32000;
    // Moves the 16-bit value up by one byte and fills the low byte with 0 to 250. Frame 3 becomes
    // 3070 * 256 + 3 = 785923. At frame 500 the sine is at zero, so its point is 249 and comes
    // from the low byte alone.
    for (size_t i = 0; i < bank.samples[0].points.size(); ++i)
        bank.samples[0].points[i] = bank.samples[0].points[i] * 256 + (std::int32_t) (i % 251);
    ASSERT_TRUE (bank.writeTo (file ("wide.sf2").getFullPathName().toStdString()));

    // Embedding is not asked for, so the sample has to go to disk, into a folder named after the
    // instrument with "-samples" added.
    InstrumentImport::Options options;
    options.input = file ("wide.sf2");
    options.output = file ("wide/wide.kwt");
    InstrumentImport::Outcome outcome;
    ASSERT_TRUE (InstrumentImport::run (options, outcome).wasOk());

    // Written out beside the instrument as a 24-bit wave file at the sample's own rate.
    const auto written = file ("wide/wide-samples").findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (written.size(), 1);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (written[0]), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, 32000.0);
    ASSERT_EQ (reader->lengthInSamples, sampleFrames);
    // A float holds 24-bit values exactly, so reading through this buffer loses nothing of the low
    // byte.
    juce::AudioBuffer<float> audio (1, sampleFrames);
    reader->read (&audio, 0, sampleFrames, 0, true, false);
    // 8388608 is 2 to the power 23, the full scale of a signed 24-bit sample. A reader that
    // dropped the low byte would give 0 at frame 500 instead of 249 / 8388608.
    for (int i : { 3, 77, 500 })
        EXPECT_FLOAT_EQ (audio.getSample (0, i), bank.samples[0].points[(size_t) i] / 8388608.0f) << i;
}

//==================================================================================================
TEST_F (Import, AnImportedSfzPlaysExactlyLikeTheSameInstrumentWrittenDirectly)
{
    // The sample as FLAC: decoded and written beside the instrument as a wave file.
    const auto samples = tone (20000, 440.0 / 44100.0, 0.5f);
    {
        juce::FlacAudioFormat flac;
        const juce::File flacFile = file ("lib/tone.flac");
        // Once created, the writer owns the file stream. It ends with this block, which completes
        // the FLAC file before the import reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (flacFile), 44100, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { samples.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
    }
    writeText (file ("lib/tone.sfz"), "<region> sample=tone.flac lokey=48 hikey=72 pitch_keycenter=60 tune=25 volume=-4 pan=30\n"
                                      "ampeg_attack=0.02 ampeg_decay=0.1 ampeg_sustain=50 ampeg_release=0.2 loop_mode=loop_continuous\n"
                                      "loop_start=1000 loop_end=18999\n");
    const auto imported = run ({ "import", file ("lib/tone.sfz").getFullPathName(), "-o", file ("out/tone.kwt").getFullPathName() });
    // Fatal, since there would be no instrument to render if the import failed.
    ASSERT_EQ (imported.exitCode, 0) << imported.output;
    EXPECT_TRUE (imported.output.contains ("Imported 1 zones into 1 instrument")) << imported.output;

    ASSERT_TRUE (WavWriter::writeFile (file ("direct/tone.wav").getFullPathName().toStdString(), samples, 1, 44100));
    // The reference is filled in by hand, field by field, and takes from the importer's side just
    // the envelope and pan formulas. A field that the importer gets wrong then shows up as a
    // difference in the sound.
    InstrumentWriter direct;
    direct.settings.storedDiskStreaming = direct.settings.diskStreaming = 0;
    direct.settings.storedPolyphony = direct.settings.polyphony = 64;
    auto& group = direct.addGroup ("Group 0");
    group.settings.active = 1;
    // The arguments are the sample's length in frames, the lowest key, the highest key and the
    // root key.
    auto zone = InstrumentWriter::zoneSettings (20000, 48, 72, 60);
    zone.lowVelocity = 1;
    zone.fineTune = 25.0f;
    zone.volume = -4.0f;
    // The correction is taken at 0.3, the zone's own pan, and comes on top of the -4 dB from the
    // region.
    zone.volume += (float) ZoneTuning::monoPanPowerDb (0.3);
    zone.pan = 0.3f;
    // Attack, hold, decay, sustain and release in that order, the times in milliseconds and the
    // sustain in dB. The 0.02 s attack becomes 20 and ampeg_sustain=50 becomes about -6.02 dB.
    const auto envelope = EnvelopeMapping::map ({ 20.0, 0.0, 100.0, 20.0 * std::log10 (0.5), 200.0 });
    zone.attack = envelope.attackMs;
    zone.decay = envelope.decayMs;
    zone.sustain = envelope.sustainDb;
    zone.release = envelope.releaseMs;
    zone.playMode = PlayMode::loop;
    zone.loopStart = 1000;
    // loop_end=18999 is the last frame played, so the exclusive end is one more.
    zone.loopEnd = 19000;
    direct.addZone (group, "tone.wav", zone);
    ASSERT_TRUE (direct.writeTo (file ("direct/tone.kwt").getFullPathName().toStdString()));

    // Key 64 lies four semitones above the root key, so the comparison covers pitch shifting as
    // well as level and envelope.
    const auto fromImport = render (file ("out/tone.kwt"), 64, 100);
    const auto fromDirect = render (file ("direct/tone.kwt"), 64, 100);
    // Equal lengths are settled first because the loop below indexes both buffers by the length of
    // one.
    ASSERT_EQ (fromImport.getNumSamples(), fromDirect.getNumSamples());
    // Two silent renders would also be equal. This makes sure there is sound to compare.
    ASSERT_GT (fromDirect.getMagnitude (0, 0, fromDirect.getNumSamples()), 0.05f);
    // Samples are compared for exact equality, without a tolerance, and the first difference ends
    // the test rather than reporting thousands.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < fromDirect.getNumSamples(); ++i)
            ASSERT_EQ (fromImport.getSample (channel, i), fromDirect.getSample (channel, i)) << "channel " << channel << " sample " << i;
}

TEST_F (Import, AnImportedSoundFontPresetPlaysExactlyLikeTheSameInstrumentWrittenDirectly)
{
    // In the reference below these become: 40 centibels of attenuation as -4 dB, two semitones
    // down as -200 cents, -3986 timecents of attack as about 100 ms, and 0 timecents of release as
    // 1000 ms.
    SF bank = bankOf ({ SF::range (G::keyRange, 30, 90), SF::value (G::sampleModes, 1), SF::value (G::initialAttenuation, 40),
                        SF::value (G::coarseTune, -2), SF::value (G::attackVolEnv, -3986), SF::value (G::releaseVolEnv, 0) });
    // A second preset with the same zones, so that --all-presets has more than one file to write.
    bank.presets.push_back ({ "Other", 0, 5, bank.presets[0].zones });
    ASSERT_TRUE (bank.writeTo (file ("bank.sf2").getFullPathName().toStdString()));

    const auto imported = run ({ "import", file ("bank.sf2").getFullPathName(), "--all-presets", file ("presets").getFullPathName(), "--embed" });
    ASSERT_EQ (imported.exitCode, 0) << imported.output;
    EXPECT_TRUE (file ("presets/Preset.kwt").existsAsFile());
    EXPECT_TRUE (file ("presets/Other.kwt").existsAsFile());
    EXPECT_FALSE (file ("presets/samples").exists()) << "embedded samples leave nothing beside the instruments";

    InstrumentWriter direct;
    // Matches the --embed of the import: the sample travels inside the instrument file.
    direct.embedded = true;
    direct.settings.storedDiskStreaming = direct.settings.diskStreaming = 0;
    direct.settings.storedPolyphony = direct.settings.polyphony = 64;
    auto& group = direct.addGroup ("Preset");
    group.settings.active = 1;
    // Root key 67 is the sample's original pitch, as the bank names no overriding root key.
    auto zone = InstrumentWriter::zoneSettings (sampleFrames, 30, 90, 67);
    zone.playMode = PlayMode::loop;
    zone.loopStart = 100;
    zone.loopEnd = 900;
    zone.volume = -4.0f;
    zone.volume += (float) ZoneTuning::monoPanPowerDb (0.0);
    zone.fineTune = -200.0f;
    // Uses the importer's own conversion because -3986 timecents is not exactly 100 ms, and a
    // rounded value could make the exact comparison fail.
    const auto envelope = EnvelopeMapping::map ({ SoundFontImporter::timecentsToMs (-3986), 0.0, 0.0, 0.0, 1000.0 });
    zone.attack = envelope.attackMs;
    zone.release = envelope.releaseMs;
    direct.addZone (group, "tone", zone);
    InstrumentWriter::Sample sample;
    // Divides the bank's whole numbers by 32768 to get the frames. The sample's other fields are
    // left at their defaults.
    for (const auto point : bank.samples[0].points)
        sample.frames.push_back (point / 32768.0f);
    // The key must equal the path given to addZone above, since that is how a zone finds its
    // embedded sample.
    direct.samples["tone"] = sample;
    ASSERT_TRUE (direct.writeTo (file ("direct.kwt").getFullPathName().toStdString()));

    // Key 72 is five semitones above the root; with the tuning of -200 cents the sample plays
    // three semitones up.
    const auto fromImport = render (file ("presets/Preset.kwt"), 72, 90);
    const auto fromDirect = render (file ("direct.kwt"), 72, 90);
    ASSERT_EQ (fromImport.getNumSamples(), fromDirect.getNumSamples());
    ASSERT_GT (fromDirect.getMagnitude (0, 0, fromDirect.getNumSamples()), 0.05f);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < fromDirect.getNumSamples(); ++i)
            ASSERT_EQ (fromImport.getSample (channel, i), fromDirect.getSample (channel, i)) << "channel " << channel << " sample " << i;
}

//==================================================================================================
TEST_F (Import, BothRoutesGiveOneEnvelopeWhoseReleaseReachesMinus60DbWhenTheSourcesDoes)
{
    // Times in seconds, powers of two so that timecents hold them exactly. The source's release
    // falls 100 dB per release time from the level the note has after its 1 s hold.
    struct Row
    {
        const char* name;
        double holdSeconds, decaySeconds;
        int sustainCentibels;
        double releaseSeconds;
        // Worked out from the row's other numbers. A decay of 8 s falls 100 dB in 8 s, so 1 s of
        // hold brings -12.5 dB. With 0.5 s of envelope hold and a decay of 4 s, 25 dB a second act
        // for half a second, again -12.5 dB. A decay of 0.5 s gets to -20 dB after 0.1 s and stays
        // there.
        double levelAtNoteOffDb;
        double decayDbPerSecond; // 0: not measured
    };
    const Row rows[] = {
        { "full sustain", 0.0, 0.0, 0, 1.0, 0.0, 0.0 },
        { "sustain -20 dB", 0.0, 0.5, 200, 1.0, -20.0, 0.0 },
        { "decaying", 0.0, 8.0, 1000, 2.0, -12.5, 12.5 },
        { "hold, then decaying", 0.5, 4.0, 1000, 1.0, -12.5, 0.0 },
    };
    // 1200 timecents are one doubling: 0.5 s is -1200, 1 s is 0, 2 s is 1200 and 8 s is 3600. Zero
    // seconds has no such value.
    auto timecents = [] (double seconds) { return (int) std::lround (1200.0 * std::log2 (seconds)); };
    // 240 frames at 48 kHz are 5 ms, 200 windows a second. The tone sounds at 441 Hz or above
    // here, so a window spans more than two cycles and its peak follows the envelope rather than
    // the wave.
    constexpr int rate = 48000, window = 240;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<SF::Generator> generators { SF::value (G::sampleModes, 1), SF::value (G::sustainVolEnv, row.sustainCentibels),
                                                SF::value (G::releaseVolEnv, timecents (row.releaseSeconds)) };
        // A time of 0 cannot be written in timecents, as its logarithm is minus infinity. Leaving
        // the generator out gives the format's default, the shortest time.
        if (row.holdSeconds > 0.0)
            generators.push_back (SF::value (G::holdVolEnv, timecents (row.holdSeconds)));
        if (row.decaySeconds > 0.0)
            generators.push_back (SF::value (G::decayVolEnv, timecents (row.decaySeconds)));
        ASSERT_TRUE (bankOf (generators).writeTo (file ("env/bank.sf2").getFullPathName().toStdString()));
        // SFZ wants the sustain as a percentage of amplitude: 200 centibels are 10 %, and 1000 are
        // 0.001 %. Six decimals are asked for so that the smallest value is not rounded to 0.
        writeText (file ("lib/env.sfz"), "<region> sample=looped.wav ampeg_hold=" + juce::String (row.holdSeconds) + " ampeg_decay="
                                             + juce::String (row.decaySeconds) + " ampeg_sustain="
                                             + juce::String (100.0 * std::pow (10.0, -row.sustainCentibels / 200.0), 6)
                                             + " ampeg_release=" + juce::String (row.releaseSeconds) + "\n");

        std::vector<std::vector<float>> routes;
        for (const auto& source : { file ("env/bank.sf2"), file ("lib/env.sfz") })
        {
            // Named after the source's extension, env/sf2.kwt and env/sfz.kwt, so the two routes
            // do not overwrite each other.
            const juce::File output = file ("env/" + source.getFileExtension().substring (1).toStdString() + ".kwt");
            const auto imported = run ({ "import", source.getFullPathName(), "-o", output.getFullPathName(), "--embed" });
            ASSERT_EQ (imported.exitCode, 0) << imported.output;
            const auto audio = render (output, 67, 127, 1.0, 3.0);
            // One second of note and three of tail. The length makes sure that the fixed window
            // numbers used below exist.
            ASSERT_GT (audio.getNumSamples(), 4 * rate);
            routes.push_back (windowPeaks (audio, window));
        }

        for (const auto& peaks : routes)
        {
            // The loudest of the first 15 ms stands for full level, as a decay may already have
            // begun and a single window could miss the crest.
            const float full = std::max ({ peaks[0], peaks[1], peaks[2] });
            ASSERT_GT (full, 0.2f);
            const size_t noteOff = rate / window;
            // Finds the first window after the note-off that is below a thousandth of full level,
            // which is -60 dB. If none is, the count runs to the end and the comparison below
            // fails.
            size_t silent = noteOff;
            while (silent < peaks.size() && peaks[silent] >= full * 1.0e-3f)
                ++silent;
            const double tailSeconds = (double) (silent - noteOff) * window / rate;
            // The source falls 100 dB in one release time, so it needs the share that is left down
            // to -60 dB. From -12.5 dB with a release of 2 s that is 2 * 47.5 / 100 = 0.95 s; from
            // full level with 1 s it is 0.6 s.
            const double sourceTail = row.releaseSeconds * (row.levelAtNoteOffDb + 60.0) / 100.0;
            // A tenth of the expected time plus two windows, because the fall is measured in steps
            // of 5 ms.
            EXPECT_NEAR (tailSeconds, sourceTail, 0.1 * sourceTail + 0.01);

            if (row.decayDbPerSecond > 0.0)
            {
                // Windows 40 to 180 cover 0.2 s to 0.9 s, after the start and before the note-off.
                // At 12.5 dB a second the level should drop 8.75 dB between them.
                const size_t from = (size_t) (0.2 * rate / window), to = (size_t) (0.9 * rate / window);
                const double fallDb = 20.0 * std::log10 (peaks[from] / peaks[to]);
                EXPECT_NEAR (fallDb / ((double) (to - from) * window / rate), row.decayDbPerSecond, 0.1 * row.decayDbPerSecond);
            }
        }

        // The two routes play one envelope.
        for (size_t i = 0; i < std::min (routes[0].size(), routes[1].size()); ++i)
        {
            // Quiet windows are passed over, since tiny differences there would be large ones in
            // dB.
            if (routes[0][i] > 0.01f)
            {
                ASSERT_NEAR (20.0 * std::log10 (routes[0][i] / routes[1][i]), 0.0, 0.5) << "window " << i;
            }
        }
    }
}

TEST_F (Import, ASoundFont3BankPlaysItsVorbisSamplesWhateverTheFileIsCalled)
{
    const auto source = tone (20000, 0.01, 0.5f);
    juce::MemoryBlock stream;
    {
        // The block ends the writer, and with it the Ogg stream, before the bytes are copied into
        // the bank. The highest quality setting keeps the coding loss small.
        juce::OggVorbisAudioFormat ogg;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            ogg.createWriterFor (new juce::MemoryOutputStream (stream, false), 44100, 1, 16, {}, ogg.getQualityOptions().size() - 1));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { source.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) source.size()));
    }

    SF bank = bankOf ({ SF::value (G::sampleModes, 1) });
    bank.versionMajor = 3;
    auto& sample = bank.samples[0];
    // The sample now holds compressed bytes in place of points. The type combines 1, a mono
    // sample, with the flag for compressed data.
    sample.points.clear();
    sample.compressed.assign (static_cast<const std::uint8_t*> (stream.getData()),
                              static_cast<const std::uint8_t*> (stream.getData()) + stream.getSize());
    sample.type = 1 | SoundFontFile::compressedSampleType;
    // Loop points count decoded frames, not bytes of the compressed stream, and are expected to
    // come through unchanged.
    sample.loopStart = 1000;
    sample.loopEnd = 19000;

    // In the program: a bank named like a version 2 bank is read by what it holds.
    ASSERT_TRUE (bank.writeTo (file ("named-wrongly.sf2").getFullPathName().toStdString()));
    const auto imported = run ({ "import", file ("named-wrongly.sf2").getFullPathName(), "-o", file ("sf3/x.kwt").getFullPathName() });
    ASSERT_EQ (imported.exitCode, 0) << imported.output;
    // Key 67 is the sample's original pitch, so the tone should sound at its own 0.01 * 44100 =
    // 441 Hz.
    const auto audio = render (file ("sf3/x.kwt"), 67, 127, 1.0, 0.1);
    // Measures from 0.1 s to 1 s, which leaves out the start of the note. The tolerance of 0.12 %
    // is about 2 cents.
    EXPECT_NEAR (frequencyOf (audio, 4800, 48000, 48000.0), 441.0, 441.0 * 0.0012);

    InstrumentWriter writer;
    ImportWarnings warnings;
    ASSERT_TRUE (importPreset (bank, writer, warnings, file ("sf3/samples"), true).wasOk());
    const auto& zone = writer.groups.at (0).zones.at (0);
    EXPECT_EQ (zone.settings.loopStart, 1000u);
    EXPECT_EQ (zone.settings.loopEnd, 19000u);
    const auto& decoded = writer.samples.at (zone.samplePath);
    // Decoding has to give the full length back: extra or missing frames would shift the loop
    // points against the sound.
    ASSERT_EQ (decoded.lengthFrames(), (int) source.size());
    double error = 0.0, level = 0.0;
    for (size_t i = 0; i < source.size(); ++i)
    {
        error += std::pow (decoded.frames[i] - source[i], 2.0);
        level += std::pow (source[i], 2.0);
    }
    // Vorbis is lossy, so the frames cannot be compared one by one for equality. The energy of the
    // difference must be under a thousandth of the signal's energy, and a shift in time would also
    // push it above that.
    EXPECT_LT (10.0 * std::log10 (error / level), -30.0) << "the decoded sample follows the source";
}

TEST_F (Import, EveryPresetThatCannotBeWrittenIsNamedWithItsReason)
{
    SF bank = bankOf ({});
    SF::Sample junk = bank.samples[0];
    junk.name = "junk";
    junk.points.clear();
    // Filler bytes that do not form an Ogg stream. The bank around them is sound, so the failure
    // belongs to this one sample and not to the file.
    junk.compressed.assign (300, 0x55);
    junk.type = 1 | SoundFontFile::compressedSampleType;
    bank.samples.push_back (junk);
    // Instrument 1 plays nothing but the junk sample, and preset 0:1 plays nothing but that
    // instrument, so the preset is left without a playable zone.
    bank.instruments.push_back ({ "Broken", { { { SF::value (G::sampleID, 1) } } } });
    bank.presets.push_back ({ "Broken", 0, 1, { { { SF::value (G::instrument, 1) } } } });
    ASSERT_TRUE (bank.writeTo (file ("mixed.sf2").getFullPathName().toStdString()));

    const auto all = run ({ "import", file ("mixed.sf2").getFullPathName(), "--all-presets", file ("mixed").getFullPathName() });
    // With --all-presets, one preset that fails does not fail the run: the others are written and
    // the loss is reported in the output.
    EXPECT_EQ (all.exitCode, 0) << all.output;
    EXPECT_TRUE (file ("mixed/Preset.kwt").existsAsFile());
    EXPECT_FALSE (file ("mixed/Broken.kwt").exists());
    EXPECT_TRUE (all.output.contains ("preset 0:1 \"Broken\" (1 time): not written: preset \"Broken\" holds no zone with a playable sample "
                                      "(sample \"junk\": the sample's compressed data is not an Ogg Vorbis stream that decodes"))
        << all.output;
    EXPECT_TRUE (all.output.contains ("into 1 instrument; 1 presets not written (named above)")) << all.output;

    // The same preset asked for by itself leaves nothing to write, so here the run has to end with
    // exit code 1 and the reason.
    const auto one = run ({ "import", file ("mixed.sf2").getFullPathName(), "--preset", "0:1", "-o", file ("broken.kwt").getFullPathName() });
    EXPECT_EQ (one.exitCode, 1) << one.output;
    EXPECT_TRUE (one.output.contains ("sample \"junk\": the sample's compressed data is not an Ogg Vorbis stream")) << one.output;
    EXPECT_FALSE (file ("broken.kwt").exists());
}

TEST_F (Import, ALoopEndingOnTheSamplesLastFramePlaysAtItsPitchFromBothRoutes)
{
    // One cycle of 100 frames at 44.1 kHz, looped whole: 441 Hz.
    std::vector<float> cycle (100);
    // The 100 frames hold exactly one cycle, so frame 100 would equal frame 0 and the loop closes
    // without a jump.
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = (float) std::lround (16384.0 * std::sin (2.0 * juce::MathConstants<double>::pi * (double) i / 100.0)) / 32768.0f;

    SF bank = bankOf ({ SF::value (G::sampleModes, 1) });
    bank.samples[0].points.clear();
    for (const float v : cycle)
        bank.samples[0].points.push_back ((std::int32_t) std::lround (v * 32768.0f));
    bank.samples[0].loopStart = 0;
    // Exclusive end, equal to the sample's length. The SFZ text below gives the same loop as
    // loop_end=99, the last frame itself.
    bank.samples[0].loopEnd = 100;
    ASSERT_TRUE (bank.writeTo (file ("cycle.sf2").getFullPathName().toStdString()));
    ASSERT_TRUE (WavWriter::writeFile (file ("lib/cycle.wav").getFullPathName().toStdString(), cycle, 1, 44100));
    // The key centre is set to 67 to match the bank's sample, so one key plays both routes at
    // their original pitch.
    writeText (file ("lib/cycle.sfz"), "<region> sample=cycle.wav pitch_keycenter=67 loop_mode=loop_continuous loop_start=0 loop_end=99\n");

    for (const auto& source : { file ("cycle.sf2"), file ("lib/cycle.sfz") })
    {
        SCOPED_TRACE (source.getFileName());
        const juce::File output = file ("cycle/" + source.getFileExtension().substring (1).toStdString() + ".kwt");
        const auto imported = run ({ "import", source.getFullPathName(), "-o", output.getFullPathName() });
        ASSERT_EQ (imported.exitCode, 0) << imported.output;
        const auto audio = render (output, 67, 127, 1.0, 0.1);
        const double hz = frequencyOf (audio, 4800, 48000, 48000.0);
        // The difference is taken in cents. A loop one frame short would repeat every 99 frames
        // and sound at about 445.5 Hz, some 17 cents sharp, well outside the 2 allowed.
        EXPECT_NEAR (1200.0 * std::log2 (hz / 441.0), 0.0, 2.0) << hz << " Hz";
    }
}

TEST_F (Import, MonoZonesKeepTheirPowerWhereverTheyArePannedAsInTheSourceFormats)
{
    std::vector<double> powers;
    // The centre comes first because powers[0] is the reference for the others.
    for (const int pan : { 0, -100, 50 })
    {
        SCOPED_TRACE (pan);
        writeText (file ("lib/pan.sfz"), "<region> sample=looped.wav pan=" + juce::String (pan) + "\n");
        const auto imported = run ({ "import", file ("lib/pan.sfz").getFullPathName(), "-o", file ("pan/x.kwt").getFullPathName() });
        ASSERT_EQ (imported.exitCode, 0) << imported.output;
        // Key 60 is the default key centre, so the looped tone plays unshifted. No tail is needed,
        // as the measurement lies within the held note.
        const auto audio = render (file ("pan/x.kwt"), 60, 127, 0.5, 0.0);
        // Frames 4800 to 19200 are 0.1 s to 0.4 s of a note held for 0.5 s, clear of its start and
        // its release.
        const int from = 4800, count = 14400;
        // The squared RMS levels of left and right are added. That sum should stay the same
        // wherever the sound is placed, while either channel alone changes.
        powers.push_back (std::pow (audio.getRMSLevel (0, from, count), 2.0) + std::pow (audio.getRMSLevel (1, from, count), 2.0));
        // Rules out silence, which would also make the ratio below meaningless.
        ASSERT_GT (powers.back(), 0.01);
    }
    for (const double power : powers)
        EXPECT_NEAR (10.0 * std::log10 (power / powers[0]), 0.0, 0.05);
}

TEST_F (Import, SfzTextAsOtherToolsWriteItImportsWithAWarningNamingEachChange)
{
    struct Row
    {
        const char* name;
        juce::String sfz;
        // Kinds that must each be counted once. The lists name what has to be there and do not
        // forbid other warnings.
        std::vector<std::string> warned;
        int lowKey;
    };
    // In the second row lokey=-5 is held at 0. In the third, the huge octave offset pushes c4 past
    // the top of the range, so the key ends at 127 and lokey itself is reported too. The
    // letter-case row is left out on Windows, where a.wav opens under either spelling and there is
    // nothing to report.
    const Row rows[] = {
        { "byte-order mark, names in upper case", juce::String::fromUTF8 ("\xEF\xBB\xBF<Region> Sample=a.wav LOKEY=40\n"), { "<Region>", "Sample", "LOKEY" }, 40 },
        { "values out of range", "<region> sample=a.wav lokey=-5 tune=99999\n", { "lokey=-5", "tune=99999" }, 0 },
        { "numbers beyond any integer", "<control> octave_offset=1e80\n<group> group=1e10\n<region> sample=a.wav off_by=8888888803 lokey=c4\n",
          { "octave_offset=1e80", "group=1e10", "off_by=8888888803", "lokey=c4" }, 127 },
#if ! defined(_WIN32)
        { "a name that differs in letter case", "<region> sample=A.WAV lokey=3\n", { "sample=A.WAV" }, 3 },
#endif
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ImportWarnings warnings;
        // The import has to succeed, as importSfz records a failure when no `failure` text is
        // passed.
        const auto writer = importSfz (row.sfz, warnings);
        ASSERT_EQ (writer.groups.size(), 1u);
        ASSERT_EQ (writer.groups[0].zones.size(), 1u);
        EXPECT_EQ (writer.groups[0].zones[0].settings.lowKey, row.lowKey);
        for (const auto& kind : row.warned)
        {
            // Gathers the warnings actually given, so that a failed count shows what was reported
            // instead.
            juce::StringArray lines;
            for (const auto& line : warnings.lines ("x.sfz"))
                lines.add (line);
            EXPECT_EQ (warnings.count (kind), 1) << kind << "\n" << lines.joinIntoString ("\n");
        }
    }
}

//==================================================================================================
TEST_F (Import, HostileInputFailsWithOneLineNamingTheFileAndWritesNothing)
{
    writeText (file ("lib/loop-a.sfz"), "#include \"loop-b.sfz\"\n");
    writeText (file ("lib/loop-b.sfz"), "<region> sample=a.wav\n#include \"loop-a.sfz\"\n");
    // A real, readable sample outside lib. The rows that point at it must fail because of where it
    // lies, not because it is missing.
    ASSERT_TRUE (WavWriter::writeFile (file ("outside.wav").getFullPathName().toStdString(), tone (100, 0.01, 0.5f), 1, 44100));
    // Creating a link can be refused, by the system or for lack of rights; the row that needs it
    // is then skipped.
    const bool linked = file ("outside.wav").getParentDirectory().createSymbolicLink (file ("lib/linked"), true);

    const auto good = bankOf ({}).bytes();
    auto truncated = good;
    truncated.resize (good.size() / 2);
    auto wrongForm = good;
    // In a RIFF file the form name follows the four letters "RIFF" and a four-byte size, so byte 8
    // is the first letter of "sfbk".
    wrongForm[8] = 'x';
    SF badIndex = bankOf ({});
    badIndex.presets.push_back ({ "Second", 0, 1, {} });
    auto badIndexBytes = badIndex.bytes();
    // The terminal preset header's bag index (after two presets, at record 2) points backwards.
    const std::string phdr = "phdr";
    const auto at = std::search (badIndexBytes.begin(), badIndexBytes.end(), phdr.begin(), phdr.end()) - badIndexBytes.begin();
    // Chunk data starts 8 bytes after the chunk's name. A preset header takes 38 bytes, and its
    // zone index sits at byte 24, after a 20-byte name and two 16-bit numbers. Setting record 1 to
    // 9 and the closing record 2 to 0 makes the indexes run backwards.
    badIndexBytes[(size_t) at + 8 + 2 * 38 + 24] = 0;
    badIndexBytes[(size_t) at + 8 + 1 * 38 + 24] = 9;

    // An empty sf2 marks a row as SFZ text. That is why the "empty file" row uses three zero
    // bytes: with no bytes it would be run as an SFZ instrument.
    struct Row { const char* name; juce::String sfz; std::vector<std::uint8_t> sf2; juce::String expected; };
    // The expected text may be any part of the line. Where a row gives "x.sfz:2", the line number
    // is checked as well, and some rows begin with a blank or harmless line so that it differs
    // from 1. The row with backslashes checks that they separate folders just as slashes do.
    const Row rows[] = {
        { "unknown header", "<region> sample=a.wav\n<regoin> sample=a.wav\n", {}, "x.sfz:2: unknown header <regoin>" },
        { "missing sample", "\n<region> sample=missing.wav\n", {}, "x.sfz:2: sample not found: " + file ("lib/missing.wav").getFullPathName() },
        { "malformed number", "<region> sample=a.wav\nvolume=-6dB\n", {}, "x.sfz:2: volume: \"-6dB\" is not a number" },
        { "form feed inside a value", "<region> sample=a.wav volume=x\f\n", {}, "x.sfz:1: volume: " },
        { "malformed note", "<region> sample=a.wav lokey=h4\n", {}, "x.sfz:1: lokey: \"h4\" is not a note number or name" },
        { "not opcode=value", "<region> sample=a.wav\nloud\n", {}, "x.sfz:2: expected opcode=value, found \"loud\"" },
        { "include loop", "#include \"loop-a.sfz\"\n", {}, "loop-b.sfz:2: #include \"loop-a.sfz\" includes a file that is already being read" },
        { "escape with ..", "<region> sample=../outside.wav\n", {}, "x.sfz:1: sample: \"../outside.wav\" leads out of the instrument's folder" },
        { "escape in the middle", "<region> sample=sub\\..\\..\\outside.wav\n", {}, "leads out of the instrument's folder" },
        { "absolute path", "<region> sample=/etc/hostname\n", {}, "x.sfz:1: sample: \"/etc/hostname\" is an absolute path" },
        { "include escaping", "#include \"../x.sfz\"\n", {}, "x.sfz:1: #include: \"../x.sfz\" leads out of the instrument's folder" },
        { "escape through a symbolic link", "<region> sample=linked/outside.wav\n", {}, "leads out of the instrument's folder " + file ("lib").getFullPathName() + "; to read it, name a folder that holds both with --root" },
        { "a name starting with ~", "<region> sample=~xxxx.wav\n", {}, "x.sfz:1: sample not found: " + file ("lib/~xxxx.wav").getFullPathName() },
        { "a default path starting with ~", "default_path=~oca_ltr=awavosl><region>sample=a.wavosel>", {}, "x.sfz:1: sample not found: " },
        { "unknown loop mode", "<region> sample=a.wav loop_mode=forever\n", {}, "x.sfz:1: loop_mode: \"forever\" is not" },
        { "not a sample", "<region> sample=x.sfz\n", {}, "x.sfz:1: " + file ("lib/x.sfz").getFullPathName() + ": not a sample this importer reads" },
        { "truncated RIFF", {}, truncated, "bank.sf2: not a valid SoundFont" },
        { "wrong RIFF form", {}, wrongForm, "bank.sf2: not a valid SoundFont: no RIFF sfbk header (at byte 0)" },
        { "zone indexes out of order", {}, badIndexBytes, "has zone indexes out of order" },
        { "empty file", {}, std::vector<std::uint8_t> (3, 0), "bank.sf2: not a valid SoundFont" },
    };

    for (const auto& row : rows)
    {
        if (std::string (row.name) == "escape through a symbolic link" && ! linked)
            continue;
        juce::File input;
        if (row.sf2.empty())
        {
            input = file ("lib/x.sfz");
            writeText (input, row.sfz);
        }
        else
        {
            input = file ("bank.sf2");
            ASSERT_TRUE (input.replaceWithData (row.sf2.data(), row.sf2.size()));
        }
        // Asking for this path creates the folder "hostile" itself, so the checks below look at
        // the instrument and its sample folder and not at their parent.
        const juce::File output = file ("hostile/out.kwt");
        const auto result = run ({ "import", input.getFullPathName(), "-o", output.getFullPathName() });

        // Exactly 1, the program's own report of an error. A crash or a run that hangs gives
        // another code and fails here.
        EXPECT_EQ (result.exitCode, 1) << row.name << ": " << result.output;
        const auto lines = juce::StringArray::fromLines (result.output.trim());
        EXPECT_EQ (lines.size(), 1) << row.name << ": " << result.output;
        // Compares the folder and not the file name, because the message may name an included file
        // such as loop-b.sfz. If there is no output at all, lines[0] is an empty string in JUCE,
        // so this fails without reading out of range.
        EXPECT_TRUE (lines[0].startsWith ("vantor: " + input.getParentDirectory().getFullPathName())) << row.name << ": " << lines[0];
        EXPECT_TRUE (lines[0].contains (row.expected)) << row.name << ": " << lines[0];
        EXPECT_FALSE (output.exists()) << row.name;
        // Samples could be written before the instrument, so a failed import has to be checked for
        // a leftover sample folder too.
        EXPECT_FALSE (file ("hostile/out-samples").exists()) << row.name;
    }
}
