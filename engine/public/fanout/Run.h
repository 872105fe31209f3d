// What the front ends use to run the engine: a copy run, its preview and its retry, the
// plan and the free-space check before it, the emptying count, and what a front end gives
// a run (prompts, display, pause, policy) and gets back (facts, results).
#pragma once

#include "CopyRun.h"
#include "DryRun.h"
#include "DryRows.h"
#include "DryRunText.h"
#include "EmptyCount.h"
#include "HostEmptyNow.h"
#include "Interfaces.h"
#include "PauseGate.h"
#include "Plan.h"
#include "Retry.h"
#include "RunFacts.h"
#include "SameFilePolicy.h"
#include "SpaceCheck.h"
