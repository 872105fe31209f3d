#!/usr/bin/python3
"""Make a benchmark source tree. The same arguments always give the same tree (names and sizes).

usage: make_corpus.py mixed ROOT --mib N [--max-kib K]
                                           files of 1 KiB to K KiB (default 4 MiB, log-uniform)
                                           in a few folders two levels deep, N MiB in all
       make_corpus.py small ROOT           20,000 files of 1-16 KiB in 400 folders
       make_corpus.py empty ROOT --files N N empty files, 1,000 to a folder
       make_corpus.py share ROOT --files N --folders K
                                           N files of 4 KiB spread over K folders

Prints the number of entries (files and folders, ROOT included) and the bytes in the tree.
"""
import argparse
import math
import os
import random


def write(path, size):
    with open(path, 'wb') as out:
        out.write(os.urandom(size))


def mixed(root, mib, max_kib):
    rng = random.Random(8)
    target, total, n = mib << 20, 0, 0
    top = 10 + math.log2(max_kib)
    while total < target:
        size = min(int(2 ** rng.uniform(10, top)), target - total)
        folder = os.path.join(root, f"d{n % 4}", f"e{n % 3}")
        os.makedirs(folder, exist_ok=True)
        write(os.path.join(folder, f"file{n:04}.bin"), size)
        total += size
        n += 1


def small(root):
    rng = random.Random(1)
    for d in range(400):
        folder = os.path.join(root, f"d{d // 20:02}", f"s{d:03}")
        os.makedirs(folder, exist_ok=True)
        for f in range(50):
            write(os.path.join(folder, f"file{f:02}.dat"), rng.randint(1024, 16384))


def empty(root, files):
    for i in range(files):
        if i % 1000 == 0:
            folder = os.path.join(root, f"f{i // 1000:04}")
            os.makedirs(folder)
        os.close(os.open(os.path.join(folder, f"e{i % 1000:03}"), os.O_WRONLY | os.O_CREAT, 0o644))


def share(root, files, folders):
    for i in range(files):
        folder = os.path.join(root, f"d{i % folders:02}")
        os.makedirs(folder, exist_ok=True)
        write(os.path.join(folder, f"f{i:05}"), 4096)


def count(root):
    entries, size = 1, 0
    for top, dirs, names in os.walk(root):
        entries += len(dirs) + len(names)
        size += sum(os.lstat(os.path.join(top, n)).st_size for n in names)
    return entries, size


def main():
    p = argparse.ArgumentParser()
    p.add_argument('kind', choices=['mixed', 'small', 'empty', 'share'])
    p.add_argument('root')
    p.add_argument('--mib', type=int, default=50)
    p.add_argument('--max-kib', type=int, default=4096)
    p.add_argument('--files', type=int, default=100000)
    p.add_argument('--folders', type=int, default=20)
    a = p.parse_args()
    os.makedirs(a.root, exist_ok=True)
    if a.kind == 'mixed':
        mixed(a.root, a.mib, a.max_kib)
    elif a.kind == 'small':
        small(a.root)
    elif a.kind == 'share':
        share(a.root, a.files, a.folders)
    else:
        empty(a.root, a.files)
    print(*count(a.root))


if __name__ == '__main__':
    main()
