// talvorin-users diff [OLD [NEW]]: what changed between two user files (by
// default the backup and the file), record by record and field by field, as
// text or JSON. It only reads: no lock, nothing written. Exit codes as
// diff(1): 0 the same, 1 they differ, 2 trouble.
#include "diff.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "tool.h"
#include "userfile/file_replace.h"
#include "userfile/record_diff.h"
#include "userfile/user_file.h"

namespace {

using json = nlohmann::ordered_json;

// A field's value in the export's form: texts in UTF-8, numbers as stored.
json field_value(const unsigned char* rec, const record_field& f) {
    if (f.kind == field_kind::text) return field_text_utf8(rec, f);
    return field_number(rec, f);
}

std::string bytes_at(size_t offset, size_t length) {
    if (length == 1) return "byte " + std::to_string(offset);
    return "bytes " + std::to_string(offset) + ".." + std::to_string(offset + length - 1);
}

std::string name_of(const unsigned char* rec) { return text_shown(rec, name_field, name_field.size, false); }

// ---- Text ----
std::string side_text(const char* mark, const std::string& name, const user_file_image& image) {
    std::string line = std::string(mark) + " " + name + ": " + records_text(static_cast<uint32_t>(image.records));
    if (image.partial > 0) line += " and a partial record of " + std::to_string(image.partial) + " bytes";
    return line + "\n";
}

std::string partial_text(const std::string& name, const user_file_image& image) {
    if (image.partial == 0) return "no partial record at the end of " + name + "\n";
    size_t offset = image.records * record_size;
    return "partial record " + std::to_string(image.records) + " at the end of " + name + ", " +
           std::to_string(image.partial) + " bytes at offset " + std::to_string(offset) + ": " +
           hex_of(image.bytes.data() + offset, image.partial, " ") + "\n";
}

void changed_text(std::string& out, const unsigned char* o, const unsigned char* n) {
    record_difference d = compare_records(o, n);
    for (const record_field* f : d.fields)
        out += std::string("  ") + f->name + ": " + field_value(o, *f).dump() + " -> " + field_value(n, *f).dump() + "\n";
    if (d.deleted)
        out += std::string("  deleted: ") + (is_deleted(o) ? "true" : "false") + " -> " +
               (is_deleted(n) ? "true" : "false") + "\n";
    for (const auto& h : d.hidden)
        out += std::string("  ") + h.field->name + " " + bytes_at(h.run.offset, h.run.length) + ", behind its text: " +
               hex_of(o + h.run.offset, h.run.length, " ") + " -> " + hex_of(n + h.run.offset, h.run.length, " ") + "\n";
    for (const byte_run& r : d.loose)
        out += "  " + bytes_at(r.offset, r.length) + ", no field: " + hex_of(o + r.offset, r.length, " ") + " -> " +
               hex_of(n + r.offset, r.length, " ") + "\n";
}

std::string diff_text(const std::string& old_name, const user_file_image& old_image, const std::string& new_name,
                      const user_file_image& new_image, const records_diff& rd) {
    std::string out = side_text("---", old_name, old_image) + side_text("+++", new_name, new_image);
    size_t removed = 0, added = 0, changed = 0;
    for (const record_change& c : rd.changes) {
        switch (c.kind) {
        case record_change_kind::removed:
            ++removed;
            out += "removed record " + std::to_string(c.old_number) + ": " + name_of(old_image.record(c.old_number)) + "\n";
            break;
        case record_change_kind::added:
            ++added;
            out += "added record " + std::to_string(c.new_number) + ": " + name_of(new_image.record(c.new_number)) + "\n";
            break;
        case record_change_kind::changed:
            ++changed;
            out += "changed record " + std::to_string(c.old_number);
            if (c.new_number != c.old_number) out += " (now " + std::to_string(c.new_number) + ")";
            out += ": " + name_of(old_image.record(c.old_number)) + "\n";
            changed_text(out, old_image.record(c.old_number), new_image.record(c.new_number));
            break;
        }
    }
    const unsigned char* old_tail = old_image.bytes.data() + old_image.records * record_size;
    const unsigned char* new_tail = new_image.bytes.data() + new_image.records * record_size;
    if (old_image.partial != new_image.partial || std::memcmp(old_tail, new_tail, old_image.partial) != 0)
        out += partial_text(old_name, old_image) + partial_text(new_name, new_image);
    if (rd.cut_short)
        out += "(the search stopped early: some records shown as removed and added may be the same)\n";
    out += std::to_string(removed) + " removed, " + std::to_string(added) + " added, " + std::to_string(changed) +
           " changed, " + std::to_string(rd.same) + " the same\n";
    return out;
}

// ---- JSON ----
json side_json(const std::string& name, const user_file_image& image) {
    json s;
    s["file"] = name;
    s["records"] = image.records;
    if (image.partial == 0) {
        s["partial"] = nullptr;
    } else {
        size_t offset = image.records * record_size;
        s["partial"] = {{"number", image.records},
                        {"offset", offset},
                        {"raw", hex_of(image.bytes.data() + offset, image.partial)}};
    }
    return s;
}

json changed_json(const unsigned char* o, const unsigned char* n) {
    record_difference d = compare_records(o, n);
    json fields = json::object();
    for (const record_field* f : d.fields) fields[f->name] = {{"old", field_value(o, *f)}, {"new", field_value(n, *f)}};
    if (d.deleted) fields["deleted"] = {{"old", is_deleted(o)}, {"new", is_deleted(n)}};
    json hidden = json::array(), loose = json::array();
    for (const auto& h : d.hidden)
        hidden.push_back({{"field", h.field->name},
                          {"offset", h.run.offset},
                          {"old", hex_of(o + h.run.offset, h.run.length)},
                          {"new", hex_of(n + h.run.offset, h.run.length)}});
    for (const byte_run& r : d.loose)
        loose.push_back({{"offset", r.offset},
                         {"old", hex_of(o + r.offset, r.length)},
                         {"new", hex_of(n + r.offset, r.length)}});
    return {{"fields", fields}, {"hidden_bytes", hidden}, {"loose_bytes", loose}};
}

std::string diff_json(const std::string& old_name, const user_file_image& old_image, const std::string& new_name,
                      const user_file_image& new_image, const records_diff& rd, bool differ) {
    json changes = json::array();
    size_t removed = 0, added = 0, changed = 0;
    for (const record_change& c : rd.changes) {
        json o;
        switch (c.kind) {
        case record_change_kind::removed: {
            ++removed;
            const unsigned char* rec = old_image.record(c.old_number);
            o = {{"change", "removed"}, {"old", c.old_number}, {"name", field_text_utf8(rec, name_field)},
                 {"raw", hex_of(rec, record_size)}};
            break;
        }
        case record_change_kind::added: {
            ++added;
            const unsigned char* rec = new_image.record(c.new_number);
            o = {{"change", "added"}, {"new", c.new_number}, {"name", field_text_utf8(rec, name_field)},
                 {"raw", hex_of(rec, record_size)}};
            break;
        }
        case record_change_kind::changed: {
            ++changed;
            const unsigned char* a = old_image.record(c.old_number);
            const unsigned char* b = new_image.record(c.new_number);
            o = {{"change", "changed"}, {"old", c.old_number}, {"new", c.new_number},
                 {"name", field_text_utf8(a, name_field)}};
            o.update(changed_json(a, b));
            break;
        }
        }
        changes.push_back(std::move(o));
    }
    json d;
    d["old"] = side_json(old_name, old_image);
    d["new"] = side_json(new_name, new_image);
    d["same"] = !differ;
    d["shortest"] = !rd.cut_short;
    d["counts"] = {{"removed", removed}, {"added", added}, {"changed", changed}, {"same", rd.same}};
    // One change a line inside the array: valid JSON for jq, and lines for grep.
    // A file name from the command line need not be UTF-8.
    std::string out = d.dump(-1, ' ', false, json::error_handler_t::replace);
    out.pop_back();  // the closing brace, to put the changes after
    out += ",\"changes\":[";
    for (size_t i = 0; i < changes.size(); ++i) out += (i == 0 ? "\n" : ",\n") + changes[i].dump();
    out += changes.empty() ? "]}\n" : "\n]}\n";
    return out;
}

// ---- The command ----
struct diff_options {
    std::string old_file, new_file;  // empty: the backup, the file
    std::string format = "text";
    unsigned wait_seconds = 1;
};

enum class load_outcome { done, moved, failed };

// Both files read whole, as one moment of the disk. Another program's replace
// of the file (an import, a purge) removes and makes the backup again and
// renames the new file in: a backup missing, or a file no longer named by its
// path after the reading, means a replace under way, and is moved (try again).
// why: what went wrong, for the command to say.
load_outcome load_pair(const std::string& old_name, bool old_is_backup, const std::string& new_name,
                       user_file_image* old_image, user_file_image* new_image, std::string* why) {
    user_file old_file, new_file;
    old_file.path = old_name;
    new_file.path = new_name;
    auto close_both = [&] {
        (void)close_user_file(old_file);
        (void)close_user_file(new_file);
    };
    fd_result opened_new = open_regular(new_name.c_str(), O_RDONLY);
    new_file.fd = opened_new.fd;
    if (!opened_new) {
        *why = "cannot open " + new_name + ": " + reason_text(opened_new.error);
        return load_outcome::failed;
    }
    fd_result opened_old = open_regular(old_name.c_str(), O_RDONLY);
    old_file.fd = opened_old.fd;
    if (!opened_old) {
        close_both();
        *why = "cannot open " + old_name + ": " + reason_text(opened_old.error);
        return opened_old.error == ENOENT && old_is_backup ? load_outcome::moved : load_outcome::failed;
    }
    for (auto [f, image] : {std::pair{&old_file, old_image}, std::pair{&new_file, new_image}}) {
        if (!read_image(*f, image)) {
            close_both();
            *why = "cannot read " + f->path + ": " + reason_text(f->failed.error);
            return load_outcome::failed;
        }
    }
    bool moved = false;
    for (auto [f, name] : {std::pair{&new_file, &new_name}, std::pair{&old_file, &old_name}}) {
        name_check check = still_named(f->fd, name->c_str());
        if (check.error != 0) {
            close_both();
            *why = "cannot look at " + *name + ": " + reason_text(check.error);
            return load_outcome::failed;
        }
        moved = moved || !check.named;
    }
    close_both();
    *why = new_name + " was being replaced by another program all the while; nothing compared (try --wait)";
    return moved ? load_outcome::moved : load_outcome::done;
}

int run_diff(const global_options& global, const diff_options& opt) {
    std::string new_name = opt.new_file.empty() ? global.file : opt.new_file;
    std::string old_name = opt.old_file;
    if (old_name.empty()) {
        path_result real = resolve_file(global.file);
        if (!real) {
            fail("cannot open " + global.file + ": " + reason_text(real.error));
            return 2;
        }
        std::string backup = backup_path_of(real.path);
        if (backup.empty()) {
            fail(global.file + " has no backup name (a file named \"user\" would share user.bbs's); give OLD");
            return 2;
        }
        old_name = backup_shown(global.file, backup);
    }
    user_file_image old_image, new_image;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(opt.wait_seconds);
    for (;;) {
        std::string why;
        load_outcome got = load_pair(old_name, opt.old_file.empty(), new_name, &old_image, &new_image, &why);
        if (got == load_outcome::done) break;
        if (got == load_outcome::failed || std::chrono::steady_clock::now() >= end) {
            fail(why);
            return 2;
        }
        struct timespec pause {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    bool differ = print_user_file_diff(old_name, old_image, new_name, new_image,
                                       opt.format == "json" ? diff_format::json : diff_format::text);
    // Output that did not arrive must not pass for "they differ" (1): as diff(1),
    // that is trouble. finish_output says why and closes standard output, so
    // the command ends here rather than in main.
    int code = differ ? 1 : 0;
    std::exit(finish_output(0) == 0 ? code : 2);
}

command_run setup_diff(CLI::App& c) {
    auto opt = std::make_shared<diff_options>();
    // An empty name (an unset variable in a script) must not mean the default.
    auto named = CLI::Validator(
        [](const std::string& name) { return name.empty() ? std::string("the name is empty") : std::string(); }, "");
    c.add_option("OLD", opt->old_file, "the older file (default: the backup of the user file, user.bak)")
        ->type_name("OLD")
        ->check(named);
    c.add_option("NEW", opt->new_file, "the newer file (default: the user file, user.bbs)")->type_name("NEW")->check(named);
    c.add_option("--format", opt->format, "text or json (default text)")->check(CLI::IsMember({"text", "json"}));
    add_number(c, "--wait", "SECONDS", 0, 3600, [opt](int64_t n) { opt->wait_seconds = static_cast<unsigned>(n); },
               "wait up to SECONDS for another program's replace of the file to finish (default 1)");
    // main's last word on an exception is 1, which here would read as "they differ".
    return [opt](const global_options& global) {
        try {
            return run_diff(global, *opt);
        } catch (const std::bad_alloc&) {
            fail("out of memory; nothing compared");
        } catch (const std::exception& e) {
            fail(std::string("stopped by an unexpected error: ") + e.what());
        }
        return 2;
    };
}

}  // namespace

bool print_user_file_diff(const std::string& old_name, const user_file_image& old_image, const std::string& new_name,
                          const user_file_image& new_image, diff_format format) {
    bool differ = old_image.bytes != new_image.bytes;
    records_diff rd;
    if (differ)
        rd = diff_records(old_image.bytes.data(), old_image.records, new_image.bytes.data(), new_image.records);
    else
        rd.same = old_image.records;
    if (format == diff_format::json) put_out(diff_json(old_name, old_image, new_name, new_image, rd, differ));
    else if (differ) put_out(diff_text(old_name, old_image, new_name, new_image, rd));
    return differ;
}

const tool_command diff_command{"diff", "what changed between two user files (default user.bak and user.bbs)",
                                setup_diff};
