#!/usr/bin/env python3
"""Runs a command on a new terminal (a pty it has as its controlling terminal) and answers
its questions: each pair of arguments before -- is a text to wait for in the output and
the line to type then (SIGINT: that signal is sent instead). Prints everything the command
wrote, then "status=N" (or "signal=N") and "echo=on|off" (the terminal's echo after the end).
A question that never comes ends the wait when the command ends."""
import os
import pty
import signal
import sys
import termios

args = sys.argv[1:]
cut = args.index("--")
steps = list(zip(args[0:cut:2], args[1:cut:2]))
command = args[cut + 1:]

pid, master = pty.fork()
if pid == 0:
    os.execvp(command[0], command)
out = b""
seen = 0  # where the search for the next question begins


def read_some():
    global out
    try:
        data = os.read(master, 4096)
    except OSError:
        return False
    if not data:
        return False
    out += data
    return True


alive = True
for want, answer in steps:
    while alive and want.encode() not in out[seen:]:
        alive = read_some()
    if not alive:
        break
    seen = out.index(want.encode(), seen) + len(want.encode())
    if answer == "SIGINT":
        os.kill(pid, signal.SIGINT)
    else:
        os.write(master, answer.encode() + b"\r")
while alive:
    alive = read_some()
echo = "on" if termios.tcgetattr(master)[3] & termios.ECHO else "off"
_, status = os.waitpid(pid, 0)
sys.stdout.write(out.decode(errors="replace"))
if os.WIFSIGNALED(status):
    print("\nsignal=%d" % os.WTERMSIG(status))
else:
    print("\nstatus=%d" % os.WEXITSTATUS(status))
print("echo=" + echo)
