#pragma once

#include <juce_events/juce_events.h>

class RLevelMeter;

/** Lets every level meter of the process fall back: one 50 ms timer for all meters of all plug-in
    instances, running only while at least one meter exists. Created on first use and deleted by
    the framework at shutdown.

    Message thread only; the list is also guarded by a lock because meters come and go from their
    constructors and destructors. */
class RLevelMeterDriver : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    static constexpr int intervalMs = 50;

    /** The driver, created when first asked for. */
    static RLevelMeterDriver& instance();
    /** The driver when it exists; null before the first meter and after shutdown. */
    static RLevelMeterDriver* existingInstance();

    /** Starts the timer for the first meter. */
    void add (RLevelMeter* meter);
    /** Removes every entry of the meter; stops the timer when none is left. */
    void remove (RLevelMeter* meter);

    /** Every 50 ms: each meter, in registration order, falls by 1 dB while at or above its lowest
        level. */
    void timerCallback() override;

    ~RLevelMeterDriver() override;

private:
    RLevelMeterDriver() = default;

    /** Written by instance() and the destructor, on the message thread. */
    static RLevelMeterDriver* current;

    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;

    JUCE_DECLARE_NON_COPYABLE (RLevelMeterDriver)
};
