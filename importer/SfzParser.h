#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>
#include <vector>

/** Reads an SFZ instrument into its regions, each holding every opcode it inherits from the
    <global>, <master> and <group> headers above it, with the file and line each value came from.

    Handles comments (// and block comments), #define and $NAME substitution, #include (paths
    relative to the instrument's folder), the <control> opcodes default_path, octave_offset and
    note_offset, and values that hold spaces (sample names). The headers <curve>, <effect>, <midi>
    and <sample> are known but not played: their opcodes are counted as skipped.

    A UTF-8 byte-order mark is skipped; header and opcode names are read ignoring letter case.

    Refused, with "FILE:LINE: reason": unknown headers, text that is not opcode=value, absolute
    include paths and include paths leaving the root folder, include loops, and inputs beyond the
    size bounds below. */
class SfzParser
{
public:
    struct Value
    {
        std::string text;
        std::string file; // the file's full path
        int line = 0;
    };

    using Opcodes = std::map<std::string, Value>;

    struct Region
    {
        Opcodes opcodes;
        int groupIndex = 0; // counts the <group> headers met before it
    };

    struct Document
    {
        std::vector<Region> regions;
        Opcodes control;
        /** Headers and opcodes outside any region that nothing plays, by name, with a count. */
        std::map<std::string, int> skippedHeaders;
        /** Header and opcode names written in other letter cases ("<Region>", "Sample"), read as
            their lower-case names, with a count. */
        std::map<std::string, int> caseFolded;
        /** Include paths found only by a match that ignores letter case, as written. */
        std::map<std::string, int> includesFoundIgnoringCase;
    };

    static constexpr std::int64_t maxFileBytes = 16 << 20;
    static constexpr std::int64_t maxTotalBytes = 64 << 20;
    static constexpr int maxIncludeDepth = 16;
    static constexpr size_t maxRegions = 200000;
    static constexpr size_t maxValueBytes = 4096;
    static constexpr int maxDefines = 10000;

    /** root: the folder include and sample paths must stay inside. */
    static juce::Result parse (const juce::File& file, const juce::File& root, Document& document);

    /** "c4", "C#4", "db-1" or a number; octave_offset shifts the names' octaves. -1 when text is
        neither. */
    static int parseNote (const std::string& text, int octaveOffset);

    /** Resolves a relative path from the instrument (backslashes taken as separators) against
        folder, one name at a time: no name in it means anything but itself ("~" is a letter like
        any other). The resolved file must lie inside root once symbolic links are followed. When
        no file has the exact name, a file whose name differs only in letter case is taken, as the
        systems most instruments are made on do; foundIgnoringCase then tells so. The failure says
        why a path is refused. */
    static juce::Result resolvePath (const std::string& path, const juce::File& folder, const juce::File& root, juce::File& result,
                                     bool* foundIgnoringCase = nullptr);

    /** True when file lies inside folder once both are resolved through symbolic links. */
    static bool liesInside (const juce::File& file, const juce::File& folder);

private:
    enum class Scope { none, control, global, master, group, region, skipped };

    SfzParser (const juce::File& root, Document& document);

    juce::Result parseFile (const juce::File& file, int depth);
    juce::Result header (const std::string& name, const std::string& where);
    juce::Result opcode (const std::string& name, Value value);
    void finishRegion();
    std::string substitute (const std::string& text) const;
    std::string foldCase (const std::string& name, bool isHeader);

    juce::File root;
    juce::File baseFolder;
    Document& document;
    Scope scope = Scope::none;
    Opcodes global, master, group;
    Region region;
    bool inRegion = false;
    int groupCount = 0;
    std::string skippedHeader;
    std::vector<std::pair<std::string, std::string>> defines; // longest names first
    std::vector<juce::String> includeStack;
    std::int64_t totalBytes = 0;
};
