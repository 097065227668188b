// Recovery of one deleted NTFS file: its data as the MFT record still
// describes it (resident, plain runs, sparse runs, LZNT1-compressed units)
// written into a new file or a sink in memory.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/checked_math.h"
#include "engine/lznt1.h"
#include "engine/ntfs/ntfs_engine.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/data_sink.h"

namespace fw {

namespace {

using namespace ntfs;

class Recovery {
public:
    Recovery(EngineRun& run, Host& host, NtfsVolume& vol, const DataStream& data, DataSink& out,
             const std::string& target)
        : run_(run), host_(host), vol_(vol), data_(data), out_(out), target_(target), cs_(vol.cluster_size())
    {
    }

    // Writes the file; false when the data could not be read whole (logged).
    bool run()
    {
        if (data_.resident)
            return emit(data_.value.data(), static_cast<int64_t>(data_.value.size()), false);
        return data_.compressed() ? run_compressed() : run_plain();
    }
    bool stopped() const { return stopped_; }

private:
    int64_t left() const { return data_.data_size - written_; }
    // Stop ends the copy, and so does a full sink, which has what was asked for.
    bool ended() const { return stopped_ || full_; }

    void fail(const std::string& why)
    {
        host_.report({Message::error, 0, target_, why});
    }

    // Writes n bytes at the current position (zeros when `hole`), zeroing
    // whatever lies past the initialized size. Lets the window process its
    // events before the write; after it, Stop ends the file.
    bool emit(const uint8_t* p, int64_t n, bool hole)
    {
        host_.process_events();
        if (!data_.resident && !hole && written_ + n > data_.init_size) {
            int64_t keep = std::max<int64_t>(data_.init_size - written_, 0);
            if (keep > 0 && !out_.write(p, static_cast<size_t>(keep)))
                return write_failed();
            if (!out_.zeros(n - keep))
                return write_failed();
        } else if (hole ? !out_.zeros(n) : !out_.write(p, static_cast<size_t>(n))) {
            return write_failed();
        }
        written_ += n;
        run_.work_done = sat_add(run_.work_done, n);
        clusters_since_progress_ += units_for(n, cs_);
        if (clusters_since_progress_ >= 500) {
            clusters_since_progress_ = 0;
            show_progress();
        }
        if (run_.stopped())
            stopped_ = true;
        if (out_.full())
            full_ = true;
        return true;
    }
    bool write_failed()
    {
        fail(std::strerror(errno));
        return false;
    }

    void show_progress()
    {
        if (run_.work_total > 0)
            host_.set_progress(percent_of(run_.work_done, run_.work_total, true));
    }

    bool run_plain()
    {
        // Large files go in pieces of about 1 MiB: few requests, little memory.
        // The buffer is no larger than the file: most files are small.
        const int64_t file_clusters = units_for(left(), cs_);
        const int64_t chunk = std::max<int64_t>(std::min((int64_t{1} << 20) / cs_, file_clusters), 1);
        std::vector<uint8_t> buf(static_cast<size_t>(chunk * cs_));
        int64_t v = 0;
        while (left() > 0 && v <= data_.last_vcn && !ended()) {
            Mapping m = data_.map(v);
            if (!m.mapped)
                break;
            int64_t n = std::min(m.left, data_.last_vcn + 1 - v);
            if (m.lcn == 0) {
                if (!emit(nullptr, std::min(sat_mul(n, cs_), left()), true))
                    return false;
                v += n;
                continue;
            }
            for (int64_t lcn = m.lcn; n > 0 && left() > 0 && !ended();) {
                int64_t k = std::min(n, chunk);
                if (!vol_.read_clusters(k, buf.data(), lcn)) {
                    fail("a cluster of the file lies outside the volume or cannot be read");
                    return false;
                }
                if (!emit(buf.data(), std::min(k * cs_, left()), false))
                    return false;
                lcn += k;
                v += k;
                n -= k;
            }
        }
        return finished_whole();
    }

    // Compressed data comes in units: a unit whose first cluster is sparse
    // is all zeros, one with no sparse cluster is stored as it is, and one
    // that ends in a sparse run holds LZNT1 data in its leading clusters.
    bool run_compressed()
    {
        const int64_t unit = data_.compression_unit;
        std::vector<uint8_t> packed(static_cast<size_t>(unit * cs_));
        std::vector<uint8_t> plain(packed.size());
        bool damage_logged = false;
        for (int64_t u0 = 0; u0 <= data_.last_vcn && left() > 0 && !ended(); u0 += unit) {
            const int64_t in_unit = std::min(unit, data_.last_vcn + 1 - u0);
            bool first_sparse = false;
            bool any_sparse = false;
            for (int64_t v = u0; v < u0 + in_unit;) {
                Mapping m = data_.map(v);
                if (!m.mapped)
                    return finished_whole();
                int64_t k = std::min(m.left, u0 + in_unit - v);
                uint8_t* at = packed.data() + (v - u0) * cs_;
                if (m.lcn == 0) {
                    first_sparse |= v == u0;
                    any_sparse = true;
                    std::memset(at, 0, static_cast<size_t>(k * cs_));
                } else if (!vol_.read_clusters(k, at, m.lcn)) {
                    fail("a cluster of the file lies outside the volume or cannot be read");
                    return false;
                }
                v += k;
            }
            int64_t n = std::min(unit * cs_, left());
            if (first_sparse) {
                if (!emit(nullptr, n, true))
                    return false;
                continue;
            }
            if (!any_sparse) {
                if (!emit(packed.data(), std::min(in_unit * cs_, n), false))
                    return false;
                continue;
            }
            std::fill(plain.begin(), plain.end(), 0);
            Lznt1Result r =
                lznt1_decompress(std::span<const uint8_t>(packed.data(), static_cast<size_t>(in_unit * cs_)), plain);
            if (r.damaged && !damage_logged) {
                fail("damaged compressed data at byte " + std::to_string(written_));
                damage_logged = true;
                damaged_ = true;
            }
            if (!emit(plain.data(), n, false))
                return false;
        }
        return finished_whole();
    }

    // Whether everything up to the size was written; a run list that ends
    // early leaves the rest of the file unknown.
    bool finished_whole()
    {
        if (stopped_)
            return true;
        if (full_)
            return !damaged_;
        if (left() > 0 && (data_.damaged || written_ < sat_mul(data_.last_vcn + 1, cs_))) {
            fail("the run list ends before the end of the file");
            return false;
        }
        return !damaged_;
    }

    EngineRun& run_;
    Host& host_;
    NtfsVolume& vol_;
    const DataStream& data_;
    DataSink& out_;
    const std::string& target_;
    const int64_t cs_;
    int64_t written_ = 0;
    int64_t clusters_since_progress_ = 0;
    bool stopped_ = false;
    bool full_ = false;
    bool damaged_ = false;
};

} // namespace

FileOutcome recover_ntfs_file(EngineRun& run, Host& host, const FoundFile& file, const std::filesystem::path& target)
{
    return recover_into_path(run, host, file, target, recover_ntfs_file);
}

FileOutcome recover_ntfs_file(EngineRun& run, Host& host, const FoundFile& file, DataSink& out)
{
    const std::string& where = out.shown();
    auto found = open_found_record(run, host, file, where);
    if (!found)
        return FileOutcome::failed;
    NtfsVolume& vol = *found->vol;
    std::vector<uint8_t>& rec = found->record;
    if (!found->place.ok) {
        host.report({Message::error, 0, where, "the file's MFT record cannot be read any more"});
        return FileOutcome::failed;
    }
    // A record that a new file has taken since the scan describes that
    // file's data, not this one's.
    auto h = *record_header(rec);
    if ((h.flags.get() & record_in_use) || cut_chars(vol.name_of(rec, file.record_no).name, 255) != file.name) {
        host.report({Message::error, 0, where, "the file's MFT record now belongs to another file"});
        return FileOutcome::failed;
    }
    DataStream data = vol.stream_of(rec, file.record_no, at_data);
    if (!data.present) {
        host.report({Message::error, 0, where, "the file's MFT record holds no usable data attribute"});
        return FileOutcome::failed;
    }

    // Refused before any data is copied: such a stream could make a file of
    // many times the volume's size.
    if (std::string fault = vol.stream_fault(data); !fault.empty()) {
        host.report({Message::error, 0, where, "the file's MFT record is damaged: " + fault + "; nothing was copied"});
        return FileOutcome::failed;
    }
    Recovery recovery(run, host, vol, data, out, where);
    bool whole = recovery.run();
    if (!out.finish()) {
        host.report({Message::error, 0, where, std::strerror(errno)});
        return FileOutcome::failed;
    }
    if (recovery.stopped() || run.stopped()) {
        host.report({Message::file_stopped, 0, where});
        return FileOutcome::interrupted;
    }
    if (!whole)
        return FileOutcome::failed;
    host.report({Message::file_recovered, 0, where});
    return FileOutcome::ok;
}

} // namespace fw
