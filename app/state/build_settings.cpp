/*
 * Binds the build's three text macros to the constants version.h declares.
 */
#include "app/state/version.h"

namespace tovrel {

const char* const PROGRAM_VERSION = TOVREL_VERSION_TEXT;
const char* const UPDATE_HOST = TOVREL_UPDATE_HOST_TEXT;
const char* const UPDATE_TEST_CA = TOVREL_UPDATE_TEST_CA_TEXT;

}  // namespace tovrel
