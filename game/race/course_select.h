// Course select (states 16 and 17) and its frame around the select task: on
// a linked cabinet the units agree on one host, the host counts the
// members' course votes and decides the course, every member waits until
// all have chosen car and transmission, and the racers settle the two race
// options by majority before the race start (state 18).
//
// Peer records choose cells here: a member number names a bit of the
// voters mask and a record, a vote names a tally, a host number a record.
// Each is taken only in its range (members and hosts 1 to the units on the
// ring, votes below the five courses); a record outside it is not counted.
#pragma once
#include <cstdint>

#include "game/race/race_routines.h"

// The courses that the tallies count.
constexpr uint32_t k_tally_courses = 5;

// State 16: screen, drive command, tasks; state 17 at sub-state 0, run at
// once.
void course_select_init();
// The sub-state rows.
void cs_begin();
void cs_choose();
void cs_gather_votes();
void cs_pick_course();
void cs_course_decided();
void cs_wait_select();
void cs_wait_cars();
void cs_finish();

// Counts the followed host's members whose votes came in (sub-state 2 or
// more) once each; the members not counted yet.
uint32_t course_vote_tally();
// Units still in the link-entry state (15); 0 with the link down.
uint32_t link_count_ready();
// The host's members below sub-state 6; -1 for a host record with no
// members; 0 with the link down.
int32_t link_count_choosing();
// The racers' majority on the rivals-off (a) and the catch-up-off (b)
// option: 0 once they agree, nonzero while they differ.
uint32_t racer_vote_a();
uint32_t racer_vote_b();
