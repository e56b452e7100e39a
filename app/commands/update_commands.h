// The updater's commands for the page.
#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

std::vector<Command> update_commands();

// The start-up hook: clean the update folder and write this version's start marker.
void run_update_housekeeping();

}  // namespace tovrel
