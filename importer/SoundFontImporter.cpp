/*
 * Turns one preset into zones in two passes. collectZones flattens the preset's zones and the
 * instrument zones they name into one value table per playable combination; importPreset then
 * pairs left and right samples and hands each zone or pair to addZone, which registers the sample
 * and converts the values to zone settings. An unusable sample costs only its own zones and a
 * warning, so the import fails only when the library refuses a sample or the group ends up empty.
 * The sample producers keep a reference to the bank, which must still exist when they run.
 */
#include "SoundFontImporter.h"

#include "EnvelopeMapping.h"
#include "ZoneTuning.h"

#include "instrument/Enumerations.h"

#include <algorithm>
#include <cmath>

namespace G = SoundFontGeneratorType;

namespace
{
    // Starting values for the instrument level only; preset values are offsets and start from
    // zero. A time of -12000 is one that timecentsToMs turns into 0 ms, 127 << 8 packs the full
    // range 0 to 127 (low end in the low byte), and -1 marks a key, velocity or root key that no
    // zone has set.
    void setDefaults (int* values)
    {
        std::fill (values, values + G::count, 0);
        values[G::initialFilterFc] = 13500;
        for (auto time : { G::delayModLFO, G::delayVibLFO, G::delayModEnv, G::attackModEnv, G::holdModEnv, G::decayModEnv,
                           G::releaseModEnv, G::delayVolEnv, G::attackVolEnv, G::holdVolEnv, G::decayVolEnv, G::releaseVolEnv })
            values[time] = -12000;
        values[G::keyRange] = values[G::velRange] = 127 << 8;
        values[G::keynum] = values[G::velocity] = values[G::overridingRootKey] = -1;
        values[G::scaleTuning] = 100;
    }

    // Ranges are byte pairs, not numbers: they are stored without sign extension and intersected
    // instead of added.
    bool isRange (int operation)
    {
        return operation == G::keyRange || operation == G::velRange;
    }

    /** Generators a preset may not set: sample addresses, modes and the instrument-only values. */
    bool instrumentOnly (int operation)
    {
        switch (operation)
        {
            case G::startAddrsOffset: case G::endAddrsOffset: case G::startloopAddrsOffset: case G::endloopAddrsOffset:
            case G::startAddrsCoarseOffset: case G::endAddrsCoarseOffset: case G::startloopAddrsCoarseOffset:
            case G::endloopAddrsCoarseOffset: case G::keynum: case G::velocity: case G::sampleModes:
            case G::exclusiveClass: case G::overridingRootKey:
                return true;
            default:
                return false;
        }
    }

    // Overwrites just the values the zone names, which is how a local zone overrides the global
    // one already in the table. When an operation occurs twice the later one wins, and operations
    // past the table's end are skipped.
    void apply (const SoundFontFile::Zone& zone, int* values)
    {
        for (const auto& generator : zone.generators)
            if (generator.operation < G::count)
                values[generator.operation] = isRange (generator.operation) ? (int) generator.amount : (int) generator.signedAmount();
    }

    // Gives the first match as a raw unsigned amount, so an index above 32767 does not turn
    // negative. When nothing matches, amount keeps its old value.
    bool hasGenerator (const SoundFontFile::Zone& zone, int operation, int& amount)
    {
        for (const auto& generator : zone.generators)
            if (generator.operation == operation)
            {
                amount = generator.amount;
                return true;
            }
        return false;
    }

    int low (int range) { return range & 0xFF; }
    int high (int range) { return (range >> 8) & 0xFF; }

    // 36 to 72 with 60 to 96 gives 60 to 72. Ranges that don't meet give a low end above the high
    // end, such as 60 to 40, which collectZones takes as empty.
    int intersect (int a, int b)
    {
        return std::max (low (a), low (b)) | (std::min (high (a), high (b)) << 8);
    }

    // The name becomes part of a file name, so spaces, slashes and other marks turn into
    // underscores: "Piano C4/L" gives "Piano_C4_L".
    juce::String safeName (const std::string& name)
    {
        juce::String result;
        for (const auto c : juce::String (name).trim())
            result += juce::CharacterFunctions::isLetterOrDigit (c) || c == '-' ? c : (juce::juce_wchar) '_';
        return result.isEmpty() ? juce::String ("sample") : result;
    }
} // namespace

SoundFontImporter::SoundFontImporter (SoundFontFile& bankToUse, SampleLibrary& library, ImportWarnings& warningsToFill)
    : bank (bankToUse), samples (library), warnings (warningsToFill)
{
}

void SoundFontImporter::leaveOut (const std::string& kind, const std::string& reason)
{
    warnings.add (kind, reason);
    lastLeftOut = kind + ": " + reason;
}

// 1200 timecents double the time and 0 is one second: -1200 gives 500 ms and 1200 gives 2000 ms.
// The cap at 8000 holds the result to about 101.6 seconds.
double SoundFontImporter::timecentsToMs (int timecents)
{
    if (timecents <= -12000)
        return 0.0;
    return 1000.0 * std::pow (2.0, std::min (timecents, 8000) / 1200.0);
}

void SoundFontImporter::collectZones (size_t presetIndex, std::vector<Resolved>& zones)
{
    const auto& preset = bank.presets[presetIndex];
    int presetGlobal[G::count] {};
    // The ranges can't start at zero like the other offsets: intersecting with 0 to 0 would leave
    // only key 0 and velocity 0.
    presetGlobal[G::keyRange] = presetGlobal[G::velRange] = 127 << 8;

    for (size_t pz = 0; pz < preset.zones.size(); ++pz)
    {
        const auto& presetZone = preset.zones[pz];
        int instrumentIndex = 0;
        if (! hasGenerator (presetZone, G::instrument, instrumentIndex))
        {
            // Only the first zone can be the global one; a later zone without an instrument is
            // ignored.
            if (pz == 0)
                apply (presetZone, presetGlobal);
            continue;
        }
        if (instrumentIndex >= (int) bank.instruments.size())
        {
            leaveOut ("preset zone naming no instrument", "left out");
            continue;
        }

        // Each zone starts from a fresh copy of the global values, so nothing set by one zone
        // leaks into the next.
        int presetValues[G::count];
        std::copy (presetGlobal, presetGlobal + G::count, presetValues);
        apply (presetZone, presetValues);

        const auto& instrument = bank.instruments[(size_t) instrumentIndex];
        int instrumentGlobal[G::count];
        setDefaults (instrumentGlobal);

        for (size_t iz = 0; iz < instrument.zones.size(); ++iz)
        {
            const auto& instrumentZone = instrument.zones[iz];
            int sampleIndex = 0;
            if (! hasGenerator (instrumentZone, G::sampleID, sampleIndex))
            {
                if (iz == 0)
                    apply (instrumentZone, instrumentGlobal);
                continue;
            }
            if (sampleIndex >= (int) bank.samples.size())
            {
                leaveOut ("instrument zone naming no sample", "left out");
                continue;
            }

            // The instrument's values are absolute and the preset's are added to them: a
            // coarseTune of -2 in the instrument and 12 in the preset gives 10. Instrument-only
            // values stay as the instrument left them, and the two index generators are not summed
            // because an index plus an offset would name something else.
            Resolved zone;
            std::copy (instrumentGlobal, instrumentGlobal + G::count, zone.values);
            apply (instrumentZone, zone.values);
            for (int operation = 0; operation < G::count; ++operation)
            {
                if (isRange (operation))
                    zone.values[operation] = intersect (zone.values[operation], presetValues[operation]);
                else if (! instrumentOnly (operation) && operation != G::instrument && operation != G::sampleID)
                    zone.values[operation] += presetValues[operation];
            }
            zone.sampleIndex = sampleIndex;
            zone.numModulators = instrumentZone.numModulators + presetZone.numModulators;
            // A preset zone and an instrument zone with no key or velocity in common can never
            // sound together, so this combination is dropped without a warning.
            if (low (zone.values[G::keyRange]) <= high (zone.values[G::keyRange])
                && low (zone.values[G::velRange]) <= high (zone.values[G::velRange]))
                zones.push_back (zone);
        }
    }
}

// Compares each value with the one that has no effect, so a generator written out at its default
// raises no warning. The two keynumToVolEnv entries are approximated by addZone, not dropped.
// Called once the sample has been accepted, so zones that are left out add nothing here.
void SoundFontImporter::reportUnplayed (const Resolved& zone)
{
    const int* v = zone.values;
    struct Check { int operation; bool unplayed; const char* name; const char* reason; };
    const Check checks[] = {
        { G::modLfoToPitch, v[G::modLfoToPitch] != 0, "modLfoToPitch", "the modulation LFO is not played; left out" },
        { G::vibLfoToPitch, v[G::vibLfoToPitch] != 0, "vibLfoToPitch", "the vibrato LFO is not played; left out" },
        { G::modEnvToPitch, v[G::modEnvToPitch] != 0, "modEnvToPitch", "the modulation envelope is not played; left out" },
        { G::initialFilterFc, v[G::initialFilterFc] < 13500, "initialFilterFc", "zones have no filter; played unfiltered" },
        { G::initialFilterQ, v[G::initialFilterQ] != 0, "initialFilterQ", "zones have no filter; played unfiltered" },
        { G::modLfoToFilterFc, v[G::modLfoToFilterFc] != 0, "modLfoToFilterFc", "zones have no filter; left out" },
        { G::modEnvToFilterFc, v[G::modEnvToFilterFc] != 0, "modEnvToFilterFc", "zones have no filter; left out" },
        { G::modLfoToVolume, v[G::modLfoToVolume] != 0, "modLfoToVolume", "the modulation LFO is not played; left out" },
        { G::chorusEffectsSend, v[G::chorusEffectsSend] != 0, "chorusEffectsSend", "zones have no effect sends; left out" },
        { G::reverbEffectsSend, v[G::reverbEffectsSend] != 0, "reverbEffectsSend", "zones have no effect sends; left out" },
        { G::delayVolEnv, v[G::delayVolEnv] > -12000, "delayVolEnv", "the envelope has no delay stage; notes start at once" },
        { G::keynumToVolEnvHold, v[G::keynumToVolEnvHold] != 0, "keynumToVolEnvHold", "followed per zone, at the zone's middle key" },
        { G::keynumToVolEnvDecay, v[G::keynumToVolEnvDecay] != 0, "keynumToVolEnvDecay", "followed per zone, at the zone's middle key" },
        { G::keynum, v[G::keynum] >= 0, "keynum", "notes keep their own key; left out" },
        { G::velocity, v[G::velocity] >= 0, "velocity", "notes keep their own velocity; left out" },
    };
    for (const auto& check : checks)
        if (check.unplayed)
            warnings.add (check.name, check.reason);
    if (zone.numModulators > 0)
        warnings.add ("modulators", "only the default velocity response is played; left out");
}

// Adds one zone, mono or stereo; with a partner, zone is the left channel and partner the right.
// An unplayable sample returns ok without adding anything, so the rest of the preset goes on,
// while a failure from the library is passed up and ends the import. Apart from the pan, a pair's
// settings come from the left zone alone.
juce::Result SoundFontImporter::addZone (const Resolved& zone, const Resolved* partner, InstrumentWriter::Group& group)
{
    const auto& header = bank.samples[(size_t) zone.sampleIndex];
    const int* v = zone.values;

    SoundFontFile::SampleSpan span, partnerSpan;
    // The index -1 stands for no partner and is skipped, leaving partnerSpan empty.
    for (const auto& [index, target] : { std::pair { zone.sampleIndex, &span }, std::pair { partner != nullptr ? partner->sampleIndex : -1, &partnerSpan } })
        if (index >= 0)
            if (auto found = bank.spanOf ((size_t) index, *target); found.failed())
            {
                leaveOut ("sample \"" + bank.samples[(size_t) index].name + "\"", found.getErrorMessage().toStdString() + "; its zones are left out");
                return juce::Result::ok();
            }
    const std::int64_t length = span.numFrames;
    // Both channels share one interleaved buffer, so their lengths must agree and the size limit
    // counts values, twice the frames for a pair.
    if (length < 2 || header.sampleRate < 400 || header.sampleRate > 768000 || (partner != nullptr && partnerSpan.numFrames != length)
        || length * (partner != nullptr ? 2 : 1) > SampleLibrary::maxValues)
    {
        leaveOut ("sample \"" + header.name + "\"", "the sample is too short, too long or has no usable rate; its zones are left out");
        return juce::Result::ok();
    }

    // Modes 1 and 3 loop; 0 and 2 play straight through.
    const int mode = v[G::sampleModes] & 3;
    const bool looped = mode == 1 || mode == 3;
    // Coarse offsets count in steps of 32768 frames: a fine offset of 100 with a coarse offset of
    // 1 moves the point by 32868 frames.
    const std::int64_t loopStart = span.loopStart + v[G::startloopAddrsOffset] + 32768LL * v[G::startloopAddrsCoarseOffset];
    const std::int64_t loopEnd = span.loopEnd + v[G::endloopAddrsOffset] + 32768LL * v[G::endloopAddrsCoarseOffset];

    // A loop that ends on the sample's last frame: the player needs frames after the loop's end,
    // so the written sample goes on with the loop's first frames.
    const bool loopReachesEnd = looped && loopEnd == length && loopStart >= 0 && loopStart < loopEnd;
    // Never longer than the loop itself, so the copied frames all come from inside it: a loop of
    // 100 frames gives a tail of at most 100.
    const std::int64_t tailFrames = loopReachesEnd ? std::min<std::int64_t> (SampleLibrary::loopContinuationFrames, loopEnd - loopStart) : 0;

    SampleLibrary::Info info;
    info.lengthFrames = length + tailFrames;
    info.channels = partner != nullptr ? 2 : 1;
    info.sampleRate = (int) header.sampleRate;
    info.bitsPerSample = bank.has24BitSamples() && ! span.compressed ? 24 : 16;

    SoundFontFile& source = bank;
    const size_t sampleIndex = (size_t) zone.sampleIndex, partnerIndex = partner != nullptr ? (size_t) partner->sampleIndex : 0;
    const juce::String fileName = juce::String (zone.sampleIndex) + (partner != nullptr ? "+" + juce::String (partner->sampleIndex) : juce::String())
                                  + " " + safeName (header.name) + (tailFrames > 0 ? "-loop" + juce::String (loopStart) : juce::String());
    // Everything but the bank is captured by value, so the producer doesn't depend on this call's
    // local variables.
    const SampleLibrary::Producer producer = [&source, sampleIndex, partnerIndex, span, partnerSpan, length, tailFrames, loopStart, info,
                                              fileName] (InstrumentWriter::Sample& sample) {
        sample.sampleRate = info.sampleRate;
        sample.channels = info.channels;
        sample.frames.assign ((size_t) ((length + tailFrames) * info.channels), 0.0f);
        // The left channel fills the even values and the right one, starting one value later with
        // a stride of 2, the odd ones.
        const bool read = source.readSample (sampleIndex, span, sample.frames.data(), info.channels)
                          && (info.channels == 1 || source.readSample (partnerIndex, partnerSpan, sample.frames.data() + 1, 2));
        // i counts values, not frames, which keeps the channels in step: in a stereo sample of
        // 1000 frames looping from frame 200, value 2000 is copied from value 400.
        for (std::int64_t i = 0; i < tailFrames * info.channels; ++i)
            sample.frames[(size_t) (length * info.channels + i)] = sample.frames[(size_t) (loopStart * info.channels + i)];
        return read ? juce::Result::ok() : juce::Result::fail (fileName + ": the sample data cannot be read");
    };

    std::string zonePath;
    // The loop start belongs in the key because it decides what the tail holds; the same sample
    // looped from elsewhere is different data. The loop end needs no place in it, as a tail exists
    // only where the loop ends at the sample's length.
    const std::string key = std::to_string (zone.sampleIndex) + "+" + std::to_string (partner != nullptr ? partner->sampleIndex : -1)
                            + (tailFrames > 0 ? "@" + std::to_string (loopStart) : std::string());
    if (auto added = samples.addGenerated (key, fileName, info, producer, zonePath); added.failed())
        return added;

    reportUnplayed (zone);

    ZoneSettings z {};
    const std::int64_t lastFrame = length - 1;
    // Clamps before the cast, since a negative position would wrap to a huge unsigned one.
    auto frame = [lastFrame] (std::int64_t value) { return (std::uint64_t) std::clamp<std::int64_t> (value, 0, lastFrame); };
    z.lowKey = low (v[G::keyRange]);
    z.highKey = std::min (high (v[G::keyRange]), 127);
    z.lowVelocity = low (v[G::velRange]);
    z.highVelocity = std::min (high (v[G::velRange]), 127);
    // A valid override wins, then the sample's own pitch, then key 60. This has to be set before
    // ZoneTuning::apply, which counts from it and may move it.
    z.rootKey = v[G::overridingRootKey] >= 0 && v[G::overridingRootKey] <= 127 ? v[G::overridingRootKey]
                                                                             : (header.originalPitch <= 127 ? header.originalPitch : 60);
    // The three tunings add up in cents: coarse 1, fine -20 and a correction of 5 make 85.
    if (! ZoneTuning::apply (z, v[G::coarseTune] * 100 + v[G::fineTune] + header.pitchCorrection))
        warnings.add ("coarseTune/fineTune", "tuned further than the player's root keys and ±1200 cents reach; held there");

    if (v[G::scaleTuning] != 0 && v[G::scaleTuning] != 100)
        warnings.add ("scaleTuning", "only 0 and 100 cents per key are played; the nearer of the two is used");
    // Below 50 cents per key the pitch is fixed; from 50 up it follows the keys fully.
    z.fixedPitch = v[G::scaleTuning] < 50 ? 1 : 0;

    // Attenuation is in tenths of a decibel: 60 becomes -6 dB, and the clamp stops at -144 dB.
    z.volume = (float) (-std::clamp (v[G::initialAttenuation], 0, 1440) / 10.0);
    // A pair panned hard left (-500) and hard right (500) averages to 0, so the stereo sample
    // stays centred.
    const int pan = partner != nullptr ? (v[G::pan] + partner->values[G::pan]) / 2 : v[G::pan];
    z.pan = (float) std::clamp (pan / 500.0, -1.0, 1.0);
    if (partner == nullptr)
        z.volume += (float) ZoneTuning::monoPanPowerDb (z.pan);

    // Hold and decay times that follow the key change by their timecents per key from key 60.
    const int keysFrom60 = 60 - (z.lowKey + z.highKey) / 2;
    // A zone over keys 36 to 48 has its middle at 42, 18 keys below 60. With 50 timecents per key
    // its hold gains 900 timecents, about 1.68 times as long.
    const double holdMs = timecentsToMs (v[G::holdVolEnv] + v[G::keynumToVolEnvHold] * keysFrom60);
    const double decayMs = timecentsToMs (v[G::decayVolEnv] + v[G::keynumToVolEnvDecay] * keysFrom60);
    EnvelopeMapping::apply ({ timecentsToMs (v[G::attackVolEnv]), holdMs, decayMs, -std::clamp (v[G::sustainVolEnv], 0, 1000) / 10.0,
                              timecentsToMs (v[G::releaseVolEnv]) },
                            z, warnings, "holdVolEnv", "volume envelope");
    z.release = std::max (z.release, 1.0f);

    z.sampleStart = frame (v[G::startAddrsOffset] + 32768LL * v[G::startAddrsCoarseOffset]);
    // With no end offset this clamps to the last frame, length - 1, which is the value the tail
    // check below looks for.
    z.sampleEnd = frame (length + v[G::endAddrsOffset] + 32768LL * v[G::endAddrsCoarseOffset]);
    z.loopStart = frame (loopStart);
    // Clamping would cut a loop that ends at length by one frame and shift its pitch slightly; the
    // tail makes that position exist, so it is kept.
    z.loopEnd = tailFrames > 0 ? (std::uint64_t) loopEnd : frame (loopEnd);
    // Moves the end to the last written frame so that the tail can be reached. An end that an
    // offset placed earlier stays where it is.
    if (tailFrames > 0 && z.sampleEnd == (std::uint64_t) lastFrame)
        z.sampleEnd += (std::uint64_t) tailFrames;
    z.playMode = looped ? PlayMode::loop : PlayMode::normal;
    if (mode == 3)
        warnings.add ("sampleModes=3", "the loop keeps playing through the release");
    // Clamping or the offsets can leave a loop with no frames, which is played as a plain sample
    // instead.
    if (z.playMode == PlayMode::loop && z.loopEnd <= z.loopStart)
        z.playMode = PlayMode::normal;
    z.exclusiveGroup = std::max (v[G::exclusiveClass], 0);

    group.zones.push_back ({ zonePath, z });
    return juce::Result::ok();
}

// The group is added before any zone is known to work, so after a failure the writer still holds
// it.
juce::Result SoundFontImporter::importPreset (size_t presetIndex, InstrumentWriter& writer)
{
    lastLeftOut.clear();
    std::vector<Resolved> zones;
    collectZones (presetIndex, zones);

    const auto& preset = bank.presets[presetIndex].header;
    auto& group = writer.addGroup (preset.name.empty() ? "Preset" : preset.name);
    group.settings.active = 1;

    // Stereo pairs: a left or right sample whose partner plays in a zone of the same ranges.
    std::vector<bool> used (zones.size(), false);
    for (size_t i = 0; i < zones.size(); ++i)
    {
        if (used[i])
            continue;
        used[i] = true;
        const auto& header = bank.samples[(size_t) zones[i].sampleIndex];
        const Resolved* partner = nullptr;
        // The mask drops the compression and ROM bits, so a compressed left sample, 0x14, still
        // counts as 4.
        const bool sided = (header.type & 0x0F) == 2 || (header.type & 0x0F) == 4;

        if (sided)
            for (size_t j = i + 1; j < zones.size() && partner == nullptr; ++j)
            {
                const auto& other = bank.samples[(size_t) zones[j].sampleIndex];
                SoundFontFile::SampleSpan span, otherSpan;
                // One stereo zone has one range, rate and length, so both halves must agree on all
                // of them. Looking forward is enough, as earlier zones are already placed. The
                // link and rate are compared first, so spanOf is asked only about likely partners.
                if (! used[j] && zones[j].sampleIndex == (int) header.link && other.sampleRate == header.sampleRate
                    && bank.spanOf ((size_t) zones[i].sampleIndex, span).wasOk() && bank.spanOf ((size_t) zones[j].sampleIndex, otherSpan).wasOk()
                    && span.numFrames == otherSpan.numFrames && zones[j].values[G::keyRange] == zones[i].values[G::keyRange]
                    && zones[j].values[G::velRange] == zones[i].values[G::velRange])
                {
                    used[j] = true;
                    partner = &zones[j];
                }
            }

        // The left channel comes first in a stereo sample.
        const bool leftFirst = partner == nullptr || (header.type & 0x0F) == 4;
        // If the outer loop met the right sample first, the two swap places here.
        const Resolved& main = leftFirst ? zones[i] : *partner;
        const Resolved* second = partner == nullptr ? nullptr : (leftFirst ? partner : &zones[i]);
        if (auto added = addZone (main, second, group); added.failed())
            return added;
    }

    if (group.zones.empty())
        return juce::Result::fail ("preset \"" + juce::String (preset.name) + "\" holds no zone with a playable sample"
                                   + (lastLeftOut.empty() ? juce::String() : " (" + juce::String (lastLeftOut) + ")"));

    writer.name = preset.name;
    writer.vendor = "SoundFont import";
    return juce::Result::ok();
}
