/*
 * Turns a parsed SFZ document into the groups and zones of an instrument writer. Each region
 * passes through readRegion, which registers its sample, converts its opcodes to zone settings and
 * gathers in a GroupKey what the player decides per group. The import works in passes, because the
 * default key switch and the choke relations are known only after the last region: read regions,
 * join choke groups, create one group per distinct key, then sort and add the zones. Malformed
 * values stop the import with file and line, while features the player lacks become warnings.
 */
#include "SfzImporter.h"

#include "EnvelopeMapping.h"
#include "ZoneTuning.h"

#include "instrument/Enumerations.h"
#include "instrument/SettingsLimits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <set>

namespace
{
    using Value = SfzParser::Value;

    /** The opcodes a region reads. Any other opcode is reported as not carried over. */
    const std::set<std::string> mappedOpcodes {
        "sample", "default_path", "octave_offset", "lokey", "hikey", "key", "lovel", "hivel", "pitch_keycenter",
        "pitch_keytrack", "transpose", "tune", "volume", "amplitude", "pan", "amp_veltrack", "ampeg_attack",
        "ampeg_decay", "ampeg_sustain", "ampeg_release", "ampeg_hold", "loop_mode", "loopmode", "loop_start",
        "loopstart", "loop_end", "loopend", "offset", "end", "trigger", "rt_decay", "seq_length", "seq_position",
        "lorand", "hirand", "sw_lokey", "sw_hikey", "sw_last", "sw_default", "group", "off_by", "output",
        "group_label", "region_label", "master_label", "global_label"
    };

    /** A name with its controller number replaced by N, so that "amplitude_oncc7" and
        "amplitude_oncc11" are reported as one kind. */
    std::string kindOf (const std::string& name)
    {
        // Each run of digits collapses into one N, so "amplitude_oncc11" gives "amplitude_onccN".
        // The range table is searched by this form too, which is why its controller entries are
        // called loccN and hiccN.
        std::string kind;
        for (size_t i = 0; i < name.size(); ++i)
        {
            if (std::isdigit ((unsigned char) name[i]) != 0)
            {
                kind += 'N';
                while (i + 1 < name.size() && std::isdigit ((unsigned char) name[i + 1]) != 0)
                    ++i;
            }
            else
                kind += name[i];
        }
        return kind;
    }

    /** The values the player can take for each numeric opcode; a value outside is held to the
        range, with a warning naming it. */
    const std::map<std::string, std::pair<double, double>> valueRanges {
        { "octave_offset", { -10, 10 } }, { "key", { 0, 127 } }, { "lokey", { 0, 127 } }, { "hikey", { -1, 127 } },
        { "lovel", { 0, 127 } }, { "hivel", { 0, 127 } }, { "pitch_keycenter", { 0, 127 } }, { "sw_last", { 0, 127 } },
        { "sw_default", { 0, 127 } }, { "sw_lokey", { 0, 127 } }, { "sw_hikey", { 0, 127 } }, { "pitch_keytrack", { -1200, 1200 } },
        { "transpose", { -127, 127 } }, { "tune", { -9600, 9600 } }, { "volume", { -144, 24 } }, { "amplitude", { 0, 100 } },
        { "pan", { -100, 100 } }, { "amp_veltrack", { -100, 100 } }, { "ampeg_attack", { 0, 100 } }, { "ampeg_hold", { 0, 100 } },
        { "ampeg_decay", { 0, 100 } }, { "ampeg_sustain", { 0, 100 } }, { "ampeg_release", { 0, 100 } }, { "offset", { 0, 1e12 } },
        { "end", { 0, 1e12 } }, { "loop_start", { 0, 1e12 } }, { "loopstart", { 0, 1e12 } }, { "loop_end", { 0, 1e12 } },
        { "loopend", { 0, 1e12 } }, { "rt_decay", { 0, 200 } }, { "seq_length", { 1, 100 } }, { "seq_position", { 1, 100 } },
        { "lorand", { 0, 1 } }, { "hirand", { 0, 1 } }, { "loccN", { 0, 127 } }, { "hiccN", { 0, 127 } }, { "output", { 0, 1024 } },
        { "group", { -2147483648.0, 2147483647.0 } }, { "off_by", { -2147483648.0, 2147483647.0 } },
    };

    // Whole numbers are written without decimals and fractions with three, so 0.5 reads 0.500 in a
    // warning.
    std::string numberText (double value)
    {
        return juce::String (value, value == std::floor (value) ? 0 : 3).toStdString();
    }

    /** A controller number written after a prefix ("locc64"), or -1 when the rest is not one. */
    int controllerNumber (const std::string& text, size_t prefixLength)
    {
        int number = -1;
        const char* first = text.data() + prefixLength;
        const char* last = text.data() + text.size();
        const auto [end, error] = std::from_chars (first, last, number);
        // The whole rest must be digits of a number up to 127: "locc", "locc64x" and "locc200" all
        // give -1. Callers have compared the prefix already, so the text is at least that long.
        return first != last && error == std::errc() && end == last && number >= 0 && number <= 127 ? number : -1;
    }

    // Builds the "FILE:LINE: reason" form from the place the opcode was read, so that the user can
    // find the value in the text.
    juce::Result failAt (const Value& value, const juce::String& reason)
    {
        return juce::Result::fail (juce::String (value.file) + ":" + juce::String (value.line) + ": " + reason);
    }

    /** What a zone's group must agree on. */
    struct GroupKey
    {
        // Part of the key so that regions of different SFZ groups stay in separate groups even
        // when everything else agrees.
        int sfzGroup = 0;
        bool releaseTrigger = false;
        float releaseTriggerMs = 0.0f;
        // -1 stands for no key switch, and likewise for no controller in the field below.
        int switchNote = -1;
        int controller = -1;
        int controllerLow = 0;
        int controllerHigh = 127;
        int selection = ZoneSelection::stack;
        int outputBus = 0;

        // Compares every field, as the map from key to group needs. A field added to this struct
        // therefore splits groups whose regions differ in it.
        auto operator<=> (const GroupKey&) const = default;
    };

    // Gives typed access to one region's opcodes and remembers which names were asked for, so that
    // reportUnused can name the rest. It keeps references to the region and the warnings, which
    // have to outlive it.
    class RegionReader
    {
    public:
        RegionReader (const SfzParser::Region& r, ImportWarnings& w) : region (r), warnings (w) {}

        // Returns a pointer into the region, or null when the opcode is absent. Asking is what
        // marks a name as handled, even if the caller then ignores the value.
        const Value* take (const std::string& name)
        {
            used.insert (name);
            const auto found = region.opcodes.find (name);
            return found != region.opcodes.end() ? &found->second : nullptr;
        }

        // Sets result to the fallback when the opcode is absent, without holding the fallback to
        // the range; this lets callers use -1 for "not given". Text that is not a number fails,
        // while a number out of range is corrected with a warning.
        juce::Result number (const std::string& name, double fallback, double& result)
        {
            result = fallback;
            const Value* value = take (name);
            if (value == nullptr)
                return juce::Result::ok();

            const char* first = value->text.data();
            const char* last = first + value->text.size();
            // std::from_chars does not accept a leading plus sign, which "tune=+5" has.
            if (first != last && *first == '+')
                ++first;
            double parsed = 0.0;
            const auto [end, error] = std::from_chars (first, last, parsed);
            // The whole text has to be consumed, so "12dB" is refused, and so are "inf" and "nan",
            // which from_chars would accept.
            if (error != std::errc() || end != last || ! std::isfinite (parsed))
                return failAt (*value, juce::String (name) + ": \"" + juce::String (value->text) + "\" is not a number");
            result = held (name, value->text, parsed);
            return juce::Result::ok();
        }

        // Works like number() but also accepts note names, which octaveOffset shifts. Velocities
        // are read through it as well, with an offset of 0.
        juce::Result note (const std::string& name, int fallback, int octaveOffset, int& result)
        {
            result = fallback;
            const Value* value = take (name);
            if (value == nullptr)
                return juce::Result::ok();
            const int parsed = SfzParser::parseNote (value->text, octaveOffset);
            // parseNote answers -1 both for unreadable text and for a literal "-1", so the text
            // itself decides which of them it was.
            if (parsed == -1 && value->text != "-1")
                return failAt (*value, juce::String (name) + ": \"" + juce::String (value->text) + "\" is not a note number or name");
            result = (int) held (name, value->text, parsed);
            return juce::Result::ok();
        }

        /** Reports each opcode of the region that nothing read. */
        void reportUnused()
        {
            // Controller conditions are left out here because readRegion handles them in a loop of
            // its own, and set_cc because import() reads it from the control header.
            for (const auto& [name, value] : region.opcodes)
                if (used.count (name) == 0 && name.compare (0, 4, "locc") != 0 && name.compare (0, 4, "hicc") != 0
                    && name.compare (0, 6, "set_cc") != 0)
                    warnings.add (kindOf (name), "not played by this player; left out");
        }

        const SfzParser::Region& region;

    private:
        /** value held to the range of the opcode name, with a warning when it lay outside. */
        double held (const std::string& name, const std::string& text, double value)
        {
            // An opcode without an entry in the table passes through unchanged.
            const auto range = valueRanges.find (kindOf (name));
            if (range == valueRanges.end())
                return value;
            const auto [low, high] = range->second;
            if (value >= low && value <= high)
                return value;
            const double kept = std::clamp (value, low, high);
            // The warning's kind includes the value, so two different wrong values of one opcode
            // are reported separately.
            warnings.add (name + "=" + text, "outside the range " + numberText (low) + " to " + numberText (high) + "; " + numberText (kept) + " used");
            return kept;
        }

        ImportWarnings& warnings;
        std::set<std::string> used;
    };

    // One region after reading, held back until the choke classes and the default key switch of
    // the whole file are known.
    struct PendingZone
    {
        GroupKey key;
        std::string label;
        std::string samplePath;
        ZoneSettings settings {};
        // The sorting rank among round robin zones; 0 for zones that take no turns.
        int sequence = 0;
        // The region's own "group" number; chokedBy below holds the number from "off_by". In both,
        // 0 means none.
        int chokeGroup = 0;
        int chokedBy = 0;
        int switchDefault = -1;
    };

    /** Union-find over the choke relation: groups that silence each other share one class. */
    class ChokeClasses
    {
    public:
        // Links the two roots, so classes merge as a whole: joining 1 with 2 and then 3 with 2
        // puts 1, 2 and 3 together.
        void join (int a, int b) { parent[find (a)] = find (b); }

        // Adds an unknown number as a class of its own, so join needs no separate registration.
        int find (int a)
        {
            auto [it, added] = parent.try_emplace (a, a);
            if (it->second == a)
                return a;
            const int top = find (it->second);
            // Points the number straight at its root, which shortens later searches.
            parent[a] = top;
            return top;
        }

        // Tests membership without adding the number, which find would do.
        bool knows (int a) const { return parent.count (a) != 0; }

    private:
        std::map<int, int> parent;
    };

    // Has three outcomes: a failure ends the whole import, success with skipped set drops this
    // region after a warning, and plain success leaves the zone filled. Opcodes of the region must
    // be read before the reportUnused call at the end, or they are reported as left out.
    juce::Result readRegion (RegionReader& r, const SfzImporter::Options& options, SampleLibrary& samples,
                             ImportWarnings& warnings, PendingZone& zone, bool& skipped)
    {
        skipped = false;
        const Value* sample = r.take ("sample");
        if (sample == nullptr || sample->text.empty())
        {
            warnings.add ("<region> without sample", "nothing to play; left out");
            skipped = true;
            return juce::Result::ok();
        }
        if (sample->text[0] == '*')
        {
            warnings.add ("sample=" + sample->text, "generated sounds are not played by this player; region left out");
            skipped = true;
            return juce::Result::ok();
        }

        double octaveOffset = 0.0;
        if (auto got = r.number ("octave_offset", 0.0, octaveOffset); got.failed())
            return got;

        const Value* defaultPath = r.take ("default_path");
        // The default path is a plain text prefix with no separator added: "kit_" and "a.wav" give
        // "kit_a.wav", while "Samples/" names a folder.
        const std::string path = (defaultPath != nullptr ? defaultPath->text : std::string()) + sample->text;
        juce::File sampleFile;
        bool ignoredCase = false;
        if (auto resolved = SfzParser::resolvePath (path, options.source.getParentDirectory(), options.root, sampleFile, &ignoredCase);
            resolved.failed())
            return failAt (*sample, "sample: " + resolved.getErrorMessage());
        if (ignoredCase)
            warnings.add ("sample=" + sample->text, "no file has that exact name; "
                                                        + sampleFile.getRelativePathFrom (options.root).toStdString()
                                                        + ", whose name differs in letter case only, is used");

        // Keeps the folders below the root, so piano/C4.flac and forte/C4.flac do not share a name
        // in the samples folder.
        juce::String name = sampleFile.getRelativePathFrom (options.root).upToLastOccurrenceOf (".", false, false);
        SampleLibrary::Info info;
        if (auto added = samples.addFile (sampleFile, name, zone.samplePath, info); added.failed())
            return failAt (*sample, added.getErrorMessage());

        auto& z = zone.settings;
        // A fractional octave offset is cut to a whole number of octaves.
        const int octave = (int) octaveOffset;

        // "key" is read first because it supplies the defaults of lokey, hikey and the key centre.
        // With key=60 and hikey=64 the zone covers 60 to 64 and has its root at 60.
        int key = -1, lowKey = 0, highKey = 127, lowVelocity = 1, highVelocity = 127, keyCenter = 60;
        if (auto got = r.note ("key", -1, octave, key); got.failed())
            return got;
        if (auto got = r.note ("lokey", key >= 0 ? key : 0, octave, lowKey); got.failed())
            return got;
        if (auto got = r.note ("hikey", key >= 0 ? key : 127, octave, highKey); got.failed())
            return got;
        if (auto got = r.note ("lovel", 1, 0, lowVelocity); got.failed())
            return got;
        if (auto got = r.note ("hivel", 127, 0, highVelocity); got.failed())
            return got;

        // The word "sample" asks for the note stored in the sample file, with 60 where the file
        // names none.
        if (const Value* center = r.take ("pitch_keycenter"); center != nullptr && center->text == "sample")
            keyCenter = info.unityNote >= 0 ? info.unityNote : 60;
        else if (center != nullptr)
        {
            keyCenter = SfzParser::parseNote (center->text, octave);
            if (keyCenter < 0)
                return failAt (*center, "pitch_keycenter: \"" + juce::String (center->text) + "\" is not a note number or name");
        }
        else
            keyCenter = key >= 0 ? key : 60;

        z.lowKey = std::clamp (lowKey, 0, 127);
        // -1 is kept as an upper end, so that hikey=-1 leaves the zone with no key at all.
        z.highKey = std::clamp (highKey, -1, 127);
        z.lowVelocity = std::clamp (lowVelocity, 0, 127);
        z.highVelocity = std::clamp (highVelocity, -1, 127);
        z.rootKey = std::clamp (keyCenter, 0, 127);

        double keytrack = 100.0, transpose = 0.0, tune = 0.0, volume = 0.0, amplitude = 100.0, pan = 0.0, veltrack = 100.0;
        double attack = 0.0, hold = 0.0, decay = 0.0, sustain = 100.0, release = 0.001;
        // The table pairs each opcode with its default and its variable. Reading stops at the
        // first malformed value.
        for (auto [name, fallback, target] : { std::tuple { "pitch_keytrack", 100.0, &keytrack }, { "transpose", 0.0, &transpose },
                                               { "tune", 0.0, &tune }, { "volume", 0.0, &volume }, { "amplitude", 100.0, &amplitude },
                                               { "pan", 0.0, &pan }, { "amp_veltrack", 100.0, &veltrack },
                                               { "ampeg_attack", 0.0, &attack }, { "ampeg_hold", 0.0, &hold },
                                               { "ampeg_decay", 0.0, &decay }, { "ampeg_sustain", 100.0, &sustain },
                                               { "ampeg_release", 0.001, &release } })
            if (auto got = r.number (name, fallback, *target); got.failed())
                return got;

        if (keytrack != 0.0 && keytrack != 100.0)
            warnings.add ("pitch_keytrack", "only 0 and 100 are played; the nearer of the two is used");
        // Tracking is on or off here: 49 gives a fixed pitch, and 50 follows the keys.
        z.fixedPitch = keytrack < 50.0 ? 1 : 0;
        // Semitones and cents are summed to cents: transpose=2 with tune=-30 gives 170. The root
        // key and the fixed pitch flag have to be in the zone before this call, which works on
        // both the zone and the sum.
        if (! ZoneTuning::apply (z, transpose * 100.0 + tune))
            warnings.add ("transpose/tune", "tuned further than the player's root keys and ±1200 cents reach; held there");
        // Amplitude is a percentage and is added as decibels: 50 contributes about -6 dB, so
        // volume=-6 with it gives about -12. Zero has no logarithm and counts as -144 dB.
        z.volume = (float) (volume + (amplitude > 0.0 ? 20.0 * std::log10 (amplitude / 100.0) : -144.0));
        z.pan = (float) std::clamp (pan / 100.0, -1.0, 1.0);
        // The correction depends on the pan just stored and adds to the volume, so it has to
        // follow both. Stereo samples get none.
        if (info.channels == 1)
            z.volume += (float) ZoneTuning::monoPanPowerDb (z.pan);

        if (veltrack != 0.0 && veltrack != 100.0)
            warnings.add ("amp_veltrack", "only full or no velocity tracking is played; the nearer of the two is used");
        z.ignoreVelocity = std::abs (veltrack) < 50.0 ? 1 : 0;

        // Times go from seconds to milliseconds and sustain from percent to decibels: 50 becomes
        // about -6 dB. Zero is raised to 0.001 percent first, which gives -100 dB instead of minus
        // infinity.
        EnvelopeMapping::apply ({ attack * 1000.0, hold * 1000.0, decay * 1000.0,
                                  sustain >= 100.0 ? 0.0 : 20.0 * std::log10 (std::max (sustain, 0.001) / 100.0), release * 1000.0 },
                                z, warnings, "ampeg_hold", "ampeg_*");

        // Points: offset and end are frames, loop_end is the loop's last frame.
        const auto lastFrame = std::max<std::int64_t> (info.lengthFrames - 1, 0);
        // -1 marks loop points that were not given. It cannot be mistaken for a value, since
        // values read from the text are held to 0 or more.
        double offset = 0.0, end = (double) lastFrame, loopStart = -1.0, loopEnd = -1.0;
        if (auto got = r.number ("offset", 0.0, offset); got.failed())
            return got;
        if (auto got = r.number ("end", (double) lastFrame, end); got.failed())
            return got;
        // Both spellings share a variable, whose current value is passed as the fallback, so a
        // missing alias keeps what the other one set. When both are present the later entry,
        // without the underscore, wins.
        for (auto [name, target] : { std::pair { "loop_start", &loopStart }, { "loopstart", &loopStart },
                                     { "loop_end", &loopEnd }, { "loopend", &loopEnd } })
            if (auto got = r.number (name, *target, *target); got.failed())
                return got;

        // Has to be noted before the defaults below fill the two values, because it helps to
        // choose the default loop mode.
        const bool loopGiven = loopStart >= 0.0 || loopEnd >= 0.0;
        // Points the region leaves out come from the sample's own loop, or else span the whole
        // sample.
        if (loopStart < 0.0)
            loopStart = info.hasLoop ? (double) info.loopStartFrame : 0.0;
        if (loopEnd < 0.0)
            loopEnd = info.hasLoop ? (double) info.loopLastFrame : (double) lastFrame;

        // Clamping is done on the double, before the conversion to an unsigned type, where a
        // negative value would be undefined.
        auto frame = [lastFrame] (double value) { return (std::uint64_t) std::clamp<double> (std::floor (value), 0.0, (double) lastFrame); };
        z.sampleStart = frame (offset);
        z.sampleEnd = frame (end);
        z.loopStart = frame (loopStart);
        // The zone's loop end is exclusive, one past the loop's last frame: loop_end=499 is stored
        // as 500. At the sample's end the clamp takes that extra frame away, and the block for
        // continued loops below puts it back.
        z.loopEnd = frame (loopEnd + 1.0);

        const Value* mode = r.take ("loop_mode");
        if (mode == nullptr)
            mode = r.take ("loopmode");
        // Without a mode, a loop in the sample or a loop point in the region is enough to make the
        // zone loop. These two defaults match branches below, so mode is not null where the
        // failure uses it.
        const std::string modeText = mode != nullptr ? mode->text : (info.hasLoop || loopGiven ? "loop_continuous" : "no_loop");
        if (modeText == "no_loop")
            z.playMode = PlayMode::normal;
        else if (modeText == "one_shot")
            z.playMode = PlayMode::oneShot;
        else if (modeText == "loop_continuous")
            z.playMode = PlayMode::loop;
        else if (modeText == "loop_sustain")
        {
            z.playMode = PlayMode::loop;
            warnings.add ("loop_mode=loop_sustain", "the loop keeps playing through the release");
        }
        else
            return failAt (*mode, "loop_mode: \"" + juce::String (modeText) + "\" is not no_loop, one_shot, loop_continuous or loop_sustain");
        // A loop without frames is played as a plain sample. A sample of one frame ends up here
        // too, since its points all clamp to 0.
        if (z.playMode == PlayMode::loop && z.loopEnd <= z.loopStart)
            z.playMode = PlayMode::normal;

        // A loop that ends on the sample's last frame: the player needs frames after the loop's
        // end, so the zone plays a copy that goes on with the loop's first frames.
        if (z.playMode == PlayMode::loop && loopEnd >= (double) lastFrame && z.loopStart < (std::uint64_t) lastFrame)
        {
            // Replaces the path addFile gave the zone; addFile has to come first, because the copy
            // is made from its entry.
            if (auto added = samples.addLoopContinued (sampleFile, name, (std::int64_t) z.loopStart, zone.samplePath); added.failed())
                return failAt (*sample, added.getErrorMessage());
            z.loopEnd = (std::uint64_t) lastFrame + 1;
            // Moves the end along when the zone played to the last frame. With 1000 frames and a
            // loop from 100, the end goes from 999 to 1007, the last frame of the copy; an earlier
            // "end" stays. The count must match the tail that addLoopContinued appends.
            if (z.sampleEnd == (std::uint64_t) lastFrame)
                z.sampleEnd += (std::uint64_t) std::min<std::int64_t> (SampleLibrary::loopContinuationFrames, lastFrame + 1 - (std::int64_t) z.loopStart);
        }

        // What the zone's group decides.
        GroupKey& key_ = zone.key;
        key_.sfzGroup = r.region.groupIndex;
        if (const Value* trigger = r.take ("trigger"))
        {
            if (trigger->text == "release" || trigger->text == "release_key")
                key_.releaseTrigger = true;
            else if (trigger->text == "first" || trigger->text == "legato")
                warnings.add ("trigger=" + trigger->text, "played as trigger=attack");
            else if (trigger->text != "attack")
                return failAt (*trigger, "trigger: \"" + juce::String (trigger->text) + "\" is not attack, release, release_key, first or legato");
            if (trigger->text == "release_key")
                warnings.add ("trigger=release_key", "played as trigger=release, which waits for the sustain pedal");
        }
        double rtDecay = 0.0;
        if (auto got = r.number ("rt_decay", 0.0, rtDecay); got.failed())
            return got;
        // The player lowers a release note's velocity linearly to zero, and with it the level to
        // the velocity floor of 48 dB: reach that at the rate rt_decay gives, in dB per second.
        if (key_.releaseTrigger && rtDecay > 0.0)
            key_.releaseTriggerMs = (float) std::min (48000.0 / rtDecay, (double) SettingsLimits::maxReleaseTriggerMs);

        double seqLength = 1.0, seqPosition = 1.0, low = 0.0, high = 1.0;
        for (auto [name, fallback, target] : { std::tuple { "seq_length", 1.0, &seqLength }, { "seq_position", 1.0, &seqPosition },
                                               { "lorand", 0.0, &low }, { "hirand", 1.0, &high } })
            if (auto got = r.number (name, fallback, *target); got.failed())
                return got;
        // Round robin takes precedence: with seq_length above 1 the lorand and hirand values have
        // no effect.
        if (seqLength > 1.0)
        {
            key_.selection = ZoneSelection::roundRobin;
            // The last position wraps to 0 and so sorts first: with a length of 4, positions 1, 2,
            // 3 and 4 rank 1, 2, 3 and 0.
            zone.sequence = (int) std::fmod (std::max (seqPosition, 1.0), seqLength);
        }
        else if (low > 0.0 || high < 1.0)
        {
            key_.selection = ZoneSelection::totalRandom;
            const double width = high - low;
            // The range should be one of several equal parts. 0.25 to 0.5 is a quarter and fits
            // exactly, whereas a width of 0.3 rounds to 3 parts that cover 0.9, beyond the
            // tolerance of 0.02, and is warned about. An empty or reversed range gives 0 parts and
            // the same warning.
            const double parts = width > 0.0 ? std::round (1.0 / width) : 0.0;
            if (parts < 1.0 || std::abs (width * parts - 1.0) > 0.02)
                warnings.add ("lorand/hirand", "random choices are made with equal chances among the zones of a key");
        }

        // Key switches are settled before the controllers, since a switch on the group rules out a
        // controller condition further down.
        int switchNote = -1, switchDefault = -1;
        if (auto got = r.note ("sw_last", -1, octave, switchNote); got.failed())
            return got;
        if (auto got = r.note ("sw_default", -1, octave, switchDefault); got.failed())
            return got;
        // The switch range has no counterpart in the zone. Reading it still checks its syntax and
        // keeps it out of the report of unused opcodes.
        int ignoredLow = 0, ignoredHigh = 0;
        if (auto got = r.note ("sw_lokey", 0, octave, ignoredLow); got.failed())
            return got;
        if (auto got = r.note ("sw_hikey", 0, octave, ignoredHigh); got.failed())
            return got;
        key_.switchNote = std::clamp (switchNote, -1, 127);
        zone.switchDefault = switchDefault;

        // One controller condition per group: the first of loccN/hiccN.
        std::set<int> controllers;
        // Collects each controller once, whether it appears with locc, hicc or both. The set is
        // ordered, so among several real conditions the lowest controller number is the one kept,
        // whatever their order in the text.
        for (const auto& [name, value] : r.region.opcodes)
            if (name.compare (0, 4, "locc") == 0 || name.compare (0, 4, "hicc") == 0)
            {
                if (const int cc = controllerNumber (name, 4); cc >= 0)
                    controllers.insert (cc);
                else
                    warnings.add (name, "not a controller number from 0 to 127; left out");
            }
        for (const int cc : controllers)
        {
            double lo = 0.0, hi = 127.0;
            if (auto got = r.number ("locc" + std::to_string (cc), 0.0, lo); got.failed())
                return got;
            if (auto got = r.number ("hicc" + std::to_string (cc), 127.0, hi); got.failed())
                return got;
            // A condition that covers the full range is true for every value, so it does not use
            // up the group's single condition.
            if (lo <= 0.0 && hi >= 127.0)
                continue;
            if (key_.controller >= 0 || key_.switchNote >= 0)
            {
                warnings.add ("loccN/hiccN", "a group follows one key switch or one controller; further conditions are left out");
                continue;
            }
            key_.controller = cc;
            key_.controllerLow = (int) std::clamp (lo, 0.0, 127.0);
            key_.controllerHigh = (int) std::clamp (hi, 0.0, 127.0);
        }

        // The range table holds group and off_by to what a 32-bit int can store, which keeps the
        // conversions below well defined.
        double output = 0.0, group = 0.0, offBy = 0.0;
        for (auto [name, target] : { std::pair { "output", &output }, { "group", &group }, { "off_by", &offBy } })
            if (auto got = r.number (name, 0.0, *target); got.failed())
                return got;
        if (output > 15.0)
            warnings.add ("output", "the player has auxiliary buses 1 to 15; higher outputs go to bus 15");
        key_.outputBus = (int) std::clamp (output, 0.0, 15.0);
        zone.chokeGroup = (int) group;
        zone.chokedBy = (int) offBy;

        // Group names come from the group, master or global label, in that order, first non-empty
        // text first. The region's label is read so that it is not reported, but it would name one
        // zone and not the group.
        for (const char* label : { "region_label", "group_label", "master_label", "global_label" })
            if (const Value* value = r.take (label); value != nullptr && zone.label.empty() && std::string (label) != "region_label")
                zone.label = value->text;

        r.reportUnused();
        return juce::Result::ok();
    }
} // namespace

juce::Result SfzImporter::import (const Options& options, SampleLibrary& samples, InstrumentWriter& writer, ImportWarnings& warnings)
{
    SfzParser::Document document;
    if (auto parsed = SfzParser::parse (options.source, options.root, document); parsed.failed())
        return parsed;

    // One call per occurrence, so that the count shown with the warning is the number of times the
    // header appeared.
    for (const auto& [header, count] : document.skippedHeaders)
        for (int i = 0; i < count; ++i)
            warnings.add (header, "not played by this player; left out with its opcodes");
    for (const auto& [name, count] : document.caseFolded)
        for (int i = 0; i < count; ++i)
            warnings.add (name, "names are lower case; read as " + juce::String (name).toLowerCase().toStdString());
    for (const auto& [path, count] : document.includesFoundIgnoringCase)
        for (int i = 0; i < count; ++i)
            warnings.add ("#include \"" + path + "\"", "no file has that exact name; one whose name differs in letter case only is read");

    // Controller values at load time, used further down to decide which controller groups start
    // out active.
    std::map<int, int> initialControllers;
    for (const auto& [name, value] : document.control)
    {
        if (name.compare (0, 6, "set_cc") == 0)
        {
            const int cc = controllerNumber (name, 6);
            double initial = 0.0;
            const auto [end, error] = std::from_chars (value.text.data(), value.text.data() + value.text.size(), initial);
            // The value must be a complete number within the range; a fraction is then cut off, so
            // 64.7 is stored as 64.
            if (cc >= 0 && error == std::errc() && end == value.text.data() + value.text.size() && initial >= 0.0 && initial <= 127.0)
                initialControllers[cc] = (int) initial;
            else
                warnings.add (name + "=" + value.text, "not a controller number and value from 0 to 127; left out");
        }
        else if (name == "note_offset" && value.text != "0")
            warnings.add ("note_offset", "notes are not shifted; left out");
        else if (name != "default_path" && name != "octave_offset" && name.compare (0, 8, "label_cc") != 0)
            warnings.add (kindOf (name), "not played by this player; left out");
    }

    std::vector<PendingZone> zones;
    zones.reserve (document.regions.size());
    // The file has one default switch: the last region that names one decides. It is compared with
    // the groups after this loop, so a region may name it after the groups it concerns.
    int switchDefault = -1;
    for (const auto& region : document.regions)
    {
        RegionReader reader (region, warnings);
        PendingZone zone;
        bool skipped = false;
        if (auto read = readRegion (reader, options, samples, warnings, zone, skipped); read.failed())
            return read;
        if (skipped)
            continue;
        if (zone.switchDefault >= 0)
            switchDefault = zone.switchDefault;
        zones.push_back (std::move (zone));
    }
    // Also reached when regions exist but each was skipped, for instance because they all use
    // generated sounds.
    if (zones.empty())
        return juce::Result::fail (options.source.getFullPathName() + ": no region with a sample to play");

    // Groups that choke each other share one exclusive class.
    ChokeClasses chokes;
    // Becomes true when a group is silenced by a different one. A group that silences itself means
    // the same in both directions and needs no warning.
    bool oneWay = false;
    for (const auto& zone : zones)
        if (zone.chokedBy != 0)
        {
            chokes.join (zone.chokeGroup, zone.chokedBy);
            oneWay = oneWay || zone.chokedBy != zone.chokeGroup;
        }
    if (oneWay)
        warnings.add ("off_by", "groups that silence one another share one exclusive class, so the silencing works both ways");

    std::map<int, int> classNumbers;
    std::map<GroupKey, size_t> groupIndex;
    std::map<int, int> namesUsed;
    for (auto& zone : zones)
    {
        // Comes after the joining is complete, so that the root is final. A group number that no
        // off_by involves gets no class.
        if (zone.chokeGroup != 0 && chokes.knows (zone.chokeGroup))
        {
            const int root = chokes.find (zone.chokeGroup);
            // Classes are numbered from 1 in the order in which zones first use them; a root seen
            // before keeps its number.
            zone.settings.exclusiveGroup = classNumbers.try_emplace (root, (int) classNumbers.size() + 1).first->second;
        }

        // The index is the number of groups before addGroup, so it relies on the new group going
        // to the end of the list.
        auto [found, isNew] = groupIndex.try_emplace (zone.key, writer.groups.size());
        if (isNew)
        {
            // One SFZ group can need several groups here, for example when its regions use
            // different key switches. The extra ones are numbered: "Strings", then "Strings 2".
            // The label is that of the first zone with this key.
            const int uses = ++namesUsed[zone.key.sfzGroup];
            std::string name = zone.label.empty() ? "Group " + std::to_string (zone.key.sfzGroup) : zone.label;
            if (uses > 1)
                name += " " + std::to_string (uses);
            auto& group = writer.addGroup (name);
            auto& g = group.settings;
            g.releaseTrigger = zone.key.releaseTrigger ? 1 : 0;
            g.releaseTriggerTime = zone.key.releaseTriggerMs;
            g.zoneSelection = zone.key.selection;
            g.outputBus = zone.key.outputBus;
            g.active = 1;
            if (zone.key.switchNote >= 0)
            {
                g.triggerMode = TriggerMode::note;
                g.triggerNote = zone.key.switchNote;
                // Without a default switch the right side is -1, which no switch note equals, so
                // switched groups then start silent until their key is pressed.
                g.active = zone.key.switchNote == switchDefault ? 1 : 0;
            }
            else if (zone.key.controller >= 0)
            {
                g.triggerMode = TriggerMode::controller;
                g.triggerController = zone.key.controller;
                g.triggerLow = zone.key.controllerLow;
                g.triggerHigh = zone.key.controllerHigh;
                // A controller without set_cc counts as 0: a group for values 0 to 63 starts
                // active, and one for 64 to 127 does not.
                const int initial = initialControllers.count (zone.key.controller) != 0 ? initialControllers[zone.key.controller] : 0;
                g.active = initial >= g.triggerLow && initial <= g.triggerHigh ? 1 : 0;
            }
        }
    }

    // Round robin: the player steps to the next zone of a key before it plays, starting after the
    // first; putting the last position first makes the first note play seq_position 1.
    std::stable_sort (zones.begin(), zones.end(), [] (const PendingZone& a, const PendingZone& b) { return a.sequence < b.sequence; });
    // Groups were created in file order before the sort, so sorting changes the order of zones
    // within them but not the groups' own order. The stable sort keeps zones of equal rank as the
    // file lists them.
    for (const auto& zone : zones)
        writer.addZone (writer.groups[groupIndex.at (zone.key)], zone.samplePath, zone.settings);

    writer.name = (options.name.isNotEmpty() ? options.name : options.source.getFileNameWithoutExtension()).toStdString();
    writer.vendor = "SFZ import";
    return juce::Result::ok();
}
