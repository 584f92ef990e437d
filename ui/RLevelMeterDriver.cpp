/*
 * Keeps one shared timer and the list of live meters, and lowers them on each tick. Meters add
 * themselves on construction and remove themselves on destruction; the timer runs only while the
 * list has entries.
 */
#include "RLevelMeterDriver.h"

#include "RLevelMeter.h"

RLevelMeterDriver* RLevelMeterDriver::current = nullptr;

RLevelMeterDriver& RLevelMeterDriver::instance()
{
    if (current == nullptr)
        current = new RLevelMeterDriver();
    return *current;
}

RLevelMeterDriver* RLevelMeterDriver::existingInstance()
{
    return current;
}

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    // Lets meters destroyed later see that the driver is gone.
    current = nullptr;
}

void RLevelMeterDriver::add (RLevelMeter* meter)
{
    const juce::ScopedLock scope (lock);
    if (meters.isEmpty())
        startTimer (intervalMs);
    meters.add (meter);
}

void RLevelMeterDriver::remove (RLevelMeter* meter)
{
    const juce::ScopedLock scope (lock);
    meters.removeAllInstancesOf (meter);
    if (meters.isEmpty())
        stopTimer();
}

void RLevelMeterDriver::timerCallback()
{
    for (int index = 0;; ++index)
    {
        RLevelMeter* meter = nullptr;
        {
            const juce::ScopedLock scope (lock);
            if (index >= meters.size())
                return;
            meter = meters.getUnchecked (index);
        }
        // Called with the lock released; the size is read again for each index, so a list that
        // shrank in between ends the loop in range.
        meter->fall();
    }
}
