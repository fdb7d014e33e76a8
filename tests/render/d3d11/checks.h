// The Windows test's checks: one line each on standard output ("PASS" or
// "FAIL", what was checked, and what was seen), notes between them, and
// the summary whose verdict is the program's exit status. A run passes
// only when every check passed and at least one picture was drawn and
// compared with its golden picture: a run that drew nothing never passes.
#pragma once
#include <string>

namespace kt_test::wine {

// One check; answers passed.
bool check(bool passed, const std::string& what, const std::string& seen = "");
// A line that is not a check (what the compiler refused, which forms were
// given).
void note(const std::string& text);
// A picture was drawn and compared with its golden picture.
void picture_compared();
// Prints the summary: 0 when every check passed and a picture was
// compared, else 1.
int summary();

}  // namespace kt_test::wine
