// The front end's diagnostic screenshots as binary PPM files.
#pragma once
#include <cstdint>
#include <vector>

// A w x h picture of 0xAARRGGBB pixels as a binary PPM file ("P6\n%d
// %d\n255\n", then red, green and blue of each pixel). over_grey: the
// picture is an overlay, each channel c laid over mid-grey by its alpha a
// as (a (c - 96) + 24,607) / 255; else the channels are taken as they are.
std::vector<uint8_t> ui_shot_ppm(const uint32_t* pixels, int w, int h, int over_grey);
