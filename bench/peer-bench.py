#!/usr/bin/env python3
"""Voice cost of our player against FluidSynth on identical material.

  bench/peer-bench.py [--build BUILD] [--seconds S] [--notes N] [--runs R] [--keep DIR]

The material comes from bench/make-peer-material.py: one looped 48 kHz sine over every key, as a
WAV file for us and as a SoundFont for FluidSynth, and MIDI files that hold 0 or N notes (256 by
default) for S seconds (40 by default), plainly and with the modulation wheel driving the pitch
LFO (vibrato). Our instrument keeps the sample in memory as floats and plays it with the
four-point "High" interpolation (written by vantor_peer_instrument, which also reports how many
voices the player gives it); FluidSynth plays the SoundFont with its default 4th-order
interpolation, reverb and chorus off and polyphony to spare.

Each render's CPU time (user + system, least of R runs, 3 by default) is measured for: our
player in `vantor render` itself, our player through the built VST3 plug-in (`vantor render
--plugin`), and FluidSynth. The 0-note render is subtracted and the rest divided by
N x S x 48000 voice-samples; the ratio to FluidSynth is printed for both of ours. Needs:

  cmake --build build --target vantor vantor_peer_instrument VantorVST3_VST3

FluidSynth (Debian's `fluidsynth`) is optional: without it only our own figures are printed.
"""
import argparse, glob, os, resource, shutil, subprocess, sys, tempfile

SAMPLE_RATE = 48000


def cpu_seconds(command, runs):
    """Least user + system CPU time of the command over several runs."""
    best = None
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = used if best is None else min(best, used)
    return best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(os.path.dirname(here), 'build'))
    parser.add_argument('--seconds', type=int, default=40)
    parser.add_argument('--notes', type=int, default=256)
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--keep', help='write the material and the renders here and keep them')
    args = parser.parse_args()

    vantor = os.path.join(args.build, 'tools', 'vantor')
    writer = os.path.join(args.build, 'bench', 'vantor_peer_instrument')
    plugins = sorted(glob.glob(os.path.join(args.build, 'VantorVST3_artefacts', '*', 'VST3', '*.vst3')))
    for needed in (vantor, writer):
        if not os.path.exists(needed):
            sys.exit('peer-bench: %s: missing (see the usage at the top of this script)' % needed)
    plugin = plugins[0] if plugins else None

    fluidsynth = shutil.which('fluidsynth')
    work = args.keep or tempfile.mkdtemp(prefix='vantor-peer-bench-')
    os.makedirs(work, exist_ok=True)
    try:
        subprocess.run([sys.executable, os.path.join(here, 'make-peer-material.py'), work, '--seconds', str(args.seconds),
                        '--notes', '0', str(args.notes)], check=True)
        with open(os.path.join(work, 'loop.txt')) as loop:
            loop_start, loop_end, unity = loop.read().split()
        instrument = os.path.join(work, 'bench.kwt')
        made = subprocess.run([writer, os.path.join(work, 'sine.wav'), instrument, loop_start, loop_end, unity], check=True,
                              stdout=subprocess.PIPE, text=True)
        voices = int(made.stdout.split()[1])
        if voices < args.notes:
            sys.exit('peer-bench: the player gives this instrument %d voices, fewer than %d notes' % (voices, args.notes))

        players = [('vantor', lambda song, out: [vantor, 'render', instrument, song, '-o', out, '--tail', '0'])]
        if plugin:
            players.append(('vantor VST3', lambda song, out: [vantor, 'render', instrument, song, '-o', out, '--tail', '0',
                                                              '--plugin', plugin]))
        if fluidsynth:
            players.append(('fluidsynth', lambda song, out: [fluidsynth, '-ni', '-q', '-R', '0', '-C', '0', '-r', str(SAMPLE_RATE),
                                                             '-o', 'synth.polyphony=4096', '-o', 'synth.cpu-cores=1', '-F', out,
                                                             os.path.join(work, 'sine.sf2'), song]))

        voice_samples = args.notes * args.seconds * SAMPLE_RATE
        print('%d held notes for %d s at %d Hz; CPU seconds, least of %d runs; ns per voice-sample over the 0-note run'
              % (args.notes, args.seconds, SAMPLE_RATE, args.runs))
        print('  %-8s %-12s %9s %9s %9s %8s' % ('pitch', 'player', '0 notes', '%d notes' % args.notes, 'ns', 'ratio'))
        for style, title in (('held', 'steady'), ('vibrato', 'LFO')):
            figures = {}
            for name, command in players:
                times = []
                for notes in (0, args.notes):
                    song = os.path.join(work, '%s-%d.mid' % (style, notes))
                    out = os.path.join(work, '%s-%s-%d.wav' % (name.replace(' ', '-'), style, notes))
                    times.append(cpu_seconds(command(song, out), args.runs))
                figures[name] = (times, (times[1] - times[0]) / voice_samples * 1e9)

            for name, (times, ns) in figures.items():
                ratio = '%.2f' % (ns / figures['fluidsynth'][1]) if 'fluidsynth' in figures and name != 'fluidsynth' else ''
                print('  %-8s %-12s %9.3f %9.3f %9.2f %8s' % (title, name, times[0], times[1], ns, ratio))

        if not plugin:
            print('No VST3 build found below %s: build VantorVST3_VST3 for the plug-in row.' % args.build)
        if not fluidsynth:
            print('FluidSynth is not installed (apt-get install fluidsynth): no ratio.')
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
