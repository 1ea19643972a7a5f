// The system's local date and time, copied into the date and time records, and
// the monotonic clock that measures waits.
#include <sys/time.h>
#include <time.h>

#include "platform.h"

namespace {
// Seconds and microseconds come from one clock reading, so they belong to the same instant; usec
// may be null.
tm local_now(long* usec) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    tm now{};
    localtime_r(&t, &now);
    if (usec) *usec = tv.tv_usec;
    return now;
}
}  // namespace

void get_date(unsigned char* date) {
    tm now = local_now(nullptr);
    int year = now.tm_year + 1900;
    // Low byte first: 2024 is 0x07E8, stored as 0xE8, 0x07.
    date[0] = static_cast<unsigned char>(year & 0xFF);
    date[1] = static_cast<unsigned char>(year >> 8);
    date[2] = static_cast<unsigned char>(now.tm_mon + 1);
    date[3] = static_cast<unsigned char>(now.tm_mday);
}

void get_time(unsigned char* time) {
    long usec = 0;
    tm now = local_now(&usec);
    time[0] = static_cast<unsigned char>(now.tm_hour);
    time[1] = static_cast<unsigned char>(now.tm_min);
    time[2] = static_cast<unsigned char>(now.tm_sec);
    // Hundredths of a second, 0 to 99: 987654 microseconds give 98.
    time[3] = static_cast<unsigned char>(usec / 10000);
}

// start must also come from CLOCK_MONOTONIC. The nanosecond part may be negative: 1.9 s to 2.1 s
// is 1000 - 800 = 200.
long ms_since(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}
