// Simplified forms of the R3D programs, for a compiler that takes only a
// small part of the language (wine's): no calls of the text's own
// functions, no ?:, no discard or clip, no `u` literals, none of log2, exp2,
// ddx, sin, frac, all or GetDimensions. Each entry point keeps its
// program's interface (the same vertex inputs, the same values between the
// stages, registers and constant block as render/shaders/r3d.hlsl; the
// pixel programs write a depth as well, see below) and does the part of
// its work the test fixtures draw with:
//   vs3d, vs2d, vs2dc, ps2d  as they are;
//   ps3d / ps3dg  the vertex colour times one point-sampled texel of level 0
//                 (every texel format, wrapped and mirrored), holes of cut-out
//                 textures, the specular add and the fog; no mip levels, no
//                 spot light, no atlas;
//   vs3dg         transform, projection, culling, the direct or table
//                 colour, the sun's light with the ambient, the fog and the
//                 texture fields; no fixed shading, no specular, no per-pixel
//                 spot lighting, no glow of unlit polygons at high board
//                 steps, no atlas, and a colour-table entry is read unchecked.
// A pixel that the real programs discard is given the farthest depth, 0,
// which the depth test ("greater", the buffer cleared to 0) always refuses.

#ifdef VORN_SPIRV
#define LOCATION(n) [[vk::location(n)]]
#else
#define LOCATION(n)
#endif

cbuffer B : register(b0) {
  int4 texinfo;  // CPU path: texture x, y (sheet row with the page's rows), width, height
  int fmt;       // CPU path: texel format
  int flags;     // CPU path: texture flags (k_tex_*)
  int2 pad;
  float4 fogc;   // fog colour scaled by its level
  float4 spe;    // spot ellipse (not used here)
  float4 spr;    // spot depth limit, attenuation, fog level, on (not used here)
  float4 spc;    // spot colour (not used here)
  float4 spf;    // spot fog colour (not used here)
  float4 fgr;    // fog colour, unscaled (not used here)
  float4 gproj;  // projection: x scale, x offset per depth, y scale, y offset per depth
  float4 gsun;   // sun direction in view space, sun level
  float4 gamb;   // ambient; non-negative sun (> 0); fog density; fog offset
  float4 gmisc;  // board step x 10; spot lighting per pixel; atlas in use (not used here)
};
Texture2D<uint> sheet : register(t0);    // 2048 x 3072 16-bit texels
Texture2D layer : register(t1);          // the 2D layer
SamplerState samp : register(s0);
Texture2D<uint> ctabtex : register(t2);  // colour tables, one row of 4096 words each

static const uint k_tex_textured = 1;
static const uint k_tex_mirror_u = 2;
static const uint k_tex_mirror_v = 4;
static const uint k_tex_contour = 8;
static const uint k_tex_keep_alpha = 16;
static const uint k_tex_alpha = 32;

static const uint k_gm_lit = 1;
static const uint k_gm_textured = 16;
static const uint k_gm_tex_alpha = 256;
static const uint k_gm_translucent = 512;
static const uint k_gm_table_colour = 1024;

static const float k_opaque_alpha = 0.999;
static const float k_contour_alpha = 32.0 / 255.0;
static const float k_min_alpha = 1.0 / 32.0;
static const float k_uv_limit = 16777216.0;
static const float k_step_light_clamp = 17.0;
// The sheet's last row plus one, and its width and page height less one.
static const uint k_sheet_rows = 3072;
static const uint k_sheet_column_mask = 2047;
static const uint k_page_row_mask = 1023;
static const uint k_page_bits = 3072;

// ---- the pixel core, as statements both pixel programs expand ----
//
// One macro, for wine's preprocessor does not pass arguments on into a
// macro used inside another. In: P (the pixel's interpolated values: uv,
// col, fs), TX, TY, TW, TH (texture x, sheet row with the page's rows,
// width and height, unsigned), TF (texel format), TFL (flags). Out: COLOUR,
// and KEEP, 0 where the pixel is to be refused. The texel is the level-0
// texel under uv, wrapped and mirrored per axis; formats 12-15 read as 4-7.
#define PIXEL_CORE(P, TX, TY, TW, TH, TF, TFL, COLOUR, KEEP)                                \
  {                                                                                         \
    COLOUR = P.col;                                                                         \
    KEEP = 1;                                                                               \
    if ((TFL & k_tex_textured) != 0) {                                                      \
      float2 f = min(max(floor(P.uv), -k_uv_limit), k_uv_limit);                            \
      uint u = asuint(int(f.x));                                                            \
      uint v = asuint(int(f.y));                                                            \
      uint iu = u & (TW - 1);                                                               \
      uint iv = v & (TH - 1);                                                               \
      if ((TFL & k_tex_mirror_u) != 0 && (u & TW) != 0) iu = TW - 1 - iu;                  \
      if ((TFL & k_tex_mirror_v) != 0 && (v & TH) != 0) iv = TH - 1 - iv;                  \
      uint column = ((TX & k_sheet_column_mask) + iu) & k_sheet_column_mask;               \
      uint row = (TY & k_page_bits) | (((TY & k_page_row_mask) + iv) & k_page_row_mask);   \
      uint texel = 0;                                                                       \
      if (row < k_sheet_rows) texel = sheet.Load(int3(int(column), int(row), 0));           \
      uint fm = TF & 15;                                                                    \
      if (fm >= 12) fm = fm & 7;                                                            \
      float4 tc;                                                                            \
      if (fm == 0) {                                                                        \
        tc = float4(float((texel >> 10) & 31) / 31.0, float((texel >> 5) & 31) / 31.0,      \
                    float(texel & 31) / 31.0, 1.0 - float((texel >> 15) & 1));              \
      } else if (fm <= 4) {                                                                 \
        uint low = ((fm - 1) >> 1) * 8;                                                     \
        uint swapped = (fm - 1) & 1;                                                        \
        float g = float((texel >> (low + swapped * 4)) & 15) / 15.0;                        \
        tc = float4(g, g, g, float((texel >> (low + 4 - swapped * 4)) & 15) / 15.0);        \
      } else if (fm <= 6) {                                                                 \
        uint b = (texel >> ((fm - 5) * 8)) & 255;                                           \
        float g = float(b) / 255.0;                                                         \
        tc = float4(g, g, g, 1.0);                                                          \
        if (b == 255) tc.a = 0.0;                                                           \
      } else if (fm == 7) {                                                                 \
        tc = float4(float((texel >> 12) & 15), float((texel >> 8) & 15),                    \
                    float((texel >> 4) & 15), float(texel & 15)) / 15.0;                    \
      } else {                                                                              \
        uint n = (texel >> (4 * (fm - 8))) & 15;                                            \
        float g = float(n) / 15.0;                                                          \
        tc = float4(g, g, g, 1.0);                                                          \
        if (n == 15) tc.a = 0.0;                                                            \
      }                                                                                     \
      if ((TFL & k_tex_contour) != 0) {                                                     \
        if (tc.a < k_contour_alpha) KEEP = 0;                                               \
      } else if ((TFL & k_tex_alpha) == 0) {                                                \
        tc.a = 1.0;                                                                         \
      }                                                                                     \
      COLOUR = COLOUR * tc;                                                                 \
    }                                                                                       \
    if (COLOUR.a < k_min_alpha) KEEP = 0;                                                   \
    COLOUR.rgb = min(COLOUR.rgb + P.fs.y, 1.0);                                             \
    COLOUR.rgb = lerp(COLOUR.rgb, fogc.rgb, saturate(P.fs.x));                              \
    if ((TFL & k_tex_keep_alpha) == 0) COLOUR.a = 1.0;                                      \
  }

// What the pixel programs write: the colour, and the depth, which refuses
// the pixel where the real programs discard it.
struct pixel_out {
  float4 colour : SV_Target;
  float depth : SV_Depth;
};

// ---- the CPU path ----

struct V3 {
  LOCATION(0) float4 pos : POSITION0;
  LOCATION(1) float2 uv : TEXCOORD0;
  LOCATION(2) float4 col : COLOR0;
  LOCATION(3) float2 fs : TEXCOORD1;
  LOCATION(4) float4 light : TEXCOORD2;
};
struct P3 {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
  float4 col : COLOR0;
  float2 fs : TEXCOORD1;
  float4 light : TEXCOORD2;
};

P3 vs3d(V3 v) {
  P3 o;
  o.pos = v.pos;
  o.uv = v.uv;
  o.col = v.col;
  o.fs = v.fs;
  o.light = v.light;
  return o;
}

pixel_out ps3d(P3 p) {
  uint tx = asuint(texinfo.x);
  uint ty = asuint(texinfo.y);
  uint tw = asuint(texinfo.z);
  uint th = asuint(texinfo.w);
  uint tf = asuint(fmt);
  uint tfl = asuint(flags);
  pixel_out o;
  uint keep;
  PIXEL_CORE(p, tx, ty, tw, th, tf, tfl, o.colour, keep)
  o.depth = p.pos.z * float(keep);
  return o;
}

// ---- cached meshes ----

struct VG {
  LOCATION(0) float4 p0 : POSITION0;     // position, shade
  LOCATION(1) float4 p1 : POSITION1;     // vertex normal, vertex count of the polygon
  LOCATION(2) float4 p2 : POSITION2;     // polygon normal, side sign
  LOCATION(3) float4 p3 : POSITION3;     // sum of the polygon's positions, polygon alpha
  LOCATION(4) float2 uv : TEXCOORD0;
  LOCATION(5) uint4 f : BLENDINDICES0;   // state word, texture word, colour column, direct colour
  LOCATION(6) float4 r0 : TEXCOORD4;     // model-view rows, translation in w
  LOCATION(7) float4 r1 : TEXCOORD5;
  LOCATION(8) float4 r2 : TEXCOORD6;
  LOCATION(9) float4 im : TEXCOORD7;     // instance alpha, reciprocal scale
  LOCATION(10) uint4 iu : BLENDINDICES1; // colour-table row, texture x and y offsets, page bits
};
struct P3G {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
  float4 col : COLOR0;
  float2 fs : TEXCOORD1;
  float4 light : TEXCOORD2;
  nointerpolation int4 tex : TEXCOORD3;  // texture x, y (with the page's rows), width, height
  nointerpolation int4 ff : TEXCOORD4;   // format, flags, atlas x, atlas y
};

P3G vs3dg(VG v) {
  P3G o;
  o.pos = float4(0.0, 0.0, 0.0, 1.0);
  o.uv = v.uv;
  o.col = float4(0.0, 0.0, 0.0, 0.0);
  o.fs = float2(0.0, 0.0);
  o.light = float4(0.0, 0.0, 0.0, -1.0);
  o.tex = int4(0, 0, 0, 0);
  o.ff = int4(0, 0, 0, 0);
  float3 rx = v.r0.xyz;
  float3 ry = v.r1.xyz;
  float3 rz = v.r2.xyz;
  float3 shift = float3(v.r0.w, v.r1.w, v.r2.w);
  float alpha = v.p3.w * v.im.x;
  // The polygon's side faces away from the eye when its placed position
  // sum and its placed normal point the same way; a culled vertex collapses
  // its triangle. A NaN draws.
  float3 sum = float3(dot(rx, v.p3.xyz), dot(ry, v.p3.xyz), dot(rz, v.p3.xyz)) + v.p1.w * shift;
  float3 face = v.p2.w * float3(dot(rx, v.p2.xyz), dot(ry, v.p2.xyz), dot(rz, v.p2.xyz));
  if (!(alpha <= 0.0) && !(dot(sum, face) > 0.0)) {
    float3 vv = float3(dot(rx, v.p0.xyz), dot(ry, v.p0.xyz), dot(rz, v.p0.xyz)) + shift;
    o.pos = float4(gproj.x * vv.x + gproj.y * vv.z, gproj.z * vv.y + gproj.w * vv.z, 0.001, -vv.z);

    uint state = v.f.x;
    uint c = v.f.w;
    if ((state & k_gm_table_colour) != 0) c = ctabtex.Load(int3(int(v.f.z), int(v.iu.x), 0));
    float3 rgb = float3(float((c >> 16) & 255), float((c >> 8) & 255), float(c & 255)) / 255.0;
    o.col = float4(rgb, alpha);
    if ((state & k_gm_lit) != 0) {
      float3 n = v.p2.w * float3(dot(rx, v.p1.xyz), dot(ry, v.p1.xyz), dot(rz, v.p1.xyz)) * v.im.y;
      float s = min(max(dot(gsun.xyz, n), -1.0), 1.0);
      if ((gamb.y > 0.0 || alpha < k_opaque_alpha) && s < 0.0) s = 0.0;
      float level = s * gsun.w + gamb.x;
      if (gmisc.x < k_step_light_clamp) level = min(level, 1.0);
      o.col.rgb = rgb * level;
    }
    o.fs.x = saturate(-vv.z * gamb.z + gamb.w) * (float((state >> 14) & 31) / 16.0);

    if ((state & k_gm_textured) != 0) {
      uint t = v.f.y;
      uint tx = ((t & 2047) + v.iu.y) & 2047;
      uint ty = (((t >> 11) & 1023) + v.iu.z) & 1023;
      uint page = ((t >> 21) & 1) ^ (v.iu.w & 1);
      if ((v.iu.w & 2) != 0) page = 2;
      uint fl = k_tex_textured + ((state >> 5) & 1) * k_tex_mirror_u + ((state >> 6) & 1) * k_tex_mirror_v +
                ((state >> 7) & 1) * k_tex_contour;
      if ((state & k_gm_tex_alpha) != 0) fl = fl + k_tex_alpha;
      o.tex = int4(int(tx), int(ty + page * 1024), int(32 << ((t >> 26) & 7)), int(32 << ((t >> 29) & 7)));
      o.ff = int4(int((t >> 22) & 15), int(fl), 0, 0);
    }
    if ((state & k_gm_translucent) != 0 || alpha < k_opaque_alpha) o.ff.y = o.ff.y | int(k_tex_keep_alpha);
  }
  return o;
}

pixel_out ps3dg(P3G p) {
  uint tx = asuint(p.tex.x);
  uint ty = asuint(p.tex.y);
  uint tw = asuint(p.tex.z);
  uint th = asuint(p.tex.w);
  uint tf = asuint(p.ff.x);
  uint tfl = asuint(p.ff.y);
  pixel_out o;
  uint keep;
  PIXEL_CORE(p, tx, ty, tw, th, tf, tfl, o.colour, keep)
  o.depth = p.pos.z * float(keep);
  return o;
}

// ---- the 2D layer ----

struct P2 {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};
struct P2C {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
  float4 col : COLOR0;
};

// Vertices 0, 1, 2 at t = (0, 0), (2, 0), (0, 2): one triangle whose
// inside covers the whole target, uv 0..1 across it.
P2 vs2d(uint id : SV_VertexID) {
  P2 o;
  float2 t = float2(float((id << 1) & 2), float(id & 2));
  o.uv = t;
  o.pos = float4(2.0 * t.x - 1.0, 1.0 - 2.0 * t.y, 0.0, 1.0);
  return o;
}

P2C vs2dc(uint id : SV_VertexID) {
  P2C o;
  float2 t = float2(float((id << 1) & 2), float(id & 2));
  o.uv = t;
  o.pos = float4(2.0 * t.x - 1.0, 1.0 - 2.0 * t.y, 0.0, 1.0);
  o.col = float4(1.0, 1.0, 1.0, 1.0);
  return o;
}

float4 ps2d(P2 p) : SV_Target { return layer.Sample(samp, p.uv); }
