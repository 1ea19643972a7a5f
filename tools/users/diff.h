// The difference of two user files as talvorin-users prints it: the diff
// command's output, and that of any command that shows what it would change.
#pragma once
#include <string>

#include "file_access.h"

enum class diff_format { text, json };

// Writes the difference between old_image (named old_name) and new_image to
// standard output: nothing as text when the files are the same, always a JSON
// object as json. True when the files differ, byte for byte.
bool print_user_file_diff(const std::string& old_name, const user_file_image& old_image,
                          const std::string& new_name, const user_file_image& new_image, diff_format format);
