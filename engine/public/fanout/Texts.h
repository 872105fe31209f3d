// What the front ends use of the engine's texts: every user text, and the language they
// are shown in.
#pragma once

#include "MessageLanguage.h"
#include "UserTexts.h"
