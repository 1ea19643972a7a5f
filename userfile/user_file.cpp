// USER.BBS through one handle, whole records at a time.
#include "user_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "record.h"
#include "state/state.h"

ssize_t read_full(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

ssize_t read_full_at(int fd, unsigned char* buf, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, buf + got, n - got, at + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

ssize_t write_full(int fd, const unsigned char* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t w = ::write(fd, buf + put, n - put);
        if (w < 0) {
            if (errno == EINTR) continue;
            return put > 0 ? static_cast<ssize_t>(put) : -1;
        }
        if (w == 0) break;
        put += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(put);
}

ssize_t write_full_at(int fd, const unsigned char* buf, size_t n, off_t at) {
    size_t put = 0;
    while (put < n) {
        ssize_t w = ::pwrite(fd, buf + put, n - put, at + static_cast<off_t>(put));
        if (w < 0) {
            if (errno == EINTR) continue;
            return put > 0 ? static_cast<ssize_t>(put) : -1;
        }
        if (w == 0) break;
        put += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(put);
}

int user_file_errno = 0;

namespace {

// Keeps the system's reason of a failure for the screen; the note on the
// standard error stream must not change it.
void note_failure(const char* note) {
    user_file_errno = errno;
    std::fputs(note, stderr);
    errno = user_file_errno;
}

}  // namespace

bool open_user_file() {
    // A file-size limit must show as a failed write that the sysop is told of,
    // not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    state.user_file = ::open("user.bbs", O_RDWR | O_CLOEXEC);
    return state.user_file >= 0;
}

void close_user_file() {
    if (state.user_file >= 0) ::close(state.user_file);
    state.user_file = -1;
}

void count_records() {
    off_t end = ::lseek(state.user_file, 0, SEEK_END);
    if (end < 0) end = 0;
    state.file_size = end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
    // Kept at the most the editor can reach rather than wrapped: the low 16 bits
    // of 65536 records would be none at all.
    off_t whole = end / record_size;
    state.record_count = static_cast<uint16_t>(whole > static_cast<off_t>(max_records) ? max_records : whole);
}

read_result read_record(uint16_t index) {
    int32_t offset = static_cast<int32_t>(index) * record_size;
    unsigned char buf[record_size];
    if (::lseek(state.user_file, offset, SEEK_SET) < 0) {
        note_failure("Error reading user record\n");
        return {read_outcome::error, 0};
    }
    ssize_t got = read_full(state.user_file, buf, record_size);
    if (got < 0) {
        note_failure("Error reading user record\n");
        return {read_outcome::error, 0};
    }
    if (got == 0) return {read_outcome::nothing, 0};
    // A short read keeps the bytes beyond it as the buffer held them.
    std::memcpy(state.user_record_buf, buf, static_cast<size_t>(got));
    // Kept for Save, which asks before it overwrites what another program wrote.
    std::memcpy(state.record_as_read, state.user_record_buf, sizeof state.record_as_read);
    return {read_outcome::ok, offset};
}

read_result find_user(const char* name) {
    std::memset(state.user_record_buf, 0, sizeof state.user_record_buf);
    if (::lseek(state.user_file, 0, SEEK_SET) < 0) {
        note_failure("Error reading user record\n");
        return {read_outcome::error, 0};
    }
    size_t len = std::strlen(name);
    for (;;) {
        unsigned char buf[record_size];
        ssize_t got = read_full(state.user_file, buf, record_size);
        if (got < 0) {
            note_failure("Error reading user record\n");
            return {read_outcome::error, 0};
        }
        if (got == 0) return {read_outcome::nothing, 0};
        std::memcpy(state.user_record_buf, buf, static_cast<size_t>(got));
        // The stored name is read up to its NUL and never past its field.
        if (len < field::name_size && std::memcmp(state.user_record_buf, name, len) == 0 &&
            state.user_record_buf[len] == 0) {
            off_t at = ::lseek(state.user_file, -static_cast<off_t>(record_size), SEEK_CUR);
            if (at < 0) {
                note_failure("Error reading user record\n");
                return {read_outcome::error, 0};
            }
            std::memcpy(state.record_as_read, state.user_record_buf, sizeof state.record_as_read);
            return {read_outcome::ok, static_cast<int32_t>(at)};
        }
    }
}

int16_t write_record(int32_t offset, const unsigned char* buffer, bool append) {
    errno = offset < 0 && !append ? EINVAL : 0;
    off_t at = append ? ::lseek(state.user_file, 0, SEEK_END)
                      : (offset < 0 ? -1 : ::lseek(state.user_file, offset, SEEK_SET));
    ssize_t put = at < 0 ? -1 : write_full(state.user_file, buffer, record_size);
    if (put < 0) {
        note_failure("Error writing record to file\n");
        return -1;
    }
    if (put < record_size) {
        // A write that stopped short without a reason of its own (a full disk).
        if (errno == 0) errno = ENOSPC;
        note_failure("Error writing record to file\n");
    }
    return static_cast<int16_t>(put);
}

void clear_bytes(unsigned char* buffer, int16_t count) {
    for (int16_t i = 0; i < count; ++i) buffer[i] = 0;
}

int find_substring(int start, const char* text, const char* pattern) {
    if (start < 1) start = 1;
    size_t n = std::strlen(text);
    for (size_t i = static_cast<size_t>(start - 1); i < n; ++i) {
        size_t k = 0;
        while (pattern[k] != '\0' && text[i + k] == pattern[k]) ++k;
        if (pattern[k] == '\0') return static_cast<int>(i + 1);
    }
    return 0;
}

void to_lower(char* text) {
    for (; *text; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

int16_t leading_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
           *text == '\f')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint16_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}
