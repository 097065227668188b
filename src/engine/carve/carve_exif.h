// TIFF structures as cameras write them: a TIFF file or camera raw on its
// own, or the EXIF block inside a JPEG's APP1 segment. One walk over the
// directories (IFDs) serves both: it finds where every block the directories
// point at ends, and the few tags the carving names and dates files by.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "engine/carve/carve_format.h"

namespace fw::carve {

struct TiffWalk {
    bool big_endian = false;
    bool cr2 = false;          // "CR" after the header: Canon raw
    bool dng = false;          // a DNGVersion tag
    std::string make;          // IFD0's Make, as written (trailing NULs and spaces cut)
    // The furthest end of the header, any directory, any value stored
    // outside its entry, and any strip, tile or thumbnail they point at.
    uint64_t end = 0;
    // Every directory read cleanly and every chain ended with a zero offset.
    bool clean = true;
    // Something pointed past bytes.limit(): the structure does not fit.
    bool past_limit = false;
    // The first offset where a directory did not hold together (when not clean).
    uint64_t bad_offset = 0;
    // EXIF DateTimeOriginal, else IFD0's DateTime; 0 when neither parses.
    double date = 0;
};

// Walks the TIFF structure whose header ("II*\0" or "MM\0*") is at offset 0 of
// `bytes`. Nothing when the header or the first directory is impossible.
// Reads are bounded: a capped number of directories, entries and strips.
std::optional<TiffWalk> walk_tiff(CarveBytes& bytes);

// The date a TIFF structure in memory holds (a JPEG's EXIF block, from its
// byte-order mark on): DateTimeOriginal, else DateTime; 0 when none.
double exif_date(std::span<const uint8_t> tiff);

// "YYYY:MM:DD HH:MM:SS" (as EXIF writes dates) to a day count; 0 when it is
// not such a date ("0000:00:00 00:00:00" and blanks included).
double parse_exif_date(std::string_view text);

} // namespace fw::carve
