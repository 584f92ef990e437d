#pragma once

#include "RFaderDelegate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class CDUN;
class CPlayerGUI;
class Group;
class PanelActions;

/** What the player panel's controls stand for: each control's identifier (its property "2") and
    group selection ("9") name an instrument setting, group setting, MIDI controller, level or
    action. The binding listens to every control, writes the instrument when the user moves one,
    and brings the controls back in line with the instrument on refresh. Where a control writes a
    setting that the host also sees as a parameter, the host is told, inside a gesture.

    Lifecycle: lives as long as the editor that owns it; the panel is attached after both exist.
    Threads: message thread only. It keeps no state beyond its pointers. */
class PanelBinding : public juce::Slider::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Button::Listener,
                     public RFaderDelegate
{
public:
    static constexpr double noDoubleClickValue = -1.0;

    explicit PanelBinding (CDUN& processor);
    ~PanelBinding() override;

    void setPanel (CPlayerGUI* newPanel) { panel = newPanel; }
    /** Where the menu, chooser and note buttons go; without it they do nothing. */
    void setActions (PanelActions* newActions) { actions = newActions; }

    /** The note of a note button (identifier 10), 1 to 127; 0 for any other button. */
    static int noteOf (const juce::Button& button);

    /** Gives a combo box the items its identifier stands for, with item IDs 1, 2, 3 ... */
    static void fillComboItems (juce::ComboBox& combo, int identifier);

    /** The groups a control acts on: those selected by the bits of its "9" property, or the
        current group when that selects none. */
    std::vector<Group*> boundGroups (const juce::Component& control) const;
    Group* firstBoundGroup (const juce::Component& control) const;

    /** The position, nominally 0 .. 1, that a knob or fader with this identifier shows. */
    double controlValue (int identifier, const std::vector<Group*>& groups) const;
    /** Writes position x into the setting of a knob or fader identifier, then tells the host. */
    void setControlValue (int identifier, const std::vector<Group*>& groups, double x);
    /** Where a double-click returns a knob; noDoubleClickValue for none. */
    static double doubleClickValue (int identifier);

    /** Makes the group at index the only active group and the current one; other indexes do
        nothing. */
    void selectGroup (int index);

    /** Brings every control of the panel in line with the instrument. */
    void refreshControls();
    /** Every 50 ms: the meters take the peaks reached since the last pass, which are then zeroed. */
    void updateMeters();

    void sliderValueChanged (juce::Slider* slider) override;
    void comboBoxChanged (juce::ComboBox* combo) override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;
    void faderValueChanged (RFader* fader, bool final) override;

private:
    void storeComboSetting (int identifier, const std::vector<Group*>& groups, int position);
    int comboSetting (int identifier, const std::vector<Group*>& groups) const;
    void readButton (juce::Button& button);
    void tellHost (int identifier, const std::vector<Group*>& groups);

    CDUN& processor;
    CPlayerGUI* panel = nullptr;
    PanelActions* actions = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelBinding)
};
