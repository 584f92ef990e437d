// The instrument library: the instrument folder, the program list, loading in the background,
// missing samples and the information box.

#include "CDUN.h"

#include "ApplyJob.h"
#include "LoadJob.h"
#include "SampleFolderIndex.h"
#include "platform/FileIO.h"
#include "platform/ModulePath.h"
#include "ui/CDUNGUI.h"

#include <cstring>
#include <functional>

namespace
{
    juce::StringArray foldersOf (const juce::String& searchPath)
    {
        juce::FileSearchPath path (searchPath);
        juce::StringArray folders;
        for (int i = 0; i < path.getNumPaths(); ++i)
            folders.add (path[i].getFullPathName());
        return folders;
    }

    bool isAbsoluteFolder (const juce::String& folder)
    {
        return juce::File::isAbsolutePath (folder) && juce::File (folder).isDirectory();
    }

    // Limits of one walk below a folder: deeper and wider than any instrument or sample library,
    // and an end for a folder that is not one (a whole disk, /proc). The instrument folder is
    // scanned on the message thread while the host waits, so it gets the smaller budget; a sample
    // search runs on the load thread, where it can be cancelled.
    constexpr int maxWalkDepth = 16;
    constexpr int maxInstrumentFolderEntries = 50000;
    constexpr int maxSampleSearchEntries = 200000;

    /** Collects the regular files below a folder whose names match a pattern, ignoring case
        whatever the file system does (instrument libraries come from case-blind systems). Links
        to folders are not followed, which is how a walk would loop; links to files are. */
    class FolderWalk
    {
    public:
        FolderWalk (const juce::String& namePattern, bool stopAtFirst, int maxEntries, std::function<bool()> walkMayContinue)
            : pattern (namePattern), firstOnly (stopAtFirst), keepGoing (std::move (walkMayContinue)), entriesLeft (maxEntries)
        {
        }

        juce::Array<juce::File> below (const juce::File& folder)
        {
            visit (folder, 1);
            return matches;
        }

    private:
        /** False once the walk must end: a limit, a cancel, or the first match when one is enough. */
        bool visit (const juce::File& folder, int depth)
        {
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            {
                if (--entriesLeft < 0 || (keepGoing && ! keepGoing()))
                    return false;

                const juce::File file = entry.getFile();

                if (entry.isDirectory())
                {
                    if (depth < maxWalkDepth && ! file.isSymbolicLink() && ! visit (file, depth + 1))
                        return false;
                }
                else if (file.getFileName().matchesWildcard (pattern, true)
                         && platform::isRegularFile (file.getFullPathName().toStdString()))
                {
                    matches.add (file);
                    if (firstOnly)
                        return false;
                }
            }

            return true;
        }

        const juce::String pattern;
        const bool firstOnly;
        const std::function<bool()> keepGoing;
        int entriesLeft;
        juce::Array<juce::File> matches;
    };

    /** The instrument file's magic and version, checked before the loaded instrument is given up. */
    bool looksLikeLoadableInstrument (const juce::String& path)
    {
        std::FILE* file = platform::openFile (path.toStdString(), "rb");
        if (file == nullptr)
            return false;

        unsigned char header[8] = {};
        const bool complete = std::fread (header, 1, sizeof (header), file) == sizeof (header);
        std::fclose (file);

        const std::int32_t version = (std::int32_t) ((std::uint32_t) header[4] | ((std::uint32_t) header[5] << 8)
                                                      | ((std::uint32_t) header[6] << 16) | ((std::uint32_t) header[7] << 24));
        return complete && std::memcmp (header, "KWT ", 4) == 0 && version >= 200;
    }
} // namespace

bool CDUN::namesAnExistingFolder (const juce::String& searchPath)
{
    for (const auto& folder : foldersOf (searchPath))
        if (isAbsoluteFolder (folder))
            return true;

    return false;
}

juce::String CDUN::defaultInstrumentFolder()
{
    const juce::String binary (platform::modulePath());
    if (binary.isEmpty() || ! juce::File::isAbsolutePath (binary))
        return {};

    juce::File module (binary);

    // A bundled VST3 (NAME.vst3/Contents/<architecture>/NAME.so) keeps its instruments beside the
    // bundle, where the user sees it, not inside it. An LV2 keeps them inside its bundle
    // (NAME.lv2/NAME.instruments beside NAME.lv2/NAME.so): LV2 hosts read every folder beside the
    // bundles as a bundle, and report one without a manifest as an error.
    const juce::File bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    if (bundle.hasFileExtension ("vst3") && module.getParentDirectory().getParentDirectory().getFileName() == "Contents")
        module = bundle;

    return module.getParentDirectory().getChildFile (module.getFileNameWithoutExtension() + ".instruments").getFullPathName();
}

juce::String CDUN::instrumentFolderKey() const
{
    return vendorName + ":" + pluginName + ".instruments";
}

void CDUN::scanInstrumentFolder (const juce::String& searchPath)
{
    juce::StringArray files;
    std::map<juce::String, juce::String> names;

    for (const auto& folder : foldersOf (searchPath))
    {
        if (! isAbsoluteFolder (folder))
            continue;

        for (const auto& file : FolderWalk ("*.kwt", false, maxInstrumentFolderEntries, {}).below (juce::File (folder)))
            files.add (file.getFullPathName());
    }

    if (files.size() >= 2)
        files.sortNatural();

    for (const auto& file : files)
    {
        std::string name;
        instrument.readHeader (file.toStdString(), false, name);
        names[file] = juce::String::fromUTF8 (name.c_str());
    }

    {
        const juce::ScopedLock lock (requestLock);
        instrumentFiles = files;
        displayNames = std::move (names);
        currentIndex = -1;
    }
    instrumentFolder = searchPath;

    if (files.isEmpty())
        return;

    loadInstrument (0, {}, {}, false);
    settings->setValue (instrumentFolderKey(), searchPath);
    settings->saveIfNeeded();
}

void CDUN::setCurrentProgram (int index)
{
    // Hosts change programs from their audio threads too (a program parameter), and from other
    // threads of their own: there the request is only noted, and the message thread starts the
    // load. Without a message thread (no host, a command-line player) it starts here.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! juce::MessageManager::existsAndIsCurrentThread())
        requestedProgram.store (index);
    else
        loadInstrument (index, {}, {}, false);
}

void CDUN::loadInstrument (int index, juce::String path, const juce::MemoryBlock& stateBlock, bool fromState)
{
    // Any program change still waiting for the message thread is older than this request.
    requestedProgram.store (-1);

    const juce::ScopedLock lock (requestLock);
    if (path.isEmpty() && juce::isPositiveAndBelow (index, instrumentFiles.size()))
    {
        path = instrumentFiles[index];
    }
    else
    {
        const int found = instrumentFiles.indexOf (path, true);
        if (found >= 0)
            index = found;
    }

    if (path.isNotEmpty() && path != requestedPath)
    {
        keepShownValues = false;
        loading = true;
        requestedPath = path;
        pendingState.replaceAll (stateBlock.getData(), stateBlock.getSize());
        requestPending = true;
        const std::uint64_t request = ++newestRequest;
        newestLoadRequest.store (request);

        // Requests that have not started are dropped; a running load sees that it was replaced
        // at its next progress report and gives up. Nothing here waits for it.
        loadPool.removeAllJobs (false, 0);
        loadPool.addJob (new LoadJob (*this, path, index, stateBlock, request), true);
    }
    else if (fromState && stateBlock.getSize() > 0)
    {
        pendingState.replaceAll (stateBlock.getData(), stateBlock.getSize());
        requestPending = true;
        loadPool.addJob (new ApplyJob (*this, path, stateBlock, ++newestRequest), true);
    }
}

void CDUN::finishRequest (std::uint64_t request)
{
    const juce::ScopedLock lock (requestLock);
    if (request != newestRequest)
        return;

    requestPending = false;
    pendingState.reset();
    loading = false;
}

void CDUN::runLoad (const juce::String& path, int index, const juce::MemoryBlock& stateBlock, std::uint64_t request)
{
    bool succeeded = false;
    {
        const ModelHold model (*this, ModelHold::Mode::wait);
        runningLoadRequest.store (request);

        SampleFolderIndex searchedFolders;
        sampleIndex = &searchedFolders;
        unresolvedSamples.clear();

        // A file that is not an instrument is refused before the loaded instrument is given up.
        if (newestLoadRequest.load() == request && looksLikeLoadableInstrument (path))
        {
            suspendProcessing (true);
            succeeded = instrument.load (path.toStdString());
            if (succeeded)
                applyStateToModel (stateBlock);
            suspendProcessing (false);
        }

        sampleIndex = nullptr;

        {
            // After a failed load the request is what plays: a state naming the failed file, or
            // choosing it again, is a new request rather than the one that failed.
            const juce::ScopedLock lock (requestLock);
            if (succeeded)
            {
                currentInstrumentPath = path;
                currentIndex = index;
            }
            else if (newestLoadRequest.load() == request)
            {
                requestedPath = currentInstrumentPath;
                keepShownValues = false;
            }
        }

        loadSucceeded = succeeded;
    }

    const bool superseded = newestLoadRequest.load() != request;
    finishRequest (request);

    // The outcome travels with the message: a later load may have finished by the time it runs.
    auto token = alive;
    juce::MessageManager::callAsync ([this, token, succeeded, superseded, path, silent = unresolvedSamples] {
        if (token->load())
            onLoadFinished (succeeded, superseded, path, silent);
    });
}

void CDUN::runApply (const juce::String& path, const juce::MemoryBlock& block, std::uint64_t request)
{
    // The load of the instrument the state names may have failed since the state arrived: its
    // settings are not applied to the instrument that plays instead.
    bool named = false;
    {
        const juce::ScopedLock lock (requestLock);
        named = currentInstrumentPath == path;
    }

    if (named)
        applyState (block);
    finishRequest (request);

    auto token = alive;
    juce::MessageManager::callAsync ([this, token] {
        if (token->load())
        {
            updateParametersFromInstrument();
            requestEditorRefresh();
        }
    });
}

void CDUN::onLoadFinished (bool succeeded, bool superseded, const juce::String& path, const juce::StringArray& silentSamples)
{
    auto* editor = dynamic_cast<CDUNGUI*> (getActiveEditor());

    if (succeeded)
    {
        // Whoever was asked for a missing sample's folder hears which zones stay silent.
        if (! superseded && ! silentSamples.isEmpty() && editor != nullptr)
            interaction->showMessage (pluginName, silentZonesText (silentSamples));

        // The host learns about the new program and the instrument's values whether or not the
        // editor is open. The latency never changes, so the host is not told it did: hosts
        // reconfigure the plug-in's processing on a latency change.
        updateParametersFromInstrument();
        updateHostDisplay (ChangeDetails().withProgramChanged (true)
                                          .withParameterInfoChanged (true)
                                          .withNonParameterStateChanged (true));
        if (editor != nullptr)
            editor->loadFinished (true);
        requestEditorRefresh();
        return;
    }

    // The parameters showed the state that came with the request: they go back to what plays.
    updateParametersFromInstrument();

    if (editor != nullptr)
        editor->loadFinished (false);

    // A load given up for a newer request is no failure to report.
    if (! superseded && getActiveEditor() != nullptr)
        interaction->showMessage (pluginName, "Unable to load this instrument: " + path);
}

bool CDUN::waitForLoadJobs (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (loadPool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

bool CDUN::loadProgress (float fraction, const std::string&, const std::string&)
{
    latestLoadProgress.store (fraction, std::memory_order_relaxed);
    // Destruction, or a newer instrument request, cancels a load that is still reading.
    return loadMayContinue();
}

juce::String CDUN::askMessageThread (std::function<void (std::function<void (const juce::String&)>)> work)
{
    struct Reply
    {
        juce::WaitableEvent done;
        juce::String value;
    };

    auto reply = std::make_shared<Reply>();
    auto complete = [reply] (const juce::String& value) {
        reply->value = value;
        reply->done.signal();
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Nobody else can run the message loop while we wait: take only an immediate answer.
        work (complete);
        return reply->done.wait (0) ? reply->value : juce::String();
    }

    auto token = alive;
    const bool posted = juce::MessageManager::callAsync ([reply, token, work, complete] {
        if (token->load())
            work (complete);
        else
            complete ({});
    });

    if (! posted)
        return {};

    // Destruction, or a newer instrument request, stops the wait at once.
    while (! reply->done.wait (20))
        if (! loadMayContinue())
            return {};

    return reply->value;
}

bool CDUN::loadMayContinue() const
{
    if (! alive->load() || runningLoadRequest.load() != newestLoadRequest.load())
        return false;

    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job == nullptr || ! job->shouldExit();
}

void CDUN::locateSample (const std::string& path, char* reply)
{
    reply[0] = '\0';
    const juce::String sample = juce::String::fromUTF8 (path.c_str());
    const juce::String resolved = resolveMissingSample (sample);

    // A path that does not fit the reply would name another file when cut: report it as not found.
    const auto utf8 = resolved.toStdString();
    if (resolved.isNotEmpty() && utf8.size() < (size_t) replySize)
        std::memcpy (reply, utf8.c_str(), utf8.size() + 1);
    else
        unresolvedSamples.addIfNotAlreadyThere (sample.replace ("\\", "/").fromLastOccurrenceOf ("/", false, false));
}

juce::String CDUN::silentZonesText (const juce::StringArray& samples)
{
    constexpr int listedAtMost = 12;
    juce::String text = "These samples were not found; the zones that play them stay silent:";
    for (int i = 0; i < std::min (samples.size(), listedAtMost); ++i)
        text << "\n" << samples[i];
    if (samples.size() > listedAtMost)
        text << "\n... and " << (samples.size() - listedAtMost) << " more";
    return text;
}

juce::String CDUN::resolveMissingSample (const juce::String& path)
{
    // The folders are walked here, on the load thread, once per load; only the question goes to
    // the message thread.
    SampleFolderIndex callIndex;
    SampleFolderIndex& index = sampleIndex != nullptr ? *sampleIndex : callIndex;

    juce::String lastFolder = settings->getValue ("missing folder");
    juce::String samplePath = path.replace ("\\", "/");
    // The folders searched before asking: the remembered one only. With none remembered the
    // question starts at the system drive, but the drive is not searched: walking all of it
    // would hold the load for minutes before the user is even asked.
    const juce::String searchedFolders = lastFolder;

   #if JUCE_WINDOWS
    if (samplePath.startsWith ("/"))
        samplePath = "c:" + samplePath;
    if (lastFolder.isEmpty())
        lastFolder = "c:";
   #endif

    // The name is what follows the last separator of either kind.
    const juce::String name = samplePath.fromLastOccurrenceOf ("/", false, false);
    const juce::String parent = samplePath.upToLastOccurrenceOf ("/", false, false);
    const std::function<bool()> keepGoing = [this] { return loadMayContinue(); };

    if (name.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (parent) && isAbsoluteFolder (parent))
        if (auto found = index.find (juce::File (parent).getFullPathName(), name, keepGoing); found.isNotEmpty())
            return found;

    for (const auto& folder : foldersOf (searchedFolders))
        if (isAbsoluteFolder (folder))
            if (auto found = index.find (folder, name, keepGoing); found.isNotEmpty())
                return found;

    if (! loadMayContinue())
        return {};

    const juce::File start = isAbsoluteFolder (lastFolder) ? juce::File (lastFolder) : juce::File();
    auto token = alive;
    const juce::String chosen = askMessageThread ([this, token, name, start] (auto done) {
        interaction->chooseFolder ("Locate Sample Folder for " + name, start, [this, token, done] (const juce::String& folder) {
            if (token->load() && folder.isNotEmpty())
                settings->setValue ("missing folder", folder);

            done (token->load() ? folder : juce::String());
        });
    });

    return isAbsoluteFolder (chosen) ? index.find (chosen, name, keepGoing) : juce::String();
}

juce::String CDUN::findSampleFile (const juce::String& searchPath, const juce::String& name,
                                   const std::function<bool()>& keepGoing)
{
    if (name.isEmpty())
        return {};

    for (const auto& folder : foldersOf (searchPath))
    {
        if (! isAbsoluteFolder (folder))
            continue;

        const auto found = FolderWalk (name, true, maxSampleSearchEntries, keepGoing).below (juce::File (folder));
        if (! found.isEmpty())
            return found.getFirst().getFullPathName();
    }

    return {};
}

juce::String CDUN::infoText() const
{
    const juce::ScopedLock lock (requestLock);
    const juce::String vendor = currentInstrumentPath.isNotEmpty() ? juce::String::fromUTF8 (instrument.vendor.c_str())
                                                                   : juce::String ("No instrument loaded");
    return "Vendor: " + vendor + "\nEngine Version: " + juce::String (engineVersion) + "\n" + "Player Version: " + playerVersion;
}

void CDUN::showInfoBox()
{
    const juce::Colour background = juce::Colour (instrument.settings.themeColour).withAlpha ((juce::uint8) 0xFF);
    interaction->showInformation (pluginName, infoText(), background, background.contrasting (1.0f));
}

CDUN::InstrumentList CDUN::instrumentList() const
{
    const juce::ScopedLock lock (requestLock);
    return { instrumentFiles, displayNames, currentInstrumentPath, currentIndex };
}

void CDUN::setUserInteraction (std::shared_ptr<UserInteraction> newInteraction)
{
    interaction = std::move (newInteraction);
}
