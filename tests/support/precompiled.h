// The headers that nearly every test source includes, compiled once into the
// precompiled header of the support library and of every test program
// (tests/CMakeLists.txt). Only GoogleTest's and the standard library's: a
// project header here would show its names to every test source.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>
