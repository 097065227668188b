// types: the file-type groups with the numbers --type takes.
#include <iostream>

#include "cli/commands.h"

namespace fw::cli {

int cmd_types()
{
    std::cout << type_groups_text();
    return exit_ok;
}

} // namespace fw::cli
