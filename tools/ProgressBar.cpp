/*
 * Redraws a single terminal line with a label, a bar and a percentage, and erases it again. The
 * constructor decides once whether the stream is a terminal. update() then limits how often draw()
 * runs, and the drawn flag tells finish() and the destructor whether there is a line to clear.
 */
#include "ProgressBar.h"

#if defined(_WIN32)
 #include <io.h>
 #define isatty _isatty
 #define fileno _fileno
#else
 #include <unistd.h>
#endif

#include <algorithm>
#include <cmath>

bool ProgressBar::isTerminal (std::FILE* stream)
{
    return isatty (fileno (stream)) != 0;
}

ProgressBar::ProgressBar (std::FILE* output, juce::String text)
    : stream (output), label (std::move (text)), shown (isTerminal (output))
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update (double fraction)
{
    if (! shown)
        return;

    const double now = juce::Time::getMillisecondCounterHiRes();
    // The first call and a fraction of 1 or more pass the 100 ms limit, so the full bar is shown
    // even right after another redraw.
    if (drawn && now - lastDrawMs < 100.0 && fraction < 1.0)
        return;

    lastDrawMs = now;
    draw (fraction);
}

void ProgressBar::draw (double fraction)
{
    constexpr int width = 30;
    fraction = std::clamp (fraction, 0.0, 1.0);
    // A fraction of 0.5 fills 15 of the 30 cells. Rounding down keeps the last cell empty until
    // the fraction reaches 1.
    const int filled = (int) std::floor (fraction * width);

    std::fprintf (stream, "\r%s [%s%s] %3d%%", label.toRawUTF8(), std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '-').c_str(), (int) std::floor (fraction * 100.0));
    std::fflush (stream);
    drawn = true;
}

void ProgressBar::finish()
{
    if (! drawn)
        return;

    std::fprintf (stream, "\r\033[K");
    std::fflush (stream);
    drawn = false;
}
