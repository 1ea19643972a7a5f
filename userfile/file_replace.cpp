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
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "text/text.h"
#include "user_file.h"

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

file_status sync_folder(const std::string& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return {errno};
    int error = ::fsync(dir) == 0 ? 0 : errno;
    if (::close(dir) != 0 && error == 0) error = errno;
    return {error};
}

namespace {

// The errors of a file system (or a mount) that gives no second name to a file,
// where a copy has to stand in for a hard link.
bool links_refused(int error) {
    return error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// The pending backup renamed over the backup. A backup that was the old file
// under a second name leaves both names to rename, which does nothing for two
// names of one file: the pending one is then removed.
file_status rename_to_backup(const std::string& pending, const std::string& backup_path) {
    if (::rename(pending.c_str(), backup_path.c_str()) != 0) return {errno};
    struct stat p {}, b {};
    if (::lstat(pending.c_str(), &p) == 0 && ::lstat(backup_path.c_str(), &b) == 0 && p.st_dev == b.st_dev &&
        p.st_ino == b.st_ino && ::unlink(pending.c_str()) != 0)
        return {errno};
    return {};
}

// A synced copy of the file at from (old: its stat) put at to by one rename, so
// that to never names part of a copy; the error when it cannot.
file_status copy_into_place(const std::string& from, const struct stat& old, const std::string& to) {
    fd_result in = open_regular(from.c_str(), O_RDONLY);
    if (!in) return {in.error};
    std::string temp;
    int owner_error = 0;
    fd_result out = create_temporary(from, &old, &temp, &owner_error);
    if (!out) {
        ::close(in.fd);
        return {out.error};
    }
    int error = 0;
    unsigned char buf[1 << 16];
    for (;;) {
        io_result got = read_full(in.fd, buf, sizeof buf);
        if (!got) {
            error = got.error;
            break;
        }
        io_result put = write_full(out.fd, buf, got.count);
        if (!put) {
            error = put.error;
            break;
        }
        if (got.count < sizeof buf) break;
    }
    if (error == 0 && ::fsync(out.fd) != 0) error = errno;
    if (::close(out.fd) != 0 && error == 0) error = errno;
    ::close(in.fd);
    if (error == 0 && ::rename(temp.c_str(), to.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return {error};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What a replace says of a name that another program gave another file since it was read.
std::string replaced_meanwhile(const std::string& real_path) {
    return real_path + " was put in place by another program meanwhile; it was not replaced";
}

// Removes a file that a failed replace made (a temporary, a pending backup);
// why it is still there, or 0.
int remove_temporary(const std::string& temp) {
    if (::unlink(temp.c_str()) == 0) return 0;
    const int error = errno;
    return error == ENOENT ? 0 : error;
}

}  // namespace

// The old file gets its pending name and the folder is synced before the rename,
// so a kill or a power cut at any step leaves the file whole and the backup whole
// and separate; the pending name is only renamed over the backup once the new
// file stands. user.bbs itself is never renamed away.
place_result put_in_place(const std::string& real_path, const std::string& backup_path, const std::string& temp,
                          const struct stat* read_from) {
    place_result r;
    auto fail = [&r](place_step step, int error) {
        r.failed = step;
        r.error = error;
        return r;
    };
    if (backup_path.empty() || backup_path == real_path) return fail(place_step::remove_backup, EINVAL);
    // A folder under the backup's name would only refuse the last rename, after
    // the replace: refused before anything is done.
    struct stat bak {};
    if (::lstat(backup_path.c_str(), &bak) == 0 && S_ISDIR(bak.st_mode)) return fail(place_step::remove_backup, EISDIR);
    struct stat old {}, fresh {};
    if (::stat(real_path.c_str(), &old) != 0) return fail(place_step::link_backup, errno);
    if (read_from != nullptr && !same_file(old, *read_from)) return fail(place_step::replaced, replaced_by_another);
    if (::stat(temp.c_str(), &fresh) != 0) return fail(place_step::rename_new, errno);
    std::string pending = pending_backup_path(real_path, static_cast<unsigned long long>(fresh.st_ino));
    if (::link(real_path.c_str(), pending.c_str()) != 0) {
        int error = errno;
        if (!links_refused(error)) return fail(place_step::link_backup, error);
        file_status copied = copy_into_place(real_path, old, pending);
        if (!copied) return fail(place_step::copy_backup, copied.error);
        r.copied = true;
    }
    place_step step = place_step::none;
    int error = 0;
    if (file_status synced = sync_folder(folder_of(real_path)); !synced) {
        step = place_step::sync_folder;
        error = synced.error;
    } else if (::rename(temp.c_str(), real_path.c_str()) != 0) {
        step = place_step::rename_new;
        error = errno;
    }
    if (step != place_step::none) {
        // Left behind, the next writer would judge it a replace that never happened.
        if (int left = remove_temporary(pending); left != 0) {
            r.pending_left = pending;
            r.pending_error = left;
        }
        return fail(step, error);
    }
    if (file_status moved = rename_to_backup(pending, backup_path); !moved) {
        r.backup_left = pending;
        r.backup_error = moved.error;
    }
    return r;
}

namespace {

std::string failed(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The new contents under a temporary name beside the old file (r->temp), complete
// and synced, its descriptor left open: it holds the temporary's lock until the
// file has its place. -1 with r's step and error when it failed (nothing left).
int write_temporary(const std::string& real_path, const struct stat* old, const unsigned char* data, size_t size,
                    const replace_options& options, replace_result* r) {
    auto fail = [r](replace_step step, const std::string& what, int error) {
        r->failed = step;
        r->failed_error = error;
        r->error = failed(what, error);
        return -1;
    };
    int owner_error = 0;
    fd_result made = create_temporary(real_path, old, &r->temp, &owner_error, options.mode.value_or(0666));
    if (!made)
        return fail(replace_step::create, "cannot create a temporary file in " + folder_of(real_path), made.error);
    const int fd = made.fd;
    replace_step step = replace_step::none;
    int error = 0;
    io_result put;
    if (owner_error != 0 && options.owner_required) {
        step = replace_step::owner;
        error = owner_error;
    } else if (put = write_full(fd, data, size); !put) {
        step = replace_step::write;
        error = put.error;
    } else if (::fsync(fd) != 0) {
        step = replace_step::sync;
        error = errno;
    }
    if (step == replace_step::none) {
        if (owner_error != 0) r->warning = failed("the new file could not keep the old one's owner", owner_error);
        return fd;
    }
    ::close(fd);
    r->temp_error = remove_temporary(r->temp);
    switch (step) {
        case replace_step::owner: return fail(step, "cannot give " + r->temp + " the owner of " + real_path, error);
        case replace_step::sync: return fail(step, "cannot sync " + r->temp, error);
        default: return fail(step, "cannot write " + r->temp, error);
    }
}

// What put_in_place says of a step that failed, as the tools show it.
std::string place_failure(const place_result& p, const std::string& real_path, const std::string& backup_path,
                          const std::string& temp) {
    switch (p.failed) {
        case place_step::remove_backup: return failed("cannot replace the old " + backup_path, p.error);
        case place_step::link_backup: return failed("cannot link " + real_path + " for its backup", p.error);
        case place_step::copy_backup: return failed("cannot copy " + real_path + " for its backup", p.error);
        case place_step::sync_folder: return failed("cannot sync the folder " + folder_of(real_path), p.error);
        case place_step::rename_new: return failed("cannot rename " + temp + " to " + real_path, p.error);
        case place_step::replaced: return replaced_meanwhile(real_path);
        case place_step::none: break;
    }
    return "";
}

}  // namespace

file_status lock_range(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return {::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno};
}

// To the end, however far the file grows.
file_status lock_whole_file(int fd) { return lock_range(fd, 0, 0); }

void unlock_range(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    // Nothing to act on when it fails: the lock goes with the descriptor's close anyway.
    (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

name_check still_named(int fd, const char* path) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0) return {false, errno};
    if (::stat(path, &named) != 0) {
        const int error = errno;
        return {false, error == ENOENT ? 0 : error};
    }
    return {held.st_dev == named.st_dev && held.st_ino == named.st_ino, 0};
}

bool held_by_another(int error) { return error == EAGAIN || error == EACCES; }

path_result resolve_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        int error = errno;
        if (error != ENOENT) return {"", error};
        // A new file: its folder must exist.
        size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (name.empty() || name == "." || name == "..") return {"", EISDIR};
        char* real = ::realpath(folder.c_str(), nullptr);
        if (real == nullptr) return {"", errno};
        std::string out(real);
        std::free(real);
        return {(out == "/" ? "" : out) + "/" + name, 0};
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {"", errno};
    std::string out(real);
    std::free(real);
    return {out, 0};
}

std::string backup_path_of(const std::string& real_path) {
    size_t slash = real_path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : real_path.substr(0, slash + 1);
    std::string name = real_path.substr(folder.size());
    if (name == "user.bbs") return folder + "user.bak";
    if (name == "user") return "";
    return real_path + ".bak";
}

std::string no_backup_name(const std::string& path) {
    return path + " has no backup name of its own (user.bak is user.bbs's backup): rename the file";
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

fd_result create_temporary(const std::string& real_path, const struct stat* old, std::string* temp, int* owner_error,
                           mode_t bits) {
    *owner_error = 0;
    std::string folder = folder_of(real_path);
    std::string name = real_path.substr(real_path.rfind('/') + 1);
    std::string pattern = folder + "/." + name + temp_mark + "XXXXXX";
    int fd = -1;
    int look_error = 0;  // the last name that could not be checked, and why
    // Locked before anything else, the mark of a live run. A cleaner may have
    // taken it for a killed run's in the moment before: it holds it (the lock is
    // refused) or has removed it (the name is gone), and another name is made. A
    // file system without locks leaves it unlocked: a cleaner there cannot tell and keeps it.
    for (int attempt = 0; fd < 0; ++attempt) {
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        fd = ::mkostemp(buf.data(), O_CLOEXEC);
        if (fd < 0) return {-1, errno};
        *temp = buf.data();
        file_status locked = lock_whole_file(fd);
        name_check name = still_named(fd, temp->c_str());
        if (locked ? name.named : !held_by_another(locked.error)) break;
        // The cleaner holding it may be one that only counts and never removes,
        // and one whose name cannot be checked is ours, locked a moment ago: no
        // run will use this name now, so it is removed here.
        if ((!locked && name.named) || (locked && name.error != 0)) ::unlink(temp->c_str());
        if (name.error != 0) look_error = name.error;
        ::close(fd);
        fd = -1;
        if (attempt == 9) {
            temp->clear();
            return {-1, look_error != 0 ? look_error : EAGAIN};
        }
    }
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
        mode = bits & 07777 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(temp->c_str());
        temp->clear();
        return {-1, error};
    }
    return {fd, 0};
}

namespace {

// Whether name in the folder open as at is a temporary that a killed run left:
// a regular file (a link or a folder is nobody's temporary of ours) on which no
// process holds a lock, as a live run does (create_temporary); with remove, it
// is removed. A read lock held meanwhile keeps a live run from taking the name
// (a read lock needs only the right to read). A lock that cannot be had keeps the file.
bool stale_temporary(int at, const char* name, bool remove) {
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    bool stale = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                 ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (stale && remove) stale = ::unlinkat(at, name, 0) == 0;
    ::close(fd);
    return stale;
}

}  // namespace

size_t remove_stale_temporaries(const std::string& real_path) {
    std::string folder = folder_of(real_path);
    std::string name = real_path.substr(real_path.rfind('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    size_t removed = 0;
    int at = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir))
        if (is_temporary_of(entry->d_name, name) && stale_temporary(at, entry->d_name, true)) ++removed;
    ::closedir(dir);
    return removed;
}

namespace {

constexpr const char pending_mark[] = ".talvorin-bak-";


std::string name_in_folder(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string pending_backup_path(const std::string& real_path, unsigned long long new_inode) {
    return folder_of(real_path) + "/." + name_in_folder(real_path) + pending_mark + std::to_string(new_inode);
}

bool is_pending_backup_of(const std::string& name, const std::string& file_name, unsigned long long* new_inode) {
    std::string head = "." + file_name + pending_mark;
    if (name.size() <= head.size() || name.size() > head.size() + 20 || name.compare(0, head.size(), head) != 0)
        return false;
    unsigned long long n = 0;
    for (size_t i = head.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        unsigned digit = static_cast<unsigned>(name[i] - '0');
        if (n > (~0ULL - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *new_inode = n;
    return true;
}

namespace {

// The pending backups of real_path in its folder, by name.
std::vector<std::pair<std::string, unsigned long long>> pending_backups_of(const std::string& real_path) {
    std::vector<std::pair<std::string, unsigned long long>> out;
    DIR* dir = ::opendir(folder_of(real_path).c_str());
    if (dir == nullptr) return out;
    std::string name = name_in_folder(real_path);
    while (const struct dirent* entry = ::readdir(dir)) {
        unsigned long long inode = 0;
        if (is_pending_backup_of(entry->d_name, name, &inode)) out.emplace_back(entry->d_name, inode);
    }
    ::closedir(dir);
    return out;
}

}  // namespace

// A pending backup that is the file itself (a hard link) or whose new file never
// took the name is an undone replace: the backup stands as it was, and the
// pending name goes. One whose new file is the file now is the old file: it
// becomes the backup, as the killed run would have made it.
killed_replace finish_killed_replace(const std::string& real_path, const std::string& backup_path) {
    killed_replace k;
    std::string folder = folder_of(real_path);
    struct stat now {};
    const int file_error = ::stat(real_path.c_str(), &now) == 0 ? 0 : errno;
    const bool have_file = file_error == 0;
    for (const auto& [name, inode] : pending_backups_of(real_path)) {
        std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // nobody's file of ours
        bool happened = have_file && !same_file(st, now) && now.st_dev == st.st_dev &&
                        static_cast<unsigned long long>(now.st_ino) == inode;
        int error = 0;
        if (happened && !backup_path.empty()) {
            file_status moved = rename_to_backup(path, backup_path);
            if (moved) ++k.finished;
            else error = moved.error;
        } else if (!happened && have_file) {
            if (::unlink(path.c_str()) == 0) ++k.undone;
            else error = errno;
        } else {
            // A replace that happened has no backup name to finish it with; without
            // the file, none can be told from one that did not.
            error = happened ? EINVAL : file_error;
        }
        if (error != 0) {
            k.left = path;
            k.error = error;
        }
    }
    k.temporaries = remove_stale_temporaries(real_path);
    if (k.finished + k.undone > 0) (void)sync_folder(folder);
    return k;
}

size_t killed_replace_leftovers(const std::string& real_path) {
    size_t n = pending_backups_of(real_path).size();
    DIR* dir = ::opendir(folder_of(real_path).c_str());
    if (dir == nullptr) return n;
    std::string name = name_in_folder(real_path);
    int at = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir))
        if (is_temporary_of(entry->d_name, name) && stale_temporary(at, entry->d_name, false)) ++n;
    ::closedir(dir);
    return n;
}

bool backup_is_the_file(const std::string& real_path, const std::string& backup_path) {
    struct stat a {}, b {};
    if (backup_path.empty() || ::stat(real_path.c_str(), &a) != 0 || ::lstat(backup_path.c_str(), &b) != 0) return false;
    // A symbolic link to the file is no backup either; a rename over it replaces the link alone.
    if (S_ISLNK(b.st_mode) && ::stat(backup_path.c_str(), &b) != 0) return false;
    return S_ISREG(b.st_mode) && same_file(a, b);
}

file_status separate_backup(const std::string& real_path, const std::string& backup_path) {
    struct stat old {};
    if (::stat(real_path.c_str(), &old) != 0) return {errno};
    if (file_status copied = copy_into_place(real_path, old, backup_path); !copied) return copied;
    return sync_folder(folder_of(real_path));
}

namespace {

// Talvorin's own programs, by the file they run: /proc/PID/exe, read by the
// kernel, not a name a process may give itself.
bool is_talvorin_program(int pid) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    char target[4096];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    std::string exe(target, static_cast<size_t>(n));
    // A program file replaced while it runs (a new build) reads "PATH (deleted)".
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    std::string base = exe.substr(exe.rfind('/') + 1);
    return base == "talvorin" || base == "talvorin-users";
}

std::string command_name(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "?";
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return "?";
    std::string name(buf, static_cast<size_t>(n));
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace

holders_seen other_holders(int fd) {
    holders_seen seen;
    std::vector<file_holder>& out = seen.holders;
    struct stat file {};
    DIR* proc = ::fstat(fd, &file) == 0 ? ::opendir("/proc") : nullptr;
    if (proc == nullptr) {
        seen.error = errno;
        return seen;
    }
    int self = static_cast<int>(::getpid());
    // readdir ends on an error as at the end: errno, cleared before, tells them apart.
    for (errno = 0; const struct dirent* entry = ::readdir(proc); errno = 0) {
        const char* p = entry->d_name;
        std::optional<int64_t> number = p[0] != '0' ? decimal_number(p, 1, INT32_MAX) : std::nullopt;
        if (!number || *number == self) continue;
        int pid = static_cast<int>(*number);
        std::string fds = std::string("/proc/") + p + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr) {
            // Gone, or another user's without the right to look: nothing to see.
            if (errno == ENOENT || errno == ESRCH || errno == EACCES) continue;
            seen.error = errno;
            break;
        }
        bool holds = false;
        for (errno = 0; const struct dirent* f = ::readdir(dir); errno = 0) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            if (::stat((fds + "/" + f->d_name).c_str(), &st) == 0 && same_file(st, file)) {
                holds = true;
                break;
            }
        }
        int read_error = holds ? 0 : errno;
        ::closedir(dir);
        if (read_error != 0 && read_error != ENOENT && read_error != ESRCH) {
            seen.error = read_error;
            break;
        }
        if (holds && !is_talvorin_program(pid)) out.push_back({pid, command_name(pid)});
    }
    if (seen.error == 0 && errno != 0) seen.error = errno;
    ::closedir(proc);
    std::sort(out.begin(), out.end(), [](const file_holder& a, const file_holder& b) { return a.pid < b.pid; });
    return seen;
}

namespace {

// temp takes the name real_path where no file has it, never over one: EEXIST
// when a file holds the name. A file system without the no-replace rename gets
// a hard link and the temporary name removed; without hard links too, a plain rename.
file_status place_new(const std::string& temp, const std::string& real_path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, real_path.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = errno;
    if (error != EINVAL && error != ENOSYS) return {error};
    if (::link(temp.c_str(), real_path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return {};
    }
    error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return {error};
    return {::rename(temp.c_str(), real_path.c_str()) == 0 ? 0 : errno};
}

}  // namespace

bool holds_already(const std::string& path, const unsigned char* data, size_t size) {
    fd_result opened = open_regular(path.c_str(), O_RDONLY);
    if (!opened) return false;
    std::vector<unsigned char> buf(1 << 16);
    size_t at = 0;
    bool same = true;
    while (same) {
        io_result n = read_full(opened.fd, buf.data(), buf.size());
        if (!n) same = false;
        else if (n.count == 0) break;
        else if (at + n.count > size || std::memcmp(buf.data(), data + at, n.count) != 0) same = false;
        else at += n.count;
    }
    ::close(opened.fd);
    return same && at == size;
}

// The new file gets the old one's mode and owner where allowed (create_temporary),
// 0666 less the umask when there was none, or the options' mode. Its descriptor,
// and so its lock, is closed only once it has its place: it was synced, so a
// close that fails then loses nothing.
replace_result replace_file(const std::string& real_path, const std::string& backup_path, const unsigned char* data,
                            size_t size, const replace_options& options) {
    replace_result r;
    auto refuse = [&r](replace_step step, const std::string& what, int error) {
        r.failed = step;
        r.failed_error = error;
        r.error = what;
    };
    struct stat old {};
    const int look_error = ::stat(real_path.c_str(), &old) == 0 ? 0 : errno;
    const bool exists = look_error == 0;
    using found = replace_options::found;
    if (look_error == ENOENT && options.before == found::file)
        refuse(replace_step::look, real_path + " is no longer there (removed or renamed meanwhile)", ENOENT);
    else if (exists && options.before == found::no_file)
        refuse(replace_step::place, real_path + " appeared while the new one was written; it was not replaced", EEXIST);
    else if (!exists && look_error != ENOENT)
        refuse(replace_step::look, failed("cannot look at " + real_path, look_error), look_error);
    else if (exists && !S_ISREG(old.st_mode)) refuse(replace_step::look, real_path + " is not a regular file", EINVAL);
    else if (options.keep_backup && exists && (backup_path.empty() || backup_path == real_path))
        refuse(replace_step::no_backup, no_backup_name(real_path), EINVAL);
    if (!r.error.empty()) return r;

    // Without a backup the same bytes are written anyway: the mode may have to narrow.
    if (options.keep_backup && exists && static_cast<size_t>(old.st_size) == size && holds_already(real_path, data, size)) {
        r.unchanged = true;
        return r;
    }
    // A writer that keeps a backup holds the whole-file lock and has had
    // finish_killed_replace clear what a killed run left.
    if (!options.keep_backup) (void)remove_stale_temporaries(real_path);
    int fd = write_temporary(real_path, exists && !options.mode ? &old : nullptr, data, size, options, &r);
    if (fd < 0) return r;

    const std::string& temp = r.temp;
    if (!options.keep_backup) {
        // Without a backup the name is replaced, whoever wrote it meanwhile, unless
        // the caller read a file of its own there.
        struct stat now {};
        if (options.read_from && ::stat(real_path.c_str(), &now) == 0 && !same_file(now, *options.read_from)) {
            refuse(replace_step::place, replaced_meanwhile(real_path), replaced_by_another);
        } else if (::rename(temp.c_str(), real_path.c_str()) != 0) {
            int error = errno;
            refuse(replace_step::place, failed("cannot rename " + temp + " to " + real_path, error), error);
        }
    } else if (exists) {
        place_result p = put_in_place(real_path, backup_path, temp, options.read_from ? &*options.read_from : nullptr);
        if (!p.ok()) refuse(replace_step::place, place_failure(p, real_path, backup_path, temp), p.error);
        r.pending_left = p.pending_left;
        r.pending_error = p.pending_error;
        r.backup_left = p.backup_left;
        if (p.ok() && !p.backup_left.empty())
            r.warning += (r.warning.empty() ? "" : "; ") + failed("the old file could not take the name " + backup_path + "; it is " + p.backup_left +
                                   ", which the next purge or import makes the backup",
                               p.backup_error);
    } else if (file_status placed = place_new(temp, real_path); !placed) {
        // No lock guards a file that is not there yet: another writer (an
        // import at the same time, the BBS) may have made one meanwhile.
        int error = placed.error;
        refuse(replace_step::place,
               error == EEXIST ? real_path + " appeared while the new one was written; it was not replaced"
                               : failed("cannot rename " + temp + " to " + real_path, error),
               error);
    }
    if (!r.error.empty()) {
        r.temp_error = remove_temporary(temp);
        ::close(fd);
        return r;
    }
    ::close(fd);
    r.replaced = true;
    if (file_status synced = sync_folder(folder_of(real_path)); !synced) {
        r.folder_error = synced.error;
        r.warning +=
            (r.warning.empty() ? "" : "; ") + failed("cannot sync the folder " + folder_of(real_path), synced.error);
    }
    return r;
}
