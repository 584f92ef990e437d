// Message-thread cost of a panel full of meters: 32 level meters and 8 VU meters in a window.
// The window runs empty first (the baseline); then the meters are fed a moving level every 50 ms
// (as the editor does while sound plays); then, once they have fallen silent, they are left alone
// (an idle open panel). Prints the CPU time of the message thread and of the whole process for
// each phase, as a percentage of one core.
//
// Needs a display: xvfb-run -a build/bench/vantor_meter_bench [seconds-per-phase]

#include "ui/BuiltInPictures.h"
#include "ui/RLevelMeter.h"
#include "ui/RVUMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
    // Adds user and system time, so kernel work done for the caller counts too. With RUSAGE_THREAD
    // it covers only the calling thread, with RUSAGE_SELF the whole process. For example, 1 s plus
    // 250000 µs user and 0 s plus 500000 µs system give 1.75.
    double cpuSeconds (int who)
    {
        rusage usage {};
        getrusage (who, &usage);
        return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1.0e6;
    }

    class MeterPanel : public juce::Component
    {
    public:
        static constexpr int levelMeterCount = 32;
        static constexpr int vuMeterCount = 8;

        MeterPanel()
        {
            // Holds only because paint() fills the whole area; JUCE then need not draw what lies
            // behind the panel.
            setOpaque (true);
            setSize (860, 150);
        }

        // Runs once, after the baseline is measured, so both measurements use the same window. A
        // second call would add another 40 meters over the first.
        void addMeters()
        {
            const auto strip = BuiltInPictures::meterStrip();
            const auto vuStrip = BuiltInPictures::vuFilmstrip();

            for (int index = 0; index < levelMeterCount; ++index)
            {
                auto meter = std::make_unique<RLevelMeter> (strip);
                meter->setTopLeftPosition (10 + index * 8, 10);
                addAndMakeVisible (*meter);
                meters.push_back (std::move (meter));
            }
            for (int index = 0; index < vuMeterCount; ++index)
            {
                auto meter = std::make_unique<RVUMeter> (vuStrip);
                // The last VU meter starts at x = 10 + 7 * 105 = 745, inside the panel's width of
                // 860.
                meter->setTopLeftPosition (10 + index * 105, 40);
                addAndMakeVisible (*meter);
                // VU meters go into the same vector through their base class, at indexes 32 to 39
                // after the level meters, so feed() drives both kinds with one loop.
                meters.push_back (std::move (meter));
            }
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff202328)); }

        /** Message thread, every 50 ms while sound "plays": the peaks since the last pass. */
        void feed (double seconds)
        {
            for (size_t index = 0; index < meters.size(); ++index)
            {
                // The swing stays within 0 to 1, so levels run from -36 to 0. The 0.4 per index
                // puts neighbours out of step: at 0 s meter 0 gets -36 and meter 1 about -22.
                const double swing = std::abs (std::sin (seconds * 1.7 + static_cast<double> (index) * 0.4));
                meters[index]->setLevel (static_cast<float> (-36.0 + 36.0 * swing));
            }
        }

    private:
        std::vector<std::unique_ptr<RLevelMeter>> meters;
    };

    class BenchWindow : public juce::DocumentWindow
    {
    public:
        BenchWindow() : DocumentWindow ("meter bench", juce::Colours::black, 0, true)
        {
            setUsingNativeTitleBar (false);
            setTitleBarHeight (0);
            // The panel is a member, so the window must not delete it; true makes the window take
            // its size from the panel.
            setContentNonOwned (&panel, true);
            setTopLeftPosition (20, 20);
            setVisible (true);
        }

        MeterPanel panel;
    };

    class MeterBench : public juce::JUCEApplicationBase, private juce::Timer
    {
    public:
        const juce::String getApplicationName() override { return "vantor_meter_bench"; }
        const juce::String getApplicationVersion() override { return "1"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}
        void suspended() override {}
        void resumed() override {}
        void systemRequestedQuit() override { quit(); }
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        void initialise (const juce::String& commandLine) override
        {
            // Text that is not a number reads as 0, so a missing, invalid or negative argument
            // gives 10 seconds per phase.
            const int requested = commandLine.trim().getIntValue();
            phaseSeconds = requested > 0 ? requested : 10;
            window = std::make_unique<BenchWindow>();
            // Counters start after the window is built, which keeps its construction out of the
            // baseline.
            startPhase (Phase::empty);
            startTimer (phaseSeconds * 1000);
        }

        void shutdown() override { window.reset(); }

    private:
        // The phases run once, in this order; settling is the only one without a printed result.
        enum class Phase { empty, fed, settling, idle };
        static constexpr int settleMs = 2000;

        // Takes new starting values for the clock and both CPU counters. It must run on the
        // message thread, as report() must, because RUSAGE_THREAD reads whichever thread calls it.
        void startPhase (Phase next)
        {
            phase = next;
            phaseStart = juce::Time::getMillisecondCounterHiRes();
            threadCpuAtStart = cpuSeconds (RUSAGE_THREAD);
            processCpuAtStart = cpuSeconds (RUSAGE_SELF);
        }

        /** Prints the phase's figures; returns the message thread's share of a core. */
        double report (const char* name)
        {
            // Shares are CPU time over wall time: 0.5 s of CPU in 10 s prints as 5.00 % and is
            // returned as 0.05.
            const double wall = (juce::Time::getMillisecondCounterHiRes() - phaseStart) / 1000.0;
            const double thread = cpuSeconds (RUSAGE_THREAD) - threadCpuAtStart;
            const double process = cpuSeconds (RUSAGE_SELF) - processCpuAtStart;
            std::printf ("%-44s %6.2f s wall  message thread %7.3f s = %5.2f %% of a core  process %7.3f s = %5.2f %%\n",
                         name, wall, thread, 100.0 * thread / wall, process, 100.0 * process / wall);
            std::fflush (stdout);
            return thread / wall;
        }

        // One timer drives the whole run: each change of phase restarts it with the interval the
        // next phase needs.
        void timerCallback() override
        {
            const double elapsed = (juce::Time::getMillisecondCounterHiRes() - phaseStart) / 1000.0;

            switch (phase)
            {
                case Phase::empty:
                    emptyWindowCpu = report ("the same window without meters (baseline)");
                    window->panel.addMeters();
                    // Comes after addMeters(), so creating the meters is not charged to the fed
                    // phase.
                    startPhase (Phase::fed);
                    startTimer (50);
                    break;

                case Phase::fed:
                    window->panel.feed (elapsed);
                    // Checked after feeding, so the phase ends on the first tick at or past its
                    // length, about 200 ticks for 10 s.
                    if (elapsed >= phaseSeconds)
                    {
                        report ("40 meters fed every 50 ms");
                        // The meters fall silent within 1.5 s; nothing of the bench runs meanwhile.
                        startPhase (Phase::settling);
                        startTimer (settleMs);
                    }
                    break;

                case Phase::settling:
                    // Resets the counters again, so the work of the falling meters stays out of
                    // the idle figure.
                    startPhase (Phase::idle);
                    startTimer (phaseSeconds * 1000);
                    break;

                case Phase::idle:
                    // Declared without braces, which compiles only while this is the last case; a
                    // label added below would need a scope here.
                    const double idleCpu = report ("40 meters, no sound (idle open panel)");
                    // Both values are fractions of a core, so 0.012 against a baseline of 0.004
                    // prints 0.80 %. Noise can make the result negative.
                    std::printf ("the 40 idle meters add %.2f %% of a core to the message thread\n",
                                 100.0 * (idleCpu - emptyWindowCpu));
                    // quit() only asks the message loop to end, so the timer is stopped first to
                    // prevent a second idle report.
                    stopTimer();
                    quit();
                    break;
            }
        }

        std::unique_ptr<BenchWindow> window;
        Phase phase = Phase::empty;
        double emptyWindowCpu = 0.0;
        int phaseSeconds = 10;
        double phaseStart = 0.0;
        double threadCpuAtStart = 0.0;
        double processCpuAtStart = 0.0;
    };
} // namespace

START_JUCE_APPLICATION (MeterBench)
