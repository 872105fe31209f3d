// The threads of a run and what guards what. Nothing to include for code: this is the one
// place that says how the pieces below run together.
//
// The run's own thread (the front end's caller of RunCopy) plans the sources, checks the
// space, then waits in TWorkerPool: it serves the questions workers must ask (RunPrompt:
// one at a time, whole), ticks the display a few times a second, and takes the entry rows.
//
// Workers (TWorkerPool): per device of the destinations, TWorkerPool::PerDevice() (one per
// two processors, 2 to 4), never more than kMaxThreads (64) in all; a dry run uses the
// run's own thread alone. Each host destination counts as a device of its own (one worker). Each worker walks a lane of its own destinations; where the
// sources are slow to read (read once for all) or under the ask policy, one lane holds
// every destination and its steps are spread over the workers.
//
// Besides:
//  - per share mount (TInFlight, FilesInFlightFor): kFilesInFlight helper threads (16) for
//    each of its destinations, less one, shared by them all (FanOut's ShareHelpers); they
//    place the files of folders the walks made, a waiting worker helping with its own;
//  - per destination with --verify (TReadBack): one thread that reads the placed copies back.
//  - per host destination (THostTarget, over SSH): its walk's own connection, and for a batch
//    of files (in a folder the walk made there, or under overwrite and skip in any) up to
//    FilesInFlight (8) more connections, made once, each driven by a thread of its own for
//    the batch and joined before it is recorded; at most kHelperConnectionsInAll (256) such
//    connections in all the hosts of a run (HostSession.h), those beyond it writing one file
//    at a time on their own connection.
// So N destinations on one share with --verify: 1 + min(N, PerDevice()) + (16 N - 1) + N threads.
//
// Locks:
//  - TWorkerPool::mutex_: the job queues and the calls to the run's thread.
//  - TInFlight::mutex_: its batches of jobs; TFoldersInFlight is its destination's worker's
//    alone (the helpers only run jobs and never record).
//  - TReadBack::lock_: the tickets handed over; outcomes are recorded by the worker only.
//  - TRunContext::entriesLock_: the entry rows between the worker that notes them and the
//    run's thread that takes them; everything else of a TRunContext is its worker's, read
//    by the run's thread only through atomics (Attempted, BytesDone, State, ReadBack).
//  - TSourceHashes::lock_: each source's hash, found once and read by every destination.
//  - TPlacementMemo::mutex_: what each device was found to allow (unnamed files, marks).
//  - TPauseGate::lock_: the pause times, between the front end and the run.
//  - TLane's shared_: what the run's thread reads while a lane walks (its item, failures).
#pragma once
