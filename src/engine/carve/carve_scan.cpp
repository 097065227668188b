#include "engine/carve/carve_scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/carve/carve_format.h"
#include "engine/carve/carve_stream.h"
#include "engine/carve/fragment_search.h"
#include "engine/carve/old_exfat_entries.h"
#include "engine/carve/old_fat_folders.h"
#include "engine/carve/old_ntfs_records.h"
#include "engine/checked_math.h"
#include "volume/volume_reader.h"

namespace fw {

namespace {

// Bytes the pass reads at once.
constexpr int64_t chunk_target = 4 << 20;

int8_t grade_of(carve::CarveState state)
{
    switch (state) {
    case carve::CarveState::whole:
        return carved_grade_whole;
    case carve::CarveState::damaged:
        return carved_grade_damaged;
    case carve::CarveState::cut:
        break;
    }
    return carved_grade_cut;
}

std::string carved_name(uint64_t sector, std::string_view extension)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "f%07" PRIu64, sector);
    std::string name = digits;
    if (!extension.empty())
        name += "." + std::string(extension);
    return name;
}

// Extensions that name one kind of file, as a carving tells them and as
// people write them.
std::string_view kind_of_extension(std::string_view ext)
{
    static const std::pair<std::string_view, std::string_view> same[] = {
        {"jpeg", "jpg"}, {"jpe", "jpg"}, {"tiff", "tif"}, {"cr2", "tif"}, {"nef", "tif"}, {"arw", "tif"},
        {"dng", "tif"},  {"mov", "mp4"}, {"m4a", "mp4"},  {"m4v", "mp4"}, {"3gp", "mp4"}, {"docx", "zip"},
        {"xlsx", "zip"}, {"pptx", "zip"}, {"odt", "zip"}, {"ods", "zip"}, {"odp", "zip"}, {"epub", "zip"},
        {"jar", "zip"},  {"apk", "zip"},
    };
    for (const auto& [from, to] : same)
        if (ext == from)
            return to;
    return ext;
}

// Whether a deleted entry that begins where a carved file begins is that
// file's: the same length, or an extension of the same kind. An entry whose
// cluster a later file took (a text file's, where a photo now begins) names
// something else.
bool entry_names(std::string_view name, uint64_t size, std::string_view extension, uint64_t length)
{
    if (size == length)
        return true;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext(name.substr(dot + 1));
    for (char& ch : ext)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return kind_of_extension(ext) == kind_of_extension(extension);
}

// The drive's deleted files (found by the scan before the carving) by the
// cluster they begin on, where their file system gives it.
std::unordered_map<uint32_t, size_t> named_starts(const FoundSet& found, int32_t drive_index)
{
    std::unordered_map<uint32_t, size_t> at;
    for (size_t i = 0; i < found.files.size(); ++i) {
        const FoundFile& f = found.files[i];
        if (f.drive_index == drive_index && !is_carved(f) && f.first_cluster >= 2 && !f.name.empty() &&
            (f.fs_name.kind() == FileSystemKind::fat || f.fs_name.kind() == FileSystemKind::exfat))
            at.emplace(f.first_cluster, i);
    }
    return at;
}

} // namespace

FreeSpace whole_source_space(const DriveInfo& drive)
{
    FreeSpace space;
    space.unit_bytes = 512;
    const int64_t length = drive.total_bytes / 512 * 512;
    if (length > 0)
        space.runs.push_back({0, length});
    return space;
}

int32_t carve_drive(EngineRun& run, Host& host, const FreeSpace& space)
{
    DriveInfo& drive = run.found.drives[static_cast<size_t>(run.current_drive)];
    if (space.unit_bytes < 512 || space.unit_bytes % 512 != 0)
        return -1;
    auto opening = VolumeReader::open(host, std::string(1, drive.letter), drive.source, 8);
    if (!opening) {
        report_open_failure(host, opening);
        return -1;
    }
    VolumeReader& reader = *opening.reader;
    const FreeStream stream(space);
    const uint64_t total = stream.total();
    const SegmentBytes::ReadAt read_stream = [&](uint64_t at, std::span<uint8_t> out) {
        return stream.read(reader, at, out);
    };
    const SegmentBytes::ReadAt read_volume = [&](uint64_t at, std::span<uint8_t> out) -> size_t {
        return reader.read_direct(out.data(), static_cast<int64_t>(out.size()), static_cast<int64_t>(at)) ? out.size()
                                                                                                           : 0;
    };
    const auto formats = carve::carve_formats();
    // Files are looked for at every sector: a volume formatted again keeps
    // the files of the file system before, which began on its own clusters,
    // not on the new ones.
    constexpr int64_t sector = 512;
    const int64_t chunk_bytes = std::max<int64_t>(space.unit_bytes, chunk_target / space.unit_bytes * space.unit_bytes);
    const auto named = named_starts(run.found, run.current_drive);
    const std::string carved_path = drive_root_text(drive.letter) + "Carved\\";
    const SharedText carved_folder(carved_path);

    int32_t carved = 0, whole = 0, damaged = 0, cut = 0, renamed = 0, same = 0;
    const size_t first_record = run.found.files.size();
    OldFatFolders old_folders;
    // Stream bytes of the files found whole, and the files that were not,
    // for the search for the rest of those after the pass.
    std::vector<Segment> whole_files;
    struct Unfinished {
        size_t record;
        uint64_t start;
        carve::CarveResult result;
    };
    std::vector<Unfinished> unfinished;
    // Per format, where the last file not found whole ends in the stream.
    std::vector<uint64_t> open_end(formats.size(), 0);
    int32_t inside = 0;
    OldExfatEntries old_exfat;
    OldNtfsRecords old_ntfs;
    int64_t unreadable = 0;
    std::vector<uint8_t> chunk(static_cast<size_t>(chunk_bytes));
    host.set_progress(0);
    uint64_t pos = 0;   // stream offset of the next sector to look at
    while (pos < total && !run.stopped()) {
        auto [volume_pos, left] = stream.locate(pos);
        const int64_t n = std::min(left, chunk_bytes);
        if (!reader.read_direct(chunk.data(), n, volume_pos)) {
            // A stretch that cannot be read is passed over whole.
            unreadable += n;
            pos += static_cast<uint64_t>(n);
            continue;
        }
        // Sectors of the chunk are tried in turn; a file found moves on to the
        // sector after it, within the chunk or, past it, by a new read there.
        uint64_t next = pos;
        for (int64_t k = 0; k < n; k = static_cast<int64_t>(next - pos)) {
            next = pos + static_cast<uint64_t>(k + sector);
            const std::span<const uint8_t> this_sector(chunk.data() + k, sector);
            old_folders.look_at(volume_pos + k, this_sector);
            old_exfat.look_at(volume_pos + k, this_sector);
            old_ntfs.look_at(volume_pos + k, this_sector);
            const std::span<const uint8_t> head(chunk.data() + k,
                                                static_cast<size_t>(std::min<int64_t>(carve::head_bytes, n - k)));
            const carve::CarveFormat* match = nullptr;
            std::optional<carve::CarveResult> result;
            for (const carve::CarveFormat& format : formats) {
                if (!format.begins(head))
                    continue;
                const uint64_t at = pos + static_cast<uint64_t>(k);
                SegmentBytes bytes(read_stream, {{at, total - at}});
                result = format.carve(bytes);
                if (result && result->length > 0) {
                    match = &format;
                    break;
                }
            }
            if (!match)
                continue;
            const uint64_t start = pos + static_cast<uint64_t>(k);
            const int64_t start_pos = volume_pos + k;
            const auto sector_no = static_cast<uint64_t>(start_pos / sector);
            const int8_t grade = grade_of(result->state);
            // The next sector to look at is the one after a whole file. A
            // file not checked to its end may have run on into the files
            // written between its pieces: their starts are still looked for.
            next = result->state == carve::CarveState::whole
                       ? start + (result->length + sector - 1) / sector * sector
                       : start + sector;
            // Inside a file listed already but not whole, a part that reads
            // as a file of its own, is not whole either and ends where that
            // file ends (frames of a song after a damaged one) is its rest.
            const size_t format_index = static_cast<size_t>(match - formats.data());
            if (match->parts_begin_files && result->state != carve::CarveState::whole &&
                start < open_end[format_index] && start + result->length == open_end[format_index]) {
                ++inside;
                continue;
            }
            if (result->state != carve::CarveState::whole)
                open_end[format_index] = start + result->length;

            // A deleted entry names a file only where a cluster begins.
            auto named_at = named.end();
            if ((start_pos - space.first_unit_offset) % space.unit_bytes == 0) {
                const uint64_t cluster = space.unit_at(start_pos);
                if (cluster <= UINT32_MAX)
                    named_at = named.find(static_cast<uint32_t>(cluster));
            }
            if (named_at != named.end() &&
                !entry_names(run.found.files[named_at->second].name,
                             static_cast<uint64_t>(run.found.files[named_at->second].size), result->extension,
                             result->length))
                named_at = named.end();
            if (named_at != named.end()) {
                const FoundFile& entry = run.found.files[named_at->second];
                // The deleted entry that names this file lists it already,
                // and its copy would be the same one.
                if (result->state == carve::CarveState::whole &&
                    static_cast<uint64_t>(entry.size) == result->length && entry.grade == 100) {
                    ++same;
                    continue;
                }
            }
            FoundFile f;
            f.drive_index = run.current_drive;
            f.fs_name = drive.fs_name;
            f.drive_letter = drive.letter;
            f.record_no = carved_record_flag | sector_no;
            f.first_cluster = static_cast<uint32_t>(std::min<uint64_t>(space.unit_at(start_pos), UINT32_MAX));
            f.entry_cluster = start_pos;
            f.entry_offset = static_cast<uint32_t>(match - formats.data());
            f.size = static_cast<int64_t>(std::min<uint64_t>(result->length, INT64_MAX));
            f.grade = grade;
            f.created = f.modified = result->date;
            if (named_at != named.end()) {
                const FoundFile& entry = run.found.files[named_at->second];
                f.name = entry.name;
                f.path = entry.path;
                f.parent_key = entry.parent_key;
                f.created = entry.created;
                f.modified = entry.modified;
                ++renamed;
            } else {
                if (carved == renamed)
                    add_folder(drive, carved_folder_key, "Carved", root_folder_key, true);
                f.name = carved_name(sector_no, result->extension);
                f.path = carved_folder;
                f.parent_key = static_cast<uint32_t>(carved_folder_key);
            }
            if (result->state == carve::CarveState::whole)
                whole_files.push_back({start, result->length});
            else if ((match->foreign && result->bad_offset > 0) || !result->expected.empty())
                unfinished.push_back({run.found.files.size(), start, *result});
            auto pieces = stream.pieces(start, result->length);
            if (pieces.size() > 1)
                drive.carved_pieces[f.record_no] = std::move(pieces);
            append_found_file(run.found, std::move(f));
            ++carved;
            (result->state == carve::CarveState::whole ? whole
             : result->state == carve::CarveState::damaged ? damaged
                                                            : cut)++;
            host.set_found_count(run.found.found_count);
        }
        pos = next;
        host.process_events();
        if (total > 0)
            host.set_progress(percent_of(static_cast<int64_t>(std::min(pos, total) / 512),
                                         static_cast<int64_t>(total / 512)));
    }

    // Files the folders of an earlier FAT file system still name, then those
    // the entry sets of an earlier exFAT or the records of an earlier NTFS
    // name (their old layout agreed with where files were carved); where
    // the old allocation table or a record's runs give a file's pieces and
    // the carving did not find the file whole, the pieces are tried.
    int32_t named_by_old = 0, put_together = 0;
    if (!run.stopped() && carved > renamed) {
        auto old_files = old_folders.files(reader, drive.total_bytes);
        for (size_t i = first_record; i < run.found.files.size(); ++i) {
            const FoundFile& f = run.found.files[i];
            if (is_carved(f) && f.parent_key == static_cast<uint32_t>(carved_folder_key)) {
                old_exfat.carved(f.entry_cluster, static_cast<uint64_t>(f.size));
                old_ntfs.carved(f.entry_cluster, static_cast<uint64_t>(f.size));
            }
        }
        old_files.merge(old_exfat.files(reader, drive.total_bytes));
        old_files.merge(old_ntfs.files(reader, drive.total_bytes));
        std::map<std::string, int32_t> folder_keys;   // "a\b\" -> key
        int32_t next_key = carved_folder_key + 1;
        const std::string root = drive_root_text(drive.letter);
        for (size_t i = first_record; i < run.found.files.size(); ++i) {
            FoundFile& f = run.found.files[i];
            if (!is_carved(f) || f.parent_key != static_cast<uint32_t>(carved_folder_key))
                continue;
            auto it = old_files.find(f.entry_cluster);
            const std::string extension = f.name.substr(f.name.rfind('.') + 1);
            if (it == old_files.end() ||
                !entry_names(it->second.name, it->second.size, extension, static_cast<uint64_t>(f.size)))
                continue;
            const OldFatEntry& e = it->second;
            int32_t parent = root_folder_key;
            std::string path;
            for (const std::string& folder : e.folders) {
                path += folder + "\\";
                auto [key, added] = folder_keys.emplace(path, next_key);
                if (added)
                    add_folder(drive, next_key++, folder, parent, true);
                parent = key->second;
            }
            if (e.pieces.size() > 1 && (f.grade != carved_grade_whole || static_cast<uint64_t>(f.size) != e.size)) {
                std::vector<Segment> segments;
                for (const ByteRun& r : e.pieces)
                    segments.push_back({static_cast<uint64_t>(r.offset), static_cast<uint64_t>(r.length)});
                SegmentBytes bytes(read_volume, std::move(segments));
                const auto again = formats[f.entry_offset].carve(bytes);
                if (again && again->state == carve::CarveState::whole && again->length == e.size) {
                    f.size = static_cast<int64_t>(e.size);
                    f.grade = carved_grade_whole;
                    drive.carved_pieces[f.record_no] = e.pieces;
                    ++put_together;
                }
            }
            f.name = e.name;
            f.path = SharedText(root + path);
            f.parent_key = static_cast<uint32_t>(parent);
            if (e.created != 0)
                f.created = e.created;
            if (e.modified != 0)
                f.modified = e.modified;
            ++named_by_old;
        }
    }

    // Files still not whole: their next pieces are looked for on the
    // clusters of the file system that wrote them, where it is known.
    int32_t mended = 0;
    bool search_cut_short = false;
    uint64_t search_budget = 0;
    if (!run.stopped() && !unfinished.empty()) {
        ClusterGrid grid{space.unit_bytes, space.first_unit_offset};
        if (const OldFatFolders::Layout l = old_folders.layout(); l.votes > 0)
            grid = {l.cluster_bytes, l.cluster2_offset};
        else if (const OldExfatEntries::Layout x = old_exfat.layout(drive.total_bytes); x.votes > 0)
            grid = {x.cluster_bytes, x.heap_offset};
        else if (const int64_t n = old_ntfs.cluster_bytes(reader, drive.total_bytes); n > 0)
            grid = {n, 0};
        // The search may read a quarter of the free space, or up to 256 MiB
        // when that is more (a small source: sixteen times its size, 8 MiB
        // at least); the files whose first piece is shortest, which cost
        // least to try, are tried first.
        search_budget = std::max<uint64_t>(
            std::min<uint64_t>(uint64_t{256} << 20, std::max<uint64_t>(uint64_t{8} << 20, 16 * total)), total / 4);
        std::stable_sort(unfinished.begin(), unfinished.end(), [](const Unfinished& a, const Unfinished& b) {
            return a.result.bad_offset < b.result.bad_offset;
        });
        FragmentSearch search(reader, stream, grid, search_budget, [&] {
            host.process_events();
            return !run.stopped();
        });
        for (const Segment& w : whole_files)
            search.claim(w.at, (w.length + sector - 1) / sector * sector);
        for (size_t i = 0; i < unfinished.size() && !run.stopped(); ++i) {
            const Unfinished& u = unfinished[i];
            FoundFile& f = run.found.files[u.record];
            if (f.grade == carved_grade_whole)
                continue;
            if (auto m = search.mend(formats[f.entry_offset], u.start, u.result)) {
                std::vector<ByteRun> pieces;
                for (const Segment& s : m->segments)
                    for (const ByteRun& r : stream.pieces(s.at, s.length))
                        pieces.push_back(r);
                f.size = static_cast<int64_t>(std::min<uint64_t>(m->result.length, INT64_MAX));
                f.grade = carved_grade_whole;
                drive.carved_pieces[f.record_no] = std::move(pieces);
                ++mended;
            }
            host.process_events();
            host.set_progress(percent_of(static_cast<int64_t>(i + 1), static_cast<int64_t>(unfinished.size())));
        }
        search_cut_short = search.ended() && !run.stopped();
    }

    std::string note = "carving read " + std::to_string(total >> 20) + " MiB of " +
                       (space.first_unit_offset == 0 && space.unit_bytes == 512 && space.runs.size() == 1
                            ? std::string("the source")
                            : std::string("free space")) +
                       " and found " + std::to_string(carved) + " files (" + std::to_string(whole) + " whole, " +
                       std::to_string(damaged) + " damaged, " + std::to_string(cut) + " incomplete)";
    if (renamed > 0)
        note += "; " + std::to_string(renamed) + " of them are named by deleted entries";
    if (named_by_old > 0)
        note += "; " + std::to_string(named_by_old) + " are named by the folders of the file system before";
    if (put_together > 0)
        note += ", " + std::to_string(put_together) + " of them put together from its allocation table or records";
    if (mended > 0)
        note += "; " + std::to_string(mended) + " were put together from pieces found by their content";
    if (search_cut_short)
        note += "; the search for pieces stopped when it had read " + std::to_string(search_budget >> 20) +
                " MiB, its limit";
    if (same > 0)
        note += "; " + std::to_string(same) + " more are listed already by their deleted entries";
    if (unreadable > 0)
        note += "; " + std::to_string(unreadable) + " bytes could not be read";
    if (run.stopped())
        note += " before it was stopped";
    host.report({Message::drive_note, drive.letter, {}, note});
    return carved;
}

FileOutcome recover_carved_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out)
{
    const std::string& where = out.shown();
    const DriveInfo* drive = drive_of(run.found, file);
    if (!drive) {
        host.report({Message::file_error, 0, where, std::string(volume_gone_text)});
        return FileOutcome::failed;
    }
    const auto formats = carve::carve_formats();
    std::vector<ByteRun> one;
    const std::vector<ByteRun>* pieces = &one;
    if (auto it = drive->carved_pieces.find(file.record_no); it != drive->carved_pieces.end())
        pieces = &it->second;
    else
        one.push_back({file.entry_cluster, file.size});
    if (file.entry_offset >= formats.size() || file.size <= 0 || pieces->empty()) {
        host.report({Message::file_error, 0, where, "the record of this carved file is not one the scan made; nothing was written"});
        return FileOutcome::failed;
    }
    auto opening = VolumeReader::open(host, std::string(1, drive->letter), drive->source, 8);
    if (!opening) {
        report_open_failure(host, opening);
        host.report({Message::file_error, 0, where, "the drive could not be opened; nothing was written"});
        return FileOutcome::failed;
    }
    VolumeReader& reader = *opening.reader;
    // The volume may have changed since the scan: the file must still begin
    // as a file of its format.
    const carve::CarveFormat& format = formats[file.entry_offset];
    std::vector<uint8_t> head(carve::head_bytes);
    const int64_t head_len = std::min<int64_t>(static_cast<int64_t>(head.size()), (*pieces)[0].length);
    head.resize(static_cast<size_t>(head_len));
    if (!reader.read_direct(head.data(), head_len, (*pieces)[0].offset) || !format.begins(head)) {
        host.report({Message::file_error, 0, where,
                     "the data at byte " + std::to_string((*pieces)[0].offset) + " no longer begins a " +
                         std::string(format.name) + " file; nothing was written"});
        return FileOutcome::failed;
    }

    constexpr int64_t step = 1 << 20;
    int64_t written = 0;
    int32_t counter = 0;
    for (const ByteRun& piece : *pieces) {
        for (int64_t done = 0; done < piece.length && !run.stopped() && !out.full();) {
            host.process_events();
            const int64_t amount = std::min(step, piece.length - done);
            uint8_t* dst = out.room(static_cast<size_t>(amount));
            if (!dst) {
                host.report({Message::file_error, 0, where, std::strerror(out.write_error())});
                out.finish();
                return FileOutcome::failed;
            }
            if (!reader.read_direct(dst, amount, piece.offset + done)) {
                host.report({Message::file_error, 0, where,
                             "bytes " + std::to_string(piece.offset + done) + " to " +
                                 std::to_string(piece.offset + done + amount) + " could not be read"});
                out.unfill(static_cast<size_t>(amount));
                out.finish();
                return FileOutcome::failed;
            }
            done += amount;
            written += amount;
            run.work_done = sat_add(run.work_done, amount);
            if (++counter % 16 == 0 && run.work_total > 0)
                host.set_progress(percent_of(run.work_done, run.work_total));
        }
    }
    return finish_copy(run, host, out, where, false, written, file.size);
}

FileOutcome wipe_carved_file(EngineRun&, Host& host, const FoundFile& file)
{
    host.report({Message::file_error, 0, file.name,
                 "not wiped: it was found by its content and has no directory entry to overwrite; Clean Disk's "
                 "free-space cleaning erases its data"});
    return FileOutcome::failed;
}

} // namespace fw
