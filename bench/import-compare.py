#!/usr/bin/python3
"""Imported General MIDI presets against FluidSynth, through both import routes.

  bench/import-compare.py [--vantor PATH] [--banks LIST] [--presets LIST] [--keep DIR] [--quick]

For each bank (FluidR3_GM.sf2, TimGM6mb.sf2, MuseScore_General.sf3 from Debian's
fluid-soundfont-gm, timgm6mb-soundfont and musescore-general-soundfont) and each preset (piano
0:0, organ 0:16 or 0:19, nylon guitar 0:24, strings 0:48, pad 0:88 or 0:89, flute 0:73, drum
kits 128:0 and 128:25 or the next kit the bank has), the same single notes, one after the other
with silence between them, are rendered at 48 kHz by:

  fluidsynth  the bank itself, reverb and chorus off, a fixed gain, float output
  sf2         `vantor import BANK --preset B:P`, then `vantor render --format f32`
  sfz         the preset converted to SFZ by this script (one region per zone, samples as
              16-bit WAV files, loop points and the volume envelope as opcodes, in the way
              common converters write them), then `vantor import X.sfz` and `vantor render`

and compared: sf2 and sfz against FluidSynth, and sfz against sf2. The notes: keys 36 48 60 72
84 (drum kits: 36 38 42 49) at velocities 40 80 127 held 1 s, and key 60 (drums: 38 and 49) at
velocity 80 held 0.3 s and 2 s; each note is followed by 6 s of silence. --quick plays keys 48
and 72 (drums 38 and 49) at velocities 80 and 127 held 1 s, one 2 s note, and 4 s silences.

Metrics, per note (E(t) is the short-time level: the mean of (L^2 + R^2) / 2 over 10 ms
windows, hop 2.5 ms, in dB; a window's time is its centre):
  pitch    cents between the renders, from the up to three strongest spectral peaks (within
           20 dB of the strongest, above 30 Hz) of the reference's power spectrum (L and R
           summed, Hann window, 0.25 s to 0.85 s after note-on, zero-padded 8x, parabolic
           interpolation on the log magnitude), each matched to the other render's peak within
           50 cents; the median. Notes held 1 s and more; not for drum kits. Pass: |d| <= 2.
  level    RMS dB over the first 0.5 s after note-on (both channels). Against FluidSynth the
           difference is corrected by + 0.6 x the zone's initialAttenuation in dB (FluidSynth
           plays 0.4 x the value, the importers take it whole) and by the one overall gain
           constant G calibrated on a looped sine, centred, at velocity 127. Pass: |d| <= 3 dB.
           The table also shows the spread of the differences across keys and velocities.
           The calibration prints each player's level at velocities 80 and 40 and panned hard
           left: the two pan laws differ, so presets of hard-panned stereo pairs start 3 dB
           apart (marked "hard-pan" in the last column).
  tail     the time from note-off to the first window whose level is 60 dB below the level of
           the 10 ms just before note-off; not measured when the note had already died (its
           note-off level more than 50 dB below its peak) or was under -90 dBFS. Pass: the
           ratio to the reference within 0.75 .. 1.25. ">" marks a tail still sounding when
           the next note began: a failure when that alone puts the ratio out of bounds, else
           left out (listed as unknown in the per-note file).
  decay    the slope, in dB/s, of a least-squares line through E(t) from 50 ms after the
           note's peak to 10 ms before note-off (only where the reference is within 60 dB of
           its peak; stretches of 0.2 s and more). Pass: within 20 % of the reference, or
           within 1.5 dB/s where the reference is nearly flat.

A row (preset, bank, route) passes a metric when every measured note passes; the table shows
the worst note and how many notes failed, and, on rows against FluidSynth, what the played zones
use that our player does not follow note for note (see SoundFont.traits). --presets takes
BANK:PROGRAM items separated by commas, alternatives joined by "/" (the first the bank has is
played); --banks takes file names of the packages' banks or paths. With --keep DIR the renders,
the instruments, the SFZ conversions and every note's figures (DIR/notes.txt) are kept. FluidSynth and the Python parts run one process at a
time (one core). Everything is written to a temporary folder, which is also the HOME of every
program run, and removed at the end unless --keep DIR is given.
"""
import argparse, importlib.util, math, os, shutil, struct, subprocess, sys, tempfile, time

os.environ.setdefault('OPENBLAS_NUM_THREADS', '1')
os.environ.setdefault('OMP_NUM_THREADS', '1')

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 48000
TICKS_PER_SECOND = 960          # 480 ticks per quarter at 120 bpm
FLUID_GAIN = 1.0

PACKAGES = ['fluidsynth', 'python3-numpy', 'vorbis-tools',
            'fluid-soundfont-gm', 'timgm6mb-soundfont', 'musescore-general-soundfont']
BANK_PACKAGES = {'FluidR3_GM.sf2': 'fluid-soundfont-gm', 'TimGM6mb.sf2': 'timgm6mb-soundfont',
                 'MuseScore_General.sf3': 'musescore-general-soundfont'}
DEFAULT_PRESETS = [
    ('piano', ['0:0']), ('organ', ['0:16', '0:19']), ('nylon guitar', ['0:24']), ('strings', ['0:48']),
    ('pad', ['0:88', '0:89']), ('flute', ['0:73']), ('drum kit', ['128:0']),
    ('drum kit 2', ['128:25', '128:16', '128:8', '128:24', '128:32', '128:40', '128:48', '128:56', '128:127']),
]


# ----------------------------------------------------------------------------------------------
# What the benchmark needs from Debian

def installed(package):
    done = subprocess.run(['dpkg-query', '-W', '-f=${Status}', package], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    return 'install ok installed' in done.stdout


def install_missing():
    missing = [p for p in PACKAGES if not installed(p)]
    if not missing:
        return
    if os.getuid() != 0 and not shutil.which('sudo'):
        print('Not installing %s: not root and no sudo' % ' '.join(missing), flush=True)
        return
    print('Installing: %s' % ' '.join(missing), flush=True)
    as_root = [] if os.getuid() == 0 else ['sudo']
    env = dict(os.environ, DEBIAN_FRONTEND='noninteractive')
    lock = ['-o', 'DPkg::Lock::Timeout=900']
    subprocess.run(as_root + ['apt-get'] + lock + ['update', '-qq'], env=env)
    if subprocess.run(as_root + ['apt-get'] + lock + ['install', '-y', '-qq', '--no-install-recommends'] + missing,
                      env=env).returncode != 0:
        # One at a time, so that one package that cannot be had leaves the others in.
        for package in missing:
            subprocess.run(as_root + ['apt-get'] + lock + ['install', '-y', '-qq', '--no-install-recommends', package], env=env)


def ensure_numpy():
    """numpy comes from Debian (python3-numpy): run under Debian's python3 when another one
    started the script."""
    try:
        import numpy  # noqa: F401
    except ImportError:
        if os.path.realpath(sys.executable) != os.path.realpath('/usr/bin/python3') and os.path.exists('/usr/bin/python3'):
            os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
        sys.exit('import-compare: numpy is missing (apt-get install python3-numpy)')


def find_bank(name):
    if os.sep in name:
        return name if os.path.exists(name) else None
    package = BANK_PACKAGES.get(name)
    candidates = []
    if package:
        listed = subprocess.run(['dpkg', '-L', package], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        candidates = [line for line in listed.splitlines() if line.lower().endswith(('.sf2', '.sf3'))]
    for folder in ('/usr/share/sounds/sf2', '/usr/share/sounds/sf3'):
        candidates.append(os.path.join(folder, name))
    exact = [c for c in candidates if os.path.basename(c) == name and os.path.exists(c)]
    if exact:
        return exact[0]
    # MuseScore's package installs its bank as MuseScore_General_Full.sf3 with links by other names.
    present = [c for c in candidates if os.path.exists(c)]
    return present[0] if package and present else None


# ----------------------------------------------------------------------------------------------
# Files: MIDI, WAV

def variable_length(value):
    out = [value & 0x7f]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7f))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, channel, bank, program, notes, end):
    """Format 0 at 960 ticks per second. notes: (on seconds, off seconds, key, velocity)."""
    events = []
    if bank is not None:
        events.append((0, bytes((0xB0 | channel, 0, bank & 0x7f))))
    if program is not None:
        events.append((0, bytes((0xC0 | channel, program))))
    for on, off, key, velocity in notes:
        events.append((round(on * TICKS_PER_SECOND), bytes((0x90 | channel, key, velocity))))
        events.append((round(off * TICKS_PER_SECOND), bytes((0x80 | channel, key, 0))))
    events.sort(key=lambda e: (e[0], e[1][0] & 0xf0 != 0x80))  # note-offs first at a shared tick
    track = bytearray(variable_length(0) + b'\xff\x51\x03' + (500000).to_bytes(3, 'big'))
    now = 0
    for tick, message in events:
        track += variable_length(tick - now) + message
        now = tick
    track += variable_length(max(0, round(end * TICKS_PER_SECOND) - now)) + b'\xff\x2f\x00'
    with open(path, 'wb') as out:
        out.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480))
        out.write(b'MTrk' + struct.pack('>I', len(track)) + track)


def riff_chunk(tag, body):
    return tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')


def write_wav16(path, data, rate):
    """data: int16 numpy array, mono."""
    fmt = struct.pack('<HHIIHH', 1, 1, rate, rate * 2, 2, 16)
    with open(path, 'wb') as out:
        out.write(riff_chunk(b'RIFF', b'WAVE' + riff_chunk(b'fmt ', fmt) + riff_chunk(b'data', data.astype('<i2').tobytes())))


def read_wav(path):
    """Returns (rate, float array frames x channels) for 16/24/32-bit PCM and 32/64-bit float."""
    import numpy as np
    with open(path, 'rb') as f:
        blob = f.read()
    if blob[:4] != b'RIFF' or blob[8:12] != b'WAVE':
        raise ValueError('%s: not a WAV file' % path)
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack('<I', blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = body
        elif tag == b'data':
            data = body
        pos += 8 + size + (size & 1)
    code, channels, rate = struct.unpack('<HHI', fmt[:8])
    bits = struct.unpack('<H', fmt[14:16])[0]
    if code == 0xFFFE:
        code = struct.unpack('<H', fmt[24:26])[0]
    if code == 3:
        samples = np.frombuffer(data, dtype='<f4' if bits == 32 else '<f8').astype(np.float64)
    elif bits == 16:
        samples = np.frombuffer(data, dtype='<i2') / 32768.0
    elif bits == 24:
        raw = np.frombuffer(data[:len(data) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        value = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        samples = np.where(value >= 1 << 23, value - (1 << 24), value) / float(1 << 23)
    elif bits == 32:
        samples = np.frombuffer(data, dtype='<i4') / float(1 << 31)
    else:
        raise ValueError('%s: %d-bit samples' % (path, bits))
    samples = samples[:len(samples) // channels * channels].reshape(-1, channels)
    if channels == 1:
        samples = np.repeat(samples, 2, axis=1)
    return rate, samples[:, :2]


# ----------------------------------------------------------------------------------------------
# SoundFont 2 / 3 records

GEN_START, GEN_END, GEN_STARTLOOP, GEN_ENDLOOP, GEN_START_COARSE = 0, 1, 2, 3, 4
GEN_END_COARSE, GEN_PAN, GEN_INSTRUMENT, GEN_KEYRANGE, GEN_VELRANGE = 12, 17, 41, 43, 44
GEN_STARTLOOP_COARSE, GEN_ATTENUATION, GEN_ENDLOOP_COARSE = 45, 48, 50
GEN_COARSE_TUNE, GEN_FINE_TUNE, GEN_SAMPLE, GEN_SAMPLE_MODES, GEN_SCALE_TUNING, GEN_ROOT_KEY = 51, 52, 53, 54, 56, 58
GEN_DELAY_VOL, GEN_ATTACK_VOL, GEN_HOLD_VOL, GEN_DECAY_VOL, GEN_SUSTAIN_VOL, GEN_RELEASE_VOL = 33, 34, 35, 36, 37, 38
GEN_KEY_TO_HOLD, GEN_KEY_TO_DECAY = 39, 40
# Generators that only an instrument zone may carry (a preset zone's are ignored).
INSTRUMENT_ONLY = {0, 1, 2, 3, 4, 12, 45, 46, 47, 50, 54, 57, 58}
DEFAULTS = {GEN_DELAY_VOL: -12000, GEN_ATTACK_VOL: -12000, GEN_HOLD_VOL: -12000, GEN_DECAY_VOL: -12000,
            GEN_RELEASE_VOL: -12000, GEN_SCALE_TUNING: 100, GEN_ROOT_KEY: -1}


class SoundFont:
    def __init__(self, path):
        self.path = path
        self.version = (2, 1)
        self.smpl_offset = None
        records = {}
        with open(path, 'rb') as f:
            head = f.read(12)
            if head[:4] != b'RIFF' or head[8:12] != b'sfbk':
                raise ValueError('%s: not a SoundFont' % path)
            end = 8 + struct.unpack('<I', head[4:8])[0]
            pos = 12
            while pos + 12 <= end:
                f.seek(pos)
                tag, size, kind = struct.unpack('<4sI4s', f.read(12))
                if tag == b'LIST':
                    sub, sub_end = pos + 12, pos + 8 + size
                    while sub + 8 <= sub_end:
                        f.seek(sub)
                        stag, ssize = struct.unpack('<4sI', f.read(8))
                        if kind == b'sdta' and stag == b'smpl':
                            self.smpl_offset = sub + 8
                        elif kind == b'INFO' and stag == b'ifil':
                            self.version = struct.unpack('<HH', f.read(4))
                        elif kind == b'pdta':
                            records[stag] = f.read(ssize)
                        sub += 8 + ssize + (ssize & 1)
                pos += 8 + size + (size & 1)

        def table(tag, layout):
            size = struct.calcsize(layout)
            blob = records[tag]
            return [struct.unpack(layout, blob[i:i + size]) for i in range(0, len(blob) - size + 1, size)]

        self.phdr = table(b'phdr', '<20sHHHIII')
        self.pbag = table(b'pbag', '<HH')
        self.pgen = table(b'pgen', '<Hh')
        self.inst = table(b'inst', '<20sH')
        self.ibag = table(b'ibag', '<HH')
        self.igen = table(b'igen', '<Hh')
        self.shdr = table(b'shdr', '<20sIIIIIBbHH')
        self.presets = {(p[2], p[1]): i for i, p in enumerate(self.phdr[:-1])}

    @staticmethod
    def _zones(bags, gens, first, last, terminal):
        """(global zone or {}, [local zones]); a zone maps generator -> amount (ranges as (lo, hi))."""
        zones = []
        for b in range(first, last):
            zone = {}
            for g in range(bags[b][0], bags[b + 1][0]):
                operator, amount = gens[g]
                if operator in (GEN_KEYRANGE, GEN_VELRANGE):
                    raw = amount & 0xffff
                    zone[operator] = (raw & 0xff, raw >> 8)
                else:
                    zone[operator] = amount
            zones.append(zone)
        glob = {}
        if zones and terminal not in zones[0]:
            glob = zones.pop(0)
        return glob, [z for z in zones if terminal in z]

    def regions(self, bank, program):
        """The preset's resolved zones: dicts of generator -> summed value, 'keys', 'vels',
        'sample' (shdr index)."""
        index = self.presets[(bank, program)]
        pglobal, plocal = self._zones(self.pbag, self.pgen, self.phdr[index][3], self.phdr[index + 1][3], GEN_INSTRUMENT)
        out = []
        for pz in plocal:
            p = {**pglobal, **pz}
            i = p[GEN_INSTRUMENT] & 0xffff
            iglobal, ilocal = self._zones(self.ibag, self.igen, self.inst[i][1], self.inst[i + 1][1], GEN_SAMPLE)
            for iz in ilocal:
                z = {**iglobal, **iz}
                keys = intersect(z.get(GEN_KEYRANGE, (0, 127)), p.get(GEN_KEYRANGE, (0, 127)))
                vels = intersect(z.get(GEN_VELRANGE, (0, 127)), p.get(GEN_VELRANGE, (0, 127)))
                if keys is None or vels is None:
                    continue
                region = {'keys': keys, 'vels': vels, 'sample': z[GEN_SAMPLE] & 0xffff, 'instrument': i}
                for operator in set(z) | set(p):
                    if operator in (GEN_KEYRANGE, GEN_VELRANGE, GEN_SAMPLE, GEN_INSTRUMENT):
                        continue
                    value = z.get(operator, DEFAULTS.get(operator, 0))
                    if operator not in INSTRUMENT_ONLY:
                        value += p.get(operator, 0)
                    region[operator] = value
                out.append(region)
        return out

    def traits(self, bank, program, notes):
        """What the zones that play these notes use that bears on the comparison, as short words:
        lowpass (initialFilterFc under 13500 cents), vibrato (an LFO to pitch), tremolo (an LFO
        to volume), pitch-env (the modulation envelope to pitch), hold (a volume-envelope hold
        of 10 ms and more), hard-pan (|pan| of 45 % and more: stereo pairs), N mods (modulator
        records of the preset and its instruments)."""
        played = [r for r in self.regions(bank, program)
                  if any(r['keys'][0] <= key <= r['keys'][1] and r['vels'][0] <= velocity <= r['vels'][1]
                         for _, _, key, velocity in notes)]
        words = []
        for word, test in (('lowpass', lambda r: r.get(8, 13500) < 13500),
                           ('vibrato', lambda r: r.get(5, 0) or r.get(6, 0)),
                           ('tremolo', lambda r: r.get(13, 0)),
                           ('pitch-env', lambda r: r.get(7, 0)),
                           ('hold', lambda r: r.get(GEN_HOLD_VOL, -12000) > -7973),
                           ('hard-pan', lambda r: abs(r.get(GEN_PAN, 0)) >= 450)):
            if any(test(r) for r in played):
                words.append(word)
        index = self.presets[(bank, program)]
        mods = self.pbag[self.phdr[index + 1][3]][1] - self.pbag[self.phdr[index][3]][1]
        for i in {r['instrument'] for r in played}:
            mods += self.ibag[self.inst[i + 1][1]][1] - self.ibag[self.inst[i][1]][1]
        if mods:
            words.append('%d mods' % mods)
        return ','.join(words)

    def name(self, bank, program):
        return self.phdr[self.presets[(bank, program)]][0].split(b'\0')[0].decode('latin-1').strip()

    def sample_frames(self, index, work):
        """(int16 array, rate, loop start, loop end (exclusive), both in the returned frames)."""
        import numpy as np
        name, start, end, loop_start, loop_end, rate, _, _, _, kind = self.shdr[index]
        with open(self.path, 'rb') as f:
            if kind & 0x10:
                # Ogg Vorbis (SF3): start/end are byte offsets; the loop is in decoded frames
                # from the sample's beginning.
                f.seek(self.smpl_offset + start)
                compressed = os.path.join(work, 'sample-%d.ogg' % index)
                with open(compressed, 'wb') as out:
                    out.write(f.read(end - start))
                decoded = compressed[:-4] + '.wav'
                subprocess.run(['oggdec', '-Q', '-o', decoded, compressed], check=True)
                decoded_rate, data = read_wav(decoded)
                os.remove(compressed)
                os.remove(decoded)
                frames = np.clip(np.round(data[:, 0] * 32768), -32768, 32767).astype(np.int16)
                return frames, decoded_rate or rate, loop_start, loop_end
            f.seek(self.smpl_offset + 2 * start)
            frames = np.frombuffer(f.read(2 * (end - start)), dtype='<i2').copy()
            return frames, rate, loop_start - start, loop_end - start


def intersect(a, b):
    lo, hi = max(a[0], b[0]), min(a[1], b[1])
    return (lo, hi) if lo <= hi else None


def zone_attenuation_db(regions, key, velocity):
    """Mean initialAttenuation (dB) of the zones that play this key and velocity; None if none."""
    hits = [min(max(r.get(GEN_ATTENUATION, 0), 0), 1440) / 10.0 for r in regions
            if r['keys'][0] <= key <= r['keys'][1] and r['vels'][0] <= velocity <= r['vels'][1]]
    return sum(hits) / len(hits) if hits else None


def seconds(timecents):
    return 2.0 ** (timecents / 1200.0)


def write_sfz(font, bank, program, folder):
    """The preset as an SFZ file in folder, its samples in folder/samples/ (one mono 16-bit WAV
    file per SoundFont sample used). Returns the SFZ path."""
    regions = font.regions(bank, program)
    os.makedirs(os.path.join(folder, 'samples'), exist_ok=True)
    written = {}
    lines = ['// %s %d:%d, converted from %s' % (font.name(bank, program), bank, program, os.path.basename(font.path))]
    for r in regions:
        start_offset = r.get(GEN_START, 0) + 32768 * r.get(GEN_START_COARSE, 0)
        end_offset = r.get(GEN_END, 0) + 32768 * r.get(GEN_END_COARSE, 0)
        loop_start_offset = r.get(GEN_STARTLOOP, 0) + 32768 * r.get(GEN_STARTLOOP_COARSE, 0)
        loop_end_offset = r.get(GEN_ENDLOOP, 0) + 32768 * r.get(GEN_ENDLOOP_COARSE, 0)
        cut = (r['sample'], start_offset, end_offset)
        if cut not in written:
            frames, rate, loop_start, loop_end = font.sample_frames(r['sample'], folder)
            frames = frames[max(0, start_offset):len(frames) + min(0, end_offset)]
            name = 'samples/s%d_%d.wav' % (r['sample'], len(written))
            write_wav16(os.path.join(folder, name), frames, rate)
            written[cut] = (name, len(frames), loop_start - max(0, start_offset), loop_end - max(0, start_offset))
        name, length, loop_start, loop_end = written[cut]
        loop_start += loop_start_offset
        loop_end += loop_end_offset

        _, _, _, _, _, _, original_pitch, correction, _, _ = font.shdr[r['sample']]
        root = r.get(GEN_ROOT_KEY, -1)
        root = root if 0 <= root <= 127 else original_pitch
        cents = r.get(GEN_FINE_TUNE, 0) + correction
        semitones = r.get(GEN_COARSE_TUNE, 0) + int(cents / 100)
        cents -= 100 * int(cents / 100)
        middle_key = (r['keys'][0] + r['keys'][1]) / 2.0

        def envelope(operator, key_operator=None):
            tc = r.get(operator, -12000)
            if key_operator is not None:
                tc += r.get(key_operator, 0) * (60 - middle_key)
            return '%.4g' % seconds(max(-12000, min(tc, 8000)))

        sustain_db = min(max(r.get(GEN_SUSTAIN_VOL, 0), 0), 1440) / 10.0
        opcodes = ['sample=%s' % name,
                   'lokey=%d hikey=%d lovel=%d hivel=%d' % (r['keys'] + r['vels']),
                   'pitch_keycenter=%d' % root, 'transpose=%d' % semitones, 'tune=%d' % cents,
                   'volume=%.1f' % -(min(max(r.get(GEN_ATTENUATION, 0), 0), 1440) / 10.0),
                   'pan=%.1f' % (max(-500, min(r.get(GEN_PAN, 0), 500)) / 5.0)]
        if r.get(GEN_SCALE_TUNING, 100) != 100:
            opcodes.append('pitch_keytrack=%d' % r[GEN_SCALE_TUNING])
        mode = r.get(GEN_SAMPLE_MODES, 0) & 3
        if mode in (1, 3) and 0 <= loop_start < loop_end <= length:
            opcodes.append('loop_mode=%s loop_start=%d loop_end=%d'
                           % ('loop_continuous' if mode == 1 else 'loop_sustain', loop_start, loop_end - 1))
        else:
            opcodes.append('loop_mode=no_loop')
        # Delay and hold are written only where the zone has them, as converters do.
        if r.get(GEN_DELAY_VOL, -12000) > -12000:
            opcodes.append('ampeg_delay=%s' % envelope(GEN_DELAY_VOL))
        opcodes.append('ampeg_attack=%s' % envelope(GEN_ATTACK_VOL))
        if r.get(GEN_HOLD_VOL, -12000) > -12000:
            opcodes.append('ampeg_hold=%s' % envelope(GEN_HOLD_VOL, GEN_KEY_TO_HOLD))
        opcodes.append('ampeg_decay=%s ampeg_sustain=%.4g ampeg_release=%s' % (
            envelope(GEN_DECAY_VOL, GEN_KEY_TO_DECAY), 100.0 * 10 ** (-sustain_db / 20.0), envelope(GEN_RELEASE_VOL)))
        lines.append('<region> ' + ' '.join(opcodes))
    path = os.path.join(folder, 'preset.sfz')
    with open(path, 'w') as out:
        out.write('\n'.join(lines) + '\n')
    return path


# ----------------------------------------------------------------------------------------------
# Measuring

WINDOW = int(0.010 * RATE)
HOP = int(0.0025 * RATE)


def envelope_db(audio, start, stop):
    """E(t) over [start, stop) samples: (window centre times in samples, level dB)."""
    import numpy as np
    power = (audio[start:stop, 0] ** 2 + audio[start:stop, 1] ** 2) / 2.0
    total = np.concatenate(([0.0], np.cumsum(power)))
    starts = np.arange(0, len(power) - WINDOW + 1, HOP)
    mean = (total[starts + WINDOW] - total[starts]) / WINDOW
    return start + starts + WINDOW // 2, 10 * np.log10(np.maximum(mean, 1e-20))


def rms_db(audio, start, stop):
    import numpy as np
    part = audio[start:stop]
    return 10 * math.log10(max(float(np.mean(part[:, 0] ** 2 + part[:, 1] ** 2) / 2.0), 1e-20))


def spectrum(audio, start, stop):
    import numpy as np
    part = audio[start:stop]
    window = np.hanning(len(part))
    size = 1 << int(math.ceil(math.log2(len(part) * 8)))
    power = sum(np.abs(np.fft.rfft(part[:, c] * window, size)) ** 2 for c in range(2))
    return 10 * np.log10(power + 1e-30), RATE / float(size)


def peak_at(db, bin_hz, index):
    """Parabolic interpolation of a spectral peak at bin index: frequency in Hz."""
    a, b, c = db[index - 1], db[index], db[index + 1]
    denominator = a - 2 * b + c
    offset = 0.5 * (a - c) / denominator if denominator < 0 else 0.0
    return (index + offset) * bin_hz


def pitch_cents(reference, other, start, stop):
    import numpy as np
    ref_db, bin_hz = spectrum(reference, start, stop)
    our_db, _ = spectrum(other, start, stop)
    lowest = int(30 / bin_hz)
    if ref_db[lowest:].max() < -150:
        return None
    is_peak = np.zeros(len(ref_db), dtype=bool)
    is_peak[1:-1] = (ref_db[1:-1] > ref_db[:-2]) & (ref_db[1:-1] >= ref_db[2:])
    is_peak[:lowest] = False
    candidates = np.nonzero(is_peak & (ref_db > ref_db[lowest:].max() - 20))[0]
    candidates = candidates[np.argsort(ref_db[candidates])[::-1]]
    found = []
    for index in candidates:
        f_ref = peak_at(ref_db, bin_hz, index)
        if any(abs(1200 * math.log2(f_ref / f)) < 100 for f, _ in found):
            continue
        span = max(2, int(index * (2 ** (50 / 1200.0) - 1)))
        lo, hi = max(1, index - span), min(len(our_db) - 2, index + span)
        ours = lo + int(np.argmax(our_db[lo:hi + 1]))
        if ours in (lo, hi) or our_db[ours] < ref_db[index] - 40:
            continue
        found.append((f_ref, 1200 * math.log2(peak_at(our_db, bin_hz, ours) / f_ref)))
        if len(found) == 3:
            break
    if not found:
        return None
    return float(np.median([cents for _, cents in found]))


def measure(audio, on, off, next_on, pitched):
    """Per-note figures of one render: on/off/next_on in samples."""
    import numpy as np
    figures = {'level': rms_db(audio, on, on + int(0.5 * RATE))}
    times, level = envelope_db(audio, on, min(next_on, len(audio)))
    held = times < off
    peak_index = int(np.argmax(np.where(held, level, -400)))
    peak = level[peak_index]
    figures['peak'] = peak
    # Tail: from note-off to 60 dB under the level of the 10 ms before note-off.
    before = rms_db(audio, off - WINDOW, off)
    figures['off_level'] = before
    if before >= peak - 50 and before > -90:
        after = np.nonzero((times - WINDOW // 2 >= off) & (level <= before - 60))[0]
        if len(after):
            figures['tail'] = ((times[after[0]] - off) / RATE, False)
        else:
            figures['tail'] = ((times[-1] - off) / RATE, True)
    # Decay while held.
    first = times[peak_index] + int(0.05 * RATE)
    stretch = (times >= first) & (times + WINDOW // 2 <= off - int(0.01 * RATE))
    figures['stretch'] = stretch
    figures['times'] = times
    figures['env'] = level
    if pitched and off - on >= RATE:
        figures['pitch_window'] = (on + int(0.25 * RATE), on + int(0.85 * RATE))
    return figures


def decay_rate(reference, other):
    """Slopes (dB/s) of the reference's and the other render's E(t) over the reference's decay
    stretch, where the reference is within 60 dB of its peak."""
    import numpy as np
    use = reference['stretch'] & (reference['env'] > reference['peak'] - 60)
    if use.sum() * HOP < 0.2 * RATE:
        return None
    t = reference['times'][use] / float(RATE)
    slopes = []
    for figures in (reference, other):
        n = min(len(figures['env']), len(reference['env']))
        mask = use[:n]
        slopes.append(float(np.polyfit(t[:mask.sum()], figures['env'][:n][mask], 1)[0]))
    return slopes


# ----------------------------------------------------------------------------------------------
# Running the players

class Players:
    def __init__(self, vantor, work):
        self.vantor = vantor
        self.work = work
        home = os.path.join(work, 'home')
        os.makedirs(home, exist_ok=True)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
                        XDG_DATA_HOME=os.path.join(home, '.local', 'share'), TMPDIR=work)

    def run(self, command):
        return subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors='replace')

    def fluidsynth(self, bank, song, out):
        done = self.run(['fluidsynth', '-ni', '-q', '-F', out, '-r', str(RATE), '-g', str(FLUID_GAIN),
                         '-o', 'synth.reverb.active=0', '-o', 'synth.chorus.active=0', '-o', 'synth.cpu-cores=1',
                         '-o', 'audio.file.format=float', '-o', 'audio.file.type=wav', '-o', 'synth.polyphony=256',
                         bank, song])
        if done.returncode != 0 or not os.path.exists(out):
            raise RuntimeError('fluidsynth failed: %s' % done.stdout.strip()[-300:])

    def wait_for_vantor(self):
        for _ in range(60):
            if os.access(self.vantor, os.X_OK):
                return
            print('  (waiting for %s to be rebuilt)' % self.vantor, flush=True)
            time.sleep(10)
        raise RuntimeError('%s: missing' % self.vantor)

    def vantor_run(self, arguments):
        self.wait_for_vantor()
        done = self.run([self.vantor] + arguments)
        if done.returncode != 0 and not os.access(self.vantor, os.X_OK):
            self.wait_for_vantor()  # rebuilt while it ran: once more
            done = self.run([self.vantor] + arguments)
        return done

    def import_(self, source, out, preset=None):
        arguments = ['import', source, '-o', out] + (['--preset', preset] if preset else [])
        return self.vantor_run(arguments)

    def render(self, instrument, song, out):
        done = self.vantor_run(['render', instrument, song, '-o', out, '--rate', str(RATE), '--format', 'f32', '--tail', '0.5'])
        if done.returncode != 0 or not os.path.exists(out):
            raise RuntimeError('vantor render failed: %s' % done.stdout.strip()[-300:])


def onset(audio, after):
    import numpy as np
    loud = np.nonzero(np.abs(audio[after:, 0]) + np.abs(audio[after:, 1]) > 1e-4)[0]
    return after + int(loud[0]) if len(loud) else None


def write_sine_bank(path, material):
    """The peer material's looped sine as a bank of two presets: 0:0 in the centre, 0:1 panned
    hard left."""
    import numpy as np
    frames = material.sine_frames()
    name = lambda text: text.encode('ascii').ljust(20, b'\0')
    gen = lambda operator, amount: struct.pack('<Hh', operator, amount)
    full = struct.pack('<HBB', GEN_KEYRANGE, 0, 127)
    phdr = b''.join(struct.pack('<20sHHHIII', name(n), p, 0, p, 0, 0, 0) for n, p in (('Centre', 0), ('Left', 1))) \
        + struct.pack('<20sHHHIII', name('EOP'), 0, 0, 2, 0, 0, 0)
    pbag = b''.join(struct.pack('<HH', i, 0) for i in range(3))
    pgen = gen(GEN_INSTRUMENT, 0) + gen(GEN_INSTRUMENT, 1) + gen(0, 0)
    inst = struct.pack('<20sH', name('Centre'), 0) + struct.pack('<20sH', name('Left'), 1) + struct.pack('<20sH', name('EOI'), 2)
    ibag = struct.pack('<HH', 0, 0) + struct.pack('<HH', 3, 0) + struct.pack('<HH', 7, 0)
    igen = full + gen(GEN_SAMPLE_MODES, 1) + gen(GEN_SAMPLE, 0) \
        + full + gen(GEN_PAN, -500) + gen(GEN_SAMPLE_MODES, 1) + gen(GEN_SAMPLE, 0) + gen(0, 0)
    shdr = struct.pack('<20sIIIIIBbHH', name('Sine'), 0, len(frames), material.LOOP_START, material.LOOP_END, RATE,
                       material.UNITY_NOTE, 0, 0, 1) + struct.pack('<20sIIIIIBbHH', name('EOS'), 0, 0, 0, 0, 0, 0, 0, 0, 0)
    pdta = b'pdta' + b''.join(riff_chunk(tag, body) for tag, body in (
        (b'phdr', phdr), (b'pbag', pbag), (b'pmod', b'\0' * 10), (b'pgen', pgen), (b'inst', inst),
        (b'ibag', ibag), (b'imod', b'\0' * 10), (b'igen', igen), (b'shdr', shdr)))
    samples = np.array(frames + [0] * 46, dtype='<i2').tobytes()
    info = b'INFO' + riff_chunk(b'ifil', struct.pack('<HH', 2, 1)) + riff_chunk(b'isng', b'EMU8000\0') \
        + riff_chunk(b'INAM', b'Sine\0\0')
    with open(path, 'wb') as out:
        out.write(riff_chunk(b'RIFF', b'sfbk' + riff_chunk(b'LIST', info) + riff_chunk(b'LIST', b'sdta' + riff_chunk(b'smpl', samples))
                             + riff_chunk(b'LIST', pdta)))


def calibrate(players, work):
    """The overall gain constant G (our level - FluidSynth's, centred sine at velocity 127
    through the SoundFont route) and each player's onset delay; also, in each player, the level
    of velocities 80 and 40 and of the sine panned hard left, each relative to the centred sine
    at velocity 127."""
    spec = importlib.util.spec_from_file_location('peer_material', os.path.join(HERE, 'make-peer-material.py'))
    material = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(material)
    folder = os.path.join(work, 'calibration')
    os.makedirs(folder, exist_ok=True)
    bank = os.path.join(folder, 'sine.sf2')
    write_sine_bank(bank, material)
    centre = [(0.5 + 2.0 * i, 1.5 + 2.0 * i, 69, v) for i, v in enumerate((127, 80, 40))]
    left = [(0.5, 1.5, 69, 127)]
    result = {}
    for preset, notes, end in (('0:0', centre, 7.0), ('0:1', left, 2.5)):
        song = os.path.join(folder, 'sine-%s.mid' % preset[-1])
        write_midi(song, 0, 0, int(preset[-1]), notes, end)
        fluid_out = os.path.join(folder, 'fluidsynth-%s.wav' % preset[-1])
        players.fluidsynth(bank, song, fluid_out)
        instrument = os.path.join(folder, 'sine-%s.kwt' % preset[-1])
        done = players.import_(bank, instrument, preset)
        if done.returncode != 0:
            raise RuntimeError('vantor import of the calibration sine failed: %s' % done.stdout.strip()[-300:])
        our_out = os.path.join(folder, 'vantor-%s.wav' % preset[-1])
        players.render(instrument, song, our_out)
        for name, path in (('fluidsynth', fluid_out), ('vantor', our_out)):
            _, audio = read_wav(path)
            delay = onset(audio, int(0.4 * RATE))
            delay = 0 if delay is None else max(0, delay - int(0.5 * RATE))
            levels = [rms_db(audio, int(on * RATE) + delay + int(0.1 * RATE), int(off * RATE) + delay) for on, off, _, _ in notes]
            if preset == '0:0':
                result[name] = [delay, levels]
            else:
                result[name][1].append(levels[0])
    gain = result['vantor'][1][0] - result['fluidsynth'][1][0]
    return gain, result


# ----------------------------------------------------------------------------------------------
# The comparison

def note_plan(drums, quick):
    if quick:
        keys, velocities, gap = ((38, 49) if drums else (48, 72)), (80, 127), 4.0
        extra = [((49 if drums else 60), 80, 2.0)]
    else:
        keys, velocities, gap = ((36, 38, 42, 49) if drums else (36, 48, 60, 72, 84)), (40, 80, 127), 6.0
        extra = [(k, 80, h) for k in ((38, 49) if drums else (60,)) for h in (0.3, 2.0)]
    plan = [(k, v, 1.0) for k in keys for v in velocities] + extra
    notes, t = [], 0.5
    for key, velocity, hold in plan:
        notes.append((t, t + hold, key, velocity))
        t += hold + gap
    return notes, t


def compare(reference, other, notes, regions, delays, gain, against_fluidsynth, pitched):
    """Per note: dict metric -> (value, passed, shown) for the other render against the reference."""
    rows = []
    ref_delay, our_delay = delays
    for i, (on, off, key, velocity) in enumerate(notes):
        next_on = notes[i + 1][0] if i + 1 < len(notes) else on + 1e9
        ends = []
        for audio, delay in ((reference, ref_delay), (other, our_delay)):
            ends.append(measure(audio, int(on * RATE) + delay, int(off * RATE) + delay,
                                min(len(audio), int(next_on * RATE) + delay - int(0.02 * RATE)), pitched))
        ref, ours = ends
        row = {'note': (key, velocity, off - on)}
        if ref['peak'] < -120:
            row['silent'] = ours['peak'] < -120
            rows.append(row)
            continue
        if ours['peak'] < -120:
            row['level'] = (-999.0, False, 'silent')
            rows.append(row)
            continue
        difference = ours['level'] - ref['level']
        if against_fluidsynth:
            attenuation = zone_attenuation_db(regions, key, velocity) or 0.0
            difference += 0.6 * attenuation - gain
        row['level'] = (difference, abs(difference) <= 3.0, '%+.1f' % difference)
        if 'pitch_window' in ref:
            cents = pitch_cents(reference, other, *ref['pitch_window'])
            if cents is not None:
                row['pitch'] = (cents, abs(cents) <= 2.0, '%+.1f' % cents)
        if 'tail' in ref and 'tail' in ours:
            (t_ref, open_ref), (t_ours, open_ours) = ref['tail'], ours['tail']
            ratio = t_ours / t_ref if t_ref > 0 else float('inf')
            shown = '%s%.2f/%s%.2f' % ('>' if open_ours else '', t_ours, '>' if open_ref else '', t_ref)
            if open_ref and open_ours:
                passed = None                   # both still sounding: unknown
            elif open_ref:
                passed = None if ratio >= 0.75 else False
            elif open_ours:
                passed = None if ratio <= 1.25 else False
            else:
                passed = 0.75 <= ratio <= 1.25
            if passed is not None:
                row['tail'] = (ratio, passed, shown)
            else:
                row['tail?'] = shown
        elif 'tail' in ref:
            row['tail'] = (0.0, False, 'died/%.2f' % ref['tail'][0])
        slopes = decay_rate(ref, ours)
        if slopes:
            s_ref, s_ours = slopes
            passed = abs(s_ours - s_ref) <= max(0.2 * abs(s_ref), 1.5)
            row['decay'] = (s_ours - s_ref, passed, '%.1f/%.1f' % (s_ours, s_ref))
        rows.append(row)
    return rows


METRICS = ('pitch', 'level', 'tail', 'decay')


def worst(rows, metric):
    measured = [r[metric] for r in rows if metric in r]
    if not measured:
        return '-', None
    failures = [m for m in measured if not m[1]]
    if metric == 'tail':
        key = lambda m: abs(math.log(m[0])) if m[0] > 0 and math.isfinite(m[0]) else 99
    else:
        key = lambda m: abs(m[0])
    pick = max(measured, key=key)
    shown = pick[2]
    if metric == 'level' and len(measured) > 1:
        # How far the differences spread across keys and velocities: a constant offset (a pan
        # law, a preset's gain) shows as a small spread.
        values = [m[0] for m in measured if m[0] > -999]
        shown += ' (spread %.1f)' % (max(values) - min(values))
    return shown, (len(failures), len(measured))


def print_table(lines, out):
    header = ('preset', 'bank', 'route', 'pitch c', 'level dB', 'tail s ours/ref', 'decay dB/s ours/ref', 'result', 'source has')
    widths = [max(len(str(line[c])) for line in [header] + lines) for c in range(len(header))]
    for line in [header] + lines:
        out('  '.join(str(v).ljust(w) for v, w in zip(line, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--vantor', default=os.path.join(ROOT, 'build', 'tools', 'vantor'))
    parser.add_argument('--banks', default=','.join(BANK_PACKAGES),
                        help='comma-separated bank file names (found in the installed packages) or paths')
    parser.add_argument('--presets', help='comma-separated BANK:PROGRAM, alternatives joined by "/" '
                                          '(default: the General MIDI set of the issue)')
    parser.add_argument('--keep', help='write everything here and keep it')
    parser.add_argument('--quick', action='store_true', help='fewer notes, shorter silences')
    parser.add_argument('--no-install', action='store_true', help='do not install missing packages')
    args = parser.parse_args()

    if not args.no_install:
        install_missing()
    ensure_numpy()
    if not shutil.which('fluidsynth'):
        sys.exit('import-compare: fluidsynth is missing (apt-get install fluidsynth)')
    vantor = os.path.abspath(args.vantor)

    presets = DEFAULT_PRESETS
    if args.presets:
        presets = [(spec, spec.split('/')) for spec in args.presets.split(',')]

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix='vantor-import-compare-')
    os.makedirs(work, exist_ok=True)
    out = lambda text='': print(text, flush=True)
    try:
        players = Players(vantor, work)
        gain, calibration = calibrate(players, work)
        delays = (calibration['fluidsynth'][0], calibration['vantor'][0])
        out('Calibration (looped sine, key 69, SoundFont route): G = %+.2f dB (our level - FluidSynth at -g %.1f, velocity 127)'
            % (gain, FLUID_GAIN))
        for name in ('fluidsynth', 'vantor'):
            delay, levels = calibration[name]
            out('  %-10s onset delay %4d samples; from velocity 127: velocity 80 %+.1f dB, velocity 40 %+.1f dB, '
                'panned hard left %+.1f dB' % (name, delay, levels[1] - levels[0], levels[2] - levels[0], levels[3] - levels[0]))
        built = os.path.getmtime(vantor)
        out('vantor: %s (built %s)' % (vantor, time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(built))))
        out('Level = RMS of the first 0.5 s after note-on; against FluidSynth corrected by G and by + 0.6 x the zone\'s '
            'initialAttenuation (dB).')
        out('Tail = note-off to the first 10 ms window 60 dB below the 10 ms before note-off.')

        lines, passed_rows, total_rows, notes_detail = [], 0, 0, []
        for bank_name in args.banks.split(','):
            players.wait_for_vantor()
            if os.path.getmtime(vantor) != built:
                built = os.path.getmtime(vantor)
                out('vantor was rebuilt (%s): the rows below come from the new build'
                    % time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(built)))
            path = find_bank(bank_name)
            if not path:
                out('%s: not installed, skipped' % bank_name)
                continue
            font = SoundFont(path)
            is_sf3 = font.version[0] >= 3
            short = os.path.basename(bank_name)
            for label, choices in presets:
                choice = next((c for c in choices if tuple(int(x) for x in c.split(':')) in font.presets), None)
                if choice is None:
                    out('%s: %s (%s): not in this bank, skipped' % (short, label, ' or '.join(choices)))
                    continue
                bank, program = (int(x) for x in choice.split(':'))
                drums = bank == 128
                title = '%s %s' % (choice, font.name(bank, program))
                folder = os.path.join(work, '%s-%d-%d' % (os.path.splitext(short)[0], bank, program))
                os.makedirs(folder, exist_ok=True)
                notes, end = note_plan(drums, args.quick)
                song = os.path.join(folder, 'notes.mid')
                write_midi(song, 9 if drums else 0, None if drums else bank, program, notes, end)
                renders = {}
                players.fluidsynth(path, song, os.path.join(folder, 'fluidsynth.wav'))
                renders['fluidsynth'] = read_wav(os.path.join(folder, 'fluidsynth.wav'))[1]

                done = players.import_(path, os.path.join(folder, 'sf2.kwt'), choice)
                if done.returncode == 0:
                    players.render(os.path.join(folder, 'sf2.kwt'), song, os.path.join(folder, 'sf2.wav'))
                    renders['sf2'] = read_wav(os.path.join(folder, 'sf2.wav'))[1]
                elif is_sf3:
                    out('%s %s: SF3 not supported by this build (%s)' % (short, title, done.stdout.strip().splitlines()[-1][:120]))
                else:
                    out('%s %s: vantor import failed: %s' % (short, title, done.stdout.strip()[-200:]))

                sfz_folder = os.path.join(folder, 'sfz')
                if is_sf3 and not shutil.which('oggdec'):
                    out('%s %s: SFZ route skipped (oggdec from vorbis-tools is missing)' % (short, title))
                else:
                    sfz = write_sfz(font, bank, program, sfz_folder)
                    done = players.import_(sfz, os.path.join(folder, 'sfz.kwt'))
                    if done.returncode == 0:
                        players.render(os.path.join(folder, 'sfz.kwt'), song, os.path.join(folder, 'sfz.wav'))
                        renders['sfz'] = read_wav(os.path.join(folder, 'sfz.wav'))[1]
                    else:
                        out('%s %s: vantor import of the SFZ failed: %s' % (short, title, done.stdout.strip()[-200:]))

                regions = font.regions(bank, program)
                traits = font.traits(bank, program, notes)
                for route, reference in (('sf2', 'fluidsynth'), ('sfz', 'fluidsynth'), ('sfz', 'sf2')):
                    if route not in renders or reference not in renders:
                        continue
                    against_fluidsynth = reference == 'fluidsynth'
                    rows = compare(renders[reference], renders[route], notes, regions,
                                   (delays[0] if against_fluidsynth else delays[1], delays[1]), gain,
                                   against_fluidsynth, not drums)
                    cells, ok = [], True
                    for metric in METRICS:
                        shown, counts = worst(rows, metric)
                        if counts and counts[0]:
                            ok = False
                            shown += ' FAIL %d/%d' % counts
                        elif counts:
                            shown += ' ok'
                        cells.append(shown)
                    silent = [r['note'] for r in rows if r.get('silent')]
                    total_rows += 1
                    passed_rows += ok
                    lines.append((title[:28], short, '%s vs %s' % (route, reference), *cells, 'pass' if ok else 'FAIL',
                                  traits if reference == 'fluidsynth' else ''))
                    notes_detail.append((title, short, route, reference, rows, silent))
                out('%-14s %-32s done' % (short, title))
                if not args.keep:
                    shutil.rmtree(folder, ignore_errors=True)

        out()
        print_table(lines, out)
        out()
        out('%d of %d rows pass (pitch within 2 cents, level within 3 dB, tail within 25 %%, decay within 20 %%)'
            % (passed_rows, total_rows))
        if args.keep:
            with open(os.path.join(work, 'notes.txt'), 'w') as detail:
                for title, short, route, reference, rows, silent in notes_detail:
                    detail.write('%s %s: %s vs %s\n' % (short, title, route, reference))
                    for r in rows:
                        detail.write('  key %3d vel %3d hold %.1f  %s\n' % (r['note'] + (
                            '  '.join('%s %s%s' % (m, r[m][2], '' if r[m][1] else ' FAIL') for m in METRICS if m in r)
                            + ('  tail %s unknown' % r['tail?'] if 'tail?' in r else '')
                            or ('silent in both' if r.get('silent') else 'reference silent'),)))
            out('Per-note figures: %s' % os.path.join(work, 'notes.txt'))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
