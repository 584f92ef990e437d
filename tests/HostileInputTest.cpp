// Hostile and careless input: values that are not numbers or far out of range, named pipes where
// files belong, and folders that loop through links. The plug-in must neither hang nor let a
// non-finite sample reach the host.

#include "engine/PitchGainTables.h"
#include "instrument/Enumerations.h"
#include "processor/CDUN.h"
#include "authoring/InstrumentWriter.h"
#include "support/MessagePump.h"
#include "support/ScriptedInteraction.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#if ! defined(_WIN32)
 #include <unistd.h>
#endif

namespace
{
    // Compares false with everything, itself included, so a limit check that asks only "below the
    // lowest" or "above the highest" lets it through; that is why it has rows of its own.
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    /** A named pipe in the file system. Nothing ever writes to it: a reader that waits for a
        writer waits forever, unless releaseWaiters() opens the other end for a moment. */
    class NamedPipe
    {
    public:
#if defined(_WIN32)
        // Windows keeps its named pipes out of the file system (\\.\pipe\...): none can stand in
        // a folder beside instruments and samples. The device paths are refused by the platform
        // layer's own test.
        explicit NamedPipe (std::string pipePath) : path (std::move (pipePath)) {}
        // Does nothing here, but lets endsWithoutWaitingOnPipes compile unchanged on this
        // platform.
        void releaseWaiters() const {}
#else
        // A constructor has no result to return, so a failed mkfifo is only recorded; tests assert
        // created before relying on the pipe.
        explicit NamedPipe (std::string pipePath) : path (std::move (pipePath)) { created = mkfifo (path.c_str(), 0600) == 0; }

        ~NamedPipe()
        {
            // Waiters go first: once the name is unlinked, this path no longer leads to the pipe
            // and cannot be used to wake them.
            releaseWaiters();
            unlink (path.c_str());
        }

        /** Opening both ends never waits, and lets an opener that waits go on to an empty pipe. */
        void releaseWaiters() const
        {
            const int descriptor = ::open (path.c_str(), O_RDWR | O_NONBLOCK);
            // A failed open, for instance because the file is gone, is passed over, as there is
            // nothing to close. After the close no writer is left, so a released reader gets end
            // of file.
            if (descriptor >= 0)
                ::close (descriptor);
        }
#endif

        const std::string path;
        bool created = false;
    };

    /** Runs the message loop until done() holds. When it does not hold in time, whatever waits
        on the pipes is let go until it does, so that a hang ends the test with a failure instead
        of hanging it; the result is then false. */
    bool endsWithoutWaitingOnPipes (const std::function<bool()>& done, const std::vector<const NamedPipe*>& pipes)
    {
        // done() is given its chance with no help first, and only this way of finishing counts as
        // success.
        if (pumpMessagesUntil (done, 10000))
            return true;

        // The pipes are opened again on every check, because a thread can reach a pipe later or
        // open it more than once.
        pumpMessagesUntil ([&] {
            for (const auto* pipe : pipes)
                pipe->releaseWaiters();
            return done();
        }, 30000);
        return false;
    }

    // What play() found over all channels and blocks. allFinite stays false once one sample fails;
    // peak covers finite samples only, so a NaN or infinity cannot distort it.
    struct Rendered
    {
        bool allFinite = true;
        float peak = 0.0f;
    };

    // Gives each test a temporary folder and removes the settings file before and after, so a
    // folder remembered by one test cannot steer the next one's search. The helpers form a chain:
    // toneInstrument supplies a sounding instrument, writeToneInstrument or stateFor passes it on
    // with altered values, idle tells when loading has ended, and play renders the result.
    class HostileInput : public ::testing::Test
    {
    protected:
        HostileInput() { CDUN::settingsFile().deleteFile(); }
        ~HostileInput() override { CDUN::settingsFile().deleteFile(); }

        // A scripted interaction is installed in every case, so a load with a question puts it to
        // this object, which records folder questions. Tests that check the questions pass in
        // their own.
        static std::unique_ptr<CDUN> makeProcessor (std::shared_ptr<ScriptedInteraction> interaction = {})
        {
            auto processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            processor->setUserInteraction (interaction != nullptr ? interaction : std::make_shared<ScriptedInteraction>());
            return processor;
        }

        // True once the loading flag is clear and no load job is outstanding. It is polled from
        // the message pump's condition, and so passes 0 rather than a time to wait.
        static bool idle (CDUN& processor) { return ! processor.loading.load() && processor.waitForLoadJobs (0); }

        /** A looped sine on every key, held inside the file so that it plays without streaming,
            in one active group sent to auxiliary bus 1 as well. */
        static InstrumentWriter toneInstrument()
        {
            InstrumentWriter writer;
            writer.embedded = true;
            writer.settings.storedDiskStreaming = 0;

            InstrumentWriter::Sample tone;
            // 4410 frames at 44100 Hz last 0.1 s, which holds exactly 44 periods of 440 Hz;
            // looping frames 0 to 4409 therefore joins without a step.
            for (int i = 0; i < 4410; ++i)
                tone.frames.push_back (0.5f * (float) std::sin (2.0 * std::numbers::pi * 440.0 * i / 44100.0));
            writer.samples["tone"] = tone;

            auto& group = writer.addGroup ("Tones");
            group.settings.active = 1;
            group.settings.outputBus = 1;

            ZoneSettings zone = InstrumentWriter::zoneSettings (tone.lengthFrames());
            zone.playMode = PlayMode::loop;
            zone.loopStart = 0;
            zone.loopEnd = 4409;
            writer.addZone (group, "tone", zone);
            return writer;
        }

        /** A state block naming path, with the settings and the one group of toneInstrument(). */
        static juce::MemoryBlock stateFor (const juce::String& path, const InstrumentSettings& settings, const GroupSettings& group)
        {
            juce::MemoryBlock state;
            // getNumBytesAsUTF8 leaves out the terminating zero, hence the 1; the terminator marks
            // where the path ends and the settings start.
            state.append (path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
            state.append (&settings, sizeof (settings));
            // Fixed 32-bit integers, 4 bytes each; groupCount has to equal the number of
            // GroupSettings appended after it, here 1.
            const std::int32_t groupCount = 1, currentGroup = 0;
            state.append (&groupCount, 4);
            state.append (&currentGroup, 4);
            state.append (&group, sizeof (group));
            return state;
        }

        /** Plays three notes at different velocities and renders eight blocks on all 32 outputs. */
        static Rendered play (CDUN& processor)
        {
            processor.prepareToPlay (44100.0, 512);
            juce::AudioBuffer<float> buffer (2 * CDUN::numOutputBuses, 512);
            Rendered result;

            for (int block = 0; block < 8; ++block)
            {
                juce::MidiBuffer midi;
                // The note number serves three times: velocity is note + 20, so 56, 80 and 116,
                // and the event position is the note itself, samples 36, 60 and 96, all inside the
                // 512-sample block.
                if (block == 0)
                    for (const int note : { 36, 60, 96 })
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (note + 20)), note);
                // Releasing only the middle note in block 6 leaves two blocks in which its release
                // runs beside two held notes, so a bad release time can reach the output too.
                if (block == 6)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);

                processor.processBlock (buffer, midi);

                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                    {
                        const float value = buffer.getSample (c, i);
                        result.allFinite = result.allFinite && std::isfinite (value);
                        if (std::isfinite (value))
                            result.peak = std::max (result.peak, std::abs (value));
                    }
            }

            return result;
        }

        // change receives the writer just before it is written, so it can alter the stored values.
        // The tone instrument's one group and one zone exist by then, at index 0.
        std::string writeToneInstrument (const std::string& name, const std::function<void (InstrumentWriter&)>& change = {})
        {
            InstrumentWriter writer = toneInstrument();
            if (change)
                change (writer);
            const std::string path = folder.file (name);
            EXPECT_TRUE (writer.writeTo (path));
            return path;
        }

        // Needs a loaded instrument with at least one group; the tone instrument has exactly one.
        static const GroupSettings& firstGroup (const CDUN& processor) { return processor.instrument.groupAt (0)->settings; }

        TemporaryFolder folder;
    };

    // One case: corrupt spoils the settings, read fetches one field after loading, and that field
    // must lie within the limits, both ends included.
    struct ValueRow
    {
        const char* name;
        std::function<void (InstrumentSettings&, GroupSettings&, ZoneSettings&)> corrupt;
        std::function<float (const CDUN&)> read;
        float lowest, highest;
    };
} // namespace

TEST_F (HostileInput, OutOfRangeStateValuesAreHeldToTheirRangesAndTheOutputStaysFinite)
{
    using S = InstrumentSettings;
    using G = GroupSettings;
    // The first row changes nothing and acts as a control, proving that the unspoiled state loads
    // and sounds. Rows that spoil an effect also switch it on, so the value would reach the signal
    // if it were let through. Where a row spoils several fields, read covers one of them and the
    // finite output covers the rest.
    const ValueRow rows[] = {
        { "untouched", [] (S&, G&, ZoneSettings&) {}, [] (const CDUN& p) { return p.instrument.settings.masterPan; }, 0, 0 },
        { "masterPan NaN", [] (S& s, G&, ZoneSettings&) { s.masterPan = notANumber; },
          [] (const CDUN& p) { return p.instrument.settings.masterPan; }, -1, 1 },
        { "masterPan infinite", [] (S& s, G&, ZoneSettings&) { s.masterPan = infinity; },
          [] (const CDUN& p) { return p.instrument.settings.masterPan; }, -1, 1 },
        { "masterVolume 1e30 dB", [] (S& s, G&, ZoneSettings&) { s.masterVolume = 1.0e30f; },
          [] (const CDUN& p) { return p.instrument.settings.masterVolume; }, -144, 24 },
        { "group gain 20000 dB", [] (S&, G& g, ZoneSettings&) { g.gain = 20000.0f; },
          [] (const CDUN& p) { return firstGroup (p).gain; }, -144, 24 },
        { "group gain NaN", [] (S&, G& g, ZoneSettings&) { g.gain = notANumber; },
          [] (const CDUN& p) { return firstGroup (p).gain; }, -144, 24 },
        { "velocitySpan 503316480", [] (S& s, G&, ZoneSettings&) { s.velocitySpan = 503316480; },
          [] (const CDUN& p) { return p.instrument.settings.velocitySpan; }, -60, 60 },
        { "velocityFloor INT_MIN", [] (S& s, G&, ZoneSettings&) { s.velocityFloor = INT_MIN; },
          [] (const CDUN& p) { return p.instrument.settings.velocityFloor; }, -60, 0 },
        { "lfoRate infinite on pitch at full depth", [] (S& s, G&, ZoneSettings&) { s.lfoRate = infinity; s.lfoDestination = LfoDestination::pitch; s.lfoDepthSource = LfoDepthSource::none; s.lfoDepth = 1.0f; },
          [] (const CDUN& p) { return p.instrument.settings.lfoRate; }, 0, 1000 },
        { "lfoDepth NaN on pan", [] (S& s, G&, ZoneSettings&) { s.lfoDestination = LfoDestination::pan; s.lfoDepthSource = LfoDepthSource::none; s.lfoDepth = notANumber; },
          [] (const CDUN& p) { return p.instrument.settings.lfoDepth; }, 0, 24 },
        { "filterCutoff NaN with low pass", [] (S& s, G&, ZoneSettings&) { s.filterType = FilterType::lowPass; s.filterCutoff = notANumber; },
          [] (const CDUN& p) { return p.instrument.settings.filterCutoff; }, 0, 1 },
        { "distortion drive 1e30", [] (S& s, G&, ZoneSettings&) { s.distortionOn = 1; s.distortionDrive = 1.0e30f; s.distortionGain = infinity; },
          [] (const CDUN& p) { return p.instrument.settings.distortionDrive; }, 0, 1 },
        { "delay time NaN and feedback 1e9", [] (S& s, G&, ZoneSettings&) { s.delayOn = 1; s.delayTime = notANumber; s.delayFeedback = 1.0e9f; s.delayMix = 1.0f; },
          [] (const CDUN& p) { return p.instrument.settings.delayFeedback; }, 0, 1 },
        { "chorus mod minus infinity", [] (S& s, G&, ZoneSettings&) { s.chorusOn = 1; s.chorusMod = -infinity; s.chorusFrequency = 1.0e20f; },
          [] (const CDUN& p) { return p.instrument.settings.chorusMod; }, 0, 1 },
        { "reverb size infinite", [] (S& s, G&, ZoneSettings&) { s.reverbOn = 1; s.reverbSize = infinity; s.reverbMix = notANumber; },
          [] (const CDUN& p) { return p.instrument.settings.reverbSize; }, 0, 1 },
        { "glide NaN in mono", [] (S& s, G&, ZoneSettings&) { s.voiceMode = VoiceMode::mono; s.glideTime = notANumber; },
          [] (const CDUN& p) { return p.instrument.settings.glideTime; }, 0, 60000 },
        { "interpolation 99", [] (S& s, G&, ZoneSettings&) { s.interpolation = 99; },
          [] (const CDUN& p) { return p.instrument.settings.interpolation; }, 0, 2 },
        { "group pan NaN", [] (S&, G& g, ZoneSettings&) { g.pan = notANumber; },
          [] (const CDUN& p) { return firstGroup (p).pan; }, -1, 1 },
        { "group transpose 1e30", [] (S&, G& g, ZoneSettings&) { g.transpose = 1.0e30f; },
          [] (const CDUN& p) { return firstGroup (p).transpose; }, -48, 48 },
        { "group release scale NaN", [] (S&, G& g, ZoneSettings&) { g.releaseScale = notANumber; },
          [] (const CDUN& p) { return firstGroup (p).releaseScale; }, 0, 16 },
        { "group attack scale minus infinity", [] (S&, G& g, ZoneSettings&) { g.attackScale = -infinity; },
          [] (const CDUN& p) { return firstGroup (p).attackScale; }, 0, 16 },
        { "group sustain scale infinite", [] (S&, G& g, ZoneSettings&) { g.sustainScale = infinity; },
          [] (const CDUN& p) { return firstGroup (p).sustainScale; }, 0, 16 },
        { "group output bus INT_MAX", [] (S&, G& g, ZoneSettings&) { g.outputBus = INT_MAX; },
          [] (const CDUN& p) { return firstGroup (p).outputBus; }, 0, 15 },
    };

    // The file itself is intact, so every bad value in this test comes from the state block alone.
    const std::string path = writeToneInstrument ("tone.kwt");
    const InstrumentWriter original = toneInstrument();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Fresh copies for each row keep one row's damage out of the next.
        InstrumentSettings settings = original.settings;
        GroupSettings group = original.groups[0].settings;
        // corrupt takes zone settings as well, but a state block holds none, so this object only
        // fills the argument.
        ZoneSettings unused {};
        row.corrupt (settings, group, unused);

        auto processor = makeProcessor();
        const juce::MemoryBlock state = stateFor (juce::String (path), settings, group);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return idle (*processor); }));
        // Out-of-range values are corrected, not rejected: the load must still succeed.
        ASSERT_TRUE (processor->loadSucceeded.load());

        const float value = row.read (*processor);
        // NaN makes both comparisons false, so a NaN left in the field fails here without a check
        // of its own.
        EXPECT_TRUE (value >= row.lowest && value <= row.highest) << value;

        const Rendered rendered = play (*processor);
        EXPECT_TRUE (rendered.allFinite);
        if (std::string (row.name) == "untouched")
        {
            EXPECT_GT (rendered.peak, 0.1f); // the instrument is heard, so the rows test a sounding path
        }
    }
}

TEST_F (HostileInput, OutOfRangeInstrumentFileValuesAreHeldToTheirRangesAndTheOutputStaysFinite)
{
    using S = InstrumentSettings;
    using G = GroupSettings;
    using Z = ZoneSettings;
    const auto zone = [] (const CDUN& p) -> const Z& { return p.instrument.groupAt (0)->zoneAt (0)->settings; };
    // The gain limits differ by level: -144 to 24 dB for a group, -96 to 24 dB for a zone. Left
    // alone, 20000 dB would be a factor of 10 to the power 1000, far beyond a float.
    const ValueRow rows[] = {
        { "masterPan NaN", [] (S& s, G&, Z&) { s.masterPan = notANumber; },
          [] (const CDUN& p) { return p.instrument.settings.masterPan; }, -1, 1 },
        { "group gain 20000 dB", [] (S&, G& g, Z&) { g.gain = 20000.0f; },
          [] (const CDUN& p) { return firstGroup (p).gain; }, -144, 24 },
        { "velocitySpan 503316480", [] (S& s, G&, Z&) { s.velocitySpan = 503316480; },
          [] (const CDUN& p) { return p.instrument.settings.velocitySpan; }, -60, 60 },
        { "reverb send infinite", [] (S& s, G&, Z&) { s.reverbSend = infinity; s.reverbOn = 1; },
          [] (const CDUN& p) { return p.instrument.settings.reverbSend; }, 0, 1 },
        { "zone volume NaN", [] (S&, G&, Z& z) { z.volume = notANumber; },
          [zone] (const CDUN& p) { return zone (p).volume; }, -96, 24 },
        { "zone volume 20000 dB", [] (S&, G&, Z& z) { z.volume = 20000.0f; },
          [zone] (const CDUN& p) { return zone (p).volume; }, -96, 24 },
        { "zone pan infinite", [] (S&, G&, Z& z) { z.pan = infinity; },
          [zone] (const CDUN& p) { return zone (p).pan; }, -1, 1 },
        { "zone attack minus infinity", [] (S&, G&, Z& z) { z.attack = -infinity; },
          [zone] (const CDUN& p) { return zone (p).attack; }, 0, 60000 },
        { "zone release NaN", [] (S&, G&, Z& z) { z.release = notANumber; },
          [zone] (const CDUN& p) { return zone (p).release; }, 0, 60000 },
        { "zone sustain 1e30 dB", [] (S&, G&, Z& z) { z.sustain = 1.0e30f; z.decay = 1.0e30f; },
          [zone] (const CDUN& p) { return zone (p).sustain; }, -96, 0 },
        { "zone fine tune 1e30 cents", [] (S&, G&, Z& z) { z.fineTune = 1.0e30f; },
          [zone] (const CDUN& p) { return zone (p).fineTune; }, -1200, 1200 },
        { "zone root key INT_MIN", [] (S&, G&, Z& z) { z.rootKey = INT_MIN; },
          [zone] (const CDUN& p) { return zone (p).rootKey; }, 0, 127 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const std::string path = writeToneInstrument ("file.kwt", [&] (InstrumentWriter& writer) {
            row.corrupt (writer.settings, writer.groups[0].settings, writer.groups[0].zones[0].settings);
        });

        auto processor = makeProcessor();
        processor->loadInstrument (-1, juce::String (path), {}, false);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return idle (*processor); }));
        ASSERT_TRUE (processor->loadSucceeded.load());
        // The zone must be kept and corrected, not dropped; the zone rows read it, and index 0
        // would not exist otherwise.
        ASSERT_EQ (processor->instrument.groupAt (0)->zoneCount(), 1);

        const float value = row.read (*processor);
        EXPECT_TRUE (value >= row.lowest && value <= row.highest) << value;
        EXPECT_TRUE (play (*processor).allFinite);
    }
}

TEST_F (HostileInput, StoredValuesBeyondTheHostParametersRangesPlayAsAuthored)
{
    // The host parameters cover a narrower range than an instrument may hold; a stored value
    // that keeps the output finite is played as it is, whether it comes from the file or from a
    // saved state.
    using S = InstrumentSettings;
    using G = GroupSettings;
    struct Row
    {
        const char* name;
        std::function<void (S&, G&)> author;
        std::function<float (const CDUN&)> read;
        float authored;
    };
    // Several values go past the host's ends: Glide Time stops at 1 s there but 2500 ms is kept,
    // Gain starts at -60 dB but -80 is kept, and Tune stops at 12 semitones but 24 is kept.
    // Holding them to the host's range on load would change how the instrument sounds.
    const Row rows[] = {
        { "chorus at 2 Hz", [] (S& s, G&) { s.chorusOn = 1; s.chorusFrequency = 2.0f; },
          [] (const CDUN& p) { return p.instrument.settings.chorusFrequency; }, 2.0f },
        { "vibrato two semitones deep", [] (S& s, G&) { s.lfoDestination = LfoDestination::pitch; s.lfoDepth = 2.0f; },
          [] (const CDUN& p) { return p.instrument.settings.lfoDepth; }, 2.0f },
        { "LFO at 30 Hz", [] (S& s, G&) { s.lfoRate = 30.0f; }, [] (const CDUN& p) { return p.instrument.settings.lfoRate; }, 30.0f },
        { "gain -80 dB", [] (S& s, G&) { s.masterVolume = -80.0f; },
          [] (const CDUN& p) { return p.instrument.settings.masterVolume; }, -80.0f },
        { "glide of 2.5 s", [] (S& s, G&) { s.glideTime = 2500.0f; }, [] (const CDUN& p) { return p.instrument.settings.glideTime; }, 2500.0f },
        { "group two octaves up", [] (S&, G& g) { g.transpose = 24.0f; }, [] (const CDUN& p) { return firstGroup (p).transpose; }, 24.0f },
        { "group +12 dB", [] (S&, G& g) { g.gain = 12.0f; }, [] (const CDUN& p) { return firstGroup (p).gain; }, 12.0f },
        { "release trigger fading over 3 s", [] (S&, G& g) { g.releaseTriggerTime = 3000.0f; },
          [] (const CDUN& p) { return firstGroup (p).releaseTriggerTime; }, 3000.0f },
    };

    // The state names this unaltered file, so an authored value found afterwards can only have
    // come from the state.
    const std::string plainPath = writeToneInstrument ("plain.kwt");
    const InstrumentWriter original = toneInstrument();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const std::string path = writeToneInstrument ("authored.kwt", [&] (InstrumentWriter& writer) {
            row.author (writer.settings, writer.groups[0].settings);
        });
        auto fromFile = makeProcessor();
        fromFile->loadInstrument (-1, juce::String (path), {}, false);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return idle (*fromFile); }));
        EXPECT_FLOAT_EQ (row.read (*fromFile), row.authored) << "from the file";
        EXPECT_TRUE (play (*fromFile).allFinite);

        InstrumentSettings settings = original.settings;
        GroupSettings group = original.groups[0].settings;
        row.author (settings, group);
        auto fromState = makeProcessor();
        const juce::MemoryBlock state = stateFor (juce::String (plainPath), settings, group);
        fromState->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return idle (*fromState); }));
        EXPECT_FLOAT_EQ (row.read (*fromState), row.authored) << "from a saved state";
    }
}

TEST_F (HostileInput, AHostParameterSetToNaNIsIgnoredAndTheOutputStaysFinite)
{
    struct Row { int index; const char* name; std::function<float (const CDUN&)> read; };
    // The indexes are positions in the host's list: 0 to 22 are the single parameters and each
    // group then takes 7, so 23 is the first group's gain and 29 its release.
    const Row rows[] = {
        { 0, "Gain", [] (const CDUN& p) { return p.instrument.settings.masterVolume; } },
        { 1, "Pan", [] (const CDUN& p) { return p.instrument.settings.masterPan; } },
        { 2, "Glide Time", [] (const CDUN& p) { return p.instrument.settings.glideTime; } },
        { 4, "LFO Rate", [] (const CDUN& p) { return p.instrument.settings.lfoRate; } },
        { 12, "Delay Feedback", [] (const CDUN& p) { return p.instrument.settings.delayFeedback; } },
        { 23, "Group 1 Gain", [] (const CDUN& p) { return firstGroup (p).gain; } },
        { 24, "Group 1 Pan", [] (const CDUN& p) { return firstGroup (p).pan; } },
        { 25, "Group 1 Tune", [] (const CDUN& p) { return firstGroup (p).transpose; } },
        { 29, "Group 1 Release", [] (const CDUN& p) { return firstGroup (p).releaseScale; } },
    };

    const std::string path = writeToneInstrument ("tone.kwt");
    auto processor = makeProcessor();
    processor->loadInstrument (-1, juce::String (path), {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return idle (*processor); }));
    const auto& parameters = processor->getParameters();

    // The host's change, then the start of the next block, where it reaches the instrument.
    const auto hostSets = [&] (int index, float value) {
        // The value goes in raw, without convertTo0to1, so that the parameter itself meets the NaN
        // or infinity.
        parameters[index]->setValueNotifyingHost (value);
        const juce::ScopedLock audioHeld (processor->getCallbackLock());
        processor->applyParameterChanges();
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Guards the fixed indexes: if the list is reordered, the test stops here instead of
        // checking a different parameter.
        ASSERT_TRUE (parameters[row.index]->getName (100).endsWith (row.name));
        const float before = row.read (*processor);

        hostSets (row.index, notANumber);
        // Equality also rules out NaN in the field, since NaN does not equal itself.
        EXPECT_EQ (row.read (*processor), before);

        // Beyond the normalised range, the framework holds a value to the parameter's end.
        hostSets (row.index, infinity);
        const auto& range = dynamic_cast<juce::AudioParameterFloat&> (*parameters[row.index]).range;
        // Index 2 is Glide Time, whose range is in seconds while the field holds milliseconds: an
        // end of 1 is stored as 1000.
        const float scale = row.index == 2 ? 1000.0f : 1.0f;
        EXPECT_FLOAT_EQ (row.read (*processor), range.end * scale);

        // One processor serves all rows, so parameters raised by earlier rows stay at their upper
        // ends and later rows are rendered on top of them.
        EXPECT_TRUE (play (*processor).allFinite);
    }
}

TEST_F (HostileInput, GainAndPitchConversionsGiveFiniteValuesForAnyInput)
{
    struct Row { float input; float expected; };
    const Row decibelRows[] = {
        { notANumber, 0.0f },
        { 20000.0f, std::pow (10.0f, PitchGainTables::maxGainDb / 20.0f) },
        { infinity, std::pow (10.0f, PitchGainTables::maxGainDb / 20.0f) },
        { -infinity, 0.0f },
        { 12.0f, std::pow (10.0f, 12.0f / 20.0f) },
    };
    // The tolerance is relative to the expected value. Where 0 is expected it is 0 as well, so NaN
    // and minus infinity must give exact silence; 12 dB gives about 3.98.
    for (const auto& row : decibelRows)
        EXPECT_NEAR (PitchGainTables::decibelGain (row.input), row.expected, row.expected * 1.0e-5f) << row.input;

    // The neutral pitch ratio is 1, so NaN means no shift here, whereas a NaN gain means silence.
    // 36 semitones are three octaves, hence 2 cubed, or 8.
    const Row semitoneRows[] = {
        { notANumber, 1.0f },
        { 1.0e30f, std::pow (2.0f, PitchGainTables::maxSemitones / 12.0f) },
        { -infinity, std::pow (2.0f, -PitchGainTables::maxSemitones / 12.0f) },
        { 36.0f, 8.0f },
    };
    for (const auto& row : semitoneRows)
        EXPECT_NEAR (PitchGainTables::semitoneRatio (row.input), row.expected, row.expected * 1.0e-5f) << row.input;
}

TEST_F (HostileInput, ANamedPipeIsRefusedAtOnceAsInstrumentStatePathOrProgram)
{
    const NamedPipe pipe (folder.file ("pipe.kwt"));
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no named pipes inside folders";
#endif
    ASSERT_TRUE (pipe.created);
    const std::string regular = writeToneInstrument ("tone.kwt");
    auto processor = makeProcessor();

    // The host's thread reads the named instrument's header inside the state call.
    const juce::MemoryBlock state = stateFor (juce::String (pipe.path), toneInstrument().settings, toneInstrument().groups[0].settings);
    // Written by the host thread and polled by this one, so it has to be atomic.
    std::atomic<bool> returned { false };
    // The call gets a thread of its own because it could block; this thread must stay free to run
    // the messages and, at worst, to release the pipe.
    std::thread host ([&] {
        processor->setStateInformation (state.getData(), (int) state.getSize());
        returned = true;
    });
    EXPECT_TRUE (endsWithoutWaitingOnPipes ([&] { return returned.load(); }, { &pipe })) << "the state call waited on the pipe";
    // Joined only after the wait above; joining first would hang if the thread were stuck on the
    // pipe.
    host.join();
    EXPECT_TRUE (endsWithoutWaitingOnPipes ([&] { return idle (*processor); }, { &pipe })) << "the load job waited on the pipe";
    EXPECT_FALSE (processor->loadSucceeded.load());

    // In the instrument folder the pipe is no program: the scan neither lists nor reads it.
    std::atomic<bool> scanned { false };
    std::thread scanner ([&] {
        processor->scanInstrumentFolder (juce::String (folder.path().string()));
        scanned = true;
    });
    EXPECT_TRUE (endsWithoutWaitingOnPipes ([&] { return scanned.load(); }, { &pipe })) << "the scan waited on the pipe";
    scanner.join();
    // An exact comparison: the regular instrument once, and no entry for the pipe although its
    // name has the same extension.
    EXPECT_EQ (processor->instrumentFiles.joinIntoString ("|"), juce::String (regular));
    EXPECT_TRUE (endsWithoutWaitingOnPipes ([&] { return idle (*processor); }, { &pipe }));
    // The scan also leads to a load of the instrument it found, which turns the earlier failure
    // into a success.
    EXPECT_TRUE (processor->loadSucceeded.load());
}

TEST_F (HostileInput, ANamedPipeAsSampleIsTreatedAsMissingAndTheLoadEnds)
{
    const NamedPipe pipe (folder.file ("pipe.wav"));
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no named pipes inside folders";
#endif
    ASSERT_TRUE (pipe.created);

    InstrumentWriter writer;
    auto& group = writer.addGroup ("Pipes");
    group.settings.active = 1;
    // The sample is given by name only; no frames are added to the writer, so the loader has to
    // look on disk, where the pipe has that name.
    writer.addZone (group, "pipe.wav", InstrumentWriter::zoneSettings (1000));
    const std::string path = folder.file ("pipes.kwt");
    ASSERT_TRUE (writer.writeTo (path));

    // Kept outside the inner scope so that the questions can be read after the processor is gone,
    // when it can add no more.
    auto interaction = std::make_shared<ScriptedInteraction>();
    {
        auto processor = makeProcessor (interaction);
        processor->loadInstrument (-1, juce::String (path), {}, false);
        EXPECT_TRUE (endsWithoutWaitingOnPipes ([&] { return idle (*processor); }, { &pipe })) << "the load waited on the pipe";
        // A missing sample costs its zone, not the load: the load succeeds and the group is left
        // with no zones.
        EXPECT_TRUE (processor->loadSucceeded.load());
        EXPECT_EQ (processor->instrument.groupAt (0)->zoneCount(), 0);
    }

    // Found again beside the instrument, the pipe is no answer: the user is asked instead.
    EXPECT_EQ (interaction->folderQuestions.joinIntoString ("|"), "Locate Sample Folder for pipe.wav");
}

TEST_F (HostileInput, LinkLoopsBelowASampleFolderEndTheMissingSampleSearch)
{
    namespace fs = std::filesystem;
    fs::create_directories (folder.path() / "inst" / "deep");
    fs::create_directories (folder.path() / "last");
#if defined(_WIN32)
    // Wine, where the Windows build is tested, makes no symbolic links.
    std::error_code linkError;
    fs::create_directory_symlink ("..", folder.path() / "probe-link", linkError);
    if (linkError)
        GTEST_SKIP() << "this system makes no symbolic links (" << linkError.message() << ")";
    fs::remove (folder.path() / "probe-link");
#endif
    // Link targets resolve from the folder that holds the link: loop leads from inst/deep back to
    // inst, and self leads from last to last. The root links open the whole file system, so a
    // search that followed them would run on far beyond these folders.
    fs::create_directory_symlink ("..", folder.path() / "inst" / "deep" / "loop");
    fs::create_directory_symlink ("/", folder.path() / "inst" / "root");
    fs::create_directory_symlink ("/", folder.path() / "last" / "root");
    fs::create_directory_symlink (".", folder.path() / "last" / "self");

    InstrumentWriter writer;
    auto& group = writer.addGroup ("Missing");
    group.settings.active = 1;
    writer.addZone (group, "Missing.wav", InstrumentWriter::zoneSettings (1000));
    const std::string path = folder.file ("inst/missing.kwt");
    ASSERT_TRUE (writer.writeTo (path));

    auto interaction = std::make_shared<ScriptedInteraction>();
    auto processor = makeProcessor (interaction);
    // This setting names a second folder to search besides the instrument's own, so the loops in
    // both inst and last are met in one load.
    processor->settings->setValue ("missing folder", juce::String (folder.file ("last")));
    processor->loadInstrument (-1, juce::String (path), {}, false);

    // Both folders were searched to their end and the user was asked.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return idle (*processor); }));
    EXPECT_TRUE (processor->loadSucceeded.load());
    EXPECT_EQ (interaction->folderQuestions.joinIntoString ("|"), "Locate Sample Folder for Missing.wav");
}

TEST_F (HostileInput, LinkLoopsInTheInstrumentFolderAreNotFollowed)
{
    namespace fs = std::filesystem;
    fs::create_directories (folder.path() / "lib" / "sub");
    writeToneInstrument ("lib/a.kwt");
    writeToneInstrument ("lib/sub/b.kwt");
#if defined(_WIN32)
    // Wine, where the Windows build is tested, makes no symbolic links.
    std::error_code linkError;
    fs::create_directory_symlink ("..", folder.path() / "probe-link", linkError);
    if (linkError)
        GTEST_SKIP() << "this system makes no symbolic links (" << linkError.message() << ")";
    fs::remove (folder.path() / "probe-link");
#endif
    // If followed, up would lead back to lib without end, alias would list b.kwt a second time as
    // alias/b.kwt, and root would take in the whole file system.
    fs::create_directory_symlink ("..", folder.path() / "lib" / "sub" / "up");
    fs::create_directory_symlink ("sub", folder.path() / "lib" / "alias");
    fs::create_directory_symlink ("/", folder.path() / "lib" / "root");

    auto processor = makeProcessor();
    processor->scanInstrumentFolder (juce::String (folder.file ("lib")));

    juce::StringArray names;
    // Paths relative to lib keep the temporary folder's name out of the comparison.
    for (const auto& file : processor->instrumentFiles)
        names.add (juce::File (file).getRelativePathFrom (juce::File (juce::String (folder.file ("lib")))));
    EXPECT_EQ (names.joinIntoString (","), "a.kwt,sub/b.kwt");
    // The scan leads to a load, which is given time to end before the processor is destroyed.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return idle (*processor); }));
}

TEST_F (HostileInput, TheSampleSearchIsBoundedInDepthAndEndsWhenCancelled)
{
    namespace fs = std::filesystem;
    // Near.wav will sit 8 levels below shallow and Far.wav 40 below deep. The depth limit has to
    // fall between the two; the test does not fix its exact place.
    fs::path shallow = folder.path() / "shallow", deep = folder.path() / "deep";
    for (int level = 0; level < 8; ++level)
        shallow /= "d";
    for (int level = 0; level < 40; ++level)
        deep /= "d";
    fs::create_directories (shallow);
    fs::create_directories (deep);
    std::ofstream (shallow / "Near.wav") << "x";
    std::ofstream (deep / "Far.wav") << "x";

    const juce::String root (folder.path().string());
    // Names match without regard to case, and the result carries the spelling on disk: "near.WAV"
    // yields Near.wav. An empty string means that nothing was found.
    EXPECT_EQ (CDUN::findSampleFile (root, "near.WAV"), juce::String (fs::path (shallow / "Near.wav").string()));
    EXPECT_EQ (CDUN::findSampleFile (root, "Far.wav"), "");

    // A cancelled search stops at its next entry and finds nothing.
    int asked = 0;
    // The callback answers true for calls 1 to 3 and false for the 4th. A count of exactly 4 shows
    // that the search does not ask again after a refusal, and the empty result that it does not go
    // on to Near.wav, which the uncancelled search above finds.
    EXPECT_EQ (CDUN::findSampleFile (root, "Near.wav", [&] { return ++asked <= 3; }), "");
    EXPECT_EQ (asked, 4);
}
