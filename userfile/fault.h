// A fault as a value: what a call of userfile/ gives back when it can fail.
// error is 0 when the call did its work, else the system's reason (an errno
// value, or not_regular_file), taken right after the system call that failed;
// no function here leaves its reason in errno for the code that called it.
#pragma once
#include <cstddef>
#include <string>

// The reason given when a name is no device, pipe or folder's but also no
// regular file's: such a "user file" is never read, waited on or rewritten.
constexpr int not_regular_file = 0x4e52;  // outside the system's errno values
// The reason of a rewrite refused because another program put a new file at the
// name by a rename since the old one was read: its change would be undone.
constexpr int replaced_by_another = 0x5250;
// The system's text for error, "Not a regular file" for not_regular_file and
// "Replaced by another program" for replaced_by_another.
const char* file_error_text(int error);

// Done (error 0) or not, and why: if (!lock_whole_file(fd)) ... .error.
struct [[nodiscard]] file_status {
    int error = 0;
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
};

// A descriptor opened, or -1 and why not.
struct [[nodiscard]] fd_result {
    int fd = -1;
    int error = 0;
    bool ok() const { return fd >= 0; }
    explicit operator bool() const { return ok(); }
};

// A path found, or empty and why not.
struct [[nodiscard]] path_result {
    std::string path;
    int error = 0;
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
};

// The bytes a read or a write moved, and why it stopped before all of them
// (0: a read reached the end of the file; a write never stops short without one).
struct [[nodiscard]] io_result {
    size_t count = 0;
    int error = 0;
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
};
