// The one way into exiv2. The library keeps its message handler and its XMP toolkit process-wide, so
// it is set up once here; while a call runs, its messages are collected for that call on the calling
// thread (two threads reading two damaged files each get their own), nothing reaches the standard
// error stream, and every exception the library throws ends at this border as an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace Exiv2 {
class ExifData;
}

namespace tovrel {

// Runs `work`, which may call exiv2 freely. The error is the text of the exception that stopped it.
// `messages`, when given, receives the warnings and errors exiv2 logged during the call.
Status exiv2_call(const std::function<void()>& work, std::vector<std::string>* messages = nullptr);

// Reads the metadata of the picture in `bytes` through exiv2_call and hands its EXIF to `use`; not
// called when exiv2 knows no such picture. From memory, never a path: handed a path, exiv2's
// factory would take "http://…" and the like for an address and fetch it, and every reader it makes
// would open the file again.
Status read_exif_data(std::span<const std::uint8_t> bytes, const std::function<void(const Exiv2::ExifData&)>& use);

}  // namespace tovrel
