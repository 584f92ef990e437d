/*
 * Finds files by name in a per-folder index that is built on the first lookup and then kept for
 * the life of the object. Lookups and index use lower-case names, and the index maps each to the
 * full path of the first file met with that name. Files added to a folder after its walk are
 * therefore not found.
 */
#include "SampleFolderIndex.h"

#include <algorithm>
#include <filesystem>
#include <vector>

juce::String SampleFolderIndex::find (const juce::String& folder, const juce::String& name, const std::function<bool()>& keepGoing)
{
    auto indexed = folders.find (folder);
    if (indexed == folders.end())
    {
        auto names = walk (folder, keepGoing);
        if (! names)
            return {};
        // Stored only after a complete pass through walk, so a cancelled lookup walks the folder
        // again next time. A folder that cannot be read is kept as an empty index.
        indexed = folders.emplace (folder, std::move (*names)).first;
    }

    const auto found = indexed->second.find (name.toLowerCase());
    return found != indexed->second.end() ? found->second : juce::String();
}

std::optional<SampleFolderIndex::NameIndex> SampleFolderIndex::walk (const juce::String& folder, const std::function<bool()>& keepGoing)
{
    namespace fs = std::filesystem;

    NameIndex names;
    // Counts files and folders together, over all levels, so the limit holds for the whole walk
    // and not per folder.
    int entries = 0;

    // Breadth first: files nearer the top are found before deeper ones of the same name.
    std::vector<fs::path> level { fs::path (folder.toStdString()) };
    // Depth 0 is the folder itself, so files up to maxDepth folders below it are indexed.
    for (int depth = 0; depth <= maxDepth && ! level.empty() && entries < maxEntries; ++depth)
    {
        std::vector<fs::path> next;
        for (const auto& directory : level)
        {
            std::error_code error;
            // With an error code the iterator does not throw: an unreadable folder skips its loop,
            // and the walk goes on with the next one.
            fs::directory_iterator it (directory, fs::directory_options::skip_permission_denied, error);
            std::vector<fs::directory_entry> children;
            for (; ! error && it != fs::directory_iterator() && entries < maxEntries; it.increment (error), ++entries)
            {
                if (keepGoing && ! keepGoing())
                    return std::nullopt;
                children.push_back (*it);
            }

            // The file system lists entries in no fixed order. Sorting settles which of two names
            // differing only in case is kept, since emplace leaves an existing entry alone.
            std::sort (children.begin(), children.end(), [] (const auto& a, const auto& b) { return a.path() < b.path(); });

            for (const auto& child : children)
            {
                std::error_code statusError;
                // Tested before is_directory and is_regular_file, which both follow links and
                // would take a linked folder for a real one.
                if (child.is_symlink (statusError))
                {
                    // A link to a file is a file; a link to a folder is not walked.
                    if (child.is_regular_file (statusError))
                        names.emplace (juce::String::fromUTF8 (child.path().filename().string().c_str()).toLowerCase(),
                                       juce::String::fromUTF8 (child.path().string().c_str()));
                    continue;
                }

                if (child.is_directory (statusError))
                    next.push_back (child.path());
                else if (child.is_regular_file (statusError))
                    names.emplace (juce::String::fromUTF8 (child.path().filename().string().c_str()).toLowerCase(),
                                   juce::String::fromUTF8 (child.path().string().c_str()));
            }
        }
        level = std::move (next);
    }

    return names;
}
