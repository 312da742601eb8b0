// The script command that writes a snapshot of the whole board.
#pragma once

#include "front/script/script.h"

namespace sim::front {

// save-state FILE: the board as it stands between the previous command and the next one
// (a run started with --load-state FILE goes on from there).
void register_state_commands(CommandTable& table);

}  // namespace sim::front
