// The one way into exiv2. The library keeps its message handler and its XMP toolkit process-wide, so
// it is set up once here; while a call runs, its messages are collected for that call on the calling
// thread (two threads reading two damaged files each get their own), nothing reaches the standard
// error stream, and every exception the library throws ends at this border as an error text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tovrel {

// Runs `work`, which may call exiv2 freely. The error is the text of the exception that stopped it.
// `messages`, when given, receives the warnings and errors exiv2 logged during the call.
Status exiv2_call(const std::function<void()>& work, std::vector<std::string>* messages = nullptr);

}  // namespace tovrel
