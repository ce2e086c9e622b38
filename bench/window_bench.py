#!/usr/bin/env python3
"""Window figures of the launcher, measured from outside on an unchanged program under Xvfb
(Mesa's software renderer):

  first frame   time from starting the process to the return of its first glfwSwapBuffers
                (seen by bench/frame_probe.c through LD_PRELOAD), median of several starts
  idle CPU      CPU time of the launcher over 10 s in Ready (after a real update run against a
                small release served on 127.0.0.1), from /proc/PID/stat, as % of one core
  peak memory   VmHWM of the launcher at the end of that run
  binary size   a stripped copy of the launcher

Beside the first frame and the peak memory it measures, in the same run and the same way, a bare
GLFW window with the same OpenGL context (bench/bare_window.c): the floor that this display and
renderer set for any OpenGL program. The launcher's own share is held to at most 1.10 times the
bare window's first frame and 15 MiB above its peak.

Zoom 2 (a 1920 x 1080 window) exists only in screenshot mode, so there the launcher runs as
--screenshot=... --fake-state=live --scale=2 (hidden, a real update run, then a picture) beside a
hidden 1920 x 1080 bare window; its peak is VmHWM at the last frame before the picture's, so the
picture's own buffers do not count.

It also measures the idle CPU in Ready with 10,000 patch notes of 1,000 characters beside a
release with two short ones and one with two of 1,000 characters (as much text in view as with
10,000), and how soon the window closes when asked in the first seconds after those notes arrive
(while they are being measured): the close button's message (bench/close_request.c) sent at
several delays after the manifest was served, each to a fresh run, timed to the process's exit
(--notes-only measures just these).

Usage: bench/window_bench.py LAUNCHER OMBREL_CLI [--notes-only]
"""

import functools
import http.server
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STARTS = 7
IDLE_SECONDS = 10.0
TICKS = os.sysconf("SC_CLK_TCK")

TARGET_FIRST_FRAME_MS = 300
TARGET_IDLE_CPU_PERCENT = 3
TARGET_PEAK_MB = 80
TARGET_BINARY_MB = 10
TARGET_FIRST_FRAME_RATIO = 1.10  # of the bare window's, same run
TARGET_OWN_PEAK_MB = 15  # above the bare window's, same run


def report(name, value, unit, target, note=""):
    ratio = value / target
    verdict = "ok" if ratio < 1 else "MISSES TARGET"
    print(f"  {name:<28} {value:10.2f} {unit:<4} target < {target} {unit:<4} "
          f"ratio {ratio:5.2f}  {verdict}{'  ' + note if note else ''}", flush=True)


def report_against_bare(name, value, bare, unit):
    if unit == "ms":
        ratio = value / bare
        verdict = "ok" if ratio <= TARGET_FIRST_FRAME_RATIO else "MISSES TARGET"
        print(f"  {name:<28} {value:10.2f} {unit:<4} bare window {bare:8.2f} {unit:<4} "
              f"ratio {ratio:5.2f}  target <= {TARGET_FIRST_FRAME_RATIO:.2f}  {verdict}",
              flush=True)
    else:
        own = value - bare
        verdict = "ok" if own <= TARGET_OWN_PEAK_MB else "MISSES TARGET"
        print(f"  {name:<28} {value:10.2f} {unit:<4} bare window {bare:8.2f} {unit:<4} "
              f"own share {own:5.1f} {unit}  target <= {TARGET_OWN_PEAK_MB} {unit}  {verdict}",
              flush=True)


def start_xvfb():
    # A display of its own, away from the low numbers that other sessions and xvfb-run use.
    for _ in range(20):
        number = random.randrange(200, 900)
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1280x720x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 20)
        reported = os.read(read_end, 64).decode().strip() if ready else ""
        os.close(read_end)
        display = f":{number}"
        if reported == str(number) and subprocess.run(
                ["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0:
            return xvfb, display
        xvfb.kill()
        xvfb.wait()
    sys.exit("window_bench: Xvfb did not start")


def make_release(root, cli, notes=("First note", "Second note"), name="release"):
    files = os.path.join(root, name, "macos")
    os.makedirs(os.path.join(files, "data"))
    game = os.path.join(files, "Game")
    with open(game, "w") as out:
        out.write("#!/bin/sh\necho game\n")
    os.chmod(game, 0o755)
    with open(os.path.join(files, "data", "pack.bin"), "wb") as out:
        out.write(os.urandom(4 * 1024 * 1024))
    news = os.path.join(root, name + "-news.txt")
    with open(news, "w") as out:
        out.write("".join(note + "\n" for note in notes))
    subprocess.run([cli, "publish", files, "--version", "1.0", "--launch", "Game",
                    "--news", news, "--out", os.path.join(root, name, "manifest.json")],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(root, name)


def many_notes(count, length):
    """`count` different notes of `length` characters of words."""
    rng = random.Random(27)
    notes = []
    for i in range(count):
        text = f"{i}."
        while len(text) < length:
            text += " " + "".join(rng.choice("abcdefghijklmnopqrstuvwxyz")
                                  for _ in range(rng.randint(2, 9)))
        notes.append(text[:length])
    return notes


def idle_cpu(launcher, probe, env, data, settle=3.0):
    """CPU of the launcher idle in Ready after a real update run, as % of a core, and frames/s."""
    run = Launcher([launcher], probe, dict(env, OMBREL_LAUNCHER_DATA=data))
    if not wait_for_file(os.path.join(data, "verified.json"), 60):
        run.stop()
        sys.exit("window_bench: the launcher did not reach Ready within 60 s")
    time.sleep(settle)  # let the last status frames pass (and long news be measured)
    cpu_before = run.cpu_seconds()
    frames_before = len(run.frames)
    wall_before = time.monotonic()
    time.sleep(IDLE_SECONDS)
    wall = time.monotonic() - wall_before
    cpu = run.cpu_seconds() - cpu_before
    frames = len(run.frames) - frames_before
    peak_kb = run.status_kb("VmHWM")
    run.stop()
    return 100 * cpu / wall, frames / wall, peak_kb


def many_notes_idle(launcher, cli, probe, env, work):
    """Idle in Ready with 10,000 notes of 1,000 characters (a 10 MB manifest) beside two short
    ones and two of the same length (the panel then shows as much text as with 10,000)."""
    handful, _ = serve(make_release(work, cli, name="few"))
    two_long, _ = serve(make_release(work, cli, many_notes(2, 1_000), name="two-long"))
    many, _ = serve(make_release(work, cli, many_notes(10_000, 1_000), name="many"))
    figures = {}
    for label, server in (("2 notes", handful), ("2 long notes", two_long),
                          ("10,000 notes", many)):
        base = f"http://127.0.0.1:{server.server_address[1]}/"
        folder = "idle-" + label.replace(" ", "-").replace(",", "")
        figures[label] = idle_cpu(launcher, probe, dict(env, OMBREL_LAUNCHER_BASE=base),
                                  os.path.join(work, folder), settle=15.0)
        server.shutdown()
    for label, (cpu, rate, peak_kb) in figures.items():
        report(f"idle CPU, {label}", cpu, "%", TARGET_IDLE_CPU_PERCENT,
               f"{rate:.1f} frames drawn/s; peak {peak_kb / 1024:.1f} MiB")


CLOSE_DELAYS = (0.0, 0.15, 0.3, 0.6, 1.0, 1.5)  # s after the manifest was served
CPU_WINDOW = 0.25  # s before the close message over which the launcher's CPU is shown


def close_soon_after_notes(launcher, cli, closer, probe, env, work):
    """Time from the close button's message to the launcher's exit, sent at CLOSE_DELAYS after
    the manifest was served, with 10,000 notes of 1,000 characters beside two."""
    for label, notes in (("2 notes", ("First note", "Second note")),
                         ("10,000 notes", many_notes(10_000, 1_000))):
        served = threading.Event()
        server, base = serve(make_release(work, cli, notes, name="close-" + label.split()[0]),
                             on_manifest=served.set)
        answers = []
        for i, delay in enumerate(CLOSE_DELAYS):
            served.clear()
            data = os.path.join(work, f"close-{label.split()[0]}-{i}")
            run = Launcher([launcher], probe,
                           dict(env, OMBREL_LAUNCHER_BASE=base, OMBREL_LAUNCHER_DATA=data))
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    "^Ombrel Online$"], env=env, capture_output=True, text=True,
                                   timeout=60)
            if found.returncode != 0 or not served.wait(60):
                run.stop()
                sys.exit("window_bench: no launcher window or no manifest request within 60 s")
            window = found.stdout.split()[0]
            served_at = time.monotonic()
            start = max(served_at, served_at + delay - CPU_WINDOW)
            time.sleep(max(0.0, start - time.monotonic()))
            cpu_before = run.cpu_seconds()
            time.sleep(max(0.0, served_at + delay - time.monotonic()))
            cpu = run.cpu_seconds() - cpu_before
            busy = 100 * cpu / max(time.monotonic() - start, 1e-3)
            # Woken by the exit itself: Popen.wait(timeout) polls at growing intervals (up to
            # 50 ms), which would round every answer up to its next poll.
            exited = os.pidfd_open(run.process.pid)
            sent = subprocess.run([closer, window], env=env, capture_output=True, text=True)
            if sent.returncode != 0:
                os.close(exited)
                run.stop()
                sys.exit("window_bench: " + sent.stderr.strip())
            ready, _, _ = select.select([exited], [], [], 30)
            exit_ns = time.monotonic_ns()
            os.close(exited)
            if not ready:
                run.stop()
                sys.exit("window_bench: the launcher did not close within 30 s of the message")
            answer_ms = (exit_ns - int(sent.stdout)) / 1e6
            run.stop()
            answers.append((delay, answer_ms, busy))
        server.shutdown()
        print(f"  close to exit, {label}: median "
              f"{statistics.median(ms for _, ms, _ in answers):.0f} ms, max "
              f"{max(ms for _, ms, _ in answers):.0f} ms; by delay after the manifest: "
              + ", ".join(f"+{d:.2f} s {ms:.0f} ms (CPU before {b:.0f} %)"
                          for d, ms, b in answers), flush=True)


def serve(folder, on_manifest=None):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            super().do_GET()
            if on_manifest and self.path.split("?")[0].endswith("manifest.json"):
                on_manifest()

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


class Launcher:
    """One launcher process with the frame probe; frames arrive on a reader thread."""

    def __init__(self, command, probe, env):
        read_end, write_end = os.pipe()
        env = dict(env, LD_PRELOAD=probe, OMBREL_PROBE_FD=str(write_end))
        self.frames = []  # monotonic ns of each swap
        self.peaks_kb = []  # VmHWM at each swap
        self.renderer = "unknown"
        self.first_frame = threading.Event()
        self.started_ns = time.monotonic_ns()
        self.command = command
        self.process = subprocess.Popen(command, env=env, pass_fds=(write_end,),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        os.close(write_end)
        self.reader = threading.Thread(target=self._read, args=(read_end,), daemon=True)
        self.reader.start()

    def _read(self, fd):
        with os.fdopen(fd) as stream:
            for line in stream:
                parts = line.split(" ", 1)
                if parts[0] == "renderer":
                    self.renderer = parts[1].strip()
                elif parts[0] == "frame":
                    fields = line.split()
                    self.frames.append(int(fields[2]))
                    self.peaks_kb.append(int(fields[3]))
                    self.first_frame.set()

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime

    def status_kb(self, key):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)


def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def first_frame_ms(run):
    if not run.first_frame.wait(60):
        status = run.process.poll()
        run.stop()
        state = "still running" if status is None else f"exited with status {status}"
        sys.exit(f"window_bench: no frame from {run.command[0]} within 60 s ({state}): "
                 + run.process.stderr.read().decode(errors="replace"))
    return (run.frames[0] - run.started_ns) / 1e6


def wait_for_file(path, seconds):
    # The launcher writes verified.json just before it shows Ready; it has no other outside sign.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def zoom2(launcher, bare, probe, env, work):
    times, floor_times, peaks, floor_peaks = [], [], [], []
    for i in range(STARTS):
        bare_run = Launcher([bare, "1920", "1080", "hidden"], probe, env)
        floor_times.append(first_frame_ms(bare_run))
        time.sleep(1.0)
        floor_peaks.append(bare_run.status_kb("VmHWM") / 1024)
        bare_run.stop()
        picture = os.path.join(work, f"zoom2-{i}.png")
        run = Launcher([launcher, f"--screenshot={picture}", "--fake-state=live", "--scale=2"],
                       probe, dict(env, OMBREL_LAUNCHER_DATA=os.path.join(work, f"z{i}")))
        times.append(first_frame_ms(run))
        try:
            status = run.process.wait(60)
        except subprocess.TimeoutExpired:
            run.stop()
            sys.exit("window_bench: the zoom 2 launcher did not take its picture within 60 s")
        run.reader.join(5)
        if status != 0 or not os.path.exists(picture) or len(run.peaks_kb) < 2:
            sys.exit(f"window_bench: the zoom 2 launcher failed (status {status}): "
                     + run.process.stderr.read().decode(errors="replace"))
        peaks.append(run.peaks_kb[-2] / 1024)  # the last frame before the picture's
    print("  zoom 2 (1920 x 1080, screenshot mode, hidden):", flush=True)
    print("  first frame (ms), launcher: " + ", ".join(f"{t:.0f}" for t in times)
          + "; bare window: " + ", ".join(f"{t:.0f}" for t in floor_times), flush=True)
    report_against_bare("time to first frame", statistics.median(times),
                        statistics.median(floor_times), "ms")
    report_against_bare("peak memory (VmHWM)", max(peaks), max(floor_peaks), "MiB")


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--notes-only"]):
        sys.exit(__doc__)
    launcher, cli = sys.argv[1], sys.argv[2]
    notes_only = sys.argv[3:] == ["--notes-only"]
    work = tempfile.mkdtemp(prefix="ombrel-window-bench-")
    xvfb = None
    try:
        probe = os.path.join(work, "frame_probe.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", probe,
                        os.path.join(HERE, "frame_probe.c"), "-ldl"], check=True)
        bare = os.path.join(work, "bare_window")
        glfw = subprocess.run(["pkg-config", "--cflags", "--libs", "glfw3"], check=True,
                              capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", bare, os.path.join(HERE, "bare_window.c")] + glfw
                       + ["-lGL"], check=True)
        closer = os.path.join(work, "close_request")
        subprocess.run(["cc", "-O2", "-o", closer, os.path.join(HERE, "close_request.c"),
                        "-lX11"], check=True)
        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display)
        env.pop("XAUTHORITY", None)
        if notes_only:
            many_notes_idle(launcher, cli, probe, env, work)
            close_soon_after_notes(launcher, cli, closer, probe, env, work)
            return
        server, base = serve(make_release(work, cli))
        env["OMBREL_LAUNCHER_BASE"] = base

        # First frame: launcher and bare window in turns, so both see the same machine load.
        times, floor_times, floor_peaks = [], [], []
        renderer = "unknown"
        for i in range(STARTS):
            bare_run = Launcher([bare], probe, env)
            floor_times.append(first_frame_ms(bare_run))
            time.sleep(1.0)  # a few more frames, as the launcher's peak is taken after its run
            floor_peaks.append(bare_run.status_kb("VmHWM") / 1024)
            bare_run.stop()
            run = Launcher([launcher], probe,
                           dict(env, OMBREL_LAUNCHER_DATA=os.path.join(work, f"d{i}")))
            times.append(first_frame_ms(run))
            renderer = run.renderer
            run.stop()
        floor = statistics.median(floor_times)
        floor_peak = max(floor_peaks)
        print(f"  renderer: {renderer}", flush=True)
        print("  first frame (ms), launcher: " + ", ".join(f"{t:.0f}" for t in times)
              + "; bare window: " + ", ".join(f"{t:.0f}" for t in floor_times), flush=True)
        report("time to first frame", statistics.median(times), "ms", TARGET_FIRST_FRAME_MS,
               f"median of {STARTS}; bare window {floor:.0f} ms, launcher's own share "
               f"{statistics.median(times) - floor:.0f} ms")

        # Idle in Ready after a real update run.
        data = os.path.join(work, "idle")
        run = Launcher([launcher], probe, dict(env, OMBREL_LAUNCHER_DATA=data))
        if not wait_for_file(os.path.join(data, "verified.json"), 60):
            run.stop()
            sys.exit("window_bench: the launcher did not reach Ready within 60 s")
        time.sleep(1.0)  # let the last status frames pass
        cpu_before, xvfb_before = run.cpu_seconds(), cpu_of(xvfb.pid)
        frames_before = len(run.frames)
        wall_before = time.monotonic()
        time.sleep(IDLE_SECONDS)
        wall = time.monotonic() - wall_before
        cpu = run.cpu_seconds() - cpu_before
        xvfb_cpu = cpu_of(xvfb.pid) - xvfb_before
        frames = len(run.frames) - frames_before
        peak_kb = run.status_kb("VmHWM")
        run.stop()
        report("idle CPU in Ready", 100 * cpu / wall, "%", TARGET_IDLE_CPU_PERCENT,
               f"{frames / wall:.1f} frames drawn/s; Xvfb itself {100 * xvfb_cpu / wall:.1f} %")
        report("peak memory (VmHWM)", peak_kb / 1024, "MiB", TARGET_PEAK_MB,
               f"bare window {floor_peak:.1f} MiB, launcher's own share "
               f"{peak_kb / 1024 - floor_peak:.1f} MiB")
        print("  against the bare window, zoom 1 (960 x 540):", flush=True)
        report_against_bare("time to first frame", statistics.median(times), floor, "ms")
        report_against_bare("peak memory (VmHWM)", peak_kb / 1024, floor_peak, "MiB")

        zoom2(launcher, bare, probe, env, work)
        many_notes_idle(launcher, cli, probe, env, work)
        close_soon_after_notes(launcher, cli, closer, probe, env, work)

        stripped = os.path.join(work, "OmbrelLauncher.stripped")
        shutil.copy(launcher, stripped)
        subprocess.run(["strip", stripped], check=True)
        report("stripped binary", os.path.getsize(stripped) / 2**20, "MiB", TARGET_BINARY_MB,
               f"unstripped {os.path.getsize(launcher) / 2**20:.1f} MiB")
        server.shutdown()
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
