// The command-line program's commands. Each returns the program's exit code
// and throws UsageError for a mistake in how it was called.
#pragma once
#include "cli/command_support.h"

namespace fw::cli {

// drives: the drive table of the named sources, or of the machine.
int cmd_drives(Session& s, const Options& o);
// list: scan, filter, sort and list the deleted files.
int cmd_list(Session& s, const Options& o);
// recover: scan, then write the chosen files into the target folder.
int cmd_recover(Session& s, const Options& o);
// wipe: scan, then overwrite the on-disk entries of the chosen files.
int cmd_wipe(Session& s, const Options& o);
// read-mft: save the MFT record of one found NTFS file.
int cmd_read_mft(Session& s, const Options& o);
// read-sector: save the first sector of one drive.
int cmd_read_sector(Session& s, const Options& o);
// clean: erase free space, cluster tips and directory entries of a mounted drive.
int cmd_clean(Session& s, const Options& o);
// types: the file-type groups with their numbers.
int cmd_types();

} // namespace fw::cli
