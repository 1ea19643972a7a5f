// Credit and Debit on both screens: each amount written covers the one shown
// before it, whichever of the two is longer.
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

// Columns 64 to 80 of a row: the amount, and nothing left behind it.
std::string money_row(harness::screen& s, int row) { return s.text(row, 64, 17); }
std::string shown(const std::string& money) { return money + std::string(17 - money.size(), ' '); }

TEST(MoneyField, EachAmountWipesTheOneBeforeOnBothScreens) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Wide Amounts").credit(-32768).debit(-10000),
                        user_record().name("Short Amounts").credit(2500).debit(0)});
    dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
    const bytes before = dir.read_bytes("user.bbs");
    auto p = start_editor(dir, {"/o", "/si"}, true);

    struct step {
        std::string keys;
        std::string credit, debit;
    } steps[] = {
        {"", "$-327.68", "$-100.00"},
        {"+", "$ 25.00", "$  0.00"},       // shorter over longer
        {"-", "$-327.68", "$-100.00"},     // longer over shorter
        {"+", "$ 25.00", "$  0.00"},
        // The $ command writes its own amount.
        {"$-9999\r", "$-74.99", "$  0.00"},
        {"$-9999\r", "$-174.98", "$  0.00"},
        {"$9999\r", "$-74.99", "$  0.00"},
        {"$9999\r", "$ 25.00", "$  0.00"},
    };
    for (const step& st : steps) {
        SCOPED_TRACE("after «" + st.keys + "»");
        if (!st.keys.empty()) {
            ASSERT_TRUE(command(*p, st.keys, true));
        }
        p->settle();
        for (harness::screen* s : {&p->console(), &p->caller()}) {
            EXPECT_EQ(money_row(*s, 3), shown(st.credit)) << s->label() << "\n" << s->dump();
            EXPECT_EQ(money_row(*s, 4), shown(st.debit)) << s->label();
        }
    }
    ASSERT_TRUE(quit(*p, true));
    EXPECT_EQ(dir.read_bytes("user.bbs"), before) << "nothing was saved";
}

}  // namespace
