// How the web view paints, chosen before anything else of the program runs.
#pragma once

namespace tovrel::shell {

// Without a GPU the only OpenGL is Mesa's software rasteriser, and WebKit's GL painting through it
// costs the web process a few hundred megabytes and much of the CPU that decoding needs; its own
// CPU painter does the same work for less. Sets the web engine's environment accordingly, unless
// the user chose already. Changes the environment, so it must run before the first thread starts.
void choose_rendering_before_threads();

}  // namespace tovrel::shell
