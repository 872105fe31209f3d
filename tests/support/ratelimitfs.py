#!/usr/bin/python3
"""A pass-through FUSE file system with a limited write (and read) rate, like a USB stick.

usage: ratelimitfs.py ROOT MOUNTPOINT [--write-rate BYTES_PER_S] [--read-rate BYTES_PER_S]
                      [--read-count FILE] [--corrupt NAME] [--latency SECONDS]
                      [--request-count FILE] [--fail-data]

Everything under MOUNTPOINT is ROOT. Writes (and reads, when a rate is given) sleep so the
rate is not exceeded. With --read-count, the bytes read so far are written to FILE after
every read, so a benchmark can tell how often a source was read (and a test how much of a
copy was read back from here rather than from the page cache). With --corrupt, a file that
is given the name NAME (renamed or linked so) has the first byte of what it holds
flipped, as a stick that silently stores a wrong byte. With --latency, every request is
served only after that long, on as many threads as the kernel sends requests, as a share
on a network is slow per request rather than per byte. With --request-count, the number
of requests served so far, in all and per operation, is written to FILE (as JSON) after
each request. With --fail-data, a server whose disk died: every file made, written or
flushed (folders too) fails with EIO, while looking, listing and making folders still
answer. Runs in the foreground until unmounted (fusermount -u MOUNTPOINT).
"""
import argparse
import collections
import errno
import json
import os
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class Throttle:
    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.next_free = time.monotonic()

    def take(self, nbytes):
        if not self.rate:
            return
        with self.lock:
            now = time.monotonic()
            start = max(now, self.next_free)
            self.next_free = start + nbytes / self.rate
            wait = self.next_free - now
        if wait > 0:
            time.sleep(wait)


class RateLimited(Operations):
    def __init__(self, root, write_rate, read_rate, read_count, corrupt=None, latency=0, request_count=None):
        self.root = os.path.realpath(root)
        self.fail_data = False
        self.latency = latency
        self.request_count = request_count
        self.requests = collections.Counter()
        self.corrupt = corrupt
        self.writes = Throttle(write_rate)
        self.reads = Throttle(read_rate)
        self.read_count = read_count
        self.bytes_read = 0
        self.count_lock = threading.Lock()

    def _full(self, path):
        return os.path.join(self.root, path.lstrip('/'))

    def __call__(self, op, path, *args):
        if self.fail_data and op in ('create', 'write', 'fsync', 'fsyncdir'):
            raise FuseOSError(errno.EIO)
        if self.latency:
            time.sleep(self.latency)
        if self.request_count:
            with self.count_lock:
                self.requests[op] += 1
                self.requests['all'] += 1
                with open(self.request_count, 'w') as out:
                    json.dump(self.requests, out)
        try:
            return super().__call__(op, self._full(path), *args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)

    def access(self, path, mode):
        if not os.access(path, mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(path)
        return {k: getattr(st, k) for k in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime',
                                            'st_nlink', 'st_size', 'st_uid', 'st_ino', 'st_blocks')}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(path)

    def readlink(self, path):
        return os.readlink(path)

    def statfs(self, path):
        sv = os.statvfs(path)
        return {k: getattr(sv, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail',
                                            'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}

    chmod = os.chmod
    mkdir = os.mkdir
    rmdir = os.rmdir
    unlink = os.unlink

    def chown(self, path, uid, gid):
        os.chown(path, uid, gid, follow_symlinks=False)

    def symlink(self, target, source):
        os.symlink(source, target)

    def _spoil(self, path):
        """Flips the first stored byte of path when its name is the one to corrupt."""
        if not self.corrupt or os.path.basename(path) != self.corrupt:
            return
        with open(path, 'r+b') as f:
            first = f.read(1)
            if first:
                f.seek(0)
                f.write(bytes([first[0] ^ 0x01]))

    def link(self, target, source):
        os.link(self._full(source), target)
        self._spoil(target)

    def rename(self, old, new):
        os.rename(old, self._full(new))
        self._spoil(self._full(new))

    def utimens(self, path, times=None):
        os.utime(path, times, follow_symlinks=False)

    def open(self, path, flags):
        return os.open(path, flags)

    def create(self, path, mode, fi=None):
        return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        data = os.pread(fh, size, offset)
        self.reads.take(len(data))
        if self.read_count:
            with self.count_lock:
                self.bytes_read += len(data)
                with open(self.read_count, 'w') as out:
                    out.write(str(self.bytes_read))
        return data

    def write(self, path, data, offset, fh):
        self.writes.take(len(data))
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        with open(path, 'r+b') as f:
            f.truncate(length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('root')
    parser.add_argument('mountpoint')
    parser.add_argument('--write-rate', type=float, default=0)
    parser.add_argument('--read-rate', type=float, default=0)
    parser.add_argument('--read-count')
    parser.add_argument('--corrupt')
    parser.add_argument('--latency', type=float, default=0)
    parser.add_argument('--request-count')
    parser.add_argument('--fail-data', action='store_true')
    a = parser.parse_args()
    # Writes come in pieces of up to 128 KiB, as a real stick takes them; in 4 KiB pieces
    # the Python side, not the rate limit, would decide the speed.
    fs = RateLimited(a.root, a.write_rate, a.read_rate, a.read_count, a.corrupt, a.latency, a.request_count)
    fs.fail_data = a.fail_data
    FUSE(fs, a.mountpoint,
         foreground=True, nothreads=False, allow_other=False, default_permissions=False,
         big_writes=True, max_write=131072)


if __name__ == '__main__':
    main()
