// The single instance of Talvorin's settings and state, with their initial values.
#include "state.h"

// The data marker leads the program's own initialised data in the stored program;
// its word gives the marker's offset (0) from itself.
struct data_marker_t {
    char text[17];
    unsigned char ref[2];
};
__attribute__((used)) volatile data_marker_t data_marker = {"Data begins here", {0, 0}};

int16_t time_left_color[3] = {0, 33, 40};

// Volatile: every colour is read from the stored table when it is sent, so the
// compiler may not fold these values into the code.
__attribute__((used)) volatile color_area_t color_area = {
    "Begin the ANSI color definitions",
    {0, 0},
    {0, 0, 1, 0, 4, 0, 5, 0, 7, 0, 8, 0,            // normal .. concealed
     30, 0, 31, 0, 32, 0, 33, 0, 34, 0, 35, 0, 36, 0, 37, 0,   // black .. white
     40, 0, 41, 0, 42, 0, 43, 0, 44, 0, 45, 0, 46, 0, 47, 0},  // bg_black .. bg_white
    "End the ANSI color definitions",
    {79, 0},
};

const char* const color_names[color_entries] = {
    "normal", "bold", "underline", "blink", "reverse", "concealed",
    "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
    "bg_black", "bg_red", "bg_green", "bg_yellow", "bg_blue", "bg_magenta", "bg_cyan", "bg_white",
};

int color_value(tc entry) {
    int i = static_cast<int>(entry);
    unsigned lo = color_area.entries[2 * i];
    unsigned hi = color_area.entries[2 * i + 1];
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

int16_t opus_format = 1;
FILE* console_out = stdout;
int16_t com_port = 0;
int32_t baud_rate = 1200;
const uint16_t parity = 0;
const uint16_t stop_bits = 1;
const uint16_t data_bits = 8;
const uint16_t rx_buffer_size = 128;
const uint16_t tx_buffer_size = 256;
unsigned char* rx_buffer = nullptr;
unsigned char* tx_buffer = nullptr;
int16_t debug_mode = 0;
int16_t test_mode = 1;
int16_t time_limit = 60;
int16_t inactivity_limit = 10;

int16_t minutes_left = 60;
uint16_t last_minute = 0;
int16_t idle_minutes = 0;
uint16_t simultaneous = 0;
uint16_t quit_requested = 0;
int16_t last_number = 0;
uint16_t current_record = 0;
uint16_t session_flags = 0;

int user_file = -1;
const uint16_t record_size = 180;
uint16_t record_count = 0;
int32_t file_size = 0;
int32_t record_offset = 0;

unsigned char user_record_buf[180] = {};
unsigned char record_as_read[180] = {};
unsigned char last_user[180] = {};
unsigned char date_buf[4] = {};
unsigned char time_buf[4] = {};
char seq_buffer[52] = "                                                   ";

const char save_cursor[] = "\033[s";
const char restore_cursor[] = "\033[u";
const char clear_screen[] = "\033[2J";
