/*
 * Lets a script save the board's state to a file at a chosen step.
 */
#include "front/script/state_commands.h"

#include <string>

namespace sim::front {

namespace {

Prepared prepare_save_state(const Args& a) {
    // Reads the token directly, so the path may be bare or quoted.
    std::string path = a.token(0).text;
    if (path.empty()) throw ArgError("the file name is empty");
    return Runner([path](Context& ctx) {
        try {
            ctx.board().save_state_file(path);
        } catch (const BoardError& e) {
            // A BoardError here ends the script with exit 2, not 1.
            ctx.usage_error(std::string("save-state: ") + e.what());
        }
    });
}

}  // namespace

void register_state_commands(CommandTable& table) {
    table.add({"save-state", "save-state FILE", 1, 1, prepare_save_state});
}

}  // namespace sim::front
