// The program's records installed in the runtime: the boards' record, the
// port's boards, the slot file's sections and the field clock's hand-over
// to the field's work. Done once before main (so every program and test
// that links the program has them); a test that swaps a record in puts the
// program's back with this.
#pragma once

void program_install();
