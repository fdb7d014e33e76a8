// The version text the units of a link session compare before they play
// together: the session protocol, the program's version and the link's
// build identifier. Units whose texts differ refuse each other, so the
// identifier is the one place that says which builds play together: it is
// the same for every build of this source (sanitized, optimised, Windows),
// holds nothing a build or a machine adds, and changes whenever a change
// to the game's or the link's behaviour means older builds can no longer
// share a race with this one.
#pragma once

inline constexpr unsigned k_link_version_protocol = 1;
inline constexpr char k_link_program_version[] = "v0.0.15";
inline constexpr char k_link_build[] = "r1";
