// The lock and the replacement of the whole user file.
#include "file_replace.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

place_result put_in_place(const std::string& real_path, const std::string& backup_path, const std::string& temp) {
    place_result r;
    auto fail = [&r](place_step step, int error) {
        r.failed = step;
        r.error = error;
        return r;
    };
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
    std::string folder = folder_of(real_path);
    std::string name = real_path.substr(real_path.rfind('/') + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return failed("cannot create a temporary file in " + folder, errno);
    *temp = buf.data();

    mode_t mode;
    if (old != nullptr) {
        mode = old->st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string error;
    struct stat now {};
    errno = 0;
    if (write_full(fd, data, size) != static_cast<ssize_t>(size)) {
        error = failed("cannot write " + *temp, errno ? errno : ENOSPC);
    } else if (::fchmod(fd, mode) != 0) {
        error = failed("cannot set the mode of " + *temp, errno);
    } else if (old != nullptr && ::fstat(fd, &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
               ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        // Best effort: only a privileged user may give the file away.
        *warning = failed("the new file could not keep the old one's owner", errno);
    }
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
    size_t dot = real_path.rfind('.');
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    // A dot that starts the name (".users") is no extension.
    if (dot == std::string::npos || dot <= name_start) return real_path + ".bak";
    std::string backup = real_path.substr(0, dot) + ".bak";
    // A file that is itself named .bak must not become its own backup.
    if (strcasecmp(real_path.c_str() + dot, ".bak") == 0) return real_path + ".bak";
    return backup;
}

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
    if (backup_path == real_path) {
        r.error = "the backup would take the file's own name " + real_path;
        return r;
    }

    std::string temp;
    r.error = write_temporary(real_path, exists ? &old : nullptr, data, size, &temp, &r.warning);
    if (!r.error.empty()) return r;

    if (exists) {
        r.error = place_failure(put_in_place(real_path, backup_path, temp), real_path, backup_path, temp);
    } else if (::rename(temp.c_str(), real_path.c_str()) != 0) {
        r.error = failed("cannot rename " + temp + " to " + real_path, errno);
    }
    if (!r.error.empty()) {
        ::unlink(temp.c_str());
        return r;
    }
    r.replaced = true;
    if (!sync_folder(folder_of(real_path))) r.warning += (r.warning.empty() ? "" : "; ") + failed("cannot sync the folder " + folder_of(real_path), errno);
    return r;
}
