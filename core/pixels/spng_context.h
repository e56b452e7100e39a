// An owned libspng context, freed when its owner goes.
#pragma once

#include <spng.h>

#include "core/base/owned.h"

namespace tovrel {

// Holds what spng_ctx_new gave; empty when it failed.
using SpngContext = Owned<spng_ctx, spng_ctx_free>;

}  // namespace tovrel
