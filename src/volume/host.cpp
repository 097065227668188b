#include "volume/host.h"

namespace fw {

namespace {

// How a host treats a message: in a box or the log only, the kind of box,
// and whether it is one file's result line.
struct Treatment {
    bool in_box;
    int kind;
    bool per_file;
};

Treatment treatment(Message id)
{
    switch (id) {
    case Message::undelete_nothing:
    case Message::wipe_nothing:
    case Message::drive_unreadable:
    case Message::volume_fault:
        return {true, msg_error, false};
    case Message::target_unusable:
    case Message::target_out_of_space:
        return {true, msg_error, true};
    case Message::file_recovered:
    case Message::file_wiped:
    case Message::file_stopped:
        return {false, msg_info, true};
    case Message::file_error:
    case Message::error:
    case Message::drive_error:
    case Message::wipe_refused:
    case Message::volume_mounted_rw:
        return {false, msg_error, true};
    case Message::wipe_stopped:
    case Message::wipe_done:
    case Message::clean_directory_entries_started:
    case Message::clean_cluster_tips_started:
    case Message::clean_free_space_started:
    case Message::clean_ok:
    case Message::clean_interrupted:
    case Message::drive_note:
        return {false, msg_info, false};
    default:
        return {false, msg_error, false};
    }
}

} // namespace

bool message_in_box(Message id) { return treatment(id).in_box; }
int message_kind(Message id) { return treatment(id).kind; }
bool message_per_file(Message id) { return treatment(id).per_file; }

} // namespace fw
