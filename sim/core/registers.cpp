/*
 * Finds a register's row by exact, case-sensitive name; the first match wins.
 */
#include "registers.h"

#include <cstring>

namespace sim {

const Register* find_register(RegisterTable table, const char* name) {
    for (const Register& r : table)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

}  // namespace sim
