#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

/** A one-line progress bar redrawn in place on a terminal, at most ten times a second. Drawn only
    when its stream is a terminal: a render whose output goes to a file or a pipe prints nothing
    but errors. */
class ProgressBar
{
public:
    ProgressBar (std::FILE* stream, juce::String label);
    ~ProgressBar();

    bool isShown() const { return shown; }

    void update (double fraction);

    /** Clears the line. */
    void finish();

    static bool isTerminal (std::FILE* stream);

private:
    void draw (double fraction);

    std::FILE* stream;
    juce::String label;
    bool shown;
    bool drawn = false;
    double lastDrawMs = 0.0;
};
