// An owned libspng context, freed when its owner goes.
#pragma once

#include <spng.h>

#include <memory>

namespace tovrel {

struct SpngContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// Holds what spng_ctx_new gave; empty when it failed.
using SpngContext = std::unique_ptr<spng_ctx, SpngContextFree>;

}  // namespace tovrel
