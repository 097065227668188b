#include "operations/preview_read.h"

#include <memory>

#include "engine/data_sink.h"
#include "operations/file_system_engine.h"

namespace fw {

namespace {

// Takes the engine's reports without showing any of them: a look at a file
// is no recovery, and its log stays as it was. The first failure's detail
// is kept as the reason the read failed.
class QuietHost final : public Host {
public:
    void report(const Event& e) override
    {
        if (!why.empty())
            return;
        switch (e.id) {
        case Message::file_error:
        case Message::error:
        case Message::drive_error:
        case Message::volume_fault:
            why = e.detail;
            break;
        case Message::drive_unreadable:
            why = "the volume cannot be read";
            break;
        default:
            break;
        }
    }
    std::string why;
};

} // namespace

PreviewData read_file_start(EngineRun& run, const FoundFile& file, size_t limit)
{
    PreviewData result;
    const FileSystemEngine* engine = engine_for(file);
    if (!engine) {
        result.why = "no engine reads a file system of type " + file.fs_name.str();
        return result;
    }
    QuietHost host;
    MemorySink sink(limit, file.name);
    const FileOutcome outcome = engine->recover(run, host, file, sink);
    sink.finish();
    result.bytes = std::move(sink.bytes());
    switch (outcome) {
    case FileOutcome::ok:
        result.outcome = PreviewData::Outcome::read;
        // A sink that filled up ended the copy: the file goes on when more
        // came than it kept, or when the record says it is longer.
        result.cut = sink.full() && (sink.received() > limit || static_cast<uint64_t>(file.size) > limit);
        break;
    case FileOutcome::interrupted:
        result.outcome = PreviewData::Outcome::stopped;
        break;
    case FileOutcome::failed:
    case FileOutcome::not_handled:
        result.outcome = PreviewData::Outcome::failed;
        result.why = host.why.empty() ? "the file's data could not be read" : host.why;
        break;
    }
    return result;
}

PreviewRead make_preview_read(const FoundSet& found, const FoundFile& file, ReaderSizes sizes, size_t limit)
{
    const DriveInfo* drive = drive_of(found, file);
    if (!drive) {
        return [](std::stop_token) {
            PreviewData gone;
            gone.why = std::string(volume_gone_text);
            return gone;
        };
    }
    // The copies: the drive as the only one of a set of its own, and the
    // record pointing at it there.
    auto own = std::make_shared<FoundSet>();
    DriveInfo copy;
    copy.letter = drive->letter;
    copy.size_mb = drive->size_mb;
    copy.fs_name = drive->fs_name;
    copy.cluster_size = drive->cluster_size;
    copy.total_bytes = drive->total_bytes;
    copy.free_bytes = drive->free_bytes;
    copy.source = drive->source;
    copy.source_device = drive->source_device;
    copy.source_inode = drive->source_inode;
    copy.description = drive->description;
    copy.fs_type = drive->fs_type;
    copy.mount_point = drive->mount_point;
    copy.mounted_rw = drive->mounted_rw;
    if (auto it = drive->carved_pieces.find(file.record_no); it != drive->carved_pieces.end())
        copy.carved_pieces.emplace(it->first, it->second);
    own->drives.push_back(std::move(copy));
    FoundFile record = file;
    record.drive_index = 0;
    record.drive_letter = drive->letter;
    return [own, record = std::move(record), sizes, limit](std::stop_token stop) {
        // Each call gets a set of its own: a run may be handed the set only
        // while nothing else uses it.
        FoundSet set = *own;
        EngineRun run(set, std::move(stop), sizes);
        return read_file_start(run, record, limit);
    };
}

} // namespace fw
