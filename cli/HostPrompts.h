// The questions of a run's connections to other computers, on the terminal: a password or a
// key's passphrase typed with echo off, and whether to trust a host not yet in known_hosts.
// Asked on /dev/tty, not on standard input or output (which may be a list or a pipe of
// JSON rows), and only when someone is there to answer.
#pragma once

#include "fanout/Hosts.h"

namespace fanout::cli {

// Whether questions can be asked: standard input is a terminal, /dev/tty opens, and no
// option said to ask nothing (--yes).
bool CanAskOnTerminal(bool noQuestions);

// The answers for AskThrough. interactive: asked on /dev/tty (echo off for secrets, put back
// on every way out, a signal's too); else nothing is asked: a secret is declined with a
// line saying why, a new host left unanswered (refused with its fingerprint and the hint of
// --accept-new-hosts).
THostAnswers TerminalHostAnswers(bool interactive);

} // namespace fanout::cli
