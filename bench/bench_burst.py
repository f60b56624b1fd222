#!/usr/bin/python3
"""How the running service copes with a burst: N DICOM files (512 x 512,
12 bits stored) are copied into a watched folder at once, and every file's
latency (thumbnail complete - file closed), the burst's total time and the
service's peak memory are measured. The peer, in the same run, is the full
refresh of the same files (one thread, the watcher's own thumbnail writer).

    /usr/bin/python3 bench/bench_burst.py [--files N] [--keep]

With --folders F the files (--side S pixels square) are spread over F new
folders that are copied in at once; then the totals are measured (time, peak
RSS, peak threads, each file handled once), not each file's latency:

    /usr/bin/python3 bench/bench_burst.py --files 100000 --folders 1000 --side 64

Programs come from build/ (or QX_BUILD); the work folder lies in the
temporary folder, so the staging copies share the watched folder's file
system."""
import argparse
import collections
import ctypes
import datetime
import json
import math
import os
import pathlib
import queue
import random
import resource
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SERVICE = "VestrandThumbwell"
SOURCE = "Vestrand Thumbwell Server"
KEY = r"HKLM\SOFTWARE\Vestrand\Thumbwell"
EXTENSIONS = ";;dcm;dic;"
BUILD = pathlib.Path(os.environ.get("QX_BUILD", pathlib.Path(__file__).resolve().parents[1] / "build"))

SIDE = 512
SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
WRITERS = 4
QUIET_SECONDS = 3
RSS_PERIOD = 0.05

TARGET_RATIO = 1.5
TARGET_RSS_MB = 300
# Threads the service runs besides its icon workers: main, service control,
# dispatcher, console listeners, update worker, and per watcher its wait and
# reader threads.
TARGET_EXTRA_THREADS = 10
TREE_TARGET_RATIO = 1.2


# --- the files -------------------------------------------------------------

def base_pictures(side=SIDE):
    """A few 12-bit pictures with structure, so the scaled thumbnails differ."""
    pixels = side * side

    def picture(value):
        data = bytearray(2 * pixels)
        struct.pack_into(f"<{pixels}H", data, 0,
                         *(min(4095, max(0, int(value(x, y)))) for y in range(side) for x in range(side)))
        return bytes(data)

    centre = side / 2
    k = side / 512
    return [
        picture(lambda x, y: 2048 + 1800 * math.cos(math.hypot(x - centre, y - centre) / (12 * k))),
        picture(lambda x, y: (x + y) * 4 / k),
        picture(lambda x, y: 3500 if math.hypot(x - 200 * k, y - 300 * k) < 90 * k
                or math.hypot(x - 350 * k, y - 150 * k) < 50 * k else 800 + y * 2 / k),
        picture(lambda x, y: 1000 + 2000 * ((x // (32 * k) + y // (32 * k)) % 2) + x / k),
    ]


def varied_pixels(base, rng):
    """The base moved by a random offset, with noise of its own: the noise
    replaces the low 6 bits, the base keeps bits 6 to 11."""
    pixels = len(base) // 2
    noise_bits = int.from_bytes(b"\x3f\x00" * pixels, "little")
    base_bits = int.from_bytes(b"\xc0\x0f" * pixels, "little")
    offset = 2 * rng.randrange(pixels)
    moved = int.from_bytes(base[offset:] + base[:offset], "little")
    noise = int.from_bytes(rng.randbytes(2 * pixels), "little")
    return ((moved & base_bits) | (noise & noise_bits)).to_bytes(2 * pixels, "little")


def data_set(path, pixels, number, study, series, side=SIDE):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(str(path), {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = SECONDARY_CAPTURE, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.PatientName, ds.PatientID, ds.Modality = "Burst^Bench", "BURST", "OT"
    ds.InstanceNumber = number
    ds.Rows = ds.Columns = side
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = pixels
    return ds


def make_files(folder, count, seed=1):
    folder.mkdir()
    rng = random.Random(seed)
    bases = base_pictures()
    study, series = generate_uid(), generate_uid()
    names = []
    for i in range(count):
        name = f"IMG{i:05}.dcm"
        pixels = varied_pixels(bases[i % len(bases)], rng)
        data_set(folder / name, pixels, i + 1, study, series).save_as(folder / name, write_like_original=False)
        names.append(name)
    return names


def make_tree(top, count, folders, side, variants=64, seed=1):
    """count files spread over folders new folders below top; a few
    variants of the picture, written byte for byte as often as needed.
    Returns the relative paths."""
    rng = random.Random(seed)
    bases = base_pictures(side)
    study, series = generate_uid(), generate_uid()
    blobs = []
    for i in range(variants):
        scratch = top.parent / f"variant{i}.dcm"
        ds = data_set(scratch, varied_pixels(bases[i % len(bases)], rng), i + 1, study, series, side)
        ds.save_as(scratch, write_like_original=False)
        blobs.append(scratch.read_bytes())
        scratch.unlink()
    names = []
    for i in range(count):
        name = f"F{i % folders:04}/IMG{i:06}.dcm"
        path = top / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(blobs[i % variants])
        names.append(name)
    return names


# --- the service -----------------------------------------------------------

class Service:
    """The service installed in a private system root."""

    def __init__(self, root):
        self.env = dict(os.environ, QX_SYSROOT=str(root))
        self.installed = False
        self.pid = None

    def run(self, program, *args, check=True, timeout=120):
        cmd = [str(program if os.sep in str(program) else BUILD / "bin" / program), *map(str, args)]
        result = subprocess.run(cmd, capture_output=True, text=True, env=self.env, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{cmd} failed with {result.returncode}:\n{result.stdout}{result.stderr}")
        return result

    def start_watching(self, folder, placement):
        # Its console must not take a port that another service on this machine uses.
        self.run("qxreg", "add", KEY, "/v", "TelnetPort", "/d", free_port(), "/f")
        self.run("QXThumbwell", "/INSTALL", "/SILENT")
        self.installed = True
        self.run("qxregsvr", "/s", BUILD / "lib" / "libqxdicom.so")
        self.run("qxreg", "add", KEY + r"\MonitoredFolders", "/v", "Folder0", "/d", folder, "/f")
        self.run("qxreg", "add", KEY, "/v", "ICONInDICOMFile", "/d", placement, "/f")
        self.run("qxreg", "add", KEY, "/v", "BackupFolder", "/d", "(none)", "/f")
        self.run("qxnet", "start", SERVICE)
        self.pid = self.service_pid()
        wait_for(lambda: f"Monitoring Folder {folder}/" in self.messages(), 30, "the watcher")

    def service_pid(self):
        for line in self.run("qxnet", "status", SERVICE).stdout.splitlines():
            if line.strip().upper().startswith("PID"):
                return int(line.split()[-1])
        raise RuntimeError("qxnet status shows no PID")

    def entries(self):
        out = self.run("qxevents", "--json").stdout
        return [e for e in map(json.loads, filter(str.strip, out.splitlines())) if e["source"] == SOURCE]

    def messages(self):
        return [e["message"] for e in self.entries()]

    def stop(self):
        if self.pid is not None:
            self.run("qxnet", "stop", SERVICE, check=False)
            if process_alive(self.pid):
                os.kill(self.pid, signal.SIGKILL)
            self.pid = None

    def remove(self):
        self.stop()
        if self.installed:
            self.run("QXThumbwell", "/UNINSTALL", "/SILENT", check=False)
            self.installed = False


def free_port():
    with socket.socket(socket.AF_INET6) as s:
        s.bind(("::", 0))
        return s.getsockname()[1]


def process_alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state != "Z"


def wait_for(predicate, seconds, what, progress=lambda: ""):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise RuntimeError(f"timed out after {seconds} s waiting for {what}{progress()}")


def settle(predicate, seconds):
    """Like wait_for, but running out of time is not an error."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not predicate():
        time.sleep(0.1)


def proc_status(pid):
    fields = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.split()[0] if value.split() else ""
    return fields


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# --- measuring from outside ------------------------------------------------

class ThumbnailTimes(threading.Thread):
    """When each thumbnail in a folder is complete (closed after writing or
    moved in), seen through inotify; no polling interval blurs the times."""
    IN_CLOSE_WRITE, IN_MOVED_TO, IN_Q_OVERFLOW = 0x8, 0x80, 0x4000
    HEADER = struct.Struct("iIII")

    def __init__(self, folder):
        super().__init__(daemon=True)
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, bytes(folder), self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), f"cannot watch {folder}: {os.strerror(ctypes.get_errno())}")
        self.seen = {}
        self.error = None
        self.stopping = threading.Event()

    def run(self):
        try:
            while not self.stopping.is_set():
                if select.select([self.fd], [], [], 0.1)[0]:
                    self.record(os.read(self.fd, 1 << 16), time.monotonic())
        except Exception as error:  # reported by stop()
            self.error = error

    def record(self, data, now):
        offset = 0
        while offset < len(data):
            _, mask, _, length = self.HEADER.unpack_from(data, offset)
            if mask & self.IN_Q_OVERFLOW:
                raise RuntimeError("the benchmark's own inotify queue overflowed")
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
            if name.endswith(".tmb"):
                self.seen.setdefault(name, now)
            offset += 16 + length

    def stop(self):
        self.stopping.set()
        self.join()
        os.close(self.fd)
        if self.error:
            raise self.error


class MemorySampler(threading.Thread):
    """The service's resident size and thread count, every 50 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak_rss_kb = 0
        self.peak_threads = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(RSS_PERIOD):
            status = proc_status(self.pid)
            self.peak_rss_kb = max(self.peak_rss_kb, int(status["VmRSS"]))
            self.peak_threads = max(self.peak_threads, int(status["Threads"]))

    def stop(self):
        self.stopping.set()
        self.join()


def copy_burst(staging, watched, names):
    """Copies every file with several writers at once; returns when each
    copy was closed (monotonic seconds)."""
    todo = queue.SimpleQueue()
    for name in names:
        todo.put(name)
    closed, errors = {}, []

    def writer():
        try:
            while True:
                try:
                    name = todo.get_nowait()
                except queue.Empty:
                    return
                target = watched / name
                if not target.parent.is_dir():
                    target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(staging / name, target)
                closed[name] = time.monotonic()
        except OSError as error:
            errors.append(error)

    threads = [threading.Thread(target=writer) for _ in range(WRITERS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return closed


def quiet(service, seconds=QUIET_SECONDS):
    """Waits until the log has not grown for the given time."""
    last, since = len(service.messages()), time.monotonic()
    while time.monotonic() - since < seconds:
        time.sleep(0.5)
        now = len(service.messages())
        if now != last:
            last, since = now, time.monotonic()


def thumbnail_name(name):
    return name[: -len(".dcm")] + ".tmb"


def generated_counts(entries, watched):
    prefix = f"Thumbnail generated: {watched}/"
    return collections.Counter(e["message"][len(prefix):] for e in entries if e["message"].startswith(prefix))


# --- the runs --------------------------------------------------------------

def burst(service, staging, watched, names):
    expected = {thumbnail_name(n) for n in names}
    thumbnails = ThumbnailTimes(watched)
    thumbnails.start()
    memory = MemorySampler(service.pid)
    memory.start()
    cpu_before = cpu_seconds(service.pid)
    try:
        closed = copy_burst(staging, watched, names)
        wait_for(lambda: expected <= thumbnails.seen.keys(), 60 + len(names), "every thumbnail",
                 lambda: f" (made {len(thumbnails.seen)} of {len(names)})")
        # Entries the log never gets show up as files not handled once.
        settle(lambda: sum(generated_counts(service.entries(), watched).values()) >= len(names), 60)
        quiet(service)
    finally:
        memory.stop()
        thumbnails.stop()
    cpu = cpu_seconds(service.pid) - cpu_before
    hwm_kb = int(proc_status(service.pid)["VmHWM"])
    return closed, dict(thumbnails.seen), memory, hwm_kb, cpu, service.entries()


def full_refresh(watched, service, count):
    for thumbnail in watched.rglob("*.tmb"):
        thumbnail.unlink()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    out = service.run(BUILD / "tests" / "full_refresh_driver", watched, 0, EXTENSIONS, timeout=None).stdout
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if out.strip() != str(count):
        raise RuntimeError(f"the full refresh made {out.strip()} thumbnails, not {count}")
    made = len(list(watched.rglob("*.tmb")))
    if made != count:
        raise RuntimeError(f"after the full refresh {made} thumbnails exist, not {count}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, cpu


def percentile(values, share):
    """Nearest rank."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def log_times(entries, watched, clock_offset):
    """When the service logged each thumbnail, on our monotonic clock."""
    prefix = f"Thumbnail generated: {watched}/"
    times = {}
    for e in entries:
        if e["message"].startswith(prefix):
            stamp = datetime.datetime.fromisoformat(e["time_utc"].replace("Z", "+00:00")).timestamp()
            times.setdefault(e["message"][len(prefix):], stamp - clock_offset)
    return times


def refresh_and_once(n, refresh, ratio, errors):
    """The peer's figures, the ratio, and the first target, as both runs print them."""
    refresh_seconds, refresh_cpu = refresh
    print(f"full refresh (peer): {refresh_seconds:.2f} s ({n / refresh_seconds:.1f} files/s), "
          f"CPU {refresh_cpu:.2f} s ({refresh_cpu / n * 1000:.2f} ms per file)")
    print(f"ratio burst / full refresh: {ratio:.2f}")
    print("targets:")
    print(f"  every file handled exactly once: {'NOT met' if errors else 'met'}"
          + (f" ({len(errors)} problems)" if errors else "") + "".join(f"\n    {e}" for e in errors[:10]))


def report(names, closed, seen, logged, memory, hwm_kb, cpu, errors, refresh):
    n = len(names)
    latencies = [seen[thumbnail_name(name)] - closed[name] for name in names]
    first_close, last_close = min(closed.values()), max(closed.values())
    total = max(seen.values()) - first_close
    ratio = total / refresh[0]
    peak_mb = max(memory.peak_rss_kb, hwm_kb) / 1024
    log_lag = [logged[t] - seen[t] for t in map(thumbnail_name, names) if t in logged]
    finished = sorted(seen.values())
    half = finished[n // 2] - first_close

    print(f"files: {n} x {SIDE} x {SIDE} 16-bit (12 stored) MONOCHROME2, {WRITERS} writers, {os.cpu_count()} cores")
    print(f"copying: {last_close - first_close:.2f} s from first close to last close")
    print(f"latency (thumbnail complete - file closed): median {statistics.median(latencies) * 1000:.0f} ms, "
          f"p99 {percentile(latencies, 0.99) * 1000:.0f} ms, max {max(latencies) * 1000:.0f} ms")
    print(f"burst total (first close -> last thumbnail): {total:.2f} s "
          f"({n / total:.1f} files/s; half done after {half:.2f} s)")
    print(f"service CPU during the burst: {cpu:.2f} s ({cpu / n * 1000:.2f} ms per file, "
          f"{cpu / total:.2f} of {os.cpu_count()} processors busy)")
    if log_lag:
        print(f"service's log time - thumbnail complete: median {statistics.median(log_lag) * 1000:.1f} ms, "
              f"max {max(log_lag) * 1000:.1f} ms")
    print(f"peak RSS: sampled {memory.peak_rss_kb / 1024:.1f} MB, VmHWM {hwm_kb / 1024:.1f} MB; "
          f"peak threads {memory.peak_threads}")
    refresh_and_once(n, refresh, ratio, errors)
    print(f"  burst within {TARGET_RATIO} x full refresh: {'met' if ratio <= TARGET_RATIO else 'NOT met'} ({ratio:.2f})")
    print(f"  peak RSS under {TARGET_RSS_MB} MB: {'met' if peak_mb < TARGET_RSS_MB else 'NOT met'} ({peak_mb:.1f} MB)")


def problems(entries, names, watched):
    """Files not handled exactly once, and complaints about them; the
    service's other business (an update check) is not the burst's."""
    counts = generated_counts(entries, watched)
    wrong = [f"{thumbnail_name(n)} generated {counts[thumbnail_name(n)]} times"
             for n in names if counts[thumbnail_name(n)] != 1]
    expected = {thumbnail_name(n) for n in names}
    wrong += [f"unexpected thumbnail {t}" for t in counts if t not in expected]
    wrong += [e["message"] for e in entries if e["type"] in ("error", "warning") and str(watched) in e["message"]]
    return wrong


def thumbnails_made(watched):
    return sum(1 for folder in os.scandir(watched) if folder.is_dir()
               for entry in os.scandir(folder.path) if entry.name.endswith(".tmb"))


def tree_burst(service, staging, watched, names):
    """Copies the tree in; returns when every thumbnail is there and the log
    is quiet."""
    memory = MemorySampler(service.pid)
    memory.start()
    cpu_before = cpu_seconds(service.pid)
    try:
        closed = copy_burst(staging, watched, names)
        # Counting 100,000 files takes a while: looked at once a second, so
        # the counting takes little from the service.
        deadline = time.monotonic() + 600 + len(names) // 10
        while (made := thumbnails_made(watched)) < len(names):
            if time.monotonic() > deadline:
                raise RuntimeError(f"timed out waiting for every thumbnail (made {made} of {len(names)})")
            time.sleep(1)
        last_thumbnail = max(os.stat(watched / thumbnail_name(n)).st_mtime for n in names)
        quiet(service)
    finally:
        memory.stop()
    cpu = cpu_seconds(service.pid) - cpu_before
    hwm_kb = int(proc_status(service.pid)["VmHWM"])
    return closed, last_thumbnail, memory, hwm_kb, cpu, service.entries()


def tree_burst_report(names, folders, side, closed, last_thumbnail, clock_offset, memory, hwm_kb, cpu):
    """Printed before the refresh runs, which takes as long again."""
    n = len(names)
    first_close, last_close = min(closed.values()), max(closed.values())
    total = (last_thumbnail - clock_offset) - first_close
    print(f"files: {n} x {side} x {side} 16-bit (12 stored) MONOCHROME2 in {folders} new folders, "
          f"{WRITERS} writers, {os.cpu_count()} cores")
    print(f"copying: {last_close - first_close:.2f} s from first close to last close")
    print(f"burst total (first close -> last thumbnail): {total:.2f} s ({n / total:.1f} files/s)")
    print(f"service CPU during the burst: {cpu:.2f} s ({cpu / n * 1000:.2f} ms per file)")
    print(f"peak RSS: sampled {memory.peak_rss_kb / 1024:.1f} MB, VmHWM {hwm_kb / 1024:.1f} MB; "
          f"peak threads {memory.peak_threads}", flush=True)
    return total


def tree_report(names, total, memory, hwm_kb, errors, refresh):
    n = len(names)
    ratio = total / refresh[0]
    peak_mb = max(memory.peak_rss_kb, hwm_kb) / 1024
    thread_limit = os.cpu_count() + TARGET_EXTRA_THREADS
    refresh_and_once(n, refresh, ratio, errors)
    print(f"  peak threads at most {thread_limit}: {'met' if memory.peak_threads <= thread_limit else 'NOT met'} "
          f"({memory.peak_threads})")
    print(f"  peak RSS under {TARGET_RSS_MB} MB: {'met' if peak_mb < TARGET_RSS_MB else 'NOT met'} ({peak_mb:.1f} MB)")
    print(f"  burst within {TREE_TARGET_RATIO} x full refresh: "
          f"{'met' if ratio <= TREE_TARGET_RATIO else 'NOT met'} ({ratio:.2f})")


def tree_main(args, work, staging, watched, service):
    print(f"making {args.files} files in {args.folders} folders ...", flush=True)
    names = make_tree(staging, args.files, args.folders, args.side)
    watched.mkdir()
    service.start_watching(watched, 0)
    clock_offset = time.time() - time.monotonic()
    closed, last_thumbnail, memory, hwm_kb, cpu, entries = tree_burst(service, staging, watched, names)
    errors = problems(entries, names, watched)
    total = tree_burst_report(names, args.folders, args.side, closed, last_thumbnail, clock_offset, memory, hwm_kb,
                              cpu)
    service.stop()
    refresh = full_refresh(watched, service, len(names))
    tree_report(names, total, memory, hwm_kb, errors, refresh)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=1000, help="how many files (default 1000)")
    parser.add_argument("--folders", type=int, default=1, help="new folders to spread them over (default 1)")
    parser.add_argument("--side", type=int, default=SIDE, help=f"picture width and height (default {SIDE})")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if args.files < 1 or args.folders < 1 or args.side < 8:
        parser.error("--files and --folders must be at least 1, --side at least 8")
    # A stop from outside still removes the service and the work folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))

    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_burst-"))
    staging, watched = work / "staging", work / "watched"
    service = Service(work / "sysroot")
    try:
        print(f"work folder: {work}", flush=True)
        if args.folders > 1:
            tree_main(args, work, staging, watched, service)
            return
        names = make_files(staging, args.files)
        watched.mkdir()
        service.start_watching(watched, 0)
        clock_offset = time.time() - time.monotonic()
        closed, seen, memory, hwm_kb, cpu, entries = burst(service, staging, watched, names)
        errors = problems(entries, names, watched)
        service.stop()
        refresh = full_refresh(watched, service, len(names))
        report(names, closed, seen, log_times(entries, watched, clock_offset), memory, hwm_kb, cpu, errors, refresh)
    finally:
        service.remove()
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
