/*
 * Checks the state block that CDUN hands to its host and how it is read back. The block is a
 * NUL-terminated path, 592 bytes of instrument settings, the group count and current group as two
 * int32 values, then 580 bytes per group. The tests save from one processor and restore into
 * another, either through setStateInformation or by stripping the path with afterPath and calling
 * applyState. Sizes and offsets are written as plain numbers, so a change to the layout fails
 * here.
 */
#include "processor/CDUN.h"
#include "support/ScriptedInteraction.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // GoogleTest builds a new fixture for each test, so the settings file is deleted before and
    // after every one and no test sees what another stored there.
    class PluginState : public ::testing::Test
    {
    protected:
        PluginState() { CDUN::settingsFile().deleteFile(); }
        ~PluginState() override { CDUN::settingsFile().deleteFile(); }

        static std::unique_ptr<CDUN> makeProcessor()
        {
            auto processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            processor->setUserInteraction (std::make_shared<ScriptedInteraction>());
            return processor;
        }

        /** The part of a state block after its path. */
        static juce::MemoryBlock afterPath (const juce::MemoryBlock& state)
        {
            const auto* bytes = static_cast<const char*> (state.getData());
            // The added 1 skips the NUL, so the result starts at the settings; an empty path gives
            // pathBytes 1. The state has to contain a NUL, because the returned length is whatever
            // remains after it.
            const size_t pathBytes = strnlen (bytes, state.getSize()) + 1;
            return juce::MemoryBlock (bytes + pathBytes, state.getSize() - pathBytes);
        }
    };

    // Copies the bytes because offsets such as 593 are not aligned for an int32. The caller keeps
    // offset + 4 within the block.
    std::int32_t int32At (const juce::MemoryBlock& block, size_t offset)
    {
        std::int32_t value;
        std::memcpy (&value, static_cast<const char*> (block.getData()) + offset, 4);
        return value;
    }
} // namespace

TEST_F (PluginState, AStateWithoutInstrumentIsANulThenSettingsCountCurrentAndGroups)
{
    auto processor = makeProcessor();
    processor->instrument.addGroup ("Second");
    processor->instrument.setCurrentGroup (1);

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    // The empty path is one NUL; the default group and the added one take 580 bytes each, which
    // makes 1761 in all.
    ASSERT_EQ (state.getSize(), 1 + 592 + 8 + 2 * 580u);
    EXPECT_EQ (state[0], 0);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (state.getData()) + 1, &processor->instrument.settings, 592), 0);
    // The group count sits at 1 + 592 = 593 and the current index at 597. Group records start at
    // 601, so the second one is at 1181.
    EXPECT_EQ (int32At (state, 593), 2);
    EXPECT_EQ (int32At (state, 597), 1);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (state.getData()) + 601 + 580, &processor->instrument.groupAt (1)->settings, 580), 0);
}

TEST_F (PluginState, RestoringAStateWithoutInstrumentChangesNothing)
{
    auto source = makeProcessor();
    // Differs from the default of 0, so a restore that took effect would show in the target.
    source->instrument.settings.masterVolume = -12.0f;
    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto target = makeProcessor();
    target->setStateInformation (state.getData(), (int) state.getSize());
    // Waiting first lets a load that was queued by mistake finish, so the checks below would
    // notice it.
    EXPECT_TRUE (target->waitForLoadJobs (5000));
    EXPECT_FLOAT_EQ (target->instrument.settings.masterVolume, 0.0f);
    EXPECT_FALSE (target->loading.load());
}

TEST_F (PluginState, ApplyingAStateRestoresSettingsGroupsActiveListAndCurrentGroup)
{
    auto source = makeProcessor();
    MInstrument& from = source->instrument;
    from.addGroup ("B");
    from.addGroup ("C");
    from.settings.masterVolume = -9.0f;
    from.settings.reverbOn = 1;
    from.settings.polyphony = 5;     // not restored
    from.settings.themeColour = 0x1; // not restored
    from.groupAt (2)->settings.gain = -4.0f;
    from.deactivateAll();
    // Activated against group order, so that a list copied in activation order can be told from a
    // rebuilt one.
    from.activateGroup (from.groupAt (2));
    from.activateGroup (from.groupAt (1));
    from.setCurrentGroup (2);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto target = makeProcessor();
    MInstrument& to = target->instrument;
    // With its default group the target now has three groups, as many as the source; group records
    // are dropped when the counts differ. The names differ in case only, and the restore still
    // goes through.
    to.addGroup ("b");
    to.addGroup ("c");
    // Called directly because setStateInformation changes nothing when the path is empty.
    target->applyState (afterPath (state));

    EXPECT_FLOAT_EQ (to.settings.masterVolume, -9.0f);
    EXPECT_EQ (to.settings.reverbOn, 1);
    // The target keeps its own 32 voices and colour 0 instead of the source's 5 and 1.
    EXPECT_EQ (to.settings.polyphony, 32);
    EXPECT_EQ (to.settings.themeColour, 0u);
    EXPECT_FLOAT_EQ (to.groupAt (2)->settings.gain, -4.0f);
    EXPECT_EQ (to.currentGroupIndex(), 2);
    ASSERT_EQ (to.activeGroupCount(), 2);
    // The active list is rebuilt in group order from the restored flags.
    EXPECT_EQ (to.activeGroupAt (0), to.groupAt (1));
    EXPECT_EQ (to.activeGroupAt (1), to.groupAt (2));
    // The default group starts out active, so a zero here comes from the restored flag.
    EXPECT_EQ (to.groupAt (0)->settings.active, 0);
}

TEST_F (PluginState, TruncatedOrMismatchedBlocksApplyOnlyTheirCompleteParts)
{
    auto source = makeProcessor();
    source->instrument.settings.masterVolume = -9.0f;
    source->instrument.groupAt (0)->settings.gain = -4.0f;
    source->instrument.groupAt (0)->settings.active = 0;
    juce::MemoryBlock full;
    source->getStateInformation (full);
    const juce::MemoryBlock block = afterPath (full); // 592 + 8 + 580 bytes

    // The first length bytes of the block are applied, with groupCount written over the saved
    // count where it fits. Settings need 592 bytes; groups need the whole block and a matching
    // count.
    struct Row { const char* description; size_t length; std::int32_t groupCount; bool settingsApplied; bool groupsApplied; };
    // The last count times 580 is about 1.2 trillion, more than a 32-bit size check could hold.
    const Row rows[] = {
        { "empty", 0, 1, false, false },
        { "cut inside the settings", 300, 1, false, false },
        { "settings only", 592, 1, true, false },
        { "cut inside the counts", 597, 1, true, false },
        { "cut inside the group record", 600 + 579, 1, true, false },
        { "complete", 600 + 580, 1, true, true },
        { "a group count that does not match", 600 + 580, 2, true, false },
        { "a negative group count", 600 + 580, -1, true, false },
        { "a huge group count", 600 + 580, 0x7fffffff, true, false },
    };

    for (const auto& row : rows)
    {
        auto target = makeProcessor();
        juce::MemoryBlock part (block.getData(), row.length);
        // The count fills bytes 592 to 595, so shorter parts have no room for it. At 597 bytes the
        // count is whole but the current index is cut.
        if (row.length >= 596)
            std::memcpy (static_cast<char*> (part.getData()) + 592, &row.groupCount, 4);

        target->applyState (part);

        EXPECT_FLOAT_EQ (target->instrument.settings.masterVolume, row.settingsApplied ? -9.0f : 0.0f) << row.description;
        EXPECT_FLOAT_EQ (target->instrument.groupAt (0)->settings.gain, row.groupsApplied ? -4.0f : 0.0f) << row.description;
        // The saved record has its active flag cleared, so applying it empties the list; otherwise
        // the default group stays active.
        EXPECT_EQ (target->instrument.activeGroupCount(), row.groupsApplied ? 0 : 1) << row.description;
    }
}

TEST_F (PluginState, GarbageStateBlocksAreIgnored)
{
    auto processor = makeProcessor();
    const InstrumentSettings before = processor->instrument.settings;

    // With no NUL anywhere, the path never ends inside the block.
    std::vector<juce::uint8> noNul (2000, 'a');
    processor->setStateInformation (noNul.data(), (int) noNul.size());
    processor->setStateInformation (nullptr, 10);
    processor->setStateInformation (noNul.data(), 0);
    processor->setStateInformation (noNul.data(), -5);

    EXPECT_TRUE (processor->waitForLoadJobs (5000));
    EXPECT_EQ (std::memcmp (&before, &processor->instrument.settings, sizeof before), 0);
    EXPECT_TRUE (processor->requestedPath.isEmpty());
}

TEST_F (PluginState, AnOverlongPathIsCutAtACharacterBoundary)
{
    auto processor = makeProcessor();
    juce::String path = "/";
    while (path.getNumBytesAsUTF8() < 5000)
        path += juce::String::fromUTF8 ("\xc3\xa9"); // two bytes each, so 4095 falls inside one
    processor->currentInstrumentPath = path;

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    const auto* bytes = static_cast<const char*> (state.getData());
    const size_t pathBytes = strnlen (bytes, state.getSize());
    // An upper bound and not an exact length, since backing off to a whole character can make the
    // path shorter than the limit.
    EXPECT_LE (pathBytes, 4095u);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (bytes, (int) pathBytes));
    // The settings must follow the shortened path directly, after its NUL, with no padding up to
    // the limit.
    EXPECT_EQ (state.getSize(), pathBytes + 1 + 592 + 8 + 580);
}
