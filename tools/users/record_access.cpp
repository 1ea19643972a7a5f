// One record found, locked, read and written again in place, for set, mark
// and unmark: the editor's Save without a screen.
#include "record_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_access.h"
#include "text/cp437.h"
#include "tool.h"
#include "userfile/field_value.h"
#include "userfile/file_replace.h"

// several changes only the help text. The vector takes each --name given either way, and the
// parser fills it through the pointer, so it must outlive the parsing.
void add_name_option(CLI::App& c, std::vector<std::string>* names, bool several) {
    std::string what = several ? "the record whose whole name is NAME, A to Z in either case (again for more records)"
                               : "the record whose whole name is NAME, A to Z in either case";
    // One value per --name: the FIELD=VALUE words after it must not be taken
    // as more names.
    CLI::Option* o = c.add_option("--name", *names, what)->type_name("NAME")->allow_extra_args(false);
    // The parser takes a returned text as the error and an empty one as consent. An empty name
    // must stop here, since further on an empty name means a record chosen by number.
    o->check(CLI::Validator(
        [](const std::string& name) { return name.empty() ? std::string("the name is empty") : std::string(); }, ""));
}

std::string name_shown(const unsigned char* rec) { return text_shown(rec, name_field, name_field.size, false); }

std::string record_shown(uint32_t number, const unsigned char* rec) {
    return "record " + std::to_string(number) + " (" + name_shown(rec) + ")";
}

// The choice is made on an image dropped on return, so a record may have moved by the time
// hold_record opens the file. Numbers go into chosen before names, and a record meant twice goes
// in twice. After false, chosen may already hold some entries.
bool choose_records(const std::string& path, const std::vector<uint32_t>& numbers,
                    const std::vector<std::string>& names, std::vector<chosen_record>* chosen) {
    user_file_image image;
    if (!load_user_file(path, &image)) return false;
    for (uint32_t n : numbers) {
        // Numbers count from 0: with 8 records, 7 is the last one taken and 8 is refused. The
        // comma makes false the result; the exit code that fail returns is not a bool meaning
        // success or failure.
        if (n >= image.records)
            return fail("record " + std::to_string(n) + " not found: " + path + " holds " +
                        records_text(static_cast<uint32_t>(image.records)) + "; nothing written"),
                   false;
        chosen->push_back({n, ""});
    }
    for (const std::string& name : names) {
        std::string bytes;
        // The records hold code page 437, so the name is converted before it is compared; a text
        // returned here is the reason it cannot be.
        std::string problem = utf8_to_cp437(name, &bytes);
        if (!problem.empty()) return fail("--name \"" + name + "\": " + problem + "; nothing written"), false;
        std::vector<uint32_t> found;
        // The search goes on past the first match, because a name borne by two records must be
        // refused and not settled in favour of the lower number.
        for (size_t i = 0; i < image.records; ++i)
            if (same_name_folded(image.record(i), bytes)) found.push_back(static_cast<uint32_t>(i));
        if (found.empty())
            return fail("no record of " + path + " is named \"" + name + "\" (A to Z in either case); nothing written"),
                   false;
        if (found.size() > 1) {
            std::string which;
            for (uint32_t n : found) which += (which.empty() ? "" : ", ") + record_shown(n, image.record(n));
            return fail(std::to_string(found.size()) + " records of " + path + " are named \"" + name + "\": " + which +
                        "; give the record's number; nothing written"),
                   false;
        }
        // The converted bytes are kept, not the UTF-8 given, as hold_record compares them with the
        // raw record again.
        chosen->push_back({found[0], bytes});
    }
    return true;
}

// The lock is released while the descriptor is still open, as unlocking needs it.
record_in_place::~record_in_place() {
    if (locked) unlock_range(file.fd, offset, record_size);
    (void)close_user_file(file);
}

namespace {

// Clearing locked keeps the destructor from unlocking a range that was already given up.
void let_go(record_in_place* r) {
    if (r->locked) unlock_range(r->file.fd, r->offset, record_size);
    r->locked = false;
    (void)close_user_file(r->file);
}

}  // namespace

// On success the open file and, except on a dry run, the lock stay with r until it is destroyed,
// so the caller's change and write_held_record fall under the same lock as the reading.
bool hold_record(const std::string& path, const chosen_record& which, bool dry_run, unsigned wait_seconds,
                 record_in_place* r, const std::string& not_written) {
    r->number = which.number;
    // Widened before the multiplication: record 7 starts at 7 * 180 = 1260, but record 30,000,000
    // starts at 5,400,000,000, which 32 bits cannot hold.
    r->offset = static_cast<off_t>(which.number) * record_size;
    const std::string head = "record " + std::to_string(which.number) + " of " + path;
    // A file put in the name's place between the open and the lock is opened
    // again: a write through the old descriptor would land in the backup.
    int look_error = 0;  // the name could not be compared with the file, and why
    for (int round = 0; round < 3; ++round) {
        let_go(r);
        r->file.path = path;
        fd_result opened = open_regular(path.c_str(), dry_run ? O_RDONLY : O_RDWR);
        r->file.fd = opened.fd;
        if (!opened)
            return fail("cannot open " + path + (dry_run ? "" : " for writing") + ": " + reason_text(opened.error) +
                        "; " + not_written),
                   false;
        if (!dry_run) {
            // Made anew in each round, so the time waited for a file since replaced is not carried
            // over.
            lock_wait wait(wait_seconds);
            file_status got;
            while (!(got = lock_range(r->file.fd, r->offset, record_size)) && wait.again(got.error)) {
            }
            if (!got) {
                let_go(r);
                return lock_refused(path, got.error, not_written), false;
            }
            r->locked = true;
            // Asked only once the lock is held: an answer from before it could be out of date
            // after the wait.
            name_check name = still_named(r->file.fd, path.c_str());
            look_error = name.error;
            if (!name.named) continue;
        }
        io_result got = read_full_at(r->file.fd, r->bytes, record_size, r->offset);
        if (!got) return fail("cannot read " + head + ": " + reason_text(got.error) + "; " + not_written), false;
        if (got.count < record_size)
            return fail(head + " is no longer whole in the file (another program shortened it); " + not_written), false;
        // A purge in between shifts the numbers: with record 5 removed, the user chosen as 7 is
        // now 6, and 7 is somebody else.
        if (!which.name.empty() && !same_name_folded(r->bytes, which.name))
            return fail(head + " is now " + name_shown(r->bytes) + " (another program changed the file); " + not_written),
                   false;
        return true;
    }
    let_go(r);
    if (look_error != 0) return fail("cannot look at " + path + ": " + reason_text(look_error) + "; " + not_written), false;
    return fail(path + " keeps being replaced by another program; " + not_written), false;
}

// r must come from hold_record without dry_run, or its descriptor is open for reading only. rec
// must be a whole record in a buffer apart from r.bytes, since the memcpy below allows no overlap.
bool write_held_record(record_in_place& r, const unsigned char* rec, const std::string& path) {
    const std::string head = "record " + std::to_string(r.number) + " of " + path;
    io_result put = write_full_at(r.file.fd, rec, record_size, r.offset);
    // A failure with no byte written leaves the old record whole; one after, say, 100 of the 180
    // bytes leaves a mix of new and old, which is not rolled back.
    if (!put && put.count == 0)
        return fail("cannot write " + head + ": " + reason_text(put.error) + "; it is as it was"), false;
    if (!put)
        return fail("cannot write " + head + ": " + reason_text(put.error) + "; only part of it was written (see show " +
                    std::to_string(r.number) + ")"),
               false;
    // A write that the system kept back may fail only here.
    if (::fsync(r.file.fd) != 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        return fail("the change may not have reached " + head + ": " + reason_text(error)), false;
    }
    // Reached only after the sync, so after a failure r.bytes still holds the record as it was
    // read.
    std::memcpy(r.bytes, rec, record_size);
    note_changed(path);
    return true;
}

bool named_values_of(const std::vector<std::string>& args, const std::string& path, std::vector<named_value>* out,
                     int* code) {
    for (const std::string& arg : args) {
        std::optional<named_value> v = named_value_of(arg);
        if (!v) {
            *code = usage_fail("\"" + arg + "\" is not FIELD=VALUE; the fields are " + known_field_names());
            return false;
        }
        out->push_back(*v);
    }
    // Values are checked together once every argument has parsed, so a word without the
    // FIELD=VALUE form is reported ahead of a bad value that stands before it.
    if (std::optional<value_fault> fault = check_named_values(*out)) {
        *code = value_refused(fault->field, fault->what, path);
        return false;
    }
    return true;
}

int value_refused(const std::string& field, const std::string& what, const std::string& path) {
    return fail("field " + field_name_shown(field) + ": " + what + "; " + path + " not changed");
}

// Only words the refusal: whether the date is unreadable, and whether --force was given, is for
// the caller to settle first.
int unreadable_last_on_refused(const unsigned char* rec, const std::string& path) {
    return fail("field last_on: \"" + text_shown(rec, last_on_field, last_on_field.size, false, false) +
                "\" is no date that mark-old can read (dd Mmm yy): the user would look as if last called long ago, "
                "and the next mark-old would mark them; " +
                path + " not changed (write the date as dd Mmm yy, or --force to set it anyway)");
}
