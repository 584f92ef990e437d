// Feeds arbitrary bytes to the processor as a host's saved state, then applies whatever follows
// the instrument path directly, as a load job would after loading.

#include "processor/CDUN.h"
#include "processor/UserInteraction.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
    struct DecliningInteraction : UserInteraction
    {
        void chooseFolder (const juce::String&, const juce::File&, std::function<void (const juce::String&)> onChosen) override { onChosen ({}); }
        void showMessage (const juce::String&, const juce::String&) override {}
        void showInformation (const juce::String&, const juce::String&, juce::Colour, juce::Colour) override {}
    };

    // The framework and the processor live until the process ends: the fuzzer exits without
    // unwinding, so nothing here is torn down in an order the framework does not expect.
    CDUN& processor()
    {
        static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
        static CDUN* instance = [] {
            setenv ("HOME", "/tmp/vantor-state-fuzz-home", 1);
            auto* created = new CDUN (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            created->setUserInteraction (std::make_shared<DecliningInteraction>());
            created->instrument.addGroup ("Second");
            return created;
        }();
        juce::ignoreUnused (initialiser);
        return *instance;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    CDUN& target = processor();
    target.setStateInformation (data, (int) size);
    target.waitForLoadJobs (1000);

    const auto* nul = static_cast<const std::uint8_t*> (std::memchr (data, 0, size));
    const size_t restOffset = nul != nullptr ? (size_t) (nul - data) + 1 : 0;
    target.applyState (juce::MemoryBlock (data + restOffset, size - restOffset));

    juce::MemoryBlock saved;
    target.getStateInformation (saved);
    return 0;
}
