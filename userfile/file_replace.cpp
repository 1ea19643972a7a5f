// The lock and the replacement of the whole user file.
#include "file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "user_file.h"

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sync_folder(const std::string& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool synced = ::fsync(dir) == 0;
    int err = errno;
    bool closed = ::close(dir) == 0;
    errno = err;
    return synced && closed;
}

// The backup's link and the folder's sync come before the rename, so no moment is
// without a complete file. Without hard links the old file is renamed to the
// backup instead, and put back when the second rename fails.
place_result put_in_place(const std::string& real_path, const std::string& backup_path, const std::string& temp) {
    place_result r;
    auto fail = [&r](place_step step, int error) {
        r.failed = step;
        r.error = error;
        return r;
    };
    // The file itself is never removed or renamed away as an "older backup".
    if (backup_path.empty() || backup_path == real_path) return fail(place_step::remove_backup, EINVAL);
    if (::unlink(backup_path.c_str()) != 0 && errno != ENOENT) return fail(place_step::remove_backup, errno);
    if (::link(real_path.c_str(), backup_path.c_str()) == 0) {
        place_step step = place_step::none;
        if (!sync_folder(folder_of(real_path))) step = place_step::sync_folder;
        else if (::rename(temp.c_str(), real_path.c_str()) != 0) step = place_step::rename_new;
        if (step == place_step::none) return r;
        int error = errno;
        ::unlink(backup_path.c_str());
        return fail(step, error);
    }
    int error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return fail(place_step::link_backup, error);
    // A file system without hard links: two renames, the first undone when the
    // second fails.
    if (::rename(real_path.c_str(), backup_path.c_str()) != 0) return fail(place_step::rename_old, errno);
    if (::rename(temp.c_str(), real_path.c_str()) != 0) {
        error = errno;
        r.restore_failed = ::rename(backup_path.c_str(), real_path.c_str()) != 0;
        return fail(place_step::rename_new, error);
    }
    return r;
}

namespace {

std::string failed(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The new contents under a temporary name beside the old file, complete and
// synced; the name is given back in temp. An empty text when done.
std::string write_temporary(const std::string& real_path, const struct stat* old, const unsigned char* data,
                            size_t size, std::string* temp, std::string* warning) {
    int owner_error = 0;
    int fd = create_temporary(real_path, old, temp, &owner_error);
    if (fd < 0) return failed("cannot create a temporary file in " + folder_of(real_path), errno);
    if (owner_error != 0) *warning = failed("the new file could not keep the old one's owner", owner_error);
    std::string error;
    errno = 0;
    if (write_full(fd, data, size) != static_cast<ssize_t>(size))
        error = failed("cannot write " + *temp, errno ? errno : ENOSPC);
    if (error.empty() && ::fsync(fd) != 0)
        error = failed("cannot sync " + *temp, errno);
    int err = errno;
    if (::close(fd) != 0 && error.empty()) error = failed("cannot write " + *temp, errno);
    if (!error.empty()) {
        ::unlink(temp->c_str());
        errno = err;
    }
    return error;
}

// What put_in_place says of a step that failed, as the tools show it.
std::string place_failure(const place_result& p, const std::string& real_path, const std::string& backup_path,
                          const std::string& temp) {
    switch (p.failed) {
        case place_step::remove_backup: return failed("cannot remove the old " + backup_path, p.error);
        case place_step::link_backup: return failed("cannot link " + real_path + " as " + backup_path, p.error);
        case place_step::sync_folder: return failed("cannot sync the folder " + folder_of(real_path), p.error);
        case place_step::rename_old: return failed("cannot rename " + real_path + " to " + backup_path, p.error);
        case place_step::rename_new:
            return failed("cannot rename " + temp + " to " + real_path, p.error) +
                   (p.restore_failed ? "; the old file is now " + backup_path : "");
        case place_step::none: break;
    }
    return "";
}

}  // namespace

bool lock_range(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// To the end, however far the file grows.
bool lock_whole_file(int fd) { return lock_range(fd, 0, 0); }

void unlock_range(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    // Nothing to act on when it fails: the lock goes with the descriptor's close anyway.
    (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

bool still_named(int fd, const char* path) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path, &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool held_by_another(int error) { return error == EAGAIN || error == EACCES; }

std::string resolve_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return "";
        // A new file: its folder must exist.
        size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (name.empty() || name == "." || name == "..") {
            errno = EISDIR;
            return "";
        }
        char* real = ::realpath(folder.c_str(), nullptr);
        if (real == nullptr) return "";
        std::string out(real);
        std::free(real);
        return (out == "/" ? "" : out) + "/" + name;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string out(real);
    std::free(real);
    return out;
}

std::string backup_path_of(const std::string& real_path) {
    size_t slash = real_path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : real_path.substr(0, slash + 1);
    std::string name = real_path.substr(folder.size());
    if (name == "user.bbs") return folder + "user.bak";
    if (name == "user") return "";
    return real_path + ".bak";
}

namespace {

// The part of a temporary's name after the file's own, with mkstemp's six
// letters and digits at its end.
constexpr const char temp_mark[] = ".talvorin-";

}  // namespace

bool is_temporary_of(const std::string& name, const std::string& file_name) {
    std::string head = "." + file_name + temp_mark;
    if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) return false;
    // mkstemp's letters are ASCII whatever the locale.
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

int create_temporary(const std::string& real_path, const struct stat* old, std::string* temp, int* owner_error) {
    *owner_error = 0;
    std::string folder = folder_of(real_path);
    std::string name = real_path.substr(real_path.rfind('/') + 1);
    std::string pattern = folder + "/." + name + temp_mark + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *temp = buf.data();
    mode_t mode;
    if (old != nullptr) {
        mode = old->st_mode & 07777;
        // Before the mode: a change of owner clears the set-user-ID bits.
        struct stat now {};
        if (::fstat(fd, &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
            ::fchown(fd, old->st_uid, old->st_gid) != 0)
            *owner_error = errno;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(temp->c_str());
        temp->clear();
        errno = error;
        return -1;
    }
    return fd;
}

size_t remove_stale_temporaries(const std::string& real_path) {
    std::string folder = folder_of(real_path);
    std::string name = real_path.substr(real_path.rfind('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    size_t removed = 0;
    int at = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!is_temporary_of(entry->d_name, name)) continue;
        // A link or a folder of that name is nobody's temporary file of ours.
        struct stat st {};
        if (::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(at, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

namespace {

// temp takes the name real_path where no file has it, never over one: false
// with EEXIST when a file holds the name. A file system without the no-replace
// rename gets a hard link and the temporary name removed; without hard links
// too, a plain rename.
bool place_new(const std::string& temp, const std::string& real_path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, real_path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(temp.c_str(), real_path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    return ::rename(temp.c_str(), real_path.c_str()) == 0;
}

}  // namespace

// The new file gets the old one's mode and owner where allowed (create_temporary),
// 0666 less the umask when there was none.
replace_result replace_file(const std::string& real_path, const std::string& backup_path, const unsigned char* data,
                            size_t size) {
    replace_result r;
    struct stat old {};
    bool exists = ::stat(real_path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        r.error = failed("cannot look at " + real_path, errno);
        return r;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        r.error = real_path + " is not a regular file";
        return r;
    }
    if (exists && (backup_path.empty() || backup_path == real_path)) {
        r.error = "no backup name for " + real_path + " (user.bak is user.bbs's backup): rename the file";
        return r;
    }

    std::string temp;
    r.error = write_temporary(real_path, exists ? &old : nullptr, data, size, &temp, &r.warning);
    if (!r.error.empty()) return r;

    if (exists) {
        r.error = place_failure(put_in_place(real_path, backup_path, temp), real_path, backup_path, temp);
    } else if (!place_new(temp, real_path)) {
        // No lock guards a file that is not there yet: another writer (an
        // import at the same time, the BBS) may have made one meanwhile.
        r.error = errno == EEXIST ? real_path + " appeared while the new one was written; it was not replaced"
                                  : failed("cannot rename " + temp + " to " + real_path, errno);
    }
    if (!r.error.empty()) {
        ::unlink(temp.c_str());
        return r;
    }
    r.replaced = true;
    if (!sync_folder(folder_of(real_path))) r.warning += (r.warning.empty() ? "" : "; ") + failed("cannot sync the folder " + folder_of(real_path), errno);
    return r;
}
