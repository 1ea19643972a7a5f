// The switch parser on arbitrary argument words, with or without a
// lastuser.bbs of arbitrary bytes. Runs in the current directory, which the
// fuzz target or the test makes a scratch one. Every input starts from the
// program's initial settings.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check_common.h"
#include "shell/shell.h"
#include "state/state.h"

namespace fuzz {

inline bool write_whole(const char* name, const uint8_t* data, size_t size) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return ::close(fd) == 0 && done == size;
}

// Input: a flag byte (bit 0: lastuser.bbs exists), its length byte and its
// bytes, then the argument words separated by NUL bytes.
inline void check_switches(const uint8_t* data, size_t size) {
    state = program_state{};
    if (size < 2) return;
    bool with_last_user = data[0] & 1;
    size_t last_size = data[1];
    size_t pos = 2;
    if (last_size > size - pos) last_size = size - pos;
    ::unlink("lastuser.bbs");
    if (with_last_user) FUZZ_CHECK(write_whole("lastuser.bbs", data + pos, last_size));
    pos += last_size;

    std::vector<std::string> words;
    std::string word;
    for (; pos < size && words.size() < 16; ++pos) {
        if (data[pos] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[pos]);
        }
    }
    if (words.size() < 16) words.push_back(word);

    // The messages go to standard output: catch them in memory (glibc lets
    // stdout be given another stream).
    FILE* real_stdout = stdout;
    char* text = nullptr;
    size_t text_size = 0;
    FILE* caught = open_memstream(&text, &text_size);
    FUZZ_CHECK(caught != nullptr);
    if (caught == nullptr) return;
    stdout = caught;

    for (std::string& w : words) {
        std::vector<char> arg(w.begin(), w.end());
        arg.push_back('\0');
        apply_switch(arg.data());
        // Lower-cased in place, nothing else changed.
        FUZZ_CHECK(std::strlen(arg.data()) == w.size());
        for (size_t i = 0; i < w.size(); ++i) {
            char want = (w[i] >= 'A' && w[i] <= 'Z') ? static_cast<char>(w[i] - 'A' + 'a') : w[i];
            FUZZ_CHECK(arg[i] == want);
        }
        std::string lower(arg.data());
        FUZZ_CHECK(state.com_port == 0 || state.com_port == 1);
        if (lower.find("/b") != std::string::npos) FUZZ_CHECK(state.baud_rate >= 300);
        if (lower.find("/i") != std::string::npos) FUZZ_CHECK(state.inactivity_limit >= 3);
        if (lower.find("/l") != std::string::npos) FUZZ_CHECK(state.session_flags & time_limited);
        // A console stream opened by "/r" is not kept between words.
        if (state.console_out != real_stdout && state.console_out != caught) std::fclose(state.console_out);
        state.console_out = real_stdout;
    }
    stdout = real_stdout;
    std::fclose(caught);
    // Only whole lines of printable text: bytes from lastuser.bbs are shown with
    // a stand-in for control bytes.
    for (size_t i = 0; i < text_size; ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(b == '\n' || (b >= 32 && b != 127));
    }
    FUZZ_CHECK(text_size == 0 || text[text_size - 1] == '\n');
    std::free(text);
    state = program_state{};
}

}  // namespace fuzz
