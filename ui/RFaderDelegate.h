#pragma once

class RFader;

/** Told about every value change of a fader. */
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;

    /** Message thread. `final` is false while the user drags the knob, true for every other
        change (click beside the knob, double click, wheel, a programmatic change). */
    virtual void faderValueChanged (RFader* fader, bool final) = 0;
};
