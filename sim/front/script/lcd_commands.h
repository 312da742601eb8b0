// What the LCD panel shows, for scripts and the command line: screenshot, expect-pixel and
// the --screenshot file written at exit.
#pragma once

#include <string>

#include "front/script/script.h"

namespace sim::front {

// Writes the panel as it shows now to a PNG file.  False, with the reason, when it cannot.
bool save_screenshot(Board& board, const std::string& path, std::string* error);

// The --screenshot file at exit: writes it when `path` is not empty.  Returns the program's
// exit status: `status`, or kExitUsage (after a message on stderr) when a run that
// succeeded cannot write its screenshot.
int finish_with_screenshot(Board& board, const std::string& path, int status);

// screenshot FILE, expect-pixel X Y LEVEL.
void register_lcd_commands(CommandTable& table);

}  // namespace sim::front
