/*
 * Translates both ways between the panel's controls and the instrument's settings. A listener
 * callback takes the control's identifier, finds the groups it is bound to and uses lookup tables
 * to pick the setting to write. refreshControls() uses the same tables to read settings back, and
 * sets the controls without notifying so that a refresh writes nothing. The kind of control
 * chooses the table, so one number can mean different things on a knob, a combo box and a button.
 * Controller moves, notes and group activation are queued or requested instead of being written
 * directly.
 */
#include "PanelBinding.h"

#include "CPlayerGUI.h"
#include "PanelActions.h"
#include "RFader.h"
#include "RLevelMeter.h"
#include "processor/CDUN.h"

#include <cmath>

namespace
{
    // Controller n has identifier 200 + n, so controller 7 is 207.
    constexpr int firstControllerIdentifier = 200;
    // Identifiers beyond controller 127 name no controller: they read 0 and write nothing.
    constexpr int lastControllerIdentifier = 327;
    // Longer group selections would take the parser quadratic time; they select no group.
    constexpr int maxGroupSelectionDigits = 4096;
    // updateMeters() reads the processor's peaks at indexes 0 to 33, so that array needs at least
    // this many entries.
    constexpr int numMeterPeaks = 34;
    // Only groups 0 to 9 are announced to the host; tellHost() stays silent about later ones.
    constexpr int hostGroupParameterCount = 10;
    constexpr int noteButtonVelocity = 100;

    bool isControllerIdentifier (int identifier)
    {
        return identifier >= firstControllerIdentifier && identifier <= lastControllerIdentifier;
    }

    // Covers the whole hundred, not just the identifiers in use: an unlisted one such as 150 still
    // takes the group path, where it reads 0.
    bool isGroupIdentifier (int identifier)
    {
        return identifier >= 100 && identifier < 200;
    }

    /** The control's identifier when it is a number; 0 (which no table lists) otherwise. */
    int identifierOf (const juce::Component& control)
    {
        // Only a whole-number property counts. A text value, as on buttons that open an address,
        // gives 0 here.
        const auto& value = control.getProperties()["2"];
        return value.isInt() ? (int) value : 0;
    }

    // Effect knobs store their position unscaled, so reading and writing can share this lookup.
    // Null, as for the gaps 403 and 404, sends the caller on to its own switch.
    float* effectSetting (InstrumentSettings& s, int identifier)
    {
        switch (identifier)
        {
            case 400: return &s.distortionDrive;
            case 401: return &s.distortionGain;
            case 402: return &s.distortionMix;
            case 405: return &s.delayTime;
            case 406: return &s.delayFeedback;
            case 407: return &s.delayMix;
            case 408: return &s.chorusFrequency;
            case 409: return &s.chorusMod;
            case 410: return &s.chorusMix;
            case 411: return &s.reverbSize;
            case 412: return &s.reverbDamping;
            case 413: return &s.reverbWidth;
            case 414: return &s.reverbMix;
            default: return nullptr;
        }
    }

    // Returns a pointer to member, not to one float, so that setControlValue() can apply it to
    // each bound group in turn. Null means the identifier is not an envelope scale.
    float GroupSettings::*groupScale (int identifier)
    {
        switch (identifier)
        {
            case 101: return &GroupSettings::attackScale;
            case 102: return &GroupSettings::decayScale;
            case 103: return &GroupSettings::sustainScale;
            case 104: return &GroupSettings::releaseScale;
            default: return nullptr;
        }
    }

    // These numbers hold for buttons only: on a knob 200 is controller 0, and on a combo box it is
    // a delay sync.
    std::int32_t* effectSwitch (InstrumentSettings& s, int identifier)
    {
        switch (identifier)
        {
            case 200: return &s.distortionOn;
            case 201: return &s.delayOn;
            case 202: return &s.chorusOn;
            case 203: return &s.reverbOn;
            case 204: return &s.cabinetOn;
            default: return nullptr;
        }
    }

    // The position in this list is what the delay sync settings store, so the order is part of the
    // data: "Use time" is 0 and "1/4" is 3. The list is built once, on first use.
    const juce::StringArray& tempoDivisionNames()
    {
        static const juce::StringArray names { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
                                               "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
                                               "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };
        return names;
    }

    // An item's position, counted from 0, is the stored value, so inserting or reordering items
    // changes what stored settings mean. "Legato", for example, is voice mode 2. An unknown
    // identifier gives an empty list.
    juce::StringArray comboItems (int identifier)
    {
        switch (identifier)
        {
            case 1: return { "Low", "Mid", "High" };
            case 2: return { "Normal", "Weak", "Strong" };
            case 3: return { "Poly", "Mono", "Legato" };
            case 4: return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
            case 5: return { "None", "Pitch", "Expression", "Pan" };
            case 6: return { "None", "Mod Wheel", "After Touch", "Velocity" };
            case 7: return { "None", "Low Pass", "High Pass" };
            case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
            case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
            // The labels count from 1 but the setting counts from 0: choosing "4" stores 3.
            case 102:
            {
                juce::StringArray buses;
                for (int bus = 1; bus <= 16; ++bus)
                    buses.add (juce::String (bus));
                return buses;
            }
            case 200:
            case 201: return tempoDivisionNames();
            default: return {};
        }
    }

    // Keep these identifiers distinct from those in groupComboSetting(): storeComboSetting() tries
    // both tables and would write both settings for a shared number.
    std::int32_t* instrumentComboSetting (InstrumentSettings& s, int identifier)
    {
        switch (identifier)
        {
            case 1: return &s.interpolation;
            case 2: return &s.velocityCurve;
            case 3: return &s.voiceMode;
            case 4: return &s.lfoShape;
            case 5: return &s.lfoDestination;
            case 6: return &s.lfoDepthSource;
            case 7: return &s.filterType;
            case 200: return &s.delaySync;
            case 201: return &s.delaySync2;
            default: return nullptr;
        }
    }

    std::int32_t* groupComboSetting (GroupSettings& s, int identifier)
    {
        switch (identifier)
        {
            case 100: return &s.triggerMode;
            case 101: return &s.zoneSelection;
            case 102: return &s.outputBus;
            default: return nullptr;
        }
    }

    // LFO shape, filter type and the two delay syncs need a recomputation after a change; the
    // other combo settings are only stored.
    bool comboChangeRecomputes (int identifier)
    {
        return identifier == 4 || identifier == 7 || identifier == 200 || identifier == 201;
    }
} // namespace

PanelBinding::PanelBinding (CDUN& owner) : processor (owner) {}

PanelBinding::~PanelBinding() = default;

void PanelBinding::fillComboItems (juce::ComboBox& combo, int identifier)
{
    // JUCE keeps item ID 0 for "nothing selected", so numbering starts at 1 and refreshControls()
    // adds 1 to a position to get its ID.
    combo.addItemList (comboItems (identifier), 1);
}

std::vector<Group*> PanelBinding::boundGroups (const juce::Component& control) const
{
    auto& instrument = processor.instrument;
    std::vector<Group*> groups;

    // The property is a decimal number whose bits are group indexes: "5" is binary 101 and selects
    // groups 0 and 2.
    const auto selection = control.getProperties()["9"].toString();
    if (selection.isNotEmpty() && selection.length() <= maxGroupSelectionDigits)
    {
        juce::BigInteger bits;
        bits.parseString (selection, 10);
        // A number of zero has highest bit -1, so the loop does not run. Bits past the last group
        // are cut off: with three groups, "8" sets only bit 3, nothing is found and the fallback
        // below applies.
        const int lastIndex = std::min (instrument.groupCount() - 1, bits.getHighestBit());
        for (int index = 0; index <= lastIndex; ++index)
            if (bits[index])
                if (auto* group = instrument.groupAt (index))
                    groups.push_back (group);
    }

    // The result is still empty when there is no current group either, so callers must cope with
    // an empty list.
    if (groups.empty() && instrument.currentGroup() != nullptr)
        groups.push_back (instrument.currentGroup());

    return groups;
}

// Groups are collected in ascending order, so this is the bound group with the lowest index, or
// null when there is none.
Group* PanelBinding::firstBoundGroup (const juce::Component& control) const
{
    const auto groups = boundGroups (control);
    return groups.empty() ? nullptr : groups.front();
}

// Undoes the scaling of setControlValue(). A formula changed in one must be changed in the other,
// or the control jumps at the next refresh. With several groups bound, the first one's value
// stands for all.
double PanelBinding::controlValue (int identifier, const std::vector<Group*>& groups) const
{
    auto& instrument = processor.instrument;
    auto& s = instrument.settings;

    if (isGroupIdentifier (identifier))
    {
        if (groups.empty())
            return 0.0;

        const auto& g = groups.front()->settings;
        switch (identifier)
        {
            // Gains from -30 to 6 fill the travel: -30 gives 0, -12 gives 0.5 and 6 gives 1.
            case 100: return (g.gain - 6.0) / 36.0 + 1.0;
            // The envelope scales run from 0 to 2, so the centre position 0.5 is a factor of 1.
            case 101: return g.attackScale * 0.5;
            case 102: return g.decayScale * 0.5;
            case 103: return g.sustainScale * 0.5;
            case 104: return g.releaseScale * 0.5;
            case 105: return g.releaseTriggerTime / 1000.0;
            case 106: return (g.pan + 1.0) * 0.5;
            // Covers -12 to 12 with 0 at the centre; a transposition of 6 gives 18 / 24 = 0.75.
            case 107: return (g.transpose + 12.0) / 24.0;
            default: return 0.0;
        }
    }

    if (isControllerIdentifier (identifier))
        return instrument.controllerValue (identifier - firstControllerIdentifier) / 127.0;

    if (auto* effect = effectSetting (s, identifier))
        return *effect;

    switch (identifier)
    {
        case 1: return s.glideTime / 1000.0;
        case 2: return (s.masterVolume - 6.0) / 36.0 + 1.0;
        case 3: return (s.masterPan + 1.0) * 0.5;
        case 4: return s.lfoRate / 20.0;
        case 5: return s.lfoDepth;
        case 6: return s.reverbSend;
        // Floor and span are zero or negative over the travel and reach 0 at position 1: a floor
        // of -15 gives -0.25 + 1 = 0.75.
        case 7: return s.velocityFloor / 60.0 + 1.0;
        case 8: return s.velocitySpan / 30.0 + 1.0;
        case 9:
        {
            // The engine keeps the bend as a pitch ratio over its bend range.
            const int range = instrument.pitchBendRangeSemitones();
            // The logarithm gives octaves, times 12 gives semitones, and dividing by the range
            // gives -1 to 1. With a range of 2, a ratio one semitone up gives 0.5 and so position
            // 0.75. A range of 0 would divide by zero, so it reads as centred.
            const double bend = range > 0 ? std::log2 (instrument.pitchBendRatio()) * 12.0 / range : 0.0;
            return bend * 0.5 + 0.5;
        }
        case 10: return s.filterCutoff;
        case 11: return s.fixedVelocity / 127.0;
        default: return 0.0;
    }
}

// Writes the setting, then recomputes if the setting needs it, and announces last, so the new
// value is already in place when the host is told.
void PanelBinding::setControlValue (int identifier, const std::vector<Group*>& groups, double x)
{
    auto& instrument = processor.instrument;
    auto& s = instrument.settings;

    if (isGroupIdentifier (identifier))
    {
        // Every bound group receives the same value, though the control shows only the first
        // one's.
        for (auto* group : groups)
        {
            auto& g = group->settings;
            if (auto scale = groupScale (identifier))
                g.*scale = (float) (2.0 * x);
            else if (identifier == 100)
                g.gain = (float) ((x - 1.0) * 36.0 + 6.0);
            else if (identifier == 105)
                g.releaseTriggerTime = (float) (x * 1000.0);
            else if (identifier == 106)
                g.pan = (float) ((x - 0.5) * 2.0);
            else if (identifier == 107)
                g.transpose = (float) ((x - 0.5) * 24.0);
            else
                continue;

            // A transposition takes effect at the next note; everything else reaches the zones now.
            if (identifier != 107)
                group->updateZonePlaybackValues();
        }
        tellHost (identifier, groups);
        return;
    }

    if (isControllerIdentifier (identifier))
    {
        // Rounds to the nearest controller value: 0.25 gives 31.75 and is sent as 32. The limit
        // keeps positions outside 0 to 1 within MIDI's range. The value leaves as a queued control
        // change event, with no recomputation or announcement here.
        const int value = juce::jlimit (0, 127, juce::roundToInt (x * 127.0));
        instrument.enqueueEvent (0xb0, 0, identifier - firstControllerIdentifier, value, -1);
        return;
    }

    bool recompute = true;
    const float narrowed = (float) x;
    if (auto* effect = effectSetting (s, identifier))
    {
        *effect = narrowed;
    }
    else
    {
        switch (identifier)
        {
            case 1: s.glideTime = (float) std::abs (x * 1000.0); recompute = false; break;
            case 2: s.masterVolume = (narrowed - 1.0f) * 36.0f + 6.0f; break;
            case 3: s.masterPan = (float) ((x - 0.5) * 2.0); break;
            // The offset keeps the rate off zero at the bottom of the travel: position 0 gives
            // 0.02.
            case 4: s.lfoRate = (float) (std::abs (x + 0.001) * 20.0); break;
            case 5: s.lfoDepth = (float) std::abs (x); recompute = false; break;
            case 6: s.reverbSend = (float) std::abs (x); break;
            // The cast drops the fraction towards zero: 0.99 gives about -0.6, which is stored as
            // 0.
            case 7: s.velocityFloor = (std::int32_t) ((narrowed - 1.0f) * 60.0f); break;
            case 8: s.velocitySpan = (std::int32_t) ((narrowed - 1.0f) * 30.0f); break;
            case 9: instrument.setPitchBend ((float) ((x - 0.5) * 2.0)); recompute = false; break;
            case 10: s.filterCutoff = narrowed; break;
            // Truncates where the controllers above round: 0.5 gives 63.5 and stores 63.
            case 11: s.fixedVelocity = (std::int32_t) (x * 127.0); recompute = false; break;
            // An identifier that no table knows leaves here, before the recomputation and the
            // announcement.
            default: return;
        }
    }

    if (recompute)
        instrument.recompute();
    tellHost (identifier, groups);
}

// The results are knob positions, not setting values. The value for "none" is negative, so
// refreshControls() can tell it from a return to position 0.
double PanelBinding::doubleClickValue (int identifier)
{
    switch (identifier)
    {
        case 1: return 0.5;
        // The position where gain or volume is 0 under the scaling in controlValue(), about 0.833.
        case 2: case 100: return 1.0 - 6.0 / 36.0;
        case 3: case 9: return 0.5;
        case 4: case 5: case 6: case 7: return 0.0;
        case 8: case 10: return 1.0;
        case 101: case 102: case 103: case 104: case 106: case 107: return 0.5;
        case 105: return 0.0;
        case 405: return 0.25;
        case 406: return 0.3;
        case 400: case 401: case 402: case 407: case 408: case 409:
        case 410: case 411: case 412: case 413: case 414: return 0.5;
        default: return noDoubleClickValue;
    }
}

void PanelBinding::selectGroup (int index)
{
    auto& instrument = processor.instrument;
    // The previous and next buttons pass their neighbour index unchecked, so a step past either
    // end arrives as -1 or as the group count and is dropped. Selection does not wrap round.
    if (! juce::isPositiveAndBelow (index, instrument.groupCount()))
        return;

    // The audio thread makes the group the only active one when it next dispatches; the panel
    // edits it from now on.
    instrument.requestGroupChange (GroupCommand::select, index);
    instrument.setCurrentGroup (index);
}

void PanelBinding::tellHost (int identifier, const std::vector<Group*>& groups)
{
    if (! isGroupIdentifier (identifier))
    {
        processor.announcePanelChange (juce::String (identifier));
        return;
    }

    auto& instrument = processor.instrument;
    // Group settings are announced once per bound group, as index and identifier: the pan of group
    // 2 becomes "2 106".
    for (int index = 0; index < std::min (hostGroupParameterCount, instrument.groupCount()); ++index)
        if (std::find (groups.begin(), groups.end(), instrument.groupAt (index)) != groups.end())
            processor.announcePanelChange (juce::String (index) + " " + juce::String (identifier));
}

// Reads from the first bound group only. The result -1 means that no setting was found, which is
// distinct from position 0, the first item.
int PanelBinding::comboSetting (int identifier, const std::vector<Group*>& groups) const
{
    if (auto* setting = instrumentComboSetting (processor.instrument.settings, identifier))
        return *setting;

    if (! groups.empty())
        if (auto* setting = groupComboSetting (groups.front()->settings, identifier))
            return *setting;

    return -1;
}

void PanelBinding::storeComboSetting (int identifier, const std::vector<Group*>& groups, int position)
{
    if (auto* setting = instrumentComboSetting (processor.instrument.settings, identifier))
        *setting = position;

    // Instrument identifiers find nothing in the group table, so groups are left alone for them.
    // The output bus is held to 15, the last of the 16 offered.
    for (auto* group : groups)
        if (auto* setting = groupComboSetting (group->settings, identifier))
            *setting = identifier == 102 ? std::min (position, 15) : position;

    if (comboChangeRecomputes (identifier))
        processor.instrument.recompute();
}

// The binding is looked up at each move, so a knob without its own selection edits whichever group
// is current at that moment.
void PanelBinding::sliderValueChanged (juce::Slider* slider)
{
    setControlValue (identifierOf (*slider), boundGroups (*slider), slider->getValue());
}

// The flag that marks the end of a movement is ignored: each step of a drag is written just like
// the last one.
void PanelBinding::faderValueChanged (RFader* fader, bool)
{
    setControlValue (identifierOf (*fader), boundGroups (*fader), fader->getValue());
}

void PanelBinding::comboBoxChanged (juce::ComboBox* combo)
{
    // The index is -1 while no item is selected, and that must not be stored as a position.
    const int position = combo->getSelectedItemIndex();
    if (position < 0)
        return;

    const int identifier = identifierOf (*combo);
    storeComboSetting (identifier, isGroupIdentifier (identifier) ? boundGroups (*combo) : std::vector<Group*>(), position);
}

void PanelBinding::buttonClicked (juce::Button* button)
{
    const auto& identifierValue = button->getProperties()["2"];
    // A text identifier is an address to open, and such a button does nothing else; an empty one
    // is ignored. Numbers choose the actions further down.
    if (identifierValue.isString())
    {
        if (identifierValue.toString().isNotEmpty())
            juce::URL (identifierValue.toString()).launchInDefaultBrowser();
        return;
    }

    auto& instrument = processor.instrument;
    const int identifier = identifierOf (*button);
    const bool on = button->getToggleState();

    // The index is copied under the lock, which is released at the inner brace, so
    // loadInstrument() is not called with requestLock held by this function.
    const auto loadNeighbour = [this] (int step) {
        int index = 0;
        {
            const juce::ScopedLock lock (processor.requestLock);
            index = processor.currentIndex;
        }
        processor.loadInstrument (index + step, {}, {}, false);
    };

    switch (identifier)
    {
        case 1:
            if (actions != nullptr)
                actions->openInstrumentMenu();
            return;
        case 2:
            if (actions != nullptr)
                actions->openGroupMenu();
            return;
        case 3:
            if (actions != nullptr)
                actions->openLoadInstrumentChooser();
            return;
        case 4: loadNeighbour (-1); return;
        case 5: loadNeighbour (1); return;
        case 6: selectGroup (instrument.currentGroupIndex() - 1); return;
        case 7: selectGroup (instrument.currentGroupIndex() + 1); return;
        case 8: processor.showInfoBox(); return;
        // Controller 120 (all sound off): the audio thread releases its own voices.
        case 9: instrument.enqueueEvent (0xb0, 0, 120, 0, -1); return;
        case 10:
            // A latching note button plays while it is on; momentary ones play on their state.
            if (const int note = noteOf (*button); note > 0 && button->getClickingTogglesState())
                instrument.enqueueEvent (on ? 0x90 : 0x80, 0, note, on ? noteButtonVelocity : 0, -1);
            return;
        case 11:
            if (panel != nullptr && panel->website().isNotEmpty())
                juce::URL (panel->website()).launchInDefaultBrowser();
            return;
        // The button's new state goes to every bound group, so groups that differed before agree
        // after one click.
        case 100:
            for (auto* group : boundGroups (*button))
                group->settings.releaseTrigger = on ? 1 : 0;
            return;
        case 101:
            for (auto* group : boundGroups (*button))
                group->settings.disabled = on ? 1 : 0;
            return;
        // Activation is requested by index, not written like the two flags above. The change
        // happens later, so readButton() can still see the old state right after a click.
        case 102:
            for (auto* group : boundGroups (*button))
                instrument.requestGroupChange (on ? GroupCommand::activate : GroupCommand::deactivate, instrument.groupIndexOf (group));
            return;
        default: break;
    }

    // A button that cannot toggle has no on/off state to copy, so it leaves the effect switch as
    // it is.
    if (auto* setting = effectSwitch (instrument.settings, identifier); setting != nullptr && button->isToggleable())
    {
        *setting = on ? 1 : 0;
        instrument.recompute();
        processor.announcePanelChange (juce::String (identifier));
    }
}

// JUCE also calls this for hover changes, so a call does not by itself mean a press or release.
// Latching buttons are left out because buttonClicked() plays them; otherwise they would be
// handled twice.
void PanelBinding::buttonStateChanged (juce::Button* button)
{
    if (actions != nullptr && noteOf (*button) > 0 && ! button->getClickingTogglesState())
        actions->noteButtonStateChanged (*button);
}

int PanelBinding::noteOf (const juce::Button& button)
{
    if (identifierOf (button) != 10)
        return 0;

    // A button without a note property plays 60, middle C. Note 0 is not available, because 0 is
    // the answer for "no note".
    const auto& note = button.getProperties()["10"];
    const int number = note.isVoid() ? 60 : (int) note;
    return number >= 1 && number <= 127 ? number : 0;
}

// Sets the state without notifying: a notification would reach buttonClicked() and write the
// setting again. Buttons with no setting behind them are left untouched.
void PanelBinding::readButton (juce::Button& button)
{
    auto& instrument = processor.instrument;
    const int identifier = identifierOf (button);

    if (auto* setting = effectSwitch (instrument.settings, identifier))
    {
        button.setToggleState (*setting != 0, juce::dontSendNotification);
        return;
    }

    if (identifier < 100 || identifier > 102)
        return;

    // With no group to read, the button keeps the state it last showed.
    auto* group = firstBoundGroup (button);
    if (group == nullptr)
        return;

    const bool on = identifier == 100 ? group->settings.releaseTrigger != 0
                  : identifier == 101 ? group->settings.disabled != 0
                                      : instrument.isGroupActive (group);
    button.setToggleState (on, juce::dontSendNotification);
}

void PanelBinding::refreshControls()
{
    if (panel == nullptr)
        return;

    auto& instrument = processor.instrument;

    for (auto* knob : panel->knobControls())
    {
        const int identifier = identifierOf (*knob);
        // Glide time and filter cutoff get finer control at the low end. On a 0 to 1 range, the
        // value 0.1 sits at 0.1 to the power 0.2, about 63 % of the travel.
        if (identifier == 1 || identifier == 10)
            knob->setSkewFactor (0.2, false);

        // Controller knobs belong to no group, so the group lookup is skipped.
        if (identifier >= firstControllerIdentifier && identifier < 400)
        {
            knob->setValue (controlValue (identifier, {}), juce::dontSendNotification);
            continue;
        }

        knob->setValue (controlValue (identifier, boundGroups (*knob)), juce::dontSendNotification);
        // With this modifier, JUCE also resets the knob on a single click while Alt is held.
        const double returnValue = doubleClickValue (identifier);
        if (returnValue >= 0.0)
            knob->setDoubleClickReturnValue (true, returnValue, juce::ModifierKeys::altModifier);
        else
            knob->setDoubleClickReturnValue (false, 0.0);
    }

    for (auto* fader : panel->faderControls())
    {
        const int identifier = identifierOf (*fader);
        // A setting can lie outside the travel: a volume of 12 gives about 1.17 and is shown as 1.
        // The quiet update below keeps that limited position from being written back over the 12.
        const double position = identifier >= firstControllerIdentifier && identifier < 400
                                    ? 0.0
                                    : juce::jlimit (0.0, 1.0, controlValue (identifier, boundGroups (*fader)));
        if ((float) position != fader->getValue())
            fader->setValue ((float) position, true, false);
    }

    for (auto* combo : panel->comboControls())
    {
        const int identifier = identifierOf (*combo);
        const auto groups = boundGroups (*combo);
        // Without a group there is no setting to show, so the box keeps its selection.
        if (isGroupIdentifier (identifier) && groups.empty())
            continue;

        const int position = comboSetting (identifier, groups);
        // With no setting and no items there is nothing to select or clear. A box that has items
        // goes on, and -1 clears its selection.
        if (position == -1 && combo->getNumItems() == 0)
            continue;

        // A stored position beyond the list gives ID 0, which selects nothing.
        combo->setSelectedId (juce::isPositiveAndBelow (position, combo->getNumItems()) ? position + 1 : 0,
                              juce::dontSendNotification);
    }

    for (auto* button : panel->buttonControls())
        readButton (*button);

    for (auto* label : panel->labelControls())
        if (identifierOf (*label) == 1)
            label->setText (juce::String::fromUTF8 (instrument.name.c_str()), juce::dontSendNotification);

    for (auto* label : panel->labelControls())
    {
        const int identifier = identifierOf (*label);
        if (identifier == 2)
        {
            // Refreshing can change the instrument here: if groups exist but none is current, the
            // first becomes current, so the label has a name to show.
            if (instrument.currentGroup() == nullptr && instrument.groupCount() > 0)
                instrument.setCurrentGroup (0);

            const auto* group = instrument.currentGroup();
            label->setText (group != nullptr ? juce::String::fromUTF8 (group->name.c_str()) : juce::String(),
                            juce::dontSendNotification);
        }
        else if (identifier == 3)
        {
            // Lists the active groups in index order, each name followed by a space; it stays
            // empty when none is active.
            juce::String names;
            for (int index = 0; index < instrument.groupCount(); ++index)
                if (auto* group = instrument.groupAt (index); group != nullptr && instrument.isGroupActive (group))
                    names << juce::String::fromUTF8 (group->name.c_str()) << " ";
            label->setText (names, juce::dontSendNotification);
        }
    }
}

void PanelBinding::updateMeters()
{
    // Each peak is taken and zeroed in one step: a peak the audio thread writes meanwhile shows
    // at the next update instead of being lost.
    float peaks[numMeterPeaks];
    // This runs even without a panel, so old peaks do not pile up and show when one is attached.
    // Relaxed order is enough because each peak stands alone and guards no other data.
    for (int i = 0; i < numMeterPeaks; ++i)
        peaks[i] = processor.meterPeaks[i].exchange (0.0f, std::memory_order_relaxed);

    if (panel != nullptr)
    {
        for (auto* meter : panel->meterControls())
        {
            const int identifier = identifierOf (*meter);
            // Meter identifiers count from 1 and peaks from 0: identifier 34 reads peaks[33]. Any
            // other number shows silence.
            const float level = identifier >= 1 && identifier <= numMeterPeaks ? peaks[identifier - 1] : 0.0f;
            // A level of 0.5 gives about -6 dB. Zero is handled apart because its logarithm is
            // minus infinity, and quieter levels stop at -100.
            const float dB = level > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
            // A meter is only ever raised here; a lower peak leaves its level alone.
            if (dB > meter->getLevel())
                meter->setLevel (dB);
        }
    }
}
