// Writes the bash completion of talvorin-users from its template, putting the
// record's field names (FIELD= for set and add) where the template has
// @FIELDS@: taken from the one table of fields, so the two never disagree.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "userfile/record_fields.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_completion TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cerr << "make_completion: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string fields;
    for (size_t k = 0; k < record_field_count; ++k) fields += (k ? " " : "") + std::string(record_fields[k].name) + "=";
    std::string script = text.str();
    const std::string mark = "@FIELDS@";
    size_t at = script.find(mark);
    if (at == std::string::npos) {
        std::cerr << "make_completion: no " << mark << " in " << argv[1] << "\n";
        return 1;
    }
    script.replace(at, mark.size(), fields);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << script;
    out.close();
    if (!out) {
        std::cerr << "make_completion: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
