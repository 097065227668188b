// The host is whoever runs an engine operation: the main window, the
// command-line program or a test. Engines report through it and nothing else.
//
// What an engine reports is a value: a message identifier with the drive,
// file and numbers it concerns and, for failures, the technical detail. The
// words in the user's language are chosen where the message is shown (see
// message_text in the model), so an engine knows nothing of languages.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace fw {

// Message kinds: the kind of box a host shows for a message that needs one.
enum : int { msg_error = 1, msg_info = 2, msg_plain = 4 };

enum class Message : uint8_t {
    // A scan over the selected drives.
    scan_drive_started,    // drive
    scan_drive_failed,
    scan_stopped,
    scan_drive_done,       // drive
    list_building,
    found_total,           // number: files found
    no_drive_scanned,
    // An undelete run.
    undelete_nothing,
    undelete_started,
    undelete_stopped,
    undelete_done,
    target_unusable,       // subject: target folder; detail: why
    target_out_of_space,   // subject: target folder
    // A wipe run.
    wipe_nothing,
    wipe_started,
    wipe_stopped,
    wipe_done,
    // One file of a run.
    file_recovered,        // subject: the file
    file_wiped,            // subject: the file; detail: what follows it
    file_stopped,          // subject: the file
    file_error,            // subject: the file; detail: what went wrong
    error,                 // detail: what went wrong; subject, when set: what it concerns
    drive_error,           // drive: as it is to be shown; detail: what is wrong with it
    wipe_refused,          // subject: the file; detail: why
    volume_mounted_rw,     // subject: the mount point
    // The volume itself.
    drive_unreadable,      // detail, when set: what to do about it
    volume_fault,          // detail: a fault that stops the work, shown in a box
    diagnostic,            // detail: a technical line for the log only
    drive_note,            // drive; detail: what a scan of it found on the way, for the log
    // Clean Disk.
    clean_no_drive,
    clean_no_action,
    clean_not_mounted,     // subject: the drive or path named
    clean_read_only,       // subject: the mount point
    clean_unsafe_driver,   // subject: the mount point; detail: the driver
    clean_directory_entries_started,
    clean_cluster_tips_started,
    clean_free_space_started,
    clean_ok,
    clean_failed,
    clean_interrupted,
    clean_not_ntfs,
    clean_no_cluster_size, // number: the system's error code
    clean_no_free_space,   // number: the system's error code
    clean_quota,
    clean_no_cleanup_file, // number: the system's error code
    clean_tip_error,       // subject: the file; number: the system's error code
};

struct Event {
    Event(Message id, char drive = 0, std::string subject = {}, std::string detail = {}, int64_t number = 0)
        : id(id), drive(drive), subject(std::move(subject)), detail(std::move(detail)), number(number)
    {
    }
    Message id;
    char drive;            // drive letter, when the message names one
    std::string subject;   // the file, folder or target it concerns
    std::string detail;    // what went wrong, in the volume's own terms
    int64_t number;        // a count the message gives
};

// Whether a host shows the message in a box as well as logging it, and as
// what kind of box.
bool message_in_box(Message id);
int message_kind(Message id);
// Whether the message is one file's result line within a run: the lines a
// user of the command-line program gets on standard output.
bool message_per_file(Message id);

class Host {
public:
    virtual ~Host() = default;
    // A message of the running operation: logged, and shown in a box where
    // message_in_box says so.
    virtual void report(const Event& event) = 0;
    // Status bar panel 2: the number of files found so far.
    virtual void set_found_count(int64_t count) {}
    // Status bar panel 3: position of the progress bar, 0..maximum.
    virtual void set_progress(int64_t position) {}
    virtual void set_progress_max(int64_t maximum) {}
    // Lets the user's input reach the program (Stop); called between units of work.
    virtual void process_events() {}

    // Shorthands for the engines.
    void report(Message id) { report(Event(id)); }
    void report_diagnostic(std::string detail) { report(Event(Message::diagnostic, 0, {}, std::move(detail))); }
};

} // namespace fw
