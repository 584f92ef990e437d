/*
 * Checks how CDUN finds things on disk: instruments in a search path, the folder remembered
 * between instances, the settings file, and samples that are not where an instrument expects them.
 * The files are plain-text placeholders in a temporary folder, so names and places decide the
 * results, not contents. Processors share one settings file, which the fixture deletes around each
 * test. Sample searches run on a second thread while the test thread pumps messages.
 */
#include "platform/FileIO.h"
#include "platform/ModulePath.h"
#include "processor/CDUN.h"
#include "support/MessagePump.h"
#include "support/ScriptedInteraction.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace
{
    class InstrumentLibrary : public ::testing::Test
    {
    protected:
        // Deleting on both sides keeps a folder remembered by one test, or by an aborted run, from
        // changing what the next processor starts with.
        InstrumentLibrary() { CDUN::settingsFile().deleteFile(); }
        ~InstrumentLibrary() override { CDUN::settingsFile().deleteFile(); }

        // Without an argument the processor gets a fresh interaction nobody can inspect; tests
        // that count questions or texts pass their own and keep a reference.
        static std::unique_ptr<CDUN> makeProcessor (std::shared_ptr<ScriptedInteraction> interaction = {})
        {
            auto processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            processor->setUserInteraction (interaction != nullptr ? interaction : std::make_shared<ScriptedInteraction>());
            return processor;
        }

        juce::String touch (const std::string& relativePath)
        {
            const juce::File file (juce::String (folder.file (relativePath)));
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("not an instrument");
            return file.getFullPathName();
        }

        juce::String folderPath (const std::string& relativePath = {}) const
        {
            // Going through juce::File gives the path the same form as touch() returns, so the two
            // can be compared as strings.
            return juce::File (juce::String (relativePath.empty() ? folder.path().string() : folder.file (relativePath))).getFullPathName();
        }

        /** Runs locateSample on a load-like thread while this thread serves the message loop. */
        static std::string locate (CDUN& processor, const std::string& path)
        {
            char reply[KWTDelegate::replySize];
            // The filler exposes a reply that was left unwritten or unterminated: an expected ""
            // matches only if locateSample put a zero in the first byte.
            std::memset (reply, 'x', sizeof (reply));
            std::atomic<bool> finished { false };
            std::thread loader ([&] {
                processor.locateSample (path, reply);
                finished = true;
            });
            // An EXPECT lets the join below run even after a timeout; destroying a thread that is
            // still joinable would end the program, and the thread uses reply and finished by
            // reference.
            EXPECT_TRUE (pumpMessagesUntil ([&] { return finished.load(); }));
            loader.join();
            return std::string (reply, strnlen (reply, sizeof (reply)));
        }

        TemporaryFolder folder;
    };
} // namespace

TEST_F (InstrumentLibrary, ScanningSortsNaturallyIgnoringCaseAcrossSearchPathFolders)
{
    // Plain text order would put b10 before B2, and a case-sensitive filter would miss a.KWT.
    touch ("one/b10.kwt");
    touch ("one/B2.kwt");
    touch ("one/a.KWT");
    touch ("one/deeper/c.kwt");
    touch ("one/readme.txt");
    touch ("two/a1.kwt");

    auto processor = makeProcessor();
    // One entry is quoted, one is bare and two are blank; the blank ones must add nothing.
    processor->scanInstrumentFolder ("\"" + folderPath ("one") + "\";" + folderPath ("two") + "; ;");

    juce::StringArray names;
    // Only names are compared, but the order comes from the paths: one/b10.kwt precedes
    // one/deeper/c.kwt because b sorts before d, and two/a1.kwt comes last.
    for (const auto& file : processor->instrumentFiles)
        names.add (juce::File (file).getFileName());

    // Full paths sort together, digits by value, ignoring case.
    EXPECT_EQ (names.joinIntoString (","), "a.KWT,B2.kwt,b10.kwt,c.kwt,a1.kwt");
    EXPECT_EQ (processor->getNumPrograms(), 5);
    EXPECT_EQ (processor->currentIndex, -1);
    processor->waitForLoadJobs (5000);
}

TEST_F (InstrumentLibrary, AFolderWithInstrumentsIsRememberedForTheNextInstance)
{
    touch ("lib/x.kwt");
    {
        // The scope destroys the first instance, so the folder can reach the second only through
        // what was stored outside it.
        auto first = makeProcessor();
        first->scanInstrumentFolder (folderPath ("lib"));
        first->waitForLoadJobs (5000);
    }

    auto second = makeProcessor();
    EXPECT_EQ (second->instrumentFolder, folderPath ("lib"));
    // No scan is requested here: creating the processor is enough to list the remembered folder.
    EXPECT_EQ (second->instrumentFiles.size(), 1);
    second->waitForLoadJobs (5000);
}

TEST_F (InstrumentLibrary, AFolderWithoutInstrumentsIsNotRemembered)
{
    touch ("empty/readme.txt");
    auto first = makeProcessor();
    first->scanInstrumentFolder (folderPath ("empty"));
    EXPECT_EQ (first->getNumPrograms(), 0);

    auto second = makeProcessor();
    EXPECT_EQ (second->instrumentFolder, CDUN::defaultInstrumentFolder());
}

TEST_F (InstrumentLibrary, TheDefaultFolderSitsBesideTheBinaryNamedAfterIt)
{
    const juce::String folder = CDUN::defaultInstrumentFolder();
    const juce::String binary (platform::modulePath());
    const juce::String separator = juce::String::charToString (platform::pathSeparator);
    ASSERT_TRUE (binary.endsWith (separator + "vantor_tests" + (platform::pathSeparator == '\\' ? ".exe" : ""))) << binary;
    // The second argument keeps the separator, so /build/name is cut to /build/ before the folder
    // name is added.
    EXPECT_EQ (folder, binary.upToLastOccurrenceOf (separator, true, false) + "vantor_tests.instruments");
    EXPECT_TRUE (juce::File::isAbsolutePath (folder));
}

TEST_F (InstrumentLibrary, TheSettingsFileLivesInThePerUserApplicationDataFolder)
{
    // On Windows that is %APPDATA% (the tests' own, set by their main), on Linux the
    // configuration folder ($XDG_CONFIG_HOME).
#if defined(_WIN32)
    const juce::File folder (juce::SystemStats::getEnvironmentVariable ("APPDATA", {}));
#else
    const juce::File folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#endif
    EXPECT_EQ (CDUN::settingsFile(), folder.getChildFile ("Vantor Sampler Player").getChildFile ("pluginsettings.xml"));

    // A program may move it for its own process.
    CDUN::setApplicationDataFolder (folder.getChildFile ("elsewhere"));
    EXPECT_EQ (CDUN::settingsFile(), folder.getChildFile ("elsewhere").getChildFile ("Vantor Sampler Player").getChildFile ("pluginsettings.xml"));
    // The override is static and would outlast this test. The check above is an EXPECT, which does
    // not return on failure, so this line still runs.
    CDUN::setApplicationDataFolder ({});
}

TEST_F (InstrumentLibrary, AMissingSampleIsFoundBelowItsOwnFolderThenTheLastFolderThenByAsking)
{
    auto interaction = std::make_shared<ScriptedInteraction>();
    auto processor = makeProcessor (interaction);

    const juce::String nearby = touch ("inst/Samples/deep/Kick.wav");
    // The requested path lacks the "deep" level, so only a search through subfolders can find the
    // file.
    const std::string missingNearby = folderPath ("inst/Samples") .toStdString() + "/Kick.wav";
    EXPECT_EQ (locate (*processor, missingNearby), nearby.toStdString());
    EXPECT_TRUE (interaction->folderQuestions.isEmpty());

    // Not below its own folder: asked for, and the answer is remembered.
    const juce::String elsewhere = touch ("elsewhere/sub/Snare.wav");
    interaction->folderAnswers.push_back (folderPath ("elsewhere"));
    EXPECT_EQ (locate (*processor, folderPath ("inst").toStdString() + "/Snare.wav"), elsewhere.toStdString());
    EXPECT_EQ (interaction->folderQuestions.joinIntoString ("|"), "Locate Sample Folder for Snare.wav");
    EXPECT_EQ (processor->settings->getValue ("missing folder"), folderPath ("elsewhere"));

    // The remembered folder is searched before asking again; matching ignores case.
    const juce::String hat = touch ("elsewhere/HiHat.WAV");
    // The folder in this path is made up, which leaves the remembered folder as the only source;
    // the unchanged question count confirms it.
    EXPECT_EQ (locate (*processor, "/nowhere/hihat.wav"), hat.toStdString());
    EXPECT_EQ (interaction->folderQuestions.size(), 1);

    // A cancelled question gives nothing.
    EXPECT_EQ (locate (*processor, "/nowhere/Crash.wav"), "");
    // The single scripted answer was used for Snare.wav, so this question goes unanswered and
    // counts as cancelled.
    EXPECT_EQ (interaction->folderQuestions.size(), 2);
}

TEST_F (InstrumentLibrary, AReplyThatDoesNotFitTheBufferReportsTheSampleAsNotFound)
{
    auto processor = makeProcessor();
    std::string longName (300, 'n');
    std::string nested = "a";
    // Three folder names of 200 characters make the path longer than 600 while each name stays
    // within the usual 255 limit of file systems.
    for (int i = 0; i < 3; ++i)
        nested += "/" + longName.substr (0, 200);
    const juce::String found = touch (nested + "/Long.wav");
    // size() leaves out the terminating zero, so a path of exactly replySize characters is already
    // one byte too long.
    ASSERT_GE (found.toStdString().size(), (size_t) KWTDelegate::replySize);

    processor->settings->setValue ("missing folder", folderPath ("a"));
    EXPECT_EQ (locate (*processor, "/nowhere/Long.wav"), "");
}

TEST_F (InstrumentLibrary, TheInformationBoxNamesVendorAndVersions)
{
    auto interaction = std::make_shared<ScriptedInteraction>();
    auto processor = makeProcessor (interaction);
    // The alpha byte is zero here, yet the box is expected to be opaque: 0x00336699 becomes
    // 0xFF336699.
    processor->instrument.settings.themeColour = 0x00336699;

    processor->showInfoBox();

    ASSERT_EQ (interaction->informationTexts.size(), 1);
    EXPECT_EQ (interaction->informationTexts[0],
               "PELKA-TRZQ-V.01: Vendor: No instrument loaded\nEngine Version: 21001\nPlayer Version: 2.10.1");
    EXPECT_EQ (interaction->informationBackground, juce::Colour (0xFF336699));
}
