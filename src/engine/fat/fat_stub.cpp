// Stand-in until the engine lands: every entry point reports "not handled".
#include "engine/fat/fat_unit.h"

namespace fw {

int32_t scan_fat(AppState&, Host& host)
{
    host.out_text(" This file system is not handled yet", msg_error, false);
    return 0;
}
FileOutcome recover_fat_file(AppState&, Host&, const TFoundFile&, const std::filesystem::path&)
{
    return FileOutcome::not_handled;
}
FileOutcome wipe_fat_file(AppState&, Host&, TFoundFile&) { return FileOutcome::not_handled; }
int64_t fat_free_bytes(Host&, const DriveInfo&) { return -1; }

} // namespace fw
