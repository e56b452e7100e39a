// The neighbour prewarm: display files of the pictures the user is likely to open next, prepared
// in the background while nothing interactive is running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tovrel {

struct PipelineState;

struct PrewarmTimings {
  // Fast browsing replaces the generation long before this has passed, so nothing is prepared
  // for pictures the user only flips past.
  std::chrono::milliseconds start_delay{2500};
  // An item that waits this long for interactive work to end gives up the whole job.
  std::chrono::milliseconds item_deadline{60'000};
};

struct PrewarmJob {
  std::vector<std::filesystem::path> paths;  // in the order to prepare them
  std::uint64_t generation = 0;
  std::uint32_t max_long = 2048;
  PrewarmTimings timings;
};

// A new generation (PipelineState::CURRENT_PREWARM_GENERATION), made current: every running job
// stops at its next check.
std::uint64_t begin_prewarm_generation(PipelineState& state);

// The job's body once its start delay has passed: prepares each picture's display file, waiting
// while a refinement, a prewarm item, a background decode or a view conversion runs. Every failure
// of an item is dropped.
void prewarm_neighbors_worker(PipelineState& state, const PrewarmJob& job);

// Runs the job on the state's executor after its start delay.
void start_prewarm_worker(PipelineState& state, PrewarmJob job);

}  // namespace tovrel
