// The D9 pacer as a pure simulation: refresh times of a clock of the
// test's own in, packets and t out. The lead's choice and its moves, which
// packet each refresh shows, a backlog and a synchronous packet applying
// early, lead mode's extrapolation, and that every taken packet is
// applied, its picture drawn or not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/d9/apply.h"
#include "render/d9/draw.h"
#include "render/d9/pacer.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::D9Core;
using kt_test::d9_field;
using kt_test::d9_ops_record;
using kt_test::g_d9_scene;

// A taken packet of field n with its previous poses from field n - 1.
struct paced_packet {
  r3d_d9_staging_t staging{};
  r3d_d9_packet_t packet{};
  r3d_gpu_frame_t gpu{};
  float pmv[12] = {};
  paced_packet(uint64_t field, uint64_t serial, int pair = 1) {
    packet.field = field;
    packet.serial = serial;
    packet.staging = &staging;
    staging.status = k_d9_taken;
    gpu.field = field;
    gpu.prev_field = pair ? field - 1 : 0;
    gpu.pmv = pmv;
    gpu.ninst = 5;
    gpu.nnewest = 2;
    packet.frame.gpu = &gpu;
  }
};

std::vector<uint64_t> g_applied;
void note_apply(r3d_d9_packet_t* p, void*) { g_applied.push_back(p->serial); }

class D9Pacer : public D9Core {
 protected:
  void SetUp() override {
    D9Core::SetUp();
    g_applied.clear();
  }
  // Packets for fields first, first + 1, ... with serials from 1.
  void make(uint64_t first, int count) {
    for (int k = 0; k < count; ++k) packets_.push_back(std::make_unique<paced_packet>(first + k, k + 1));
  }
  r3d_d9_packet_t* packet(int k) { return &packets_[size_t(k)]->packet; }
  void take_all(r3d_d9_pace_t* pacer) {
    for (auto& p : packets_) r3d_d9_pace_take(pacer, &p->packet, 0.0, note_apply, nullptr);
  }
  // A refresh showing field position o with the lead L.
  static r3d_d9_packet_t* refresh_at(r3d_d9_pace_t* pacer, double o, float* t, double* shown = nullptr) {
    return r3d_d9_pace_refresh(pacer, (o + pacer->lead) * k_d9_field_ms, 16.0, 0.0, 0.0, note_apply, nullptr, t,
                               shown);
  }
  std::vector<std::unique_ptr<paced_packet>> packets_;
};

// ---- the lead ----

struct lead_case {
  const char* name;
  const char* mode;
  const char* fixed;
  const char* lead_mode;
  double lead;
  int is_fixed, is_lead_mode;
};

TEST_F(D9Pacer, TheLeadIsFixedAtThreeUnlessASwitchSaysOtherwise) {
  const lead_case cases[] = {
      {"default", nullptr, nullptr, nullptr, 3.0, 1, 0},   {"adaptive", "adaptive", nullptr, nullptr, 2.0, 0, 0},
      {"fixed 5", "5", nullptr, nullptr, 5.0, 1, 0},       {"past 8", "9", nullptr, nullptr, 3.0, 1, 0},
      {"not a lead", "soon", nullptr, nullptr, 3.0, 1, 0}, {"a fixed L", "adaptive", "1.5", nullptr, 1.5, 1, 0},
      {"lead mode", nullptr, nullptr, "1", 1.0, 0, 1},     {"lead mode fixed", nullptr, "2", "1", 2.0, 1, 1},
  };
  for (const lead_case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::scoped_switch mode("KT_PACE_MODE", c.mode);
    kt_test::scoped_switch fixed("KT_PACE_L", c.fixed);
    kt_test::scoped_switch lead("KT_PACE_LEAD", c.lead_mode);
    r3d_d9_pace_t pacer;
    r3d_d9_pace_init(&pacer);
    EXPECT_EQ(pacer.lead, c.lead);
    EXPECT_EQ(pacer.fixed, c.is_fixed);
    EXPECT_EQ(pacer.lead_mode, c.is_lead_mode);
  }
}

TEST_F(D9Pacer, AnAdaptiveLeadClimbsFastAndFallsSlowlyWithinItsRange) {
  kt_test::scoped_switch mode("KT_PACE_MODE", "adaptive");
  kt_test::scoped_switch most("KT_PACE_LMAX", "2.3");
  r3d_d9_pace_t pacer;
  r3d_d9_pace_init(&pacer);
  make(10, 1);
  r3d_d9_pace_take(&pacer, packet(0), 1.2, note_apply, nullptr);  // late by 1.2 fields
  float t = 0;
  // Target: 16 / 17.38 + 1 + 1.2 + 0.05, above the most of 2.3.
  r3d_d9_pace_refresh(&pacer, 0, 16.0, 0, 0, note_apply, nullptr, &t, nullptr);
  EXPECT_DOUBLE_EQ(pacer.lead, 2.05);
  for (int k = 0; k < 20; ++k) r3d_d9_pace_refresh(&pacer, 0, 16.0, 0, 0, note_apply, nullptr, &t, nullptr);
  EXPECT_DOUBLE_EQ(pacer.lead, 2.3);
  // Without lateness or intervals the target is 1.05: L falls 0.002 a call.
  r3d_d9_pace_init(&pacer);
  r3d_d9_pace_refresh(&pacer, 0, -1.0, 0, 0, note_apply, nullptr, &t, nullptr);
  EXPECT_DOUBLE_EQ(pacer.lead, 1.998);
}

// ---- which packet at which t ----

struct refresh_case {
  double o;  // the field position the refresh shows
  uint64_t serial;
  float t;
};

TEST_F(D9Pacer, EachRefreshShowsThePacketItsPositionFallsIn) {
  r3d_d9_pace_t pacer;
  r3d_d9_pace_init(&pacer);
  make(10, 3);  // fields 10, 11, 12, due from fields 9, 10, 11
  take_all(&pacer);
  const refresh_case cases[] = {
      {8.5, 1, 0.0f},     // before its previous pose: held at t = 0
      {9.25, 1, 0.25f},   // between the two poses
      {9.75, 1, 0.75f},   // the same pair again, later
      {10.5, 2, 0.5f},    // the next one is due
      {12.5, 3, 1.0f},    // the next packet late: held at the newest
      {12.5, 3, 1.0f},    // the same picture again
  };
  for (const refresh_case& c : cases) {
    SCOPED_TRACE(c.o);
    float t = -1;
    double shown = 0;
    r3d_d9_packet_t* p = refresh_at(&pacer, c.o, &t, &shown);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->serial, c.serial);
    EXPECT_NEAR(t, c.t, 1e-6);
    EXPECT_NEAR(shown, c.o, 1e-9);
  }
  EXPECT_EQ(g_applied, (std::vector<uint64_t>{1, 2, 3}));
  // The first two were released as the next came; the shown one is held.
  EXPECT_EQ(packets_[0]->staging.status, k_d9_free);
  EXPECT_EQ(packets_[1]->staging.status, k_d9_free);
  EXPECT_EQ(packets_[2]->staging.status, k_d9_taken);
  char text[1024];
  r3d_d9_pace_window(&pacer, text, sizeof text);
  EXPECT_NE(std::string(text).find("6 pictures from 3 packets; t by tenths 1 0 1 0 0 1 0 1 0 2; second draws 2"),
            std::string::npos)
      << text;
  EXPECT_NE(std::string(text).find("identical consecutive pictures 1; held at the newest (the next packet late) 2"),
            std::string::npos)
      << text;
  r3d_d9_pace_flush(&pacer, note_apply, nullptr);
  EXPECT_EQ(packets_[2]->staging.status, k_d9_free);
}

TEST_F(D9Pacer, WithoutAPairOrAHeldPacketTIsOne) {
  r3d_d9_pace_t pacer;
  r3d_d9_pace_init(&pacer);
  float t = 0;
  EXPECT_EQ(refresh_at(&pacer, 5, &t), nullptr);
  EXPECT_EQ(t, 1.0f);
  packets_.push_back(std::make_unique<paced_packet>(10, 1, 0));  // a cut: no previous poses
  take_all(&pacer);
  EXPECT_EQ(refresh_at(&pacer, 9.5, &t), packet(0));  // due at field 9
  EXPECT_EQ(t, 1.0f);
  EXPECT_EQ(pacer.no_pair, 1);
  EXPECT_EQ(pacer.no_blend_instances, 5.0);  // all its instances
}

TEST_F(D9Pacer, AFifthTakenPacketAppliesTheOldestAtOnce) {
  r3d_d9_pace_t pacer;
  r3d_d9_pace_init(&pacer);
  make(10, 6);
  for (int k = 0; k < 4; ++k) r3d_d9_pace_take(&pacer, packet(k), 0.0, note_apply, nullptr);
  EXPECT_TRUE(g_applied.empty());
  r3d_d9_pace_take(&pacer, packet(4), 0.0, note_apply, nullptr);
  EXPECT_EQ(g_applied, (std::vector<uint64_t>{1}));
  r3d_d9_pace_take(&pacer, packet(5), 0.0, note_apply, nullptr);
  EXPECT_EQ(g_applied, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(packets_[0]->staging.status, k_d9_free);  // released as the second was held
  EXPECT_EQ(pacer.n_pending, 4);
  EXPECT_EQ(pacer.applied_early, 2);
}

TEST_F(D9Pacer, ASynchronousPacketAppliesEveryPendingOneInOrder) {
  r3d_d9_pace_t pacer;
  r3d_d9_pace_init(&pacer);
  make(10, 3);
  packets_[2]->staging.sync = 1;
  take_all(&pacer);
  EXPECT_EQ(g_applied, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(pacer.n_pending, 0);
  EXPECT_EQ(pacer.showing, packet(2));
  EXPECT_EQ(pacer.applied_early, 2);
  float t = 0;
  EXPECT_EQ(refresh_at(&pacer, 11.0, &t), packet(2));
}

TEST_F(D9Pacer, LeadModeExtrapolatesUpToOnePacketIntervalPastTheNewest) {
  kt_test::scoped_switch lead("KT_PACE_LEAD", "1");
  kt_test::scoped_switch fixed("KT_PACE_L", "1");
  r3d_d9_pace_t pacer;
  r3d_d9_pace_init(&pacer);
  make(10, 2);
  take_all(&pacer);
  const refresh_case cases[] = {
      {10.25, 1, 1.25f},  // due at its own field: shown past its newest pose
      {10.75, 1, 1.75f},
      {11.0, 2, 1.0f},    // the next one's field
      {12.5, 2, 2.0f},    // no packet: clamped at 2
      {14.0, 2, 2.0f},
  };
  for (const refresh_case& c : cases) {
    SCOPED_TRACE(c.o);
    float t = 0;
    r3d_d9_packet_t* p = refresh_at(&pacer, c.o, &t);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->serial, c.serial);
    EXPECT_NEAR(t, c.t, 1e-6);
  }
  EXPECT_EQ(pacer.clamped, 2);
  char text[1024];
  r3d_d9_pace_lead_window(&pacer, text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("present=vsync_lead: the newest field at the refresh it belongs to, "
                                    "extrapolated between packets; packets late 0.00 fields on average",
                                    0),
            0u)
      << text;
  EXPECT_NE(std::string(text).find("extrapolated pictures 4 of 5, by 0.75 fields on average (max 1.00), clamped at "
                                   "1.0 packet interval (the next packet later) 2"),
            std::string::npos)
      << text;
}

// ---- every taken packet is applied ----

void apply_through(r3d_d9_packet_t* p, void* ops) { r3d_d9_apply(p, static_cast<r3d_d9_ops_t*>(ops)); }

TEST_F(D9Pacer, PacketsWhosePicturesAreNeverShownStillReachTheSheet) {
  r3d_d9_inline(1);
  d9_ops_record rec;
  d9_field f;
  f.with_sheet();
  g_d9_scene.native = f.sheet.data();
  g_d9_scene.take_result = 1;
  r3d_d9_pace_t pacer;
  r3d_d9_pace_init(&pacer);
  // Four fields, each changing one row of its own.
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t c = 0; c < 2048; ++c) f.sheet[size_t(100 + k) * 2048 + c] = uint16_t(0x1000 + k);
    g_d9_scene.mark_rows(100 + k, 1);
    f.gpu.field = 20 + k;
    submit(f.frame(), 20 + k);
  }
  r3d_d9_packet_t* taken[4];
  ASSERT_EQ(r3d_d9_take(taken, 4, 0), 4);
  for (r3d_d9_packet_t* p : taken) r3d_d9_pace_take(&pacer, p, 0.0, apply_through, &rec.ops);
  float t = 0;
  r3d_d9_packet_t* shown = r3d_d9_pace_refresh(&pacer, 40 * k_d9_field_ms, 16.0, 0, 0, apply_through, &rec.ops,
                                               &t, nullptr);
  ASSERT_EQ(shown, taken[3]);
  r3d_d9_draw_blend(shown, &rec.ops, t);
  EXPECT_EQ(rec.count("begin"), 1);
  const uint16_t* shadow = r3d_d9_shadow();
  ASSERT_NE(shadow, nullptr);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(shadow[size_t(100 + k) * 2048 + 9], 0x1000 + k) << k;
  for (r3d_d9_packet_t* p : taken) EXPECT_EQ(p->staging->applied, 1);
  r3d_d9_pace_flush(&pacer, apply_through, &rec.ops);
}

}  // namespace
