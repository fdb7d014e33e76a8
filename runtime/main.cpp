// The program's entry.
#include "runtime/startup.h"

int main(int argc, char** argv) { return vorn_main(argc, argv); }
