#!/usr/bin/env python3
"""Speech for the development service: espeak-ng through its library, because
only the library tells where each word starts in the audio (the espeak-ng
program has no such output).

Usage: speak.py RATE_WPM VOICE < text (UTF-8)
Writes the audio as raw 16-bit little-endian mono PCM to standard output and,
on file descriptor 3, one JSON line:
  {"sampleRate": N, "samples": N, "words": [[first_char, length, start_ms], ...],
   "pauses": [start_ms, ...]}
where first_char counts code points from 0 and start_ms is the word event's
position in the audio; "pauses" are where espeak-ng's pause phonemes (the
silences between clauses and sentences) begin. Exits 2 with one line on standard error on any fault.
"""
import ctypes
import json
import os
import sys

AUDIO_OUTPUT_SYNCHRONOUS = 2
ESPEAK_INITIALIZE_PHONEME_EVENTS = 0x0001
ESPEAK_INITIALIZE_DONT_EXIT = 0x8000
POS_CHARACTER = 1
ESPEAK_CHARS_UTF8 = 1
ESPEAK_RATE = 1
EVENT_LIST_TERMINATED = 0
EVENT_WORD = 1
EVENT_PHONEME = 7
# espeak-ng refuses to grow without bound; so do we (about 10 minutes at 22 kHz).
MAX_SAMPLES = 22050 * 600


class Event(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("unique_identifier", ctypes.c_uint),
        ("text_position", ctypes.c_int),
        ("length", ctypes.c_int),
        ("audio_position", ctypes.c_int),
        ("sample", ctypes.c_int),
        ("user_data", ctypes.c_void_p),
        ("id", ctypes.c_char * 8),
    ]


Callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(Event))


def fail(message):
    sys.stderr.write(f"speak.py: {message}\n")
    sys.exit(2)


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        fail("usage: speak.py RATE_WPM VOICE < text")
    rate, voice = int(sys.argv[1]), sys.argv[2]
    text = sys.stdin.buffer.read().decode("utf-8")
    try:
        events_out = os.fdopen(3, "w")
    except OSError:
        fail("file descriptor 3 is not open for the word timings")
    try:
        lib = ctypes.CDLL("libespeak-ng.so.1")
    except OSError as error:
        fail(f"cannot load libespeak-ng: {error}")

    sample_rate = lib.espeak_Initialize(
        AUDIO_OUTPUT_SYNCHRONOUS, 500, None, ESPEAK_INITIALIZE_PHONEME_EVENTS | ESPEAK_INITIALIZE_DONT_EXIT
    )
    if sample_rate <= 0:
        fail("espeak-ng did not start")
    if lib.espeak_SetVoiceByName(voice.encode()) != 0:
        fail(f'espeak-ng has no voice "{voice}"')
    lib.espeak_SetParameter(ESPEAK_RATE, rate, 0)

    pcm = bytearray()
    words = []
    pauses = []
    state = {"samples": 0, "too_long": False}

    def on_audio(wav, count, events):
        index = 0
        while events[index].type != EVENT_LIST_TERMINATED:
            event = events[index]
            if event.type == EVENT_WORD:
                # text_position counts characters from 1.
                words.append([event.text_position - 1, event.length, event.audio_position])
            elif event.type == EVENT_PHONEME and event.id.startswith(b"_"):
                pauses.append(event.audio_position)
            index += 1
        if count > 0 and wav:
            if state["samples"] + count > MAX_SAMPLES:
                state["too_long"] = True
                return 1  # stops the synthesis
            pcm.extend(ctypes.string_at(wav, count * 2))
            state["samples"] += count
        return 0

    callback = Callback(on_audio)
    lib.espeak_SetSynthCallback(callback)
    data = text.encode("utf-8") + b"\0"
    status = lib.espeak_Synth(data, len(data), 0, POS_CHARACTER, 0, ESPEAK_CHARS_UTF8, None, None)
    lib.espeak_Synchronize()
    if status != 0:
        fail(f"espeak-ng failed to speak (status {status})")
    if state["too_long"]:
        fail("the speech is longer than 10 minutes")
    sys.stdout.buffer.write(pcm)
    sys.stdout.buffer.flush()
    events_out.write(json.dumps({"sampleRate": sample_rate, "samples": state["samples"], "words": words, "pauses": pauses}) + "\n")
    events_out.flush()
    lib.espeak_Terminate()


main()
