/*
 * Turns each engine event into a log line in the chosen language. message_text switches on the
 * event's id, takes a numbered interface text through lang_text and appends the event's drive
 * root, number, subject or detail. Some messages have no numbered text and are built from fixed
 * English words, so they read the same in every language. found_count_text builds the status bar
 * counter the same way.
 */
#include "model/messages.h"

#include "engine/records.h"
#include "model/lang_text.h"

namespace fw {

namespace {

// Numbers of the interface texts the messages are made of.
enum : int {
    // Each number is an offset added to the language base. For example, text_scan with base 30000
    // looks up text 30038, and lang_text falls back to 10038 when that one is missing or empty.
    text_files = 9,
    text_list_building = 34,
    text_found_total = 35,
    text_scan = 38,
    text_interrupted = 39,
    text_scan_end = 40,
    text_drive_error = 41,
    text_no_drives = 51,
    text_undelete_start = 52,
    text_undelete_interrupted = 53,
    text_undelete_end = 54,
    text_undelete_nothing = 55,
    text_wipe_interrupted = 58,
    text_wipe_end = 59,
    text_wipe_nothing = 60,
    text_error = 72,
    text_file_interrupted = 73,
    text_file_undeleted = 74,
    text_file_wiped = 75,
    text_no_drive_to_clean = 100,
    text_no_action = 101,
    text_erase_directory_entries = 102,
    text_clean_ok = 103,
    text_clean_failed = 104,
    text_erase_cluster_tips = 105,
    text_erase_free_space = 106,
    text_not_ntfs = 108,
    text_no_cluster_size = 109,
    text_no_free_space = 110,
    text_quota = 111,
    text_no_cleanup_file = 112,
};

} // namespace

std::string message_text(const Event& e, int32_t base)
{
    // Capturing the base lets each case name only its text number.
    auto text = [base](int n) { return lang_text(base, n); };
    switch (e.id) {
    case Message::scan_drive_started:
        // The drive goes through drive_root_text, so the letter is followed by ":\" and then "
        // ..." is appended.
        return text(text_scan) + drive_root_text(e.drive) + " ...";
    case Message::scan_drive_failed:
        return text(text_drive_error);
    case Message::scan_stopped:
        return text(text_interrupted);
    case Message::scan_drive_done:
        return text(text_scan_end) + drive_root_text(e.drive);
    case Message::list_building:
        return text(text_list_building);
    case Message::found_total:
        return text(text_found_total) + std::to_string(e.number);
    case Message::no_drive_scanned:
        return text(text_no_drives);
    case Message::undelete_nothing:
        return text(text_undelete_nothing);
    case Message::undelete_started:
        return text(text_undelete_start);
    case Message::undelete_stopped:
        return text(text_undelete_interrupted);
    case Message::undelete_done:
        return text(text_undelete_end);
    case Message::target_unusable:
        // Here the detail comes before the subject, the reverse of file_error below.
        return text(text_error) + e.detail + ": " + e.subject;
    case Message::target_out_of_space:
        return text(text_error) + "no space left in " + e.subject + "; the run stops here";
    case Message::wipe_nothing:
        return text(text_wipe_nothing);
    case Message::wipe_started:
        // No numbered text exists for this message, so the same English words appear whatever the
        // base.
        return " Start wipe";
    case Message::wipe_stopped:
        return text(text_wipe_interrupted);
    case Message::wipe_done:
        return text(text_wipe_end);
    case Message::file_recovered:
        return text(text_file_undeleted) + e.subject;
    case Message::file_wiped:
        // Subject and detail are joined with no separator, so any spacing must already be part of
        // the detail.
        return text(text_file_wiped) + e.subject + e.detail;
    case Message::file_stopped:
        return text(text_file_interrupted) + e.subject;
    case Message::file_error:
        return text(text_error) + e.subject + ": " + e.detail;
    case Message::error:
        // The colon and subject are added only when a subject is present, so an error without one
        // ends at its detail.
        return text(text_error) + e.detail + (e.subject.empty() ? "" : ": " + e.subject);
    case Message::drive_error:
        // The letter is written exactly as the event stores it, as a single character, not through
        // drive_root_text.
        return text(text_error) + "drive " + std::string(1, e.drive) + ": " + e.detail;
    case Message::wipe_refused:
        return text(text_error) + "the MFT record of " + e.subject + " was not wiped: " + e.detail;
    case Message::volume_mounted_rw:
        return " Error: the volume is mounted read-write at " + e.subject +
               "; writing under a mounted file system would corrupt it. Unmount it (or remount it read-only) first.";
    case Message::drive_unreadable:
        return " Unable to read drive. Administrator rights may be required." +
               (e.detail.empty() ? std::string() : " " + e.detail);
    case Message::volume_fault:
    // Both messages pass their detail through untranslated, with nothing prepended.
    case Message::diagnostic:
        return e.detail;
    case Message::drive_note:
        return " drive " + std::string(1, e.drive) + ": " + e.detail;
    case Message::clean_no_drive:
        return text(text_no_drive_to_clean);
    case Message::clean_no_action:
        return text(text_no_action);
    case Message::clean_not_mounted:
        return text(text_error) + e.subject +
               " is not mounted; a drive is cleaned through its mounted file system, so mount it first";
    case Message::clean_read_only:
        return text(text_error) + e.subject +
               " is mounted read-only; a drive is cleaned by writing through its file system, so mount it read-write";
    case Message::clean_unsafe_driver:
        return text(text_error) + e.subject + " is mounted through " + e.detail +
               ", which puts bytes written into a file's last cluster in the wrong place; cleaning through it would "
               "damage files. Mount the drive with another driver (the kernel's vfat) to clean it";
    case Message::clean_directory_entries_started:
        return text(text_erase_directory_entries);
    case Message::clean_cluster_tips_started:
        return text(text_erase_cluster_tips);
    case Message::clean_free_space_started:
        return text(text_erase_free_space);
    case Message::clean_ok:
        return text(text_clean_ok);
    case Message::clean_failed:
        return text(text_clean_failed);
    // An interrupted clean shares text 39 with an interrupted scan.
    case Message::clean_interrupted:
        return text(text_interrupted);
    case Message::clean_not_ntfs:
        return text(text_not_ntfs);
    case Message::clean_no_cluster_size:
        // The number follows the text directly, so any separator must come from the text itself.
        return text(text_no_cluster_size) + std::to_string(e.number);
    case Message::clean_no_free_space:
        return text(text_no_free_space) + std::to_string(e.number);
    case Message::clean_quota:
        return text(text_quota);
    case Message::clean_no_cleanup_file:
        return text(text_no_cleanup_file) + std::to_string(e.number);
    case Message::clean_tip_error:
        return text(text_error) + std::to_string(e.number) + " " + e.subject;
    }
    // An id that no case returns for yields the bare detail instead of an empty line.
    return e.detail;
}

std::string found_count_text(int64_t count, int32_t base)
{
    // The count is written with std::to_string, so it has no digit grouping: 1234567 appears as
    // "1234567" after text 9.
    return lang_text(base, text_files) + std::to_string(count);
}

} // namespace fw
