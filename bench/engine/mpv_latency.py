#!/usr/bin/env python3
"""mpv beside the engine's latency figure: N times, a loadfile of a loopback URL with a declared
length into an idle mpv, then the delay to its first audible sample, read on the recording's own
sample clock as the engine's is. Prints one line a round.

    mpv_latency.py ROUNDS RECORD_SCRIPT
"""
import http.server
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 48000


def square_wav(path):
    # Loud from its first sample, as the engine's test track is.
    frames = bytearray()
    for i in range(RATE // 2):
        v = 16384 if (i // 24) % 2 == 0 else -16384
        frames += struct.pack("<hh", v, v)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def first_audible(raw):
    count = len(raw) // 4
    for i, (v,) in enumerate(struct.iter_unpack("<f", raw[: count * 4])):
        if abs(v) > 0.05:
            return i // 2
    return None


def recorder_connected(sink, limit=5.0):
    marker = 'application.name = "record-%s"' % sink
    end = time.monotonic() + limit
    while time.monotonic() < end:
        listed = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True, text=True).stdout
        if marker in listed:
            return True
        time.sleep(0.05)
    return False


def main():
    rounds = int(sys.argv[1])
    record_script = sys.argv[2]
    work = tempfile.mkdtemp()
    square_wav(os.path.join(work, "first.wav"))

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=work, **kwargs)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/first.wav" % server.server_address[1]

    sock_path = os.path.join(work, "mpv.sock")
    mpv = subprocess.Popen(
        ["mpv", "--no-config", "--idle=yes", "--no-video", "--really-quiet", "--ao=pulse",
         "--audio-device=pulse/alpha", "--input-ipc-server=" + sock_path],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(sock_path):
                break
            time.sleep(0.05)
        ipc = socket.socket(socket.AF_UNIX)
        ipc.connect(sock_path)
        recording = os.path.join(work, "rec.raw")
        for round_ in range(rounds):
            rec = subprocess.Popen([record_script, "alpha", recording])
            # The recording's clock starts when its stream connects; a Load sent before that
            # would be counted from a later frame than the one it was sent at.
            if not recorder_connected("alpha"):
                rec.terminate()
                rec.wait()
                print("round %d: the recorder did not connect" % round_)
                continue
            time.sleep(0.3)
            at_load = os.path.getsize(recording) // 8 if os.path.exists(recording) else 0
            ipc.sendall((json.dumps({"command": ["loadfile", url]}) + "\n").encode())
            time.sleep(1.5)
            rec.terminate()
            rec.wait()
            with open(recording, "rb") as f:
                raw = f.read()
            first = first_audible(raw)
            if first is None:
                print("round %d: nothing heard" % round_)
            else:
                print("round %d: %.1f ms" % (round_, 1000.0 * (first - at_load) / RATE))
            sys.stdout.flush()
            os.remove(recording)
    finally:
        mpv.terminate()
        mpv.wait()
        server.shutdown()
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
