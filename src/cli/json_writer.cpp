/*
 * Builds the JSON for drives and found files: drive_json returns an nlohmann object, while
 * FileJsonWriter appends each file's object by hand as text. The writer keeps caches between
 * calls: the status texts of all 256 grades, made in the constructor; the JSON of the last path;
 * and, per date field, the text of the last value. One writer reused over a whole listing makes
 * those caches pay off; the text each call produces is the same either way.
 */
#include "cli/json_writer.h"

#include <charconv>

#include "cli/output.h"
#include "engine/datetime.h"
#include "model/file_list.h"

namespace fw::cli {

nlohmann::json drive_json(const DriveInfo& d)
{
    return {{"letter", std::string(1, d.letter)}, {"source", valid_utf8(d.source.path)}, {"offset", d.source.offset},
            {"fs_name", d.fs_name},               {"total_bytes", d.total_bytes}, {"free_bytes", d.free_bytes},
            {"cluster_size", d.cluster_size}};
}

FileJsonWriter::FileJsonWriter(const AppState& app)
{
    // Grades are int8_t, so g - 128 walks -128..127; append indexes with grade + 128, so grade -1
    // is slot 127.
    for (int g = 0; g < 256; ++g) {
        std::string text;
        append_json_string(text, grade_text(static_cast<int8_t>(g - 128), app.lang_base));
        status_of_[g] = std::move(text);
    }
}

void FileJsonWriter::append(std::string& out, const FoundFile& f)
{
    char digits[24];
    auto num = [&out, &digits](int64_t v) {
        out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
    };
    // A carved file's number is the cluster it begins on, its id "c:f<cluster>".
    const bool carved = is_carved(f);
    // The carved flag is cleared so both id and record_no show the bare number, e.g. "c:f12345"
    // and 12345 for a carved file.
    const auto record_no = static_cast<int64_t>(f.record_no & ~carved_record_flag);
    out += "{\"id\": \"";
    out += f.drive_letter;
    out += carved ? ":f" : ":";
    num(record_no);
    out += "\", \"drive\": \"";
    out += f.drive_letter;
    out += "\", \"record_no\": ";
    num(record_no);
    out += carved ? ", \"carved\": true" : ", \"carved\": false";
    out += ", \"name\": ";
    append_json_string(out, f.name);
    out += ", \"path\": ";
    // The path's JSON is rebuilt only when f.path shares nothing with the cached path_, so
    // consecutive files of one folder reuse one escaped text.
    if (!f.path.shares_with(path_)) {
        path_ = f.path;
        path_json_.clear();
        append_json_string(path_json_, f.path);
    }
    out += path_json_;
    out += ", \"size\": ";
    num(f.size);
    out += ", \"grade\": ";
    num(f.grade);
    out += ", \"status\": ";
    out += status_of_[static_cast<uint8_t>(f.grade + 128)];
    out += ", \"created\": ";
    created_.append(out, f.created);
    out += ", \"modified\": ";
    modified_.append(out, f.modified);
    out += ", \"first_cluster\": ";
    num(f.first_cluster);
    out += ", \"parent_key\": ";
    num(f.parent_key);
    out += ", \"entry_cluster\": ";
    num(f.entry_cluster);
    out += ", \"entry_offset\": ";
    num(f.entry_offset);
    out += '}';
}

void FileJsonWriter::DateField::append(std::string& out, double d)
{
    // Starts from last = 0 with text "null", so a zero date before any other prints null without
    // formatting; an empty iso_date_time result also becomes null.
    if (d != last) {
        last = d;
        std::string t = iso_date_time(d);
        text.clear();
        if (t.empty())
            text = "null";
        else
            append_json_string(text, t);
    }
    out += text;
}

} // namespace fw::cli
