// The cost of one update's diff (update_bytes), which runs at every key: for
// an unchanged screen, a screen like the editor's when the next record shows,
// and one where every cell changed. Prints bench/run's rows (tab-separated:
// figure, measured, reference, ratio, target, verdict).
//   g++ -std=c++20 -O2 -I. bench/screen_update.cpp session/screen_model.cpp
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "session/screen_model.h"

namespace {

constexpr double target_ns = 50000;  // well under this at every key

std::string at(int row, int col) { return "\033[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// An editor-like screen: labels and a menu in their colours, then the values
// of one record, which differ from one record to the next.
std::string editor_screen(int record) {
    std::string s = "\033[0;36;40m\033[2J";
    const char* labels[] = {"Name", "City", "Password", "Calls", "Help", "Tabs", "Nulls", "Msg area", "Flags"};
    for (int r = 0; r < 9; ++r) s += at(r + 1, 1) + labels[r] + ":" + at(r + 1, 41) + "Limit " + std::to_string(r) + ":";
    s += at(10, 1) + std::string(79, '-') + "\033[0;32;40m";
    for (int r = 11; r <= 16; ++r) s += at(r, 1) + "\033[37m+\033[32m)Next   \033[37m-\033[32m)Previous     \033[37mB\033[32m)eginning";
    s += "\033[1;33;40m";
    for (int r = 0; r < 9; ++r) {
        s += at(r + 1, 13) + "User " + std::to_string(record * 7 + r) + " of place " + std::to_string(record);
        s += at(r + 1, 53) + std::to_string(record * 13 + r * 3);
    }
    return s + at(24, 1) + "\033[0;33;40mCommand > ";
}

// Every cell different: full rows of text, a colour per row.
std::string every_cell(char base) {
    std::string s;
    for (int r = 1; r <= 24; ++r) {
        s += at(r, 1) + "\033[0;" + std::to_string(30 + r % 8) + ";" + std::to_string(40 + (r + base) % 8) + "m";
        for (int c = 1; c <= (r == 24 ? 79 : 80); ++c) s += static_cast<char>(base + (r + c) % 26);
    }
    return s;
}

screen_model model_of(const std::string& bytes) {
    screen_model m(screen_model::newline::lf);
    m.feed(bytes);
    return m;
}

// Median over batches of the ns one update takes, and its size in bytes.
void measure(const char* figure, const screen_model& has, const screen_model& wants) {
    constexpr int batches = 15, per_batch = 2000;
    std::vector<double> ns;
    size_t bytes = 0;
    for (int b = 0; b < batches; ++b) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i) bytes += update_bytes(has, wants).size();
        auto end = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() / per_batch);
    }
    std::sort(ns.begin(), ns.end());
    double median = ns[ns.size() / 2];
    char verdict[64];
    if (median < target_ns) std::snprintf(verdict, sizeof verdict, "met");
    else std::snprintf(verdict, sizeof verdict, "MISSED by %.2fx", median / target_ns);
    std::printf("row\tscreen diff, %s (%zu B)\t%.0f ns\t\t\t< 50 us\t%s\n", figure,
                bytes / (batches * per_batch), median, verdict);
}

}  // namespace

int main() {
    screen_model first = model_of(editor_screen(1));
    measure("unchanged screen", first, first);
    measure("editor screen, next record", first, model_of(editor_screen(2)));
    measure("every cell changed", model_of(every_cell('a')), model_of(every_cell('A')));
    std::printf("note\tscreen diff: bench/screen_update, median ns of update_bytes over 15 batches of 2000\n");
    return 0;
}
