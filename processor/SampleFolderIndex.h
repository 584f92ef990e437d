#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** The files below folders, by name ignoring case, each folder walked once however many samples
    are looked up in it. The walk stays inside the folder: it does not follow links to folders
    (a link back up would never end), and it stops at a fixed depth and number of entries.

    Threads: one object is used by one thread at a time (the load thread). */
class SampleFolderIndex
{
public:
    static constexpr int maxDepth = 32;
    static constexpr int maxEntries = 200000;

    /** The first file below folder (in the walk's order) whose name matches name, ignoring case
        whatever the file system does; "" when there is none. */
    juce::String find (const juce::String& folder, const juce::String& name);

private:
    using NameIndex = std::map<juce::String, juce::String>;
    static NameIndex walk (const juce::String& folder);

    std::map<juce::String, NameIndex> folders;
};
