#!/usr/bin/python3
"""Run a command and report the most threads it had at once.

usage: peak_threads.py [--every SECONDS] -- COMMAND [ARG...]

Counts /proc/PID/task about every 2 ms (--every) while the command runs, and prints one line
on standard output: "MAX_THREADS SAMPLES EXIT_STATUS". A thread that lives for less than
the sampling gap can be missed, so the figure is a lower bound; the runs it guards (many
destinations) last seconds. The command's standard output and error both go to this script's
standard error, so standard output holds only the result line.
"""
import argparse
import os
import subprocess
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--every', type=float, default=0.002)
    p.add_argument('command', nargs=argparse.REMAINDER)
    a = p.parse_args()
    cmd = a.command[1:] if a.command[:1] == ['--'] else a.command
    if not cmd:
        p.error('no command')
    child = subprocess.Popen(cmd, stdout=sys.stderr)
    task = f"/proc/{child.pid}/task"
    peak, samples = 0, 0
    while child.poll() is None:
        try:
            peak = max(peak, len(os.listdir(task)))
            samples += 1
        except OSError:  # ended between poll() and listdir()
            pass
        time.sleep(a.every)
    print(peak, samples, child.returncode)
    return 0


if __name__ == '__main__':
    sys.exit(main())
