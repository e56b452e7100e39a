#pragma once

namespace tovrel {

// Fixed when the program is built (TOVREL_VERSION, TOVREL_UPDATE_HOST, TOVREL_UPDATE_TEST_CA), in a
// small object of each executable's own, so a test build differs from the product only there.
// The configuration, get_startup and the updater all read these texts.
extern const char* const PROGRAM_VERSION;
// Host (and optional port) of the update manifest.
extern const char* const UPDATE_HOST;
// A certificate file trusted besides the system's; empty in every product build.
extern const char* const UPDATE_TEST_CA;

}  // namespace tovrel
