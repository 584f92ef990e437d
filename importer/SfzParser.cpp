/*
 * Turns SFZ text into a Document of regions whose inherited opcodes are already merged in. The
 * static parse builds one parser and hands the main file to parseFile, which scans it left to
 * right and calls itself for an #include. Each header goes to header, which switches the scope,
 * and each name=value pair to opcode, which stores it in the level that scope selects. Included
 * files share the scope, levels and defines of the file that includes them, so reading order
 * matters. An open region reaches the document only through finishRegion, at the next header or at
 * the end of parse.
 */
#include "SfzParser.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <limits>

namespace
{
    juce::Result failAt (const std::string& file, int line, const juce::String& reason)
    {
        return juce::Result::fail (juce::String (file) + ":" + juce::String (line) + ": " + reason);
    }

    bool isNameChar (char c)
    {
        // The '$' lets an opcode name contain a #define variable, which is replaced before the
        // opcode is stored.
        return std::isalnum ((unsigned char) c) != 0 || c == '_' || c == '$';
    }

    /** Where the value that starts at `from` ends: at the line's end, a comment, a header, or
        whitespace followed by the next name=. */
    /** The file's text as UTF-8: as it is when it is valid UTF-8, otherwise read as Latin-1 (older
        files from other systems), so that no invalid sequence reaches the string functions. */
    std::string asUtf8 (const char* bytes, size_t size)
    {
        // The byte order mark is dropped, since the scanner would otherwise take it for the start
        // of an opcode and fail.
        if (size >= 3 && std::memcmp (bytes, "\xEF\xBB\xBF", 3) == 0)
            bytes += 3, size -= 3;

        if (juce::CharPointer_UTF8::isValidString (bytes, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max())))
            return std::string (bytes, size);

        std::string converted;
        converted.reserve (size * 2);
        for (size_t i = 0; i < size; ++i)
        {
            const auto byte = (unsigned char) bytes[i];
            if (byte < 0x80)
            {
                converted += (char) byte;
            }
            else
            {
                // Latin-1 codes equal Unicode code points, so bytes from 0x80 up become two UTF-8
                // bytes. For example 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
                converted += (char) (0xC0 | (byte >> 6));
                converted += (char) (0x80 | (byte & 0x3F));
            }
        }
        return converted;
    }

    // Returns the index just past the value that starts at from, possibly with trailing blanks
    // that the caller trims. Values may hold spaces: in "sample=a b.wav key=60" the blank before
    // "b.wav" is kept because no '=' follows the name characters "b", while the blank before
    // "key=" ends the value.
    size_t valueEnd (const std::string& text, size_t from)
    {
        size_t i = from;
        while (i < text.size() && text[i] != '\n' && text[i] != '\r')
        {
            if (text.compare (i, 2, "//") == 0 || text.compare (i, 2, "/*") == 0 || text[i] == '<')
                break;

            if (std::isspace ((unsigned char) text[i]) != 0)
            {
                size_t j = i;
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                    ++j;
                size_t k = j;
                while (k < text.size() && isNameChar (text[k]))
                    ++k;
                if (k > j && k < text.size() && text[k] == '=')
                    break;
                // Moves past the blanks by at least one character. The i + 1 matters for
                // whitespace other than space and tab, such as a form feed, where j equals i and
                // the loop would otherwise never advance.
                i = std::max (j, i + 1);
                continue;
            }
            ++i;
        }
        return i;
    }

    // Strips blanks and carriage returns at both ends, so files with CRLF line ends give the same
    // values; text of blanks alone becomes empty.
    std::string trimmed (const std::string& text)
    {
        const auto first = text.find_first_not_of (" \t\r");
        if (first == std::string::npos)
            return {};
        return text.substr (first, text.find_last_not_of (" \t\r") - first + 1);
    }

    // Headers that are accepted and counted but whose opcodes are dropped. Names outside this set
    // and the ones header handles stop the parse.
    const std::set<std::string> skippedHeaders { "curve", "effect", "midi", "sample" };
} // namespace

SfzParser::SfzParser (const juce::File& rootFolder, Document& target) : root (rootFolder), document (target) {}

juce::Result SfzParser::parse (const juce::File& file, const juce::File& root, Document& document)
{
    // Clears what an earlier parse left behind. After a failure the document may hold the part
    // read so far, so callers must check the result first.
    document = Document();
    SfzParser parser (root, document);
    // Include paths start from the main file's folder at any depth, not from the folder of the
    // file that holds the #include.
    parser.baseFolder = file.getParentDirectory();
    if (auto parsed = parser.parseFile (file, 0); parsed.failed())
        return parsed;
    // No header follows the last region, so it has to be added here or it would be lost.
    parser.finishRegion();
    return juce::Result::ok();
}

// Reads a note as a plain number or as a letter, optional accidental and octave; -1 means it could
// not be read. Plain numbers come back as written, without the octave offset and without a limit
// to 0..127.
int SfzParser::parseNote (const std::string& text, int octaveOffset)
{
    if (text.empty())
        return -1;

    if (std::isdigit ((unsigned char) text[0]) != 0 || text[0] == '-' || text[0] == '+')
    {
        size_t used = 0;
        try
        {
            const int value = std::stoi (text, &used);
            // Requires the whole text to be a number, so "60.5" gives -1 rather than 60. Numbers
            // too large for an int throw and end up as -1 as well.
            return used == text.size() ? value : -1;
        }
        catch (const std::exception&)
        {
            return -1;
        }
    }

    static const int semitones[7] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    const char letter = (char) std::tolower ((unsigned char) text[0]);
    if (letter < 'a' || letter > 'g')
        return -1;

    // Semitones count from c, which is why a and b hold 9 and 11. The first letter is always the
    // note name, so in "bb3" only the second b is a flat.
    int note = semitones[letter - 'a'];
    size_t i = 1;
    if (i < text.size() && text[i] == '#')
        ++note, ++i;
    else if (i < text.size() && (text[i] == 'b' || text[i] == 'B') && i + 1 < text.size())
        --note, ++i;

    // At most three characters, enough for "-10", keep the multiplication below far from overflow.
    const std::string octaveText = text.substr (i);
    if (octaveText.empty() || octaveText.size() > 3)
        return -1;
    size_t used = 0;
    int octave = 0;
    try
    {
        octave = std::stoi (octaveText, &used);
    }
    catch (const std::exception&)
    {
        return -1;
    }
    if (used != octaveText.size())
        return -1;
    // Octave -1 starts at note 0, hence the + 1. "c4" with offset 0 gives 0 + 5 * 12 = 60, and
    // "c#4" gives 61.
    return note + (octave + octaveOffset + 1) * 12;
}

namespace
{
    std::filesystem::path nativePath (const juce::File& file)
    {
#if defined(_WIN32)
        // Windows paths go through wide characters, because a narrow string would be read in the
        // system's code page and spoil non-ASCII names.
        return std::filesystem::path (file.getFullPathName().toWideCharPointer());
#else
        return std::filesystem::path (file.getFullPathName().toStdString());
#endif
    }

    /** The child of folder named name, or a child whose name differs only in letter case. */
    juce::File childNamed (const juce::File& folder, const juce::String& name, bool& ignoredCase)
    {
        // The exact name wins over one that differs in case. Without any match the exact path is
        // returned although it does not exist, so a caller can name it in an error.
        const juce::File exact (folder.getFullPathName() + juce::File::getSeparatorString() + name);
        if (exact.exists() || ! folder.isDirectory())
            return exact;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile().getFileName().equalsIgnoreCase (name))
            {
                // Set but never cleared here, so one flag passed along a whole path tells whether
                // any part of it needed the looser match.
                ignoredCase = true;
                return entry.getFile();
            }
        return exact;
    }
} // namespace

bool SfzParser::liesInside (const juce::File& file, const juce::File& folder)
{
    std::error_code fileError, folderError;
    // Resolves symbolic links and ".." in the part of the path that exists, so a link inside the
    // folder that points elsewhere counts as outside. The file itself need not exist.
    const auto real = std::filesystem::weakly_canonical (nativePath (file), fileError);
    const auto realFolder = std::filesystem::weakly_canonical (nativePath (folder), folderError);
    if (fileError || folderError)
        return false;

    const auto relative = real.lexically_relative (realFolder);
    // Compares the first path component, not a text prefix, so a file named "..a" still counts as
    // inside. The folder itself (".") does not, and neither does a path with no relative form,
    // such as one on another drive.
    return ! relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Turns a path from the instrument into a file, starting at folder and accepting it only inside
// root. It does not check that the file exists, and on failure result and foundIgnoringCase stay
// untouched.
juce::Result SfzParser::resolvePath (const std::string& path, const juce::File& folder, const juce::File& root, juce::File& result,
                                     bool* foundIgnoringCase)
{
    std::string relative = path;
    // SFZ files often use backslashes, which other systems would treat as part of a name.
    std::replace (relative.begin(), relative.end(), '\\', '/');

    if (relative.empty())
        return juce::Result::fail ("the path is empty");
    if (relative[0] == '/' || (relative.size() > 1 && relative[1] == ':'))
        return juce::Result::fail ("\"" + juce::String (path) + "\" is an absolute path; only paths inside the instrument's folder are read");

    juce::File resolved = folder;
    bool ignoredCase = false;
    // Walks part by part so that a folder with different letter case is matched too, not just the
    // file name. ".." may climb above root on the way; only the final place is checked.
    for (const auto& name : juce::StringArray::fromTokens (juce::String::fromUTF8 (relative.c_str()), "/", {}))
    {
        if (name.isEmpty() || name == ".")
            continue;
        resolved = name == ".." ? resolved.getParentDirectory() : childNamed (resolved, name, ignoredCase);
    }

    if (! liesInside (resolved, root))
        return juce::Result::fail ("\"" + juce::String (path) + "\" leads out of the instrument's folder " + root.getFullPathName()
                                   + "; to read it, name a folder that holds both with --root");

    if (foundIgnoringCase != nullptr)
        *foundIgnoringCase = ignoredCase;
    result = resolved;
    return juce::Result::ok();
}

// Lowercases a header or opcode name and counts the original spelling in the document when it
// changed, with headers stored in angle brackets to keep them apart from opcodes.
std::string SfzParser::foldCase (const std::string& name, bool isHeader)
{
    std::string folded = name;
    for (auto& c : folded)
        c = (char) std::tolower ((unsigned char) c);
    if (folded != name)
        ++document.caseFolded[isHeader ? "<" + name + ">" : name];
    return folded;
}

std::string SfzParser::substitute (const std::string& text) const
{
    if (text.find ('$') == std::string::npos)
        return text;

    std::string result = text;
    // Defines are kept longest name first, so with $K=1 and $KEY=60 the text "$KEY" becomes 60 and
    // not "1EY". The search resumes behind the inserted value, so a value that contains its own
    // name cannot loop forever.
    for (const auto& [name, value] : defines)
        for (size_t at = result.find (name); at != std::string::npos; at = result.find (name, at + value.size()))
            result.replace (at, name.size(), value);
    return result;
}

juce::Result SfzParser::parseFile (const juce::File& file, int depth)
{
    const std::string fileName = file.getFullPathName().toStdString();

    if (! file.existsAsFile())
        return juce::Result::fail (file.getFullPathName() + ": no such file");
    const auto size = file.getSize();
    if (size > maxFileBytes)
        return juce::Result::fail (file.getFullPathName() + ": larger than " + juce::String (maxFileBytes >> 20) + " MiB, not an SFZ file");
    // The total grows each time a file is read, so one included repeatedly counts repeatedly. Both
    // size checks come before the loading.
    totalBytes += size;
    if (totalBytes > maxTotalBytes)
        return juce::Result::fail (file.getFullPathName() + ": the instrument's files together exceed "
                                   + juce::String (maxTotalBytes >> 20) + " MiB");

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return juce::Result::fail (file.getFullPathName() + ": cannot be read");
    const std::string text = asUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (text.find ('\0') != std::string::npos)
        return juce::Result::fail (file.getFullPathName() + ": holds binary data, not SFZ text");

    // Holds the files currently open, for the loop check at #include. It is popped only on
    // success, since a failure ends the whole parse.
    includeStack.push_back (file.getFullPathName());
    int line = 1;
    size_t i = 0;

    while (i < text.size())
    {
        const char c = text[i];
        // Must come before the general whitespace test, which would swallow the newline without
        // counting the line.
        if (c == '\n')
        {
            ++line, ++i;
            continue;
        }
        if (std::isspace ((unsigned char) c) != 0)
        {
            ++i;
            continue;
        }
        if (text.compare (i, 2, "//") == 0)
        {
            // Stops in front of the newline so that the main loop counts it.
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        if (text.compare (i, 2, "/*") == 0)
        {
            const auto end = text.find ("*/", i + 2);
            // An unclosed block comment runs to the end of the file. Its newlines are added to the
            // line count so later messages name the right line.
            const auto stop = end == std::string::npos ? text.size() : end + 2;
            line += (int) std::count (text.begin() + (std::ptrdiff_t) i, text.begin() + (std::ptrdiff_t) stop, '\n');
            i = stop;
            continue;
        }
        if (c == '<')
        {
            const auto close = text.find_first_of (">\n", i);
            if (close == std::string::npos || text[close] != '>')
                return failAt (fileName, line, "a header is not closed with '>'");
            if (auto handled = header (foldCase (text.substr (i + 1, close - i - 1), true), fileName + ":" + std::to_string (line));
                handled.failed())
                return failAt (fileName, line, handled.getErrorMessage());
            i = close + 1;
            continue;
        }
        if (c == '#')
        {
            size_t j = i + 1;
            while (j < text.size() && std::isalpha ((unsigned char) text[j]) != 0)
                ++j;
            const std::string directive = text.substr (i + 1, j - i - 1);
            // A directive owns the rest of its line up to a "//" comment, so an opcode written
            // behind it is not read as one.
            const auto lineEnd = std::min (text.find ('\n', j), text.size());
            std::string rest = trimmed (text.substr (j, lineEnd - j));
            if (const auto comment = rest.find ("//"); comment != std::string::npos)
                rest = trimmed (rest.substr (0, comment));
            i = lineEnd;

            if (directive == "define")
            {
                const auto space = rest.find_first_of (" \t");
                const std::string name = rest.substr (0, space);
                const std::string value = space == std::string::npos ? std::string() : trimmed (rest.substr (space));
                if (name.size() < 2 || name[0] != '$' || ! std::all_of (name.begin() + 1, name.end(), isNameChar))
                    return failAt (fileName, line, "#define expects $NAME and a value");
                if ((int) defines.size() >= maxDefines)
                    return failAt (fileName, line, "more than " + juce::String (maxDefines) + " #define lines");
                // A second #define of a name replaces the first for the text that follows; values
                // already stored keep the old one.
                std::erase_if (defines, [&name] (const auto& d) { return d.first == name; });
                defines.emplace_back (name, value);
                // Keeps the longest-first order that substitute depends on.
                std::sort (defines.begin(), defines.end(), [] (const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
            }
            else if (directive == "include")
            {
                if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
                    return failAt (fileName, line, "#include expects a path in double quotes");
                juce::File included;
                bool ignoredCase = false;
                const std::string includePath = substitute (rest.substr (1, rest.size() - 2));
                if (auto resolved = resolvePath (includePath, baseFolder, root, included, &ignoredCase); resolved.failed())
                    return failAt (fileName, line, "#include: " + resolved.getErrorMessage());
                if (ignoredCase)
                    ++document.includesFoundIgnoringCase[includePath];
                // Only files still open count as a loop, so the same file may be included several
                // times one after another.
                if (std::find (includeStack.begin(), includeStack.end(), included.getFullPathName()) != includeStack.end())
                    return failAt (fileName, line, "#include \"" + juce::String (rest.substr (1, rest.size() - 2))
                                                   + "\" includes a file that is already being read (an include loop)");
                // The main file has depth 0, so at most maxIncludeDepth files are open at once,
                // the main file among them.
                if (depth + 1 >= maxIncludeDepth)
                    return failAt (fileName, line, "#include nested deeper than " + juce::String (maxIncludeDepth) + " files");
                if (! included.existsAsFile())
                    return failAt (fileName, line, "#include: no such file " + included.getFullPathName());
                if (auto parsed = parseFile (included, depth + 1); parsed.failed())
                    return parsed;
            }
            else
            {
                return failAt (fileName, line, "unknown directive #" + juce::String (directive));
            }
            continue;
        }

        size_t j = i;
        while (j < text.size() && isNameChar (text[j]))
            ++j;
        if (j == i || j >= text.size() || text[j] != '=')
        {
            const auto end = std::min (text.find_first_of (" \t\r\n", i), text.size());
            return failAt (fileName, line, "expected opcode=value, found \"" + juce::String (text.substr (i, std::min<size_t> (end - i, 40))) + "\"");
        }

        // Variables are replaced before the name is lowercased, because #define names are
        // case-sensitive.
        const std::string name = foldCase (substitute (text.substr (i, j - i)), false);
        // The end is found in the raw text, before variables are replaced. A variable whose value
        // holds blanks or "name=" therefore stays within this one value.
        const size_t end = valueEnd (text, j + 1);
        const std::string value = trimmed (substitute (text.substr (j + 1, end - j - 1)));
        // Checked after substitution, since variables can make a short text long.
        if (value.size() > maxValueBytes)
            return failAt (fileName, line, juce::String (name) + ": the value is longer than " + juce::String ((int) maxValueBytes) + " bytes");
        if (auto handled = opcode (name, { value, fileName, line }); handled.failed())
            return failAt (fileName, line, handled.getErrorMessage());
        i = end;
    }

    includeStack.pop_back();
    return juce::Result::ok();
}

// Closes the open region, then switches the scope and clears the levels below the new one, so that
// opcodes of an earlier <group> do not leak into a later <master> or <global>.
juce::Result SfzParser::header (const std::string& name, const std::string&)
{
    finishRegion();

    if (name == "control")
        scope = Scope::control;
    else if (name == "global")
        scope = Scope::global, global.clear(), master.clear(), group.clear();
    else if (name == "master")
        scope = Scope::master, master.clear(), group.clear();
    else if (name == "group")
        scope = Scope::group, group.clear(), ++groupCount;
    else if (name == "region")
    {
        if (document.regions.size() >= maxRegions)
            return juce::Result::fail ("more than " + juce::String ((int) maxRegions) + " regions");
        scope = Scope::region;
        inRegion = true;
        region = Region();
        // Regions under the same <group> header share this index, which tells them apart from
        // regions of another group with equal opcodes.
        region.groupIndex = groupCount;
        // These control values are copied as they stand now, so a later <control> affects only the
        // regions after it. They go in first and give way to the same opcode at a closer level.
        for (const char* key : { "default_path", "octave_offset", "note_offset" })
            if (const auto found = document.control.find (key); found != document.control.end())
                region.opcodes[key] = found->second;
        // From the widest level to the closest, so the closest wins: volume=-6 in <global> and
        // volume=-3 in <group> give -3. Opcodes in the region itself arrive later and override
        // both.
        for (const Opcodes* level : { &global, &master, &group })
            for (const auto& [key, value] : *level)
                region.opcodes[key] = value;
    }
    else if (skippedHeaders.count (name) != 0)
    {
        scope = Scope::skipped;
        skippedHeader = "<" + name + ">";
        ++document.skippedHeaders[skippedHeader];
    }
    else
        return juce::Result::fail ("unknown header <" + juce::String (name) + ">");

    return juce::Result::ok();
}

// Stores the value at the current level, where a repeated opcode replaces the earlier one. It
// changes only what follows: regions already begun have taken their copies.
juce::Result SfzParser::opcode (const std::string& name, Value value)
{
    switch (scope)
    {
        case Scope::control: document.control[name] = std::move (value); break;
        // Opcodes in front of the first header act as global ones, until a <global> header clears
        // them.
        case Scope::none:
        case Scope::global: global[name] = std::move (value); break;
        case Scope::master: master[name] = std::move (value); break;
        case Scope::group: group[name] = std::move (value); break;
        case Scope::region: region.opcodes[name] = std::move (value); break;
        case Scope::skipped: break;
    }
    return juce::Result::ok();
}

// Does nothing when no region is open, so it can be called at each header and again at the end
// without adding one twice.
void SfzParser::finishRegion()
{
    if (inRegion)
        document.regions.push_back (std::move (region));
    inRegion = false;
    // The region was moved from, so it is reset to a known empty state.
    region = Region();
}
