// What machine a figure comes from: the processor's model and the kernel's
// mitigation of indirect branches, which decides what an indirect call
// costs. The benchmarks print both in their context lines.
#pragma once
#include <string>

std::string bench_cpu_model();
std::string bench_spectre_v2();
