#!/usr/bin/python3
"""Joining sheets against converting them one by one, in one run on the same cores.

Runs the converter on the four sheets joined into one map and on each sheet alone
(cut to its frame, as the join cuts them), in the order A B B A so that a drift of the
shared machine's speed weighs on both alike; prints the times, the peak memory of
each process and what it starts, and join_vs_separate_ratio (the join's time over the
sum of the four) and join_peak_vs_sheet_ratio (its peak over the largest sheet's).
Usage: join_bench.py CONVERTER FOLDER SHEET.pdf...
"""
import os
import subprocess
import sys
import threading
import time


def tree_rss_mb(pid):
    """The resident memory of a process and its descendants, in MB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        try:
            with open(f"/proc/{current}/statm") as statm:
                total += int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            pass
        todo.extend(children.get(current, []))
    return total / 1e6


def timed(arguments):
    """Seconds and peak memory (MB) of one command."""
    start = time.monotonic()
    process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = [0.0]

    def sample():
        while process.poll() is None:
            peak[0] = max(peak[0], tree_rss_mb(process.pid))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    status = process.wait()
    sampler.join()
    if status != 0:
        sys.exit(f"{' '.join(arguments)} a échoué ({status})")
    return time.monotonic() - start, peak[0]


def main():
    converter, folder, sheets = sys.argv[1], sys.argv[2], sys.argv[3:]
    zooms = ["--min-zoom", "12", "--max-zoom", "16"]
    joined_out = os.path.join(folder, "assemblage.mbtiles")

    def joined():
        return timed([converter, *sheets, joined_out, *zooms])

    def separate():
        seconds, peak = 0.0, 0.0
        for i, sheet in enumerate(sheets):
            s, p = timed([converter, sheet, os.path.join(folder, f"seule-{i}.mbtiles"), "--crop-collar", *zooms])
            seconds, peak = seconds + s, max(peak, p)
        return seconds, peak

    runs = {"join": [], "separate": []}
    for side in ("join", "separate", "separate", "join"):
        runs[side].append(joined() if side == "join" else separate())
    join_s = sum(s for s, _ in runs["join"]) / 2
    separate_s = sum(s for s, _ in runs["separate"]) / 2
    join_peak = max(p for _, p in runs["join"])
    sheet_peak = max(p for _, p in runs["separate"])
    print(f"join_seconds {join_s:.2f}")
    print(f"separate_sum_seconds {separate_s:.2f}")
    print(f"join_vs_separate_ratio {join_s / separate_s:.3f}")
    print(f"join_peak_rss_mb {join_peak:.0f}")
    print(f"sheet_peak_rss_mb {sheet_peak:.0f}")
    print(f"join_peak_vs_sheet_ratio {join_peak / sheet_peak:.3f}")


if __name__ == "__main__":
    main()
