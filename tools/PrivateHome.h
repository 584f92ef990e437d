#pragma once

#include <juce_core/juce_core.h>

/** A temporary home folder for this process. The player keeps a per-user settings file under the
    home folder; with a private one nothing a run does reaches the user's own settings, and an
    instrument folder the user's settings remember does not start loading another instrument.
    The folder and everything in it go when the object goes, and HOME is restored. */
class PrivateHome
{
public:
    PrivateHome() = default;
    ~PrivateHome();
    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    /** Creates the folder and points HOME at it. */
    juce::Result create();

    /** The home folder before create(). */
    const juce::String& originalHome() const { return original; }

    /** Writes the private settings file so that the player looks for missing samples in folder
        before it asks, as if the user had chosen that folder in an earlier session. */
    juce::Result rememberSampleFolder (const juce::File& folder) const;

private:
    juce::String original;
    juce::String originalAppData; // Windows: the settings follow %APPDATA%
    juce::File folder;
    bool hadHome = false;
};
