// The exit codes of talvorin, through which the BBS learns how a run ended:
// each way out names its own, and end_session takes nothing else. The README's
// and the manual page's tables are tested against every_exit_code.
#pragma once

// One row per way out: its name and the number the BBS gets. The BBS knows
// only the numbers, so two ways out may share one (10, 100).
#define TALVORIN_EXIT_CODES(X)                                                      \
    X(quit, 0)                      /* the sysop quit with Q */                      \
    X(answered, 0)                  /* --help or --version answered */               \
    X(answer_unwritten, 1)          /* --help or --version could not be written */   \
    X(time_up, 8)                   /* the caller's time limit was used up */        \
    X(user_file_unopened, 10)       /* user.bbs could not be opened at start */      \
    X(no_standard_descriptors, 10)  /* closed 0, 1 or 2 not opened on /dev/null */   \
    X(purged_file_unopened, 20)     /* the new user.bbs not opened after a purge */  \
    X(purge_failed, 30)             /* a purge failed, the old file as it was */     \
    X(idle_logoff, 100)             /* no input for the inactivity limit */          \
    X(signalled, 100)               /* SIGTERM, SIGINT, SIGQUIT; SIGHUP off line */  \
    X(keyboard_ended, 100)          /* the keyboard's input ended, in test mode */   \
    X(carrier_lost, 190)            /* carrier lost, Alt-X, or none at start-up */

enum class exit_code : int {
#define TALVORIN_EXIT_CODE_ENUMERATOR(name, number) name = number,
    TALVORIN_EXIT_CODES(TALVORIN_EXIT_CODE_ENUMERATOR)
#undef TALVORIN_EXIT_CODE_ENUMERATOR
};

constexpr exit_code every_exit_code[] = {
#define TALVORIN_EXIT_CODE_ENTRY(name, number) exit_code::name,
    TALVORIN_EXIT_CODES(TALVORIN_EXIT_CODE_ENTRY)
#undef TALVORIN_EXIT_CODE_ENTRY
};

// The number the process ends with.
constexpr int exit_number(exit_code code) { return static_cast<int>(code); }
