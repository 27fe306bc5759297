"""Call audio of the Skype stand-in: PCM sources and the thread that streams one side.

Skype copies a call's audio to the recorder over two loopback TCP connections: the
microphone side (after SET_CAPTURE_MIC PORT="p") and the speaker side (after
SET_OUTPUT ... PORT="p"). Each side is one `AudioStream` thread that connects to the
port and sends 16 kHz, 16-bit signed little-endian mono PCM in fixed blocks, paced
against the monotonic clock (block k is due at start + k * block duration / speed, so
a late wake-up is caught up and the stream never drifts).

Threads: an `AudioStream` runs on its own thread and touches only its socket, its
source and its own status fields; the main loop starts it and calls `stop()`.
The status fields (`state`, `bytes_sent`) are read by the main loop without a lock.
"""

import math
import socket
import struct
import sys
import threading
import time
import wave
from array import array

RATE = 16000
BYTES_PER_SECOND = RATE * 2
DEFAULT_BLOCK = 320          # 10 ms of audio
SEND_POLL = 0.2              # how often a blocked send looks at the stop flag

STREAM_MODES = ("stream", "no_connect", "idle")


class ToneSource:
    """A sine tone that starts at phase 0: sample n = round(A * sin(2 pi f n / 16000))."""

    def __init__(self, frequency, amplitude):
        self.step = 2.0 * math.pi * float(frequency) / RATE
        self.amplitude = max(-32767.0, min(32767.0, float(amplitude)))
        self.position = 0

    def read(self, nbytes):
        first = self.position
        count = nbytes // 2
        self.position += count
        samples = array("h", (int(round(self.amplitude * math.sin(self.step * (first + i))))
                              for i in range(count)))
        return _little_endian(samples)


class SilenceSource:
    def read(self, nbytes):
        return bytes(nbytes)


class WavSource:
    """The sample data of a 16 kHz mono 16-bit WAV file; after its end silence, or the
    file again when loop is on."""

    def __init__(self, path, loop=False):
        with wave.open(path, "rb") as wav:
            if (wav.getframerate(), wav.getnchannels(), wav.getsampwidth()) != (RATE, 1, 2):
                raise ValueError("%s: need 16000 Hz mono 16-bit PCM, found %d Hz, %d channel(s), "
                                 "%d-bit" % (path, wav.getframerate(), wav.getnchannels(),
                                             8 * wav.getsampwidth()))
            self.data = wav.readframes(wav.getnframes())
        self.loop = bool(loop)
        self.offset = 0

    def read(self, nbytes):
        out = bytearray()
        while len(out) < nbytes:
            if self.offset >= len(self.data):
                if not self.loop or not self.data:
                    out += bytes(nbytes - len(out))
                    break
                self.offset = 0
            piece = self.data[self.offset:self.offset + nbytes - len(out)]
            self.offset += len(piece)
            out += piece
        return bytes(out)


def _little_endian(samples):
    if sys.byteorder == "big":
        samples.byteswap()
    return samples.tobytes()


def make_source(config):
    """The PCM source a side's configuration names: "wav" (a file), "silence" (true),
    else a tone of "tone" Hz at "amplitude"."""
    if config.get("wav"):
        return WavSource(config["wav"], config.get("loop", False))
    if config.get("silence"):
        return SilenceSource()
    return ToneSource(config.get("tone", 440), config.get("amplitude", 8000))


def check_side_config(config):
    """Validates a side's configuration; raises ValueError with the reason."""
    if not isinstance(config, dict):
        raise ValueError("audio side configuration must be an object")
    mode = config.get("mode", "stream")
    if mode not in STREAM_MODES:
        raise ValueError("mode must be one of %s" % ", ".join(STREAM_MODES))
    block = config.get("block", DEFAULT_BLOCK)
    if not isinstance(block, int) or block <= 0 or block % 2:
        raise ValueError("block must be a positive even number of bytes")
    if not _number(config.get("speed", 1)) or config.get("speed", 1) <= 0:
        raise ValueError("speed must be a positive number")
    for key in ("delay", "close_after", "reset_after", "tone", "amplitude"):
        if config.get(key) is not None and not _number(config[key]):
            raise ValueError("%s must be a number" % key)
    if config.get("close_after") is not None and config.get("reset_after") is not None:
        raise ValueError("close_after and reset_after exclude each other")
    make_source(config)  # a missing or unsuitable WAV file is reported now, not mid-call


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


class AudioStream(threading.Thread):
    """Streams one side of a call to 127.0.0.1:port until stopped.

    Configuration keys: source ("tone", "amplitude", "wav", "loop", "silence"), "mode"
    ("stream"; "no_connect": never connect; "idle": connect and send nothing), "delay"
    (seconds before connecting), "speed" (pace factor, 1 = real time), "block" (bytes
    per send), "close_after" / "reset_after" (seconds after connecting: orderly close,
    or reset with SO_LINGER 0).
    """

    def __init__(self, side, port, config, log):
        super().__init__(name="audio-%s-%d" % (side, port), daemon=True)
        self.side = side
        self.port = port
        self.config = dict(config)
        self.log = log
        self.state = "starting"
        self.bytes_sent = 0
        self._stop_event = threading.Event()

    def stop(self):
        self._stop_event.set()

    def describe(self):
        return {"port": self.port, "state": self.state, "bytes": self.bytes_sent}

    def _event(self, text):
        self.log.event("%s stream to port %d: %s" % (self.side, self.port, text))

    def run(self):
        try:
            self._run()
        except Exception as error:  # a stream failure must never take the stand-in down
            self.state = "failed"
            self._event("failed: %r" % (error,))

    def _run(self):
        config = self.config
        delay = float(config.get("delay") or 0)
        if delay > 0:
            self.state = "delayed"
            if self._stop_event.wait(delay):
                self.state = "stopped"
                return
        if config.get("mode", "stream") == "no_connect":
            self.state = "not connecting"
            self._event("not connecting (mode no_connect)")
            self._stop_event.wait()
            self.state = "stopped"
            return

        source = make_source(config)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.settimeout(2.0)
            sock.connect(("127.0.0.1", self.port))
        except OSError as error:
            sock.close()
            self.state = "connect failed"
            self._event("connect failed: %s" % (error,))
            return
        sock.settimeout(SEND_POLL)
        self.state = "connected"
        self._event("connected")
        reason = "stopped"
        try:
            reason = self._pump(sock, source)
        finally:
            self._finish(sock, reason)

    def _pump(self, sock, source):
        """Sends the stream until it is stopped or ends; returns why it ended."""
        config = self.config
        ending = "close"
        end_after = config.get("close_after")
        if config.get("reset_after") is not None:
            ending, end_after = "reset", config.get("reset_after")
        start = time.monotonic()
        end_at = start + float(end_after) if end_after is not None else None
        block = int(config.get("block", DEFAULT_BLOCK))
        interval = block / BYTES_PER_SECOND / float(config.get("speed", 1))
        sending = config.get("mode", "stream") == "stream"
        if sending:
            self.state = "streaming"
        else:
            self.state = "idle"
            self._event("connected, sending nothing (mode idle)")
        blocks = 0
        while not self._stop_event.is_set():
            now = time.monotonic()
            if end_at is not None and now >= end_at:
                return ending
            if not sending:
                self._stop_event.wait(end_at - now if end_at is not None else None)
                continue
            due = start + blocks * interval
            if now < due:
                self._stop_event.wait(min(due, end_at) - now if end_at is not None else due - now)
                continue
            if not self._send_all(sock, source.read(block)):
                return "peer gone"
            blocks += 1
        return "stopped"

    def _send_all(self, sock, data):
        view = memoryview(data)
        while view:
            if self._stop_event.is_set():
                return True  # stopping: the block is cut short, the close follows
            try:
                sent = sock.send(view)
            except socket.timeout:
                continue
            except OSError as error:
                self._event("send failed: %s" % (error,))
                return False
            self.bytes_sent += sent
            view = view[sent:]
        return True

    def _finish(self, sock, reason):
        try:
            if reason == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif reason != "peer gone":
                sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        sock.close()
        self.state = {"reset": "reset", "close": "closed", "peer gone": "peer gone"}.get(reason, "stopped")
        self._event("%s after %d bytes" % (self.state, self.bytes_sent))
