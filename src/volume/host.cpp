#include "volume/host.h"

namespace fw {

bool message_in_box(Message id)
{
    switch (id) {
    case Message::undelete_nothing:
    case Message::target_unusable:
    case Message::target_out_of_space:
    case Message::wipe_nothing:
    case Message::drive_unreadable:
    case Message::volume_fault:
        return true;
    default:
        return false;
    }
}

int message_kind(Message id)
{
    switch (id) {
    case Message::wipe_stopped:
    case Message::wipe_done:
    case Message::file_recovered:
    case Message::file_wiped:
    case Message::file_stopped:
        return msg_info;
    default:
        return msg_error;
    }
}

bool message_per_file(Message id)
{
    switch (id) {
    case Message::file_recovered:
    case Message::file_wiped:
    case Message::file_stopped:
    case Message::file_error:
    case Message::error:
    case Message::drive_error:
    case Message::wipe_refused:
    case Message::volume_mounted_rw:
    case Message::target_unusable:
    case Message::target_out_of_space:
        return true;
    default:
        return false;
    }
}

} // namespace fw
