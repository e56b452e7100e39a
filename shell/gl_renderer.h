// Which OpenGL the web view would composite with: a software rasteriser (no GPU, as under Xvfb)
// spends the processor's time on compositing that the pictures' decoding needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrel::shell {

// The renderer string of an OpenGL context made on the default display, or nothing when the display
// offers no OpenGL at all. Needs GTK initialised.
std::optional<std::string> gl_renderer_name();

// True for the CPU rasterisers by the names their renderer strings carry (llvmpipe, softpipe,
// swrast, SwiftShader, "Software Rasterizer").
bool is_software_renderer(std::string_view renderer);

}  // namespace tovrel::shell
