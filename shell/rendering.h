// How the web view paints and where it takes its memory, chosen before anything else of the
// program runs.
#pragma once

namespace tovrel::shell {

// Without a GPU the only OpenGL is Mesa's software rasteriser, and WebKit's GL painting through it
// costs the web process a few hundred megabytes and much of the CPU that decoding needs; its own
// CPU painter does the same work for less. Sets the web engine's environment accordingly, unless
// the user chose already. Changes the environment, so it must run before the first thread starts.
void choose_rendering_before_threads();

// The web engine's own allocator gives the pages of a freed bitmap back to the system at once, so
// each display file is decoded into fresh pages, and clearing and faulting them in took about half
// of the 35-56 ms the web process spent on a 2048-pixel picture. The system allocator keeps them
// for the next picture of about the same size; held to two arenas, so the pages kept stay those of
// a few pictures (after 150 steps some 75 MB more than the engine's allocator, where one arena per
// decoding thread kept 250 MB more). Each setting is left as the user chose it. For the engine's
// processes only: ours has read its settings already, and the programs we start go without them.
void choose_web_allocator_before_threads();

}  // namespace tovrel::shell
