"""Recording from the desktop's sound server: the microphone and what the
user hears, started by hand or by another application opening the
microphone. The same cases run against a private PulseAudio server and a
private PipeWire server with its PulseAudio server and session manager
(each skipped, with the reason, where it is not installed); the servers'
outputs and inputs are those of sound_servers.py."""
import os
import time
import unittest

from harness import click_toolbar, read_channels, stop, tone_energy, wait_for
from sound_servers import (HEARD, MONITOR, RATE, TONES, VOICE, PipeWireServer,
                           ProgramOnSoundServer, PulseAudioServer, tone_bytes, tone_of)

def profile(samples, step=0.5):
    """What a channel holds, for a failure's message: per step seconds the
    strongest of the tones, or "-" for none."""
    parts = []
    for start in range(0, len(samples), int(step * RATE)):
        window = samples[start:start + int(step * RATE)]
        energy, frequency = max((tone_energy(window, f), f) for f in set(TONES.values()))
        parts.append("%.1f:%s" % (start / RATE, frequency if energy > 0.5 else "-"))
    return " ".join(parts)


def tone_share(samples, frequency, block=0.25):
    """The share of a channel's blocks of block seconds that carry the tone
    (a player on a busy machine skips now and then: one long window would
    take the skip's phase jump for another sound)."""
    size = int(block * RATE)
    blocks = [samples[start:start + size] for start in range(0, len(samples) - size + 1, size)]
    return sum(1 for b in blocks if tone_energy(b, frequency) > 0.5) / max(len(blocks), 1)


def onset(samples, threshold=2000):
    return next((i for i, s in enumerate(samples) if abs(s) > threshold), None)


def first_second(samples):
    """The second of sound from where it starts (a played tone reaches the
    null outputs after their own start-up time, which differs between them)."""
    start = onset(samples)
    return samples[start:start + RATE] if start is not None else []


class SoundServerCases(ProgramOnSoundServer):
    """The cases, run once per server by the classes below (one program
    and one server per class)."""


    def tearDown(self):
        self.choose_applications("")
        self.server.use_output("speakers")
        self.server.use_input("mic")

    def log_count(self, text):
        return len([line for line in self.home.log_lines() if text in line])

    def wait_for_new_log(self, text, seen, timeout=20.0):
        """Waits for a log line with text beyond the seen ones."""
        wait_for(lambda: self.log_count(text) > seen, timeout, what="log line %r" % text)

    def choose_applications(self, names):
        reply = self.api.call("/config", a="sap", ra=1, an=names)
        self.assertEqual(reply["s"]["an"], names)

    def new_record(self, count, timeout=30.0):
        return self.home.wait_for_records(count, timeout)[count - 1]

    def channels_of(self, row):
        (channels, rate, _), left, right = read_channels(os.path.join(row["path"], row["name"] + ".wav"))
        self.assertEqual((channels, rate), (2, RATE))
        return left, right

    def test_by_hand_both_sides_reach_their_channels_aligned(self):
        cases = [
            # source, what is played where, check
            ("mic", [("micfeed", VOICE), ("speakers", HEARD)], "channels"),
            ("echo", [("speakers", None)], "alignment"),
        ]
        for source, plays, check in cases:
            with self.subTest(check):
                self.server.use_input(source)
                count = len(self.home.records())
                players = []
                if check == "channels":
                    # The tones reach the devices before the recording starts
                    # (a null output's monitor takes its time to carry them).
                    players = [self.server.play(sink, tone_bytes(frequency, 30)) for sink, frequency in plays]
                    for device in (source, "speakers" + MONITOR):
                        wait_for(lambda: self.server.carries_sound(device), what="sound on " + device)
                seen = self.log_count("recording from the sound server (microphone and what you hear)")
                click_toolbar("Start")
                self.wait_for_new_log("recording from the sound server (microphone and what you hear)", seen)
                time.sleep(0.5)
                if check == "channels":
                    time.sleep(2)
                    for player in players:
                        stop(player)
                else:
                    # Silence, then a burst: its start on both sides.
                    player = self.server.play("speakers", bytes(RATE) + tone_bytes(800, 0.5))
                    player.wait(20)
                time.sleep(0.5)
                click_toolbar("Stop")
                row = self.new_record(count + 1)
                left, right = self.channels_of(row)
                if check == "channels":
                    voice, heard = first_second(left), first_second(right)
                    self.assertGreaterEqual(tone_share(voice, VOICE), 0.75, profile(left))
                    self.assertGreaterEqual(tone_share(heard, HEARD), 0.75, profile(right))
                    self.assertLess(tone_energy(voice, HEARD), 0.05)
                    self.assertLess(tone_energy(heard, VOICE), 0.05)
                else:
                    start_left, start_right = onset(left), onset(right)
                    self.assertIsNotNone(start_left)
                    self.assertIsNotNone(start_right)
                    self.assertLessEqual(abs(start_left - start_right),
                                         RATE * self.server.remap_latency_ms // 1000, (start_left, start_right))
        self.server.use_input("mic")

    def test_another_application_on_the_microphone_is_recorded_while_it_listens(self):
        cases = [
            # the chosen applications, the application, recorded?
            ("", "Meeting App", True),
            ("Phone\nmeeting app", "Meeting App", True),
            ("Phone", "Meeting App", False),
        ]
        for chosen, application, recorded in cases:
            with self.subTest(chosen=chosen, application=application):
                self.choose_applications(chosen)
                count = len(self.home.records())
                expected = ("recording the call of %s" if recorded else "%s is not among the applications") \
                    % application
                seen = self.log_count(expected)
                voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
                listener = self.server.record(application)
                try:
                    self.wait_for_new_log(expected, seen)
                    if recorded:
                        time.sleep(3)
                finally:
                    listener.terminate()
                    listener.wait(10)
                    voice.kill()
                    voice.wait(10)
                if not recorded:
                    time.sleep(1)
                    self.assertEqual(len(self.home.records()), count)
                    continue
                row = self.new_record(count + 1)
                self.assertTrue(row["name"].startswith("%s call, " % application), row["name"])
                left, _ = self.channels_of(row)
                self.assertGreaterEqual(tone_share(first_second(left), VOICE), 0.75, profile(left))

    def test_a_skype_call_ends_an_application_recording_and_is_recorded_itself(self):
        count = len(self.home.records())
        started = "recording the call of Meeting App"
        listener = self.server.record("Meeting App")
        self.addCleanup(stop, listener)
        self.home.wait_for_log(started)
        seen = self.log_count(started)
        time.sleep(2.5)
        call = self.skype.place_call(name="Bob Smith", partner="bob.smith", ring=0.2, duration=3,
                                     mic={"tone": 600}, speaker={"tone": 1200})
        self.home.wait_for_log("a Skype call starts: the recording of Meeting App call ends")
        self.home.wait_for_log("recording started for call id %s" % call)
        rows = self.home.wait_for_records(count + 2)
        names = [r["name"] for r in rows[count:]]
        self.assertTrue(names[0].startswith("Meeting App call, "), names)
        self.assertTrue(names[1].startswith("Bob Smith, "), names)
        left, right = self.channels_of(rows[count + 1])
        middle = slice(len(left) // 2 - 4000, len(left) // 2 + 4000)
        self.assertGreater(tone_energy(left[middle], 600), 0.8)
        self.assertGreater(tone_energy(right[middle], 1200), 0.8)
        # The application, still on the microphone when the Skype call has
        # ended, is recorded again at once.
        self.wait_for_new_log(started, seen, timeout=3)
        time.sleep(2)
        stop(listener)
        row = self.new_record(count + 3)
        self.assertTrue(row["name"].startswith("Meeting App call, "), row["name"])
        self.assertGreaterEqual(len(self.channels_of(row)[0]), int(1.5 * RATE))

    def test_the_recording_follows_devices_that_change_during_a_call(self):
        def headset(server):
            # A headset plugged in: its output and microphone are the defaults.
            modules = [server.load("module-null-sink", "sink_name=headfeed"),
                       server.load("module-null-sink", "sink_name=headset"),
                       server.load("module-remap-source", "master=headfeed.monitor", "source_name=headset_mic")]
            server.use_output("headset")
            server.use_input("headset_mic")
            players = [server.play(sink, tone_bytes(TONES[sink], 30)) for sink in ("headfeed", "headset")]

            def unplugged():
                for player in players:
                    stop(player)
                # The microphone, its feed, then the output in use.
                for module in (modules[2], modules[0], modules[1]):
                    server.unload(module)
            return unplugged

        cases = [
            # what changes, the set-up (returning the change, when it is not a new default)
            ("the default input", lambda server: lambda: server.use_input("mic2")),
            ("the default output", lambda server: lambda: server.use_output("speakers2")),
            ("the headset in use goes away", headset),
        ]
        started = "recording from the sound server (microphone and what you hear)"
        changed = "the sound server's default changed"
        for what, prepare in cases:
            with self.subTest(what):
                self.server.use_output("speakers")
                self.server.use_input("mic")
                players = [self.server.play(sink, tone_bytes(TONES[sink], 30))
                           for sink in ("micfeed", "micfeed2", "speakers", "speakers2")]
                change = prepare(self.server)
                before = [self.server.default("source"), self.server.default("sink") + MONITOR]
                # PipeWire's session manager may still be choosing among new
                # devices: the defaults must have stood for a second.
                seen_defaults = []

                def settled():
                    seen_defaults.append([self.server.default("source"), self.server.default("sink") + MONITOR])
                    return len(seen_defaults) >= 5 and all(d == before for d in seen_defaults[-5:])
                wait_for(settled, interval=0.2, what="the defaults to settle on %s" % before)
                # The null outputs' monitors take their time to carry a new
                # player's sound.
                for device in before:
                    wait_for(lambda: self.server.carries_sound(device), what="sound on " + device)
                count = len(self.home.records())
                seen, changes = self.log_count(started), self.log_count(changed)
                listener = self.server.record("Meeting App")
                try:
                    self.wait_for_new_log(started, seen)
                    start = time.monotonic()
                    time.sleep(2.5)
                    asked = time.monotonic() - start
                    change()
                    at = time.monotonic() - start  # the server has the new defaults
                    after = [self.server.default("source"), self.server.default("sink") + MONITOR]
                    time.sleep(2.5)
                finally:
                    stop(listener)
                    wall = time.monotonic() - start
                    for player in players:
                        stop(player)
                row = self.new_record(count + 1)
                left, right = self.channels_of(row)
                self.assertAlmostEqual(len(left) / RATE, wall, delta=0.5)
                # Each side's device before and after the change, within
                # 500 ms of it (and what the measured times may be late).
                windows = [("before", before, slice(int(0.5 * RATE), int((asked - 0.2) * RATE))),
                           ("after", after, slice(int((at + 0.7) * RATE), int((at + 2.2) * RATE)))]
                for when, devices, window in windows:
                    for side, device, samples in (("left", devices[0], left), ("right", devices[1], right)):
                        frequency = tone_of(device)
                        self.assertIsNotNone(frequency, "%s: no tone is played into %s" % (when, device))
                        self.assertGreaterEqual(tone_share(samples[window], frequency), 0.75,
                                           "%s the change at %.1f s, the %s side (%s): %s"
                                           % (when, at, side, device, profile(samples)))
                # One log line per side whose device changed, naming it.
                lines = [line for line in self.home.log_lines() if changed in line][changes:]
                named = sorted(line.split(" comes from ")[1].split(" instead of ")[0] for line in lines)
                self.assertEqual(named, sorted(device for device, was in zip(after, before) if device != was),
                                 lines)

    def test_the_sound_server_going_away_keeps_what_was_recorded(self):
        count = len(self.home.records())
        seen = self.log_count("recording the call of Meeting App")
        watching = self.log_count("watching the sound server")
        voice = self.server.play("micfeed", tone_bytes(VOICE, 30))
        listener = self.server.record("Meeting App")
        self.wait_for_new_log("recording the call of Meeting App", seen)
        time.sleep(2)
        self.server.kill()
        stop(listener)
        stop(voice)
        self.home.wait_for_log("the sound server went away")
        row = self.new_record(count + 1)
        self.assertTrue(row["name"].startswith("Meeting App call, "), row["name"])
        left, _ = self.channels_of(row)
        self.assertGreaterEqual(len(left), RATE)
        self.assertEqual(row["duration"], len(left) // RATE)
        # The program goes on, and finds the server again when it is back.
        self.server.start()
        self.wait_for_new_log("watching the sound server", watching)
        self.assertIsNone(self.program.poll())


class PulseAudioRecording(SoundServerCases, unittest.TestCase):
    server_class = PulseAudioServer


class PipeWireRecording(SoundServerCases, unittest.TestCase):
    server_class = PipeWireServer


if __name__ == "__main__":
    unittest.main()
