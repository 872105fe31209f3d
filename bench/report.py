#!/usr/bin/python3
"""Print the benchmark rows as one table: case, fanout, peer, ratio, goal, met/missed.

usage: report.py RESULTS.tsv

Each row of RESULTS.tsv is written by lib.sh's record(): case, fanout figure, peer figure,
ratio, goal, note, separated by tabs. A goal is "<= X" (met when the ratio is at most X),
"" (reported only), "skipped" or "failed" (the note says why).
"""
import sys


def verdict(ratio, goal):
    if goal in ('skipped', 'failed'):
        return goal
    if not goal.startswith('<='):
        return '-'
    try:
        return 'met' if float(ratio) <= float(goal[2:]) else 'missed'
    except ValueError:
        return 'failed'


def main():
    rows = []
    with open(sys.argv[1], encoding='utf-8') as f:
        for line in f:
            cells = line.rstrip('\n').split('\t')
            cells += [''] * (6 - len(cells))
            case, fanout, peer, ratio, goal, note = cells[:6]
            shown_goal = '≤ ' + goal[2:].strip() if goal.startswith('<=') else ('-' if goal in ('', 'skipped', 'failed') else goal)
            rows.append([case, fanout or '-', peer or '-', ratio or '-', shown_goal, verdict(ratio, goal), note])
    head = ['case', 'fanout', 'peer', 'ratio', 'goal', 'result']
    table = [head] + [r[:6] for r in rows]
    widths = [max(len(r[i]) for r in table) for i in range(6)]
    line = lambda r: '  '.join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(head))
    print('  '.join('-' * w for w in widths))
    for r in rows:
        print(line(r[:6]))
        if r[6]:
            print('    ' + r[6])
    met = sum(r[5] == 'met' for r in rows)
    goals = sum(r[5] in ('met', 'missed') for r in rows)
    if goals:
        print(f"\n{met} of {goals} goals met")


if __name__ == '__main__':
    main()
