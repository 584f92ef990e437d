#!/usr/bin/env python3
"""Writes the material of the peer benchmark into a folder:

  bench/make-peer-material.py OUTDIR [--seconds S] [--notes N ...]

  sine.wav       one mono 16-bit 48 kHz sine at 440 Hz (unity note 69): 8 frames, then 48000
                 frames that hold exactly 440 periods (the loop), then 8 more
  sine.sf2       a SoundFont with that sample as its one preset (bank 0, program 0) over every
                 key, looped continuously between the same frames
  held-N.mid     N notes held for S seconds (one voice per note in both players): on MIDI
                 channels 1 to 16 except the drum channel 10, keys 36, 39, 42, ... per channel,
                 all starting at 0 and released at S seconds
  vibrato-N.mid  the same with the modulation wheel at 64 on every channel from the start: the
                 pitch LFO (vibrato) in both players
  loop.txt       the loop's first frame and the frame after its last, for the instrument writer

Everything is written here, by this script, with Python's standard library.
"""
import argparse, math, os, struct

SAMPLE_RATE = 48000
LOOP_START = 8
LOOP_FRAMES = SAMPLE_RATE          # 440 whole periods of 440 Hz
LOOP_END = LOOP_START + LOOP_FRAMES  # the frame after the loop's last
FRAMES = LOOP_END + 8
UNITY_NOTE = 69
PEAK = 16000
CHANNELS = [c for c in range(16) if c != 9]


def sine_frames():
    return [int(round(math.sin(2.0 * math.pi * 440.0 * (i - LOOP_START) / SAMPLE_RATE) * PEAK)) for i in range(FRAMES)]


def chunk(tag, body):
    padded = body + (b'\0' if len(body) % 2 else b'')
    return tag + struct.pack('<I', len(body)) + padded


def write_wav(path, frames):
    data = struct.pack('<%dh' % len(frames), *frames)
    fmt = struct.pack('<HHIIHH', 1, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16)
    body = b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'data', data)
    with open(path, 'wb') as out:
        out.write(chunk(b'RIFF', body))


def name20(text):
    return text.encode('ascii')[:19].ljust(20, b'\0')


def write_sf2(path, frames):
    """A SoundFont 2.01 bank: one sample, one instrument zone over keys 0-127 that loops it
    continuously, one preset that plays the instrument."""
    info = b'INFO' + chunk(b'ifil', struct.pack('<HH', 2, 1)) + chunk(b'isng', b'EMU8000\0') \
        + chunk(b'INAM', b'Peer benchmark\0\0')
    # The sample data ends with 46 frames of silence, as the format asks.
    samples = struct.pack('<%dh' % (len(frames) + 46), *(frames + [0] * 46))
    sdta = b'sdta' + chunk(b'smpl', samples)

    gen = lambda operator, amount: struct.pack('<HH', operator, amount)
    key_range, sample_modes, instrument, sample_id = 43, 54, 41, 53
    phdr = struct.pack('<20sHHHIII', name20('Sine'), 0, 0, 0, 0, 0, 0) \
        + struct.pack('<20sHHHIII', name20('EOP'), 0, 0, 1, 0, 0, 0)
    pbag = struct.pack('<HH', 0, 0) + struct.pack('<HH', 1, 0)
    pmod = b'\0' * 10
    pgen = gen(instrument, 0) + gen(0, 0)
    inst = struct.pack('<20sH', name20('Sine'), 0) + struct.pack('<20sH', name20('EOI'), 1)
    ibag = struct.pack('<HH', 0, 0) + struct.pack('<HH', 3, 0)
    imod = b'\0' * 10
    igen = gen(key_range, 0 | (127 << 8)) + gen(sample_modes, 1) + gen(sample_id, 0) + gen(0, 0)
    shdr = struct.pack('<20sIIIIIBbHH', name20('Sine'), 0, len(frames), LOOP_START, LOOP_END, SAMPLE_RATE, UNITY_NOTE, 0, 0, 1) \
        + struct.pack('<20sIIIIIBbHH', name20('EOS'), 0, 0, 0, 0, 0, 0, 0, 0, 0)
    pdta = b'pdta' + b''.join(chunk(tag, body) for tag, body in (
        (b'phdr', phdr), (b'pbag', pbag), (b'pmod', pmod), (b'pgen', pgen), (b'inst', inst),
        (b'ibag', ibag), (b'imod', imod), (b'igen', igen), (b'shdr', shdr)))

    body = b'sfbk' + chunk(b'LIST', info) + chunk(b'LIST', sdta) + chunk(b'LIST', pdta)
    with open(path, 'wb') as out:
        out.write(chunk(b'RIFF', body))


def variable_length(value):
    out = [value & 0x7f]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7f))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, notes, seconds, vibrato):
    """Format 0, 480 ticks per quarter at 120 bpm (960 ticks per second): every note on at 0,
    every note off at the given second; with vibrato, the modulation wheel at 64 first."""
    ticks_per_second = 960
    held = [(CHANNELS[i % len(CHANNELS)], 36 + (i // len(CHANNELS)) * 3) for i in range(notes)]
    track = bytearray(variable_length(0) + b'\xff\x51\x03' + (500000).to_bytes(3, 'big'))
    for channel in CHANNELS if vibrato else []:
        track += variable_length(0) + bytes((0xB0 | channel, 1, 64))
    for channel, key in held:
        track += variable_length(0) + bytes((0x90 | channel, key, 100))
    delta = seconds * ticks_per_second
    for channel, key in held:
        track += variable_length(delta) + bytes((0x80 | channel, key, 0))
        delta = 0
    if not held:
        # Nothing to hold: the track still lasts the whole time.
        track += variable_length(seconds * ticks_per_second) + b'\xff\x01\x00'
    track += variable_length(0) + b'\xff\x2f\x00'
    with open(path, 'wb') as out:
        out.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480))
        out.write(b'MTrk' + struct.pack('>I', len(track)) + track)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('outdir')
    parser.add_argument('--seconds', type=int, default=40)
    parser.add_argument('--notes', type=int, nargs='+', default=[0, 256])
    args = parser.parse_args()

    limit = len(CHANNELS) * ((127 - 36) // 3 + 1)
    if any(n < 0 or n > limit for n in args.notes):
        parser.error('note counts go from 0 to %d' % limit)

    os.makedirs(args.outdir, exist_ok=True)
    frames = sine_frames()
    write_wav(os.path.join(args.outdir, 'sine.wav'), frames)
    write_sf2(os.path.join(args.outdir, 'sine.sf2'), frames)
    for notes in args.notes:
        write_midi(os.path.join(args.outdir, 'held-%d.mid' % notes), notes, args.seconds, False)
        write_midi(os.path.join(args.outdir, 'vibrato-%d.mid' % notes), notes, args.seconds, True)
    with open(os.path.join(args.outdir, 'loop.txt'), 'w') as out:
        out.write('%d %d %d\n' % (LOOP_START, LOOP_END, UNITY_NOTE))


if __name__ == '__main__':
    main()
