// Tables of editor commands that the build must refuse, one per case, and one
// sound table that it must take, so that a refusal is the fault's and not the
// file's. compile_cases.cmake compiles the file once for each -DCASE_...
#include "editor/command_table.h"

// Exactly one CASE_ macro picks a branch that defines a constexpr table, and the assertion at the
// end judges whichever table was picked. A refused case stays close to a row of the sound table,
// so that one fault alone can stop the build. own_action is only declared, since a constant table
// needs its address and not its body.
void own_action();

#if defined(CASE_SOUND)
// Change this together with the faulty cases, which lean on its rows: width is a number with a
// prompt, calls is zeroed without one, and K has no menu text or place.
constexpr editor_command table[] = {
    runs('+', "+)Next", {11, 1}, own_action),
    edits('N', "N)ame", {11, 10}, "name", field_edit::text, "Name? > ", echo::green),
    edits('$', "$)Credit", {11, 20}, "credit", field_edit::add, "Credit? > "),
    edits('W', "W)idth", {11, 30}, "width", field_edit::number, "Width? > "),
    edits('A', "A)Tabs", {12, 1}, "tabs", field_edit::switch_on_off),
    edits('?', "?)More", {12, 10}, "more", field_edit::flip_bit),
    edits('H', "H)elp", {12, 20}, "help_level", field_edit::next_help),
    edits('V', "V)Privilege", {12, 30}, "privilege", field_edit::next_privilege),
    edits('#', "#)Calls", {12, 45}, "calls", field_edit::zero),
    runs('K', nullptr, {}, own_action),
};
#elif defined(CASE_MISSPELT_FIELD)
constexpr editor_command table[] = {edits('N', "N)ame", {11, 1}, "nmae", field_edit::text, "Name? > ")};
#elif defined(CASE_FIELD_NOT_ON_SCREEN)
constexpr editor_command table[] = {edits('B', "B)aud", {11, 1}, "baud", field_edit::number, "Baud? > ")};
#elif defined(CASE_MISSPELT_LAYOUT_NAME)
// The table below holds only the sound K row, so the refusal has to come from this constant's own
// initialiser.
constexpr screen_field misspelt = on_screen("citty", 2, 1, 14, 36, 1);
constexpr editor_command table[] = {runs('K', nullptr, {}, own_action)};
#elif defined(CASE_LAYOUT_FIELD_WITHOUT_LABEL)
constexpr screen_field unlabelled = on_screen("baud", 9, 51, 64, 5, 22);
constexpr editor_command table[] = {runs('K', nullptr, {}, own_action)};
#elif defined(CASE_TEXT_EDIT_OF_A_NUMBER)
// The sound table takes width as a number; only the kind of edit differs here.
constexpr editor_command table[] = {edits('W', "W)idth", {11, 1}, "width", field_edit::text, "Width? > ")};
#elif defined(CASE_BIT_FLIP_OF_A_NUMBER)
constexpr editor_command table[] = {edits('A', "A)Tabs", {11, 1}, "tabs", field_edit::flip_bit)};
#elif defined(CASE_NUMBER_WITHOUT_PROMPT)
constexpr editor_command table[] = {edits('W', "W)idth", {11, 1}, "width", field_edit::number)};
#elif defined(CASE_PROMPT_THAT_NOTHING_ASKS)
constexpr editor_command table[] = {edits('#', "#)Calls", {11, 1}, "calls", field_edit::zero, "Calls? > ")};
#elif defined(CASE_LOWER_CASE_KEY)
constexpr editor_command table[] = {runs('k', nullptr, {}, own_action)};
#elif defined(CASE_TWO_ROWS_ONE_KEY)
constexpr editor_command table[] = {runs('K', nullptr, {}, own_action), runs('K', nullptr, {}, own_action)};
#elif defined(CASE_MENU_ENTRY_OF_ANOTHER_KEY)
constexpr editor_command table[] = {runs('+', "-)Next", {11, 1}, own_action)};
#elif defined(CASE_MENU_ENTRIES_OVERLAP)
// "+)Next" fills columns 1 to 6, so an entry starting at column 6 shares one column with it.
constexpr editor_command table[] = {runs('+', "+)Next", {11, 1}, own_action), runs('-', "-)Previous", {11, 6}, own_action)};
#elif defined(CASE_MENU_OUT_OF_ORDER)
constexpr editor_command table[] = {runs('+', "+)Next", {12, 1}, own_action), runs('-', "-)Previous", {11, 1}, own_action)};
#elif defined(CASE_MENU_PAST_COLUMN_80)
// Six characters from column 76 end at column 81, one too far.
constexpr editor_command table[] = {runs('+', "+)Next", {11, 76}, own_action)};
#else
#error "compile with one -DCASE_..."
#endif

// Every branch must name its array table for this line to compile.
static_assert(sound_command_table(table));
