#!/usr/bin/env python3
"""Side-by-side benchmark of `vantor render` and FluidSynth on identical material.

  bench/peer-bench.py [--build BUILD] [--material SCRIPT] [--runs N] [--keep DIR]

The material comes from make-peer-bench.py (by default ../shared/bench/make-peer-bench.py beside
the repository): one looped 48 kHz sine mapped over all keys, and MIDI files holding 0, 32, 128,
256 and 512 notes for 10 s, one voice per note in both players. We play the same WAV through an
instrument that keeps it in memory as floats with the four-point "High" interpolation (written by
vantor_peer_instrument, which also reports how many voices the player gives it); FluidSynth plays
the SoundFont with its default 4th-order interpolation, reverb and chorus off and polyphony to
spare. Note counts above our voice count are shown but left out of the comparison.

Each render's CPU time (user + system, best of --runs) is measured; the 0-note run is subtracted
and the rest divided by notes x 480000 voice-samples. Needs BUILD/tools/vantor and
BUILD/bench/vantor_peer_instrument:

  cmake --build build --target vantor vantor_peer_instrument

FluidSynth (Debian's `fluidsynth`) is optional: without it only our own figures are printed.
"""
import argparse, os, resource, shutil, subprocess, sys, tempfile

NOTE_COUNTS = (0, 32, 128, 256, 512)
VOICE_SAMPLES_PER_NOTE = 10 * 48000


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


def marginal_ns(times):
    return {n: (times[n] - times[0]) / (n * VOICE_SAMPLES_PER_NOTE) * 1e9 for n in NOTE_COUNTS if n > 0}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[1])
    parser.add_argument('--build', default=os.path.join(root, 'build'))
    parser.add_argument('--material', default=os.path.join(os.path.dirname(root), 'shared', 'bench', 'make-peer-bench.py'))
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--keep', help='write the material and the renders here and keep them')
    args = parser.parse_args()

    vantor = os.path.join(args.build, 'tools', 'vantor')
    writer = os.path.join(args.build, 'bench', 'vantor_peer_instrument')
    for needed in (vantor, writer, args.material):
        if not os.path.exists(needed):
            sys.exit('peer-bench: %s: missing (see the usage at the top of this script)' % needed)

    fluidsynth = shutil.which('fluidsynth')
    work = args.keep or tempfile.mkdtemp(prefix='vantor-peer-bench-')
    os.makedirs(work, exist_ok=True)
    try:
        subprocess.run([sys.executable, args.material, work], check=True)
        instrument = os.path.join(work, 'bench.kwt')
        made = subprocess.run([writer, os.path.join(work, 'bench-sine-a4.wav'), instrument], check=True,
                              stdout=subprocess.PIPE, text=True)
        voices = int(made.stdout.split()[1])

        ours, theirs = {}, {}
        for notes in NOTE_COUNTS:
            song = os.path.join(work, 'held-%d.mid' % notes)
            ours[notes] = cpu_seconds([vantor, 'render', instrument, song, '-o', os.path.join(work, 'vantor-%d.wav' % notes),
                                       '--tail', '0'], args.runs)
            if fluidsynth:
                theirs[notes] = cpu_seconds([fluidsynth, '-ni', '-q', '-R', '0', '-C', '0', '-r', '48000',
                                             '-o', 'synth.polyphony=4096', '-o', 'synth.cpu-cores=1',
                                             '-F', os.path.join(work, 'fluidsynth-%d.wav' % notes),
                                             os.path.join(work, 'bench.sf2'), song], args.runs)

        print('CPU seconds per render (best of %d), 10 s of 48 kHz stereo:' % args.runs)
        print('  %6s  %10s  %10s' % ('notes', 'vantor', 'fluidsynth' if fluidsynth else ''))
        for notes in NOTE_COUNTS:
            print('  %6d  %10.3f  %10s' % (notes, ours[notes], '%.3f' % theirs[notes] if fluidsynth else ''))

        print('Marginal CPU per voice-sample, 0-note run subtracted (ns):')
        ours_ns, theirs_ns = marginal_ns(ours), marginal_ns(theirs) if fluidsynth else {}
        for notes in ours_ns:
            line = '  %6d  %10.2f' % (notes, ours_ns[notes])
            if fluidsynth:
                line += '  %10.2f   ratio %.2f' % (theirs_ns[notes], ours_ns[notes] / theirs_ns[notes])
            print(line)

        compared = max(n for n in NOTE_COUNTS if 0 < n <= voices)
        if compared < NOTE_COUNTS[-1]:
            print('The player gives this instrument %d voices: runs with more notes steal voices and are not compared.' % voices)
        if fluidsynth:
            ratio = ours_ns[compared] / theirs_ns[compared]
            print('At %d voices: vantor %.2f ns, fluidsynth %.2f ns per voice-sample; ratio %.2f (target at most 0.50: %s)'
                  % (compared, ours_ns[compared], theirs_ns[compared], ratio, 'met' if ratio <= 0.5 else 'NOT met'))
        else:
            print('FluidSynth is not installed (apt-get install fluidsynth): no comparison.')
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
