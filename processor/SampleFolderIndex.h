#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>

/** The files below folders, by name ignoring case, each folder walked once however many samples
    are looked up in it. The walk stays inside the folder: it does not follow links to folders
    (a link back up would never end), and it stops at a fixed depth and number of entries.

    Threads: one object is used by one thread at a time (the load thread). */
class SampleFolderIndex
{
public:
    static constexpr int maxDepth = 16;
    static constexpr int maxEntries = 200000;

    /** The first regular file below folder (in the walk's order) whose name matches name,
        ignoring case whatever the file system does; "" when there is none. keepGoing, when given,
        is asked before each entry; when it says false the walk ends, finds nothing and is not
        kept. */
    juce::String find (const juce::String& folder, const juce::String& name, const std::function<bool()>& keepGoing = {});

private:
    using NameIndex = std::map<juce::String, juce::String>;
    static std::optional<NameIndex> walk (const juce::String& folder, const std::function<bool()>& keepGoing);

    std::map<juce::String, NameIndex> folders;
};
