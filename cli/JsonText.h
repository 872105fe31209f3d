// Names and texts as JSON strings, without loss: a name's bytes can be had back exactly.
#pragma once

#include <string>

namespace fanout::cli {

// text as a JSON string, quotes included. Valid UTF-8 is kept as it is, control
// characters, quotes and backslashes are escaped as JSON escapes them, and each byte that
// is not part of valid UTF-8 becomes the lone surrogate \udc80 + byte (the form of
// Python's "surrogateescape": json.loads(s).encode("utf-8", "surrogateescape") gives the
// bytes back).
std::string JsonString(const std::string& text);

} // namespace fanout::cli
