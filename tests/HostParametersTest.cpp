/*
 * Checks, through a real processor object, the parameter list a host sees, the effect of a host's
 * change on the instrument, and the conversion between values and text. Each test builds its own
 * processor, so no value carries over to the next. A change takes two steps: the parameter
 * receives a normalised value from 0 to 1, then applyParameterChanges carries it into the
 * instrument's settings. Tests that look at instrument fields need both steps, while the text
 * tests work on the parameter objects alone.
 */
#include "processor/CDUN.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
    std::unique_ptr<CDUN> makeProcessor()
    {
        return std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
    }

    // Searches the processor's list by ID; the reference belongs to the processor and ends with
    // it. An unknown ID throws, so a mistyped row stops the test instead of reaching a null
    // pointer.
    juce::RangedAudioParameter& parameterWithId (CDUN& processor, const juce::String& id)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
                return *ranged;

        throw std::runtime_error ("no parameter " + id.toStdString());
    }

    /** The host's change, then the start of the next block, where it reaches the instrument. */
    void setPlainValue (CDUN& processor, const juce::String& id, float value)
    {
        auto& parameter = parameterWithId (processor, id);
        // setValueNotifyingHost takes 0 to 1, so the plain value goes through the parameter's own
        // range first: -20 dB in a range of -60 to 6 becomes 40 / 66, about 0.606.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
        // JUCE's plug-in wrappers hold this lock around processBlock, so the changes are applied
        // under the same condition as in a running block.
        const juce::ScopedLock audioHeld (processor.getCallbackLock());
        processor.applyParameterChanges();
    }

    // Limits and default are in plain units, not normalised. The pointers own nothing, so the
    // strings behind them must outlive the table.
    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
        float minimum, maximum, defaultValue, skew;
        bool isBool = false;
    };
} // namespace

TEST (HostParameters, TheHostSeesNinetyThreeParametersInTableOrder)
{
    auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    // An assertion, since the loop below indexes up to 92. The count is 23 single parameters plus
    // 7 for each of 10 groups.
    ASSERT_EQ (parameters.size(), 93);

    // Row order is part of the check, because the loop compares by index. A skew of 0.2 gives the
    // low end more travel: halfway along Glide Time is 0.5 to the power 5, or 0.03125 s.
    std::vector<Expected> expected = {
        { "2", "Gain", "dB", -60, 6, 0, 1 },
        { "3", "Pan", "", -1, 1, 0, 1 },
        { "1", "Glide Time", "s", 0, 1, 0, 0.2f },
        { "10", "Filter Cutoff Frequency", "", 0, 1, 1, 0.2f },
        { "4", "LFO Rate", "hz", 0.001f, 20, 1, 1 },
        { "5", "LFO Depth", "", 0, 1, 1, 1 },
        { "200", "Distortion Enable", "", 0, 1, 0, 1, true },
        { "400", "Distortion Drive", "", 0, 1, 0, 1 },
        { "401", "Distortion Gain", "", 0, 1, 0, 1 },
        { "402", "Distortion Mix", "", 0, 1, 0, 1 },
        { "201", "Delay Enable", "", 0, 1, 0, 1, true },
        { "405", "Delay Time", "s", 0, 8, 0, 1 },
        { "406", "Delay Feedback", "", 0, 1, 0, 1 },
        { "407", "Delay Mix", "", 0, 1, 0, 1 },
        { "202", "Chorus Enable", "", 0, 1, 0, 1, true },
        { "409", "Chorus Mod", "", 0, 1, 0, 1 },
        { "408", "Chorus Frequency", "", 0, 1, 0, 1 },
        { "410", "Chorus Mix", "", 0, 1, 0, 1 },
        { "203", "Reverb Enable", "", 0, 1, 0, 1, true },
        { "411", "Reverb Size", "", 0, 1, 0, 1 },
        { "412", "Reverb Damping", "", 0, 1, 0, 1 },
        { "413", "Reverb Width", "", 0, 1, 0, 1 },
        { "414", "Reverb Mix", "", 0, 1, 0, 1 },
    };

    std::vector<std::string> groupIds, groupNames;
    // Growth would move the strings and leave earlier c_str() pointers dangling. 70 is 10 groups
    // times 7 parameters, so a further group parameter needs a larger figure.
    groupIds.reserve (70); // the table keeps pointers into these strings
    groupNames.reserve (70);
    for (int g = 0; g < 10; ++g)
        for (auto [id, suffix, label, minimum, maximum, defaultValue] : std::initializer_list<std::tuple<int, const char*, const char*, float, float, float>> {
                 { 100, "Gain", "dB", -60, 6, 0 }, { 106, "Pan", "", -1, 1, 0 }, { 107, "Tune", "semitone", -12, 12, 0 },
                 { 101, "Attack", "", 0, 2, 1 }, { 102, "Decay", "", 0, 2, 1 }, { 103, "Sustain", "", 0, 2, 1 },
                 { 104, "Release", "", 0, 2, 1 } })
        {
            // IDs count groups from 0 and names from 1: the first pass gives "0 100" and "Group 1
            // Gain". Position p within group g lands at index 23 + 7 * g + p.
            groupIds.push_back (std::to_string (g) + " " + std::to_string (id));
            groupNames.push_back ("Group " + std::to_string (g + 1) + " " + suffix);
            expected.push_back ({ groupIds.back().c_str(), groupNames.back().c_str(), label, minimum, maximum, defaultValue, 1 });
        }

    ASSERT_EQ (expected.size(), 93u);

    for (int index = 0; index < 93; ++index)
    {
        const Expected& row = expected[(size_t) index];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr) << index;

        EXPECT_EQ (parameter->getParameterID(), juce::String (row.id)) << index;
        EXPECT_EQ (parameter->getName (100), juce::String (row.name)) << index;
        EXPECT_EQ (parameter->getLabel(), juce::String (row.label)) << index;
        EXPECT_EQ (parameter->isBoolean(), row.isBool) << index;

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum) << index;
        EXPECT_FLOAT_EQ (range.end, row.maximum) << index;
        EXPECT_FLOAT_EQ (range.skew, row.skew) << index;
        // The default comes back normalised: Gain's 0 dB is 60 / 66 and has to pass through the
        // range to be compared in decibels.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue) << index;
    }
}

TEST (HostParameters, TheTreeHasTheThreeGroupsAndTheirSubgroups)
{
    auto processor = makeProcessor();
    const auto top = processor->getParameterTree().getSubgroups (false);
    ASSERT_EQ (top.size(), 3);

    const std::pair<const char*, const char*> names[] = {
        { "instrument", "Instrument Parameters" }, { "fxs", "Effect Parameters" }, { "groups", "Group Parameters" }
    };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (top[i]->getID(), names[i].first);
        EXPECT_EQ (top[i]->getName(), names[i].second);
    }

    const auto effects = top[1]->getSubgroups (false);
    ASSERT_EQ (effects.size(), 4);
    EXPECT_EQ (effects[0]->getID(), "dist");
    EXPECT_EQ (effects[3]->getName(), "Reverb Parameters");

    const auto groups = top[2]->getSubgroups (false);
    ASSERT_EQ (groups.size(), 10);
    // The ID ends in a space and the name holds two before "Parameters"; both are compared
    // exactly, so trimming either one fails here.
    EXPECT_EQ (groups[0]->getID(), "Group 1 ");
    EXPECT_EQ (groups[0]->getName(), "Group 1  Parameters");
    EXPECT_EQ (groups[9]->getID(), "Group 10 ");
}

TEST (HostParametersWrite, FloatAndSwitchParametersWriteTheirInstrumentFields)
{
    auto processor = makeProcessor();
    InstrumentSettings& s = processor->instrument.settings;

    // The host works in seconds and the field in milliseconds, so 0.25 arrives as 250.
    setPlainValue (*processor, "1", 0.25f);
    EXPECT_NEAR (s.glideTime, 250.0f, 1.0e-3f);

    // Feedback and mix are neighbours in the table; each is changed while the other is watched,
    // which catches a swapped pair.
    const float mixBefore = s.delayMix;
    setPlainValue (*processor, "406", 0.75f);
    EXPECT_NEAR (s.delayFeedback, 0.75f, 1.0e-6f);
    EXPECT_EQ (s.delayMix, mixBefore);

    const float feedbackBefore = s.delayFeedback;
    setPlainValue (*processor, "407", 0.2f);
    EXPECT_NEAR (s.delayMix, 0.2f, 1.0e-6f);
    EXPECT_EQ (s.delayFeedback, feedbackBefore);

    setPlainValue (*processor, "2", -20.0f);
    EXPECT_NEAR (s.masterVolume, -20.0f, 1.0e-4f);
    // The gain is checked after a rendered block, and prepareToPlay has to come before that block.
    // At -20 dB the factor is 10 to the power -1, or 0.1.
    processor->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (32, 256);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_NEAR (processor->instrument.volumeGain(), 0.1f, 1.0e-4f); // recompute moved the target

    setPlainValue (*processor, "203", 1.0f);
    EXPECT_EQ (s.reverbOn, 1);
    setPlainValue (*processor, "203", 0.0f);
    EXPECT_EQ (s.reverbOn, 0);
}

TEST (HostParametersWrite, GroupParametersWriteTheirGroupAndIgnoreMissingGroups)
{
    auto processor = makeProcessor();
    MInstrument& instrument = processor->instrument;
    instrument.addGroup ("Second");
    instrument.addGroup ("Third");

    // The reference is taken before ownership moves to the group, because the unique_ptr is empty
    // afterwards while the zone itself stays at the same address.
    auto zone = std::make_unique<Zone> (instrument);
    Zone& added = *zone;
    instrument.groupAt (1)->addZone (std::move (zone));

    // The first part of the ID is a zero-based group index, so this addresses "Second". At -6 dB
    // the zone's factor should be about 0.501.
    setPlainValue (*processor, "1 100", -6.0f);
    EXPECT_NEAR (instrument.groupAt (1)->settings.gain, -6.0f, 1.0e-4f);
    EXPECT_NEAR (added.volumeGain, std::pow (10.0f, -6.0f / 20.0f), 1.0e-4f); // zones recomputed

    struct Row { const char* id; float value; float GroupSettings::*field; };
    const Row rows[] = {
        { "2 101", 0.5f, &GroupSettings::attackScale },
        { "2 102", 1.5f, &GroupSettings::decayScale },
        { "2 103", 0.25f, &GroupSettings::sustainScale },
        { "2 104", 2.0f, &GroupSettings::releaseScale },
        { "2 106", -0.5f, &GroupSettings::pan },
        { "2 107", 7.0f, &GroupSettings::transpose },
    };
    for (const auto& row : rows)
    {
        setPlainValue (*processor, row.id, row.value);
        EXPECT_NEAR (instrument.groupAt (2)->settings.*(row.field), row.value, 1.0e-4f) << row.id;
    }

    // Copies by value, taken after the valid writes, so a stray write shows up as a difference.
    std::vector<GroupSettings> before;
    for (int g = 0; g < instrument.groupCount(); ++g)
        before.push_back (instrument.groupAt (g)->settings);

    // These IDs name indexes 4 and 9, while the existing groups end at 2; the host can still set
    // both parameters.
    setPlainValue (*processor, "4 100", -30.0f); // only three groups
    setPlainValue (*processor, "9 104", 0.1f);

    for (int g = 0; g < instrument.groupCount(); ++g)
        EXPECT_EQ (std::memcmp (&before[(size_t) g], &instrument.groupAt (g)->settings, sizeof (GroupSettings)), 0) << g;
}

TEST (HostParameterText, EachParameterReadsInItsOwnUnits)
{
    auto processor = makeProcessor();

    struct Row { const char* id; float plainValue; const char* text; };
    // A gain of -0.04 must round to "0.0 dB" with no minus sign. The cutoff's normalised value
    // maps linearly onto 20 Hz to 20 kHz, so 1200 Hz is (1200 - 20) / 19980, about 0.059.
    const Row rows[] = {
        { "2", -12.0f, "-12.0 dB" },   { "2", 0.0f, "0.0 dB" },      { "2", -0.04f, "0.0 dB" },
        { "3", 0.0f, "C" },            { "3", -0.5f, "L 50" },       { "3", 1.0f, "R 100" },
        { "1", 0.25f, "250 ms" },      { "1", 1.0f, "1.00 s" },      { "1", 0.0f, "0 ms" },
        { "10", 1.0f, "20.00 kHz" },   { "10", 0.0f, "20 Hz" },      { "10", (1200.0f - 20.0f) / 19980.0f, "1.20 kHz" },
        { "4", 3.0f, "3.0 Hz" },       { "4", 0.001f, "0.001 Hz" },  { "5", 0.45f, "45%" },
        { "200", 1.0f, "On" },         { "201", 0.0f, "Off" },       { "405", 1.5f, "1.50 s" },
        { "408", 0.5f, "0.500 Hz" },   { "414", 1.0f, "100%" },
        { "0 100", -60.0f, "-60.0 dB" }, { "3 106", 0.25f, "R 25" }, { "9 107", -7.0f, "-7.00 st" },
        { "9 107", 0.5f, "+0.50 st" }, { "0 107", 0.0f, "0.00 st" }, { "5 101", 1.5f, "150%" },
    };

    for (const auto& row : rows)
    {
        auto& parameter = parameterWithId (*processor, row.id);
        EXPECT_EQ (parameter.getText (parameter.convertTo0to1 (row.plainValue), 1024), juce::String (row.text)) << row.id;
    }
}

TEST (HostParameterText, TypedTextBecomesTheValueItNames)
{
    auto processor = makeProcessor();

    struct Row { const char* id; const char* text; float plainValue; float tolerance; };
    // The escape bytes are the Unicode minus sign; the literal is split so that the 6 is not read
    // as another hex digit. A bare number takes the displayed unit, so "-100" is fully left.
    const Row rows[] = {
        { "2", "-12 dB", -12.0f, 1.0e-3f },           { "2", "\xe2\x88\x92" "6.5 dB", -6.5f, 1.0e-3f },
        { "2", "-inf", -60.0f, 1.0e-3f },             { "2", "40", 6.0f, 1.0e-3f }, // clamped to the range
        { "3", "L 30", -0.3f, 1.0e-4f },              { "3", "30R", 0.3f, 1.0e-4f },
        { "3", "C", 0.0f, 1.0e-4f },                  { "3", "-100", -1.0f, 1.0e-4f },
        { "1", "250 ms", 0.25f, 1.0e-3f },            { "1", "0.5 s", 0.5f, 1.0e-3f },
        { "10", "1.2 kHz", (1200.0f - 20.0f) / 19980.0f, 1.0e-4f },
        { "10", "440 Hz", (440.0f - 20.0f) / 19980.0f, 1.0e-4f },
        { "10", "50%", 0.5f, 1.0e-4f },
        { "4", "3 Hz", 3.0f, 1.0e-3f },               { "4", "2,5", 2.5f, 1.0e-3f },
        { "5", "45%", 0.45f, 1.0e-4f },               { "405", "2 s", 2.0f, 1.0e-3f },
        { "405", "750ms", 0.75f, 1.0e-3f },           { "9 107", "+3 st", 3.0f, 1.0e-3f },
        { "9 107", "-50 ct", -0.5f, 1.0e-3f },        { "0 104", "150 %", 1.5f, 1.0e-3f },
    };

    for (const auto& row : rows)
    {
        auto& parameter = parameterWithId (*processor, row.id);
        EXPECT_NEAR (parameter.convertFrom0to1 (parameter.getValueForText (juce::String::fromUTF8 (row.text))), row.plainValue, row.tolerance)
            << row.id << " " << row.text;
    }

    auto& reverb = parameterWithId (*processor, "203");
    EXPECT_EQ (reverb.getValueForText ("On"), 1.0f);
    EXPECT_EQ (reverb.getValueForText ("off"), 0.0f);

    // Text that names nothing leaves the value where it is.
    auto& gain = parameterWithId (*processor, "2");
    // Differs from the default of 0 dB, so a fall back to the default would be noticed. "3
    // parsecs" starts with a number, yet its unknown unit makes the whole text invalid.
    gain.setValueNotifyingHost (gain.convertTo0to1 (-3.0f));
    for (const char* junk : { "", "loud", "dB", "3 parsecs" })
        EXPECT_NEAR (gain.convertFrom0to1 (gain.getValueForText (junk)), -3.0f, 1.0e-3f) << junk;
    // Switched on first, because off is the default and would hide a reset.
    reverb.setValueNotifyingHost (1.0f);
    EXPECT_EQ (reverb.getValueForText ("maybe"), 1.0f);
}

TEST (HostParameterText, EveryParameterReadsBackWhatItShows)
{
    auto processor = makeProcessor();
    for (auto* parameter : processor->getParameters())
        for (float normalised : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
        {
            // Text rounds, so texts are compared and not values: Gain at 0.13 is -51.42 dB, shows
            // "-51.4 dB", and must read back to something that shows the same.
            const juce::String text = parameter->getText (normalised, 1024);
            const float shownAgain = parameter->getValueForText (text);
            EXPECT_EQ (parameter->getText (shownAgain, 1024), text) << parameter->getName (100) << " " << normalised;
        }
}
