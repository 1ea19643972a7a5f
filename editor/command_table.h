// The editor's commands, one row each: the key, the menu entry and its place,
// and what the command does, either an action of its own or an edit of one
// field of the record shown (the field, the kind of edit, the prompt and the
// echo). The dispatcher (do_command), the menu (draw_screen) and the field
// edits (edit_field) all read this one table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "layout.h"

// What a field command does to its field.
enum class field_edit : uint8_t {
    none,            // no field command: the row's action runs
    text,            // asks for a text and stores it capitalised
    number,          // asks for a number and stores it in the field's bytes
    add,             // asks for a number and adds it to the field
    switch_on_off,   // 0 when it was exactly 1, else 1
    flip_bit,        // the field's bit of user_flags flips
    next_help,       // the next help level, the last followed by the first
    next_privilege,  // the next privilege, the last followed by the first
    zero,            // set to 0
};

// The colour of the text the sysop types at a field's prompt.
enum class echo : uint8_t { yellow, green };

struct menu_place {
    int row, col;
};

struct editor_command {
    char key;                   // as do_command looks it up, letters in upper case
    const char* menu;           // the menu entry as shown, key first; nullptr: none
    menu_place at;              // where the entry starts
    void (*action)();           // a command of its own; nullptr for a field command
    field_edit edit;
    const screen_field* field;  // the field that a field command changes
    const char* prompt;         // what a typed field asks on row 24
    echo typed;
};

// A command of its own.
consteval editor_command runs(char key, const char* menu, menu_place at, void (*action)()) {
    return {key, menu, at, action, field_edit::none, nullptr, nullptr, echo::yellow};
}

// A field command, its field found by name when compiling: a name the screen
// lacks does not build.
consteval editor_command edits(char key, const char* menu, menu_place at, std::string_view field, field_edit edit,
                               const char* prompt = nullptr, echo typed = echo::yellow) {
    return {key, menu, at, nullptr, edit, &screen_field_of(field), prompt, typed};
}

// Whether the rows agree with each other and with their fields; a fault stops
// the build at its throw. The kind of edit tells a field command from an action:
// GCC's sanitizer build cannot compare action or field with nullptr when compiling.
consteval bool sound_command_table(std::span<const editor_command> table) {
    size_t last_entry = table.size();  // the row of the last menu entry seen, or none
    for (size_t k = 0; k < table.size(); ++k) {
        const editor_command& c = table[k];
        if (c.key >= 'a' && c.key <= 'z') throw "do_command folds letters to upper case";
        for (size_t j = 0; j < k; ++j)
            if (table[j].key == c.key) throw "two commands with one key";
        bool asks = c.edit == field_edit::text || c.edit == field_edit::number || c.edit == field_edit::add;
        if ((c.prompt != nullptr) != asks) throw "a prompt belongs to the edits that ask";
        if (c.edit != field_edit::none) {
            const screen_field& f = *c.field;
            bool text = f.field->kind == field_kind::text;
            bool bit = f.field->kind == field_kind::flags;  // the screen shows user_flags only bit by bit
            bool number = !text && !bit;
            bool fits = false;
            switch (c.edit) {
            case field_edit::text: fits = text; break;
            case field_edit::number:
            case field_edit::add:
            case field_edit::zero: fits = number; break;
            case field_edit::switch_on_off: fits = number && f.field->shown == field_shown::on_off; break;
            case field_edit::flip_bit: fits = bit; break;
            case field_edit::next_help: fits = number && f.field->shown == field_shown::help; break;
            case field_edit::next_privilege: fits = number && f.field->shown == field_shown::privilege; break;
            case field_edit::none: break;
            }
            if (!fits) throw "the kind of edit does not fit the field";
        }
        if (c.menu == nullptr) continue;
        std::string_view entry = c.menu;
        if (entry.size() < 3 || entry[0] != c.key || entry[1] != ')')
            throw "a menu entry starts with its key and ')'";
        if (c.at.col < 1 || c.at.col + static_cast<int>(entry.size()) - 1 > 80) throw "a menu entry off the screen";
        // In the order they are drawn, with a blank at least between two of one row.
        if (last_entry < table.size()) {
            const menu_place& p = table[last_entry].at;
            int end = p.col + static_cast<int>(std::string_view(table[last_entry].menu).size());
            if (c.at.row < p.row || (c.at.row == p.row && c.at.col <= end))
                throw "menu entries overlap or are out of order";
        }
        last_entry = k;
    }
    return true;
}

// In the order of the menu, row by row; defined in commands.cpp beside the
// commands that it runs.
extern const editor_command editor_commands[];
extern const size_t editor_command_count;
