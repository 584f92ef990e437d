/*
 * Turns an instrument summary into a report for people or into JSON. Both forms walk the same
 * table of settings, which finds each value by its byte offset, and then the groups and their
 * zones in stored order. The helpers turn stored numbers into names, and an index outside its name
 * list is shown as unknown with its number instead of being hidden. The text form leaves out
 * details that do not apply to a group's or zone's mode, while the JSON form mostly writes the raw
 * values whatever the mode.
 */
#include "InstrumentReport.h"

#include <cstddef>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace
{
    // Tells how the four bytes at a field's offset are read: number as a float, the others as a
    // 32-bit integer. That integer is then shown as it is, as zero or non-zero, as ARGB, or as an
    // index into the field's items.
    enum class Kind { integer, number, onOff, colour, choice };

    // One row of the settings table. A new row appears in both reports without further code, in
    // table order in the text.
    struct Field
    {
        // Serves as the label in the text and as the key in the JSON, so renaming it changes what
        // readers of the JSON must look for.
        const char* name;
        // Must point at a member four bytes wide whose type fits kind, since the readers below
        // copy exactly four bytes and check nothing.
        size_t offset;
        Kind kind;
        // Filled only for choice; the position of a name is the stored value it stands for.
        std::initializer_list<const char*> items = {};
    };

    // The user-facing settings. The four sizes the player takes from the file (voices, stream
    // buffer, sample width, streaming) are shown from their stored fields, which a load copies
    // into the fields the engine uses.
    const Field instrumentFields[] = {
        { "polyphony", offsetof (InstrumentSettings, storedPolyphony), Kind::integer },
        { "diskStreaming", offsetof (InstrumentSettings, storedDiskStreaming), Kind::onOff },
        { "streamBufferFrames", offsetof (InstrumentSettings, storedStreamBufferFrames), Kind::integer },
        { "sampleStorage16", offsetof (InstrumentSettings, storedSampleStorage16), Kind::onOff },
        { "interpolation", offsetof (InstrumentSettings, interpolation), Kind::choice, { "Low", "Mid", "High" } },
        { "velocityCurve", offsetof (InstrumentSettings, velocityCurve), Kind::choice, { "Normal", "Weak", "Strong" } },
        { "voiceMode", offsetof (InstrumentSettings, voiceMode), Kind::choice, { "Poly", "Mono", "Legato" } },
        { "glideTime", offsetof (InstrumentSettings, glideTime), Kind::number },
        { "masterVolume", offsetof (InstrumentSettings, masterVolume), Kind::number },
        { "masterPan", offsetof (InstrumentSettings, masterPan), Kind::number },
        { "lfoShape", offsetof (InstrumentSettings, lfoShape), Kind::choice, { "Triangle", "Sin", "Saw", "Square", "Exponent" } },
        { "lfoDestination", offsetof (InstrumentSettings, lfoDestination), Kind::choice, { "None", "Pitch", "Expression", "Pan" } },
        { "lfoDepthSource", offsetof (InstrumentSettings, lfoDepthSource), Kind::choice, { "None", "Mod Wheel", "After Touch", "Velocity" } },
        { "lfoRate", offsetof (InstrumentSettings, lfoRate), Kind::number },
        { "lfoDepth", offsetof (InstrumentSettings, lfoDepth), Kind::number },
        { "reverbSend", offsetof (InstrumentSettings, reverbSend), Kind::number },
        { "velocityFloor", offsetof (InstrumentSettings, velocityFloor), Kind::integer },
        { "velocitySpan", offsetof (InstrumentSettings, velocitySpan), Kind::integer },
        { "filterType", offsetof (InstrumentSettings, filterType), Kind::choice, { "None", "Low Pass", "High Pass" } },
        { "filterCutoff", offsetof (InstrumentSettings, filterCutoff), Kind::number },
        { "themeColour", offsetof (InstrumentSettings, themeColour), Kind::colour },
        { "outputClip", offsetof (InstrumentSettings, outputClip), Kind::onOff },
        { "distortionOn", offsetof (InstrumentSettings, distortionOn), Kind::onOff },
        { "distortionDrive", offsetof (InstrumentSettings, distortionDrive), Kind::number },
        { "distortionGain", offsetof (InstrumentSettings, distortionGain), Kind::number },
        { "distortionMix", offsetof (InstrumentSettings, distortionMix), Kind::number },
        { "fixedVelocity", offsetof (InstrumentSettings, fixedVelocity), Kind::integer },
        { "cabinetOn", offsetof (InstrumentSettings, cabinetOn), Kind::onOff },
        { "delayOn", offsetof (InstrumentSettings, delayOn), Kind::onOff },
        { "delayTime", offsetof (InstrumentSettings, delayTime), Kind::number },
        { "delaySync", offsetof (InstrumentSettings, delaySync), Kind::integer },
        { "delaySync2", offsetof (InstrumentSettings, delaySync2), Kind::integer },
        { "delayFeedback", offsetof (InstrumentSettings, delayFeedback), Kind::number },
        { "delayMix", offsetof (InstrumentSettings, delayMix), Kind::number },
        { "chorusOn", offsetof (InstrumentSettings, chorusOn), Kind::onOff },
        { "chorusFrequency", offsetof (InstrumentSettings, chorusFrequency), Kind::number },
        { "chorusMod", offsetof (InstrumentSettings, chorusMod), Kind::number },
        { "chorusMix", offsetof (InstrumentSettings, chorusMix), Kind::number },
        { "reverbOn", offsetof (InstrumentSettings, reverbOn), Kind::onOff },
        { "reverbSize", offsetof (InstrumentSettings, reverbSize), Kind::number },
        { "reverbDamping", offsetof (InstrumentSettings, reverbDamping), Kind::number },
        { "reverbWidth", offsetof (InstrumentSettings, reverbWidth), Kind::number },
        { "reverbMix", offsetof (InstrumentSettings, reverbMix), Kind::number },
    };

    // The position in each of these lists is the stored value, so the order must not change.
    // triggerText also relies on it: its cases 1 to 4 are Channel, Note, Controller and Program.
    // In playModes, 2 is the loop mode that text tests for.
    const char* const triggerModes[] = { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
    const char* const zoneSelections[] = { "Stack", "Round Robin", "Random Robin", "Total Random" };
    const char* const playModes[] = { "normal", "one-shot", "loop" };

    // Takes the list's length from the array type, so a list can grow without a separate count.
    template <size_t n>
    juce::String itemText (const char* const (&items)[n], std::int32_t value)
    {
        // The sign is tested before the cast, which would turn -1 into a huge index. With the
        // three play modes, 2 gives "loop" and 3 gives "unknown (3)".
        return value >= 0 && (size_t) value < n ? juce::String (items[value]) : "unknown (" + juce::String (value) + ")";
    }

    // The same rule as itemText, for lists whose length is known only at run time.
    juce::String choiceText (std::initializer_list<const char*> items, std::int32_t value)
    {
        return value >= 0 && (size_t) value < items.size() ? juce::String (items.begin()[value])
                                                          : "unknown (" + juce::String (value) + ")";
    }

    // Copies the bytes instead of casting the pointer, which avoids reading a member through a
    // wrong type or at a bad alignment.
    std::int32_t int32At (const InstrumentSettings& settings, size_t offset)
    {
        std::int32_t value = 0;
        std::memcpy (&value, reinterpret_cast<const std::uint8_t*> (&settings) + offset, sizeof (value));
        return value;
    }

    float floatAt (const InstrumentSettings& settings, size_t offset)
    {
        float value = 0.0f;
        std::memcpy (&value, reinterpret_cast<const std::uint8_t*> (&settings) + offset, sizeof (value));
        return value;
    }

    /** A float as the shortest decimal that reads back as the same float. */
    double tidy (float value)
    {
        // Room enough for nine significant digits with sign, point, exponent and closing zero.
        char text[32];
        // Six digits are enough for a value such as 0.1f, which prints as 0.1 instead of the
        // 0.10000000149 that a plain widening to double would show. 16777216 needs eight, because
        // six and seven digits read back as other floats. Nine digits identify every finite float,
        // so the loop needs no failure case; a NaN never compares equal and simply runs through to
        // the end.
        for (int digits = 6; digits <= 9; ++digits)
        {
            // The g format drops trailing zeros, so starting at six digits does not lengthen short
            // values.
            std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);
            if ((float) std::strtod (text, nullptr) == value)
                break;
        }
        return std::strtod (text, nullptr);
    }

    juce::String numberText (float value)
    {
        return juce::String (tidy (value));
    }

    juce::String colourText (std::uint32_t argb)
    {
        // Widening from unsigned keeps the top alpha bit from becoming a sign. The padding
        // restores leading zeros: 0x00ff8040 becomes "ff8040", then "00ff8040", and is shown as
        // 0x00FF8040. Only the digits are upper-cased, not the prefix.
        return "0x" + juce::String::toHexString ((juce::int64) argb).paddedLeft ('0', 8).toUpperCase();
    }

    juce::String fieldText (const InstrumentSettings& settings, const Field& field)
    {
        // Has no default, so a compiler can warn when a new kind is not handled here; fieldValue
        // needs the same addition.
        switch (field.kind)
        {
            case Kind::integer: return juce::String (int32At (settings, field.offset));
            case Kind::number:  return numberText (floatAt (settings, field.offset));
            case Kind::onOff:   return int32At (settings, field.offset) != 0 ? "on" : "off";
            case Kind::colour:  return colourText ((std::uint32_t) int32At (settings, field.offset));
            case Kind::choice:  return choiceText (field.items, int32At (settings, field.offset));
        }
        return {};
    }

    // The JSON counterpart of fieldText: integers, numbers and switches keep their own JSON types,
    // while colours and choices become the same strings as in the text report.
    juce::var fieldValue (const InstrumentSettings& settings, const Field& field)
    {
        switch (field.kind)
        {
            case Kind::integer: return int32At (settings, field.offset);
            case Kind::number:  return tidy (floatAt (settings, field.offset));
            case Kind::onOff:   return int32At (settings, field.offset) != 0;
            case Kind::colour:  return colourText ((std::uint32_t) int32At (settings, field.offset));
            case Kind::choice:  return choiceText (field.items, int32At (settings, field.offset));
        }
        return {};
    }

    juce::String utf8 (const std::string& text)
    {
        // The explicit decoding matters for names and paths with accents, because JUCE's plain
        // constructor from a char pointer expects ASCII.
        return juce::String::fromUTF8 (text.c_str(), (int) text.size());
    }

    juce::String range (std::int32_t low, std::int32_t high)
    {
        return juce::String (low) + "-" + juce::String (high);
    }

    /** How a group enters the set of groups that play. */
    juce::String triggerText (const GroupSettings& g)
    {
        juce::String text = itemText (triggerModes, g.triggerMode);
        // Adds only the parameter that the mode uses; Always, Manual and unknown modes have none
        // to add.
        switch (g.triggerMode)
        {
            // Channels are stored from zero and shown from one, so a stored 0 reads "Channel 1".
            // The JSON keeps the stored 0.
            case 1: return text + " " + juce::String (g.triggerChannel + 1);
            case 2: return text + " " + juce::String (g.triggerNote);
            // Controller 64 with limits 0 and 63 reads "Controller 64 in 0-63".
            case 3: return text + " " + juce::String (g.triggerController) + " in " + range (g.triggerLow, g.triggerHigh);
            case 4: return text + " " + juce::String (g.triggerProgram);
            default: return text;
        }
    }

    juce::String busText (std::int32_t outputBus)
    {
        // Zero and negative values both mean the main output alone; 2 gives "Main and Aux 2".
        return outputBus > 0 ? "Main and Aux " + juce::String (outputBus) : juce::String ("Main");
    }

    juce::String sampleText (const InstrumentSummary::Zone& zone)
    {
        const juce::String path = "\"" + utf8 (zone.samplePath) + "\"";
        // Embedded zones are settled first, since the file paths tested below concern only samples
        // on disk. Without sample data the frame count, channels and rate are left out.
        if (zone.embedded)
            return path + (zone.sampleFound ? " embedded, " + juce::String (zone.embeddedFrames) + " frames, "
                                                  + juce::String (zone.embeddedChannels) + " ch, "
                                                  + juce::String (zone.embeddedSampleRate) + " Hz"
                                            : juce::String (" embedded, empty"));
        if (! zone.sampleFound)
            return path + " MISSING (" + zone.resolvedPath + ")";
        // Names the place only when the sample turned up somewhere other than its resolved path,
        // so an ordinary find stays short.
        return path + " found" + (zone.foundAt != zone.resolvedPath ? " at " + zone.foundAt : juce::String());
    }
} // namespace

juce::String InstrumentReport::text (const InstrumentSummary& summary)
{
    juce::String out;
    out << "File:     " << summary.file.getFullPathName() << "\n"
        << "Name:     " << utf8 (summary.name) << "\n"
        << "Vendor:   " << utf8 (summary.vendor) << "\n"
        << "Version:  " << summary.version << (summary.embedded ? " (samples embedded)" : " (samples on disk)") << "\n";

    if (! summary.complete)
        out << "Warning:  the file ends early; what follows is what it holds up to its end\n";

    out << "Settings:\n";
    // The longest name, streamBufferFrames, has 18 characters, so a width of 20 leaves at least
    // two spaces before the value. A longer name would not be cut but would push its value out of
    // the column.
    for (const auto& field : instrumentFields)
        out << "  " << juce::String (field.name).paddedRight (' ', 20) << fieldText (summary.settings, field) << "\n";

    const auto missing = summary.missingSamples();
    out << "Groups:   " << (int) summary.groups.size() << ", zones: " << summary.zoneCount()
        << ", missing samples: " << missing.size() << "\n";

    // Groups and zones are numbered from one here, so "Group 1" is element 0 of the JSON array.
    for (size_t g = 0; g < summary.groups.size(); ++g)
    {
        const auto& group = summary.groups[g];
        const auto& s = group.settings;
        out << "  Group " << (int) g + 1 << " \"" << utf8 (group.name) << "\": trigger " << triggerText (s)
            << ", keys " << range (s.lowKey, s.highKey) << ", velocities " << range (s.lowVelocity, s.highVelocity)
            << ", " << itemText (zoneSelections, s.zoneSelection)
            << (s.releaseTrigger != 0 ? ", release trigger (fade " + numberText (s.releaseTriggerTime) + " ms)" : juce::String())
            << ", output " << busText (s.outputBus) << ", gain " << numberText (s.gain) << " dB"
            << (s.active != 0 ? ", active" : "") << (s.disabled != 0 ? ", disabled" : "") << "\n";

        for (size_t z = 0; z < group.zones.size(); ++z)
        {
            const auto& zone = group.zones[z];
            const auto& zs = zone.settings;
            out << "    Zone " << (int) z + 1 << ": keys " << range (zs.lowKey, zs.highKey) << " root " << zs.rootKey
                << ", velocities " << range (zs.lowVelocity, zs.highVelocity) << ", " << itemText (playModes, zs.playMode);
            // Loop points are shown only for the loop mode; the JSON writes them for every zone.
            if (zs.playMode == 2)
                out << " " << juce::String ((juce::int64) zs.loopStart) << "-" << juce::String ((juce::int64) zs.loopEnd);
            out << ", sample " << sampleText (zone) << "\n";
        }
    }

    return out;
}

juce::String InstrumentReport::json (const InstrumentSummary& summary)
{
    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("file", summary.file.getFullPathName());
    root->setProperty ("name", utf8 (summary.name));
    root->setProperty ("vendor", utf8 (summary.vendor));
    root->setProperty ("version", summary.version);
    root->setProperty ("embeddedSamples", summary.embedded);
    root->setProperty ("complete", summary.complete);

    // Each object is held by a unique_ptr while it is filled. release then passes it to a var,
    // which counts references and frees it, so the pointer must not be used after that.
    auto settings = std::make_unique<juce::DynamicObject>();
    for (const auto& field : instrumentFields)
        settings->setProperty (field.name, fieldValue (summary.settings, field));
    root->setProperty ("settings", settings.release());

    juce::Array<juce::var> groups;
    for (const auto& group : summary.groups)
    {
        const auto& s = group.settings;
        auto g = std::make_unique<juce::DynamicObject>();
        g->setProperty ("name", utf8 (group.name));
        g->setProperty ("triggerMode", itemText (triggerModes, s.triggerMode));
        // These parameters are written for every mode and without adjustment, so a reader has to
        // look at triggerMode to know which one applies.
        g->setProperty ("triggerChannel", s.triggerChannel);
        g->setProperty ("triggerNote", s.triggerNote);
        g->setProperty ("triggerController", s.triggerController);
        g->setProperty ("triggerLow", s.triggerLow);
        g->setProperty ("triggerHigh", s.triggerHigh);
        g->setProperty ("triggerProgram", s.triggerProgram);
        g->setProperty ("zoneSelection", itemText (zoneSelections, s.zoneSelection));
        g->setProperty ("lowKey", s.lowKey);
        g->setProperty ("highKey", s.highKey);
        g->setProperty ("lowVelocity", s.lowVelocity);
        g->setProperty ("highVelocity", s.highVelocity);
        g->setProperty ("releaseTrigger", s.releaseTrigger != 0);
        // Floats go through tidy here too, so that 0.1f is written as 0.1 and not with the extra
        // digits of its double form.
        g->setProperty ("releaseTriggerTime", tidy (s.releaseTriggerTime));
        g->setProperty ("gain", tidy (s.gain));
        g->setProperty ("pan", tidy (s.pan));
        g->setProperty ("transpose", tidy (s.transpose));
        g->setProperty ("outputBus", s.outputBus);
        g->setProperty ("active", s.active != 0);
        g->setProperty ("disabled", s.disabled != 0);

        juce::Array<juce::var> zones;
        for (const auto& zone : group.zones)
        {
            const auto& zs = zone.settings;
            auto z = std::make_unique<juce::DynamicObject>();
            z->setProperty ("samplePath", utf8 (zone.samplePath));
            z->setProperty ("embedded", zone.embedded);
            z->setProperty ("sampleFound", zone.sampleFound);
            // The two kinds of zone carry different keys, so a reader must check embedded before
            // looking for frames or resolvedPath. An embedded zone without data still gets its
            // three keys, and sampleFound tells it apart.
            if (zone.embedded)
            {
                z->setProperty ("frames", (juce::int64) zone.embeddedFrames);
                z->setProperty ("channels", zone.embeddedChannels);
                z->setProperty ("sampleRate", zone.embeddedSampleRate);
            }
            else
            {
                z->setProperty ("resolvedPath", zone.resolvedPath);
                z->setProperty ("foundAt", zone.foundAt);
            }
            z->setProperty ("rootKey", zs.rootKey);
            z->setProperty ("lowKey", zs.lowKey);
            z->setProperty ("highKey", zs.highKey);
            z->setProperty ("lowVelocity", zs.lowVelocity);
            z->setProperty ("highVelocity", zs.highVelocity);
            z->setProperty ("playMode", itemText (playModes, zs.playMode));
            // The casts make var store 64-bit integers, which can hold positions beyond the 32-bit
            // range.
            z->setProperty ("sampleStart", (juce::int64) zs.sampleStart);
            z->setProperty ("sampleEnd", (juce::int64) zs.sampleEnd);
            z->setProperty ("loopStart", (juce::int64) zs.loopStart);
            z->setProperty ("loopEnd", (juce::int64) zs.loopEnd);
            z->setProperty ("volume", tidy (zs.volume));
            z->setProperty ("pan", tidy (zs.pan));
            z->setProperty ("fineTune", tidy (zs.fineTune));
            zones.add (z.release());
        }
        // Making a var from an array copies the array, so the zones must all be added before this
        // line; later additions would not reach the report. The same holds for groups below.
        g->setProperty ("zones", zones);
        groups.add (g.release());
    }
    root->setProperty ("groups", groups);

    // False asks for indented output over several lines. The temporary var takes over the root, so
    // the whole tree is freed once the string has been made.
    return juce::JSON::toString (juce::var (root.release()), false) + "\n";
}
