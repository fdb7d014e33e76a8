// The R3D scene's GPU programs, one text for every back end (Direct3D 11
// compiles it for vs_5_0 / ps_5_0, the GL back end converts it to GLSL 4.50
// when it is built):
//   vs3d  / ps3d   CPU-path vertices, already lit and in clip space, and their
//                  pixels textured with the constant block's texture fields;
//   vs3dg / ps3dg  cached meshes: transform, culling, lighting, specular, fog
//                  and texture set-up per vertex and instance, then the same
//                  pixel core with the vertex's texture fields;
//   vs2d / vs2dc / ps2d  one triangle over the target for the 2D layer.
// The vertex arithmetic of vs3dg is `precise` and spelled out term by term in
// the CPU reference's order (no dot(), no fused steps), so that the GPU gives
// the reference's vertices to the last bit or close to it. The pixel core
// follows the software rasterizer's steps, so that the two pictures agree.
// Signed values never meet `%` or `/` where they may be negative: texel
// coordinates are addressed as unsigned values with masks.

// Vertex inputs keep fixed locations where the text becomes SPIR-V (the GL
// back end's vertex arrays number them so); Direct3D matches them by their
// semantics and never sees the attribute.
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
  float4 spe;    // spot ellipse: centre x, y, extent x, y in target pixels
  float4 spr;    // spot depth limit, attenuation, spot fog level, spot on (w > 0)
  float4 spc;    // spot colour; w > 0: the light is limited to 1
  float4 spf;    // spot fog colour
  float4 fgr;    // fog colour, unscaled
  float4 gproj;  // projection: x scale, x offset per depth, y scale, y offset per depth
  float4 gsun;   // sun direction in view space, sun level
  float4 gamb;   // ambient; non-negative sun (> 0); fog density; fog offset
  float4 gmisc;  // board step x 10; spot lighting per pixel (> 0); atlas in use (> 0.5)
};
Texture2D<uint> sheet : register(t0);    // 2048 x 3072 16-bit texels; rows 2048-3071 the private page
Texture2D layer : register(t1);          // the 2D layer
SamplerState samp : register(s0);
Texture2D<uint> ctabtex : register(t2);  // colour tables, one row of 4096 words each
Texture2D<uint> tctl : register(t3);     // texture-cache control words, 4096 x 96
Texture2D atlas : register(t4);          // texture-cache atlas, 8192 x 4096
SamplerState sampl : register(s1);

// ---- texture flags (the block's flags on the CPU path, a vertex word on the GPU path) ----

static const uint k_tex_textured = 1;
static const uint k_tex_mirror_u = 2;
static const uint k_tex_mirror_v = 4;
static const uint k_tex_contour = 8;     // texels below alpha 32/255 are holes
static const uint k_tex_keep_alpha = 16; // translucent: the computed alpha is kept
static const uint k_tex_alpha = 32;      // the texture's alpha is used
static const uint k_tex_atlas = 64;      // GPU path only: the atlas holds the texture

// ---- the mesh vertex's state word ----

static const uint k_gm_lit = 1u << 0;
static const uint k_gm_fixed = 1u << 1;
static const uint k_gm_smooth = 1u << 2;
static const uint k_gm_specular = 1u << 3;
static const uint k_gm_textured = 1u << 4;
static const uint k_gm_tex_alpha = 1u << 8;
static const uint k_gm_translucent = 1u << 9;
static const uint k_gm_table_colour = 1u << 10;

static const float k_opaque_alpha = 0.999;
static const float k_contour_alpha = 32.0 / 255.0;
static const float k_min_alpha = 1.0 / 32.0;
static const float k_trilinear_min = 0.01;
// Texel coordinates are held to this range before they become integers.
static const float k_uv_limit = 16777216.0;
// Below this board step (x 10) the light is limited to 1; above the other
// unlit polygons glow.
static const float k_step_light_clamp = 17.0;
static const float k_step_unlit_boost = 20.0;

// ---- texels ----

struct tex_t {
  uint x, y;  // sheet column, sheet row with the page's rows
  uint w, h;  // powers of two
  uint format;
  uint flags;
};

float4 grey(float g, float a) { return float4(g, g, g, a); }
float nibble(uint v, uint shift) { return float((v >> shift) & 15u) / 15.0; }

// A 16-bit texel as red, green, blue, alpha in 0..1. Formats 12-15 read as
// 4-7, as the software rasterizer reads them.
float4 texel_rgba(uint format, uint v) {
  uint f = format & 15u;
  if (f >= 12u) f = f & 7u;
  if (f == 0u) {
    return float4(float((v >> 10) & 31u) / 31.0, float((v >> 5) & 31u) / 31.0, float(v & 31u) / 31.0,
                  (v & 0x8000u) != 0u ? 0.0 : 1.0);
  }
  if (f == 1u) return grey(nibble(v, 0u), nibble(v, 4u));
  if (f == 2u) return grey(nibble(v, 4u), nibble(v, 0u));
  if (f == 3u) return grey(nibble(v, 8u), nibble(v, 12u));
  if (f == 4u) return grey(nibble(v, 12u), nibble(v, 8u));
  if (f == 5u || f == 6u) {
    uint b = f == 5u ? v & 255u : (v >> 8) & 255u;
    return grey(float(b) / 255.0, b == 255u ? 0.0 : 1.0);
  }
  if (f == 7u) return float4(nibble(v, 12u), nibble(v, 8u), nibble(v, 4u), nibble(v, 0u));
  uint n = (v >> (4u * (f - 8u))) & 15u;  // 8-11: a grey nibble, 15 transparent
  return grey(float(n) / 15.0, n == 15u ? 0.0 : 1.0);
}

// One axis of a level s texels long (a power of two): wrapped, and mirrored
// in odd periods when the axis mirrors. c is taken as unsigned, so a
// negative coordinate wraps like a positive one.
uint address_axis(int c, uint s, bool mirror) {
  uint u = asuint(c);
  uint m = s - 1u;
  return (mirror && (u & s) != 0u) ? m - (u & m) : u & m;
}

// Texel (i, j) of level lv. Level lv of a texture lies at column
// 2048 - 2048 / 2^lv + x / 2^lv and row 1024 - 1024 / 2^lv + y / 2^lv of its
// page: the chain fills the page's bottom-right quarter. Rows past the sheet
// read 0.
float4 fetch(tex_t t, uint lv, int i, int j) {
  uint w = max(t.w >> lv, 1u);
  uint h = max(t.h >> lv, 1u);
  uint column = (2048u - (2048u >> lv)) + ((t.x & 2047u) >> lv);
  uint row = (1024u - (1024u >> lv)) + ((t.y & 1023u) >> lv);
  column = (column + address_axis(i, w, (t.flags & k_tex_mirror_u) != 0u)) & 2047u;
  row = (t.y & 3072u) | ((row + address_axis(j, h, (t.flags & k_tex_mirror_v) != 0u)) & 1023u);
  uint v = row < 3072u ? sheet.Load(int3(int(column), int(row), 0)) : 0u;
  return texel_rgba(t.format, v);
}

// One bilinear sample of level lv at level-0 texel coordinates uv. With
// contour, the taps more transparent than the most opaque one take its
// colour, so that the edge of a cut-out does not darken towards its holes.
float4 bilinear(tex_t t, uint lv, float2 uv) {
  float2 f = uv / float(1u << lv) - 0.5;
  f = min(max(f, -k_uv_limit), k_uv_limit);
  float2 base = floor(f);
  int i = int(base.x);
  int j = int(base.y);
  float4 c0 = fetch(t, lv, i, j);
  float4 c1 = fetch(t, lv, i + 1, j);
  float4 c2 = fetch(t, lv, i, j + 1);
  float4 c3 = fetch(t, lv, i + 1, j + 1);
  if ((t.flags & k_tex_contour) != 0u) {
    float4 best = c0;
    if (c1.a > best.a) best = c1;
    if (c2.a > best.a) best = c2;
    if (c3.a > best.a) best = c3;
    if (c0.a < best.a) c0.rgb = best.rgb;
    if (c1.a < best.a) c1.rgb = best.rgb;
    if (c2.a < best.a) c2.rgb = best.rgb;
    if (c3.a < best.a) c3.rgb = best.rgb;
  }
  float2 fr = f - base;
  float4 top = c0 + (c1 - c0) * fr.x;
  float4 bottom = c2 + (c3 - c2) * fr.x;
  return top + (bottom - top) * fr.y;
}

// The atlas copy of level lv at the texture-space position m0 (inside the
// texture), for an entry at origin whose level 0 is w x h texels. The copy is
// upscaled 2x with a border of 2 pixels; levels 1 and up lie in a row below
// level 0.
float4 atlas_sample(uint lv, float2 m0, int2 origin, uint w, uint h) {
  int2 at = origin;
  if (lv > 0u) at += int2(int(2u * w - ((4u * w) >> lv) + 4u * (lv - 1u)), int(2u * h + 4u));
  float2 p = (float2(at) + 2.0 + 2.0 * m0 / float(1u << lv)) / float2(8192.0, 4096.0);
  return atlas.SampleLevel(sampl, p, 0);
}

// The largest level n (at most 10) at which the smaller side still has 2
// texels.
uint top_level(tex_t t) {
  uint m = min(t.w, t.h);
  if (m < 4u) return 0u;
  return min(firstbithigh(m) - 1u, 10u);
}

// The texture's colour at uv: the level of detail from the texel steps
// between neighbouring pixels, two levels mixed by its fraction.
float4 texture_colour(tex_t t, float2 uv, float2 duv_dx, float2 duv_dy, int2 atlas_at) {
  float lod = 0.5 * log2(max(dot(duv_dx, duv_dx), dot(duv_dy, duv_dy)) + 1e-12);
  uint maxlv = top_level(t);
  lod = lod > 0.0 ? lod : 0.0;  // a NaN as well
  lod = min(lod, float(maxlv));
  uint l0 = uint(lod);
  float frac_lv = lod - float(l0);
  bool second = frac_lv > k_trilinear_min && l0 < maxlv;
  float4 tc;
  if ((t.flags & k_tex_atlas) != 0u) {
    float2 size = float2(float(t.w), float(t.h));
    float2 q = floor(uv / size);
    float2 m0 = uv - q * size;
    uint2 odd = asuint(int2(q)) & 1u;
    if ((t.flags & k_tex_mirror_u) != 0u && odd.x != 0u) m0.x = size.x - m0.x;
    if ((t.flags & k_tex_mirror_v) != 0u && odd.y != 0u) m0.y = size.y - m0.y;
    tc = atlas_sample(l0, m0, atlas_at, t.w, t.h);
    if (second) tc = tc + (atlas_sample(l0 + 1u, m0, atlas_at, t.w, t.h) - tc) * frac_lv;
  } else {
    tc = bilinear(t, l0, uv);
    if (second) tc = tc + (bilinear(t, l0 + 1u, uv) - tc) * frac_lv;
  }
  return tc;
}

// ---- the pixel core ----

// What both pixel programs receive from their vertex programs.
struct pixel_in {
  float4 pos;    // target pixel x, y; w the view depth
  float2 uv;     // texels
  float4 col;
  float2 fs;     // fog factor, specular add
  float4 light;  // light colour, light term (negative: no spot lighting)
};

float4 pixel_core(pixel_in p, tex_t t, int2 atlas_at) {
  // Derivatives before any branch or discard: every pixel of a quad takes them.
  float2 duv_dx = ddx(p.uv);
  float2 duv_dy = ddy(p.uv);
  float4 c = p.col;
  float3 texc = float3(1.0, 1.0, 1.0);
  if ((t.flags & k_tex_textured) != 0u) {
    float4 tc = texture_colour(t, p.uv, duv_dx, duv_dy, atlas_at);
    bool contour = (t.flags & k_tex_contour) != 0u;
    if (contour && tc.a < k_contour_alpha) discard;
    if (!contour && (t.flags & k_tex_alpha) == 0u) tc.a = 1.0;
    c = c * tc;
    texc = tc.rgb;
  }
  if (c.a < k_min_alpha) discard;
  // The spot light: an ellipse on the target, from a depth limit on (the
  // pixel's w is its view depth), weakening past the limit by the
  // attenuation.
  float spot_fog = 0.0;
  if (spr.w > 0.0) {
    float vz = p.pos.w;
    float2 q = (p.pos.xy - spe.xy) / spe.zw;
    float e = 1.0 - (q.x * q.x + q.y * q.y);
    e = e < 0.0 ? 0.0 : e;
    float en = spr.x <= vz ? 1.0 : 0.0;
    float rg = 0.0;
    if (spr.y != 0.0) {
      float a = abs(spr.y);
      float k = min(spr.x + a - vz, 0.0) / (a + 1.0) - 1.0;
      rg = en / (k * k);
    }
    spot_fog = e * en;
    if (p.light.w >= 0.0) {
      float3 l = spc.rgb * rg * e + p.light.w;
      if (spc.w > 0.0) l = min(l, 1.0);
      c.rgb = p.light.rgb * texc * l;
    }
  }
  c.rgb = min(c.rgb + p.fs.y, 1.0);
  float3 fog_target = fogc.rgb + spf.rgb * (spot_fog * spr.z) * fgr.rgb;
  c.rgb = c.rgb + (fog_target - c.rgb) * saturate(p.fs.x);
  if ((t.flags & k_tex_keep_alpha) == 0u) c.a = 1.0;
  return c;
}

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

float4 ps3d(P3 p) : SV_Target {
  pixel_in q;
  q.pos = p.pos;
  q.uv = p.uv;
  q.col = p.col;
  q.fs = p.fs;
  q.light = p.light;
  tex_t t;
  t.x = asuint(texinfo.x);
  t.y = asuint(texinfo.y);
  t.w = asuint(texinfo.z);
  t.h = asuint(texinfo.w);
  t.format = asuint(fmt);
  t.flags = asuint(flags) & ~k_tex_atlas;  // the CPU path never uses the atlas
  return pixel_core(q, t, int2(0, 0));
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

// rows . v (+ translation), summed left to right.
float3 rotate(VG v, float3 a) {
  precise float3 o = float3(v.r0.x * a.x + v.r0.y * a.y + v.r0.z * a.z,
                            v.r1.x * a.x + v.r1.y * a.y + v.r1.z * a.z,
                            v.r2.x * a.x + v.r2.y * a.y + v.r2.z * a.z);
  return o;
}
float3 place(VG v, float3 a) {
  precise float3 o = float3(v.r0.x * a.x + v.r0.y * a.y + v.r0.z * a.z + v.r0.w,
                            v.r1.x * a.x + v.r1.y * a.y + v.r1.z * a.z + v.r1.w,
                            v.r2.x * a.x + v.r2.y * a.y + v.r2.z * a.z + v.r2.w);
  return o;
}
float dot3(float3 a, float3 b) {
  precise float d = a.x * b.x + a.y * b.y + a.z * b.z;
  return d;
}

// The polygon's side faces away from the eye: S' . N' > 0 with S' the
// placed sum of its vertices and N' its placed normal. A NaN draws.
bool faces_away(VG v) {
  precise float3 sum = rotate(v, v.p3.xyz) + v.p1.w * float3(v.r0.w, v.r1.w, v.r2.w);
  precise float3 n = v.p2.w * rotate(v, v.p2.xyz);
  return dot3(sum, n) > 0.0;
}

// The base colour: a colour-table entry (0 past the tables) or the direct
// colour.
float3 base_colour(VG v) {
  uint c = v.f.w;
  if ((v.f.x & k_gm_table_colour) != 0u) {
    uint width, height;
    ctabtex.GetDimensions(width, height);
    c = (v.f.z < width && v.iu.x < height) ? ctabtex.Load(int3(int(v.f.z), int(v.iu.x), 0)) : 0u;
  }
  precise float3 rgb = float3(float((c >> 16) & 255u) / 255.0, float((c >> 8) & 255u) / 255.0,
                              float(c & 255u) / 255.0);
  return rgb;
}

// Sun light on the vertex's normal, limited to [-1, 1]; not below 0 where
// negative light is off or the polygon is translucent.
float sun_light(VG v, float3 n, float alpha) {
  precise float s = (v.f.x & k_gm_fixed) != 0u ? v.p0.w : dot3(gsun.xyz, n);
  bool no_negative = gamb.y > 0.0 || alpha < k_opaque_alpha;
  if (s > 1.0) s = 1.0;
  if (s < -1.0) s = -1.0;
  if (no_negative && s < 0.0) s = 0.0;
  return s;
}

// The specular add: smooth polygons raise the sun light to the selector's
// power (by repeated squaring) times its multiplier, flat ones reflect the
// sun.
float specular_add(VG v, float s, float3 n) {
  uint state = v.f.x;
  precise float level = float((state >> 19) & 63u) / 63.0 * gsun.w;
  precise float spec;
  if ((state & k_gm_smooth) != 0u) {
    uint sel = (state >> 12) & 3u;
    precise float e = s > 0.0 ? s : 0.0;
    for (uint i = 0u; i < sel + 3u; i++) e = e * e;  // exponents 8, 16, 32, 64
    float mult = sel == 3u ? 3.2 : (sel == 2u ? 2.4 : 1.6);
    spec = level * (e * mult);
  } else {
    precise float e = 2.0 * dot3(gsun.xyz, n) * n.z - gsun.z;
    spec = e > 0.0 ? level * e : 0.0;
  }
  return spec;
}

// The texture fields of a textured vertex: where the instance puts the
// texture, its size, format and flags, and its atlas copy when the atlas
// holds one (never for the private page).
void texture_fields(VG v, inout P3G o) {
  uint state = v.f.x;
  uint t = v.f.y;
  uint tx = ((t & 2047u) + v.iu.y) & 2047u;
  uint ty = (((t >> 11) & 1023u) + v.iu.z) & 1023u;
  uint page = (v.iu.w & 2u) != 0u ? 2u : (((t >> 21) & 1u) ^ (v.iu.w & 1u));
  uint wc = (t >> 26) & 7u;
  uint hc = (t >> 29) & 7u;
  uint format = (t >> 22) & 15u;
  uint mirror_u = (state >> 5) & 1u;
  uint mirror_v = (state >> 6) & 1u;
  uint contour = (state >> 7) & 1u;
  uint fl = k_tex_textured + mirror_u * k_tex_mirror_u + mirror_v * k_tex_mirror_v + contour * k_tex_contour +
            ((state & k_gm_tex_alpha) != 0u ? k_tex_alpha : 0u);
  int2 at = int2(0, 0);
  if (gmisc.z > 0.5 && page < 2u && (tx & 31u) == 0u && (ty & 31u) == 0u && format < 12u) {
    uint column = tx / 32u + ((ty + page * 1024u) / 32u) * 64u;
    uint row = format * 8u + mirror_u * 4u + mirror_v * 2u + contour;
    uint word = tctl.Load(int3(int(column), int(row), 0));
    if ((word >> 31) != 0u && ((word >> 25) & 7u) == wc && ((word >> 28) & 7u) == hc) {
      at = int2(int(word & 8191u), int((word >> 13) & 4095u));
      fl = fl | k_tex_atlas;
    }
  }
  o.tex = int4(int(tx), int(ty + page * 1024u), int(32u << wc), int(32u << hc));
  o.ff = int4(int(format), int(fl), at.x, at.y);
}

P3G vs3dg(VG v) {
  P3G o;
  o.pos = float4(0.0, 0.0, 0.0, 1.0);
  o.uv = v.uv;
  o.col = float4(0.0, 0.0, 0.0, 0.0);
  o.fs = float2(0.0, 0.0);
  o.light = float4(0.0, 0.0, 0.0, -1.0);
  o.tex = int4(0, 0, 0, 0);
  o.ff = int4(0, 0, 0, 0);
  precise float alpha = v.p3.w * v.im.x;
  // A culled vertex collapses its triangle.
  if (alpha <= 0.0 || faces_away(v)) return o;

  precise float3 vv = place(v, v.p0.xyz);
  precise float4 pos = float4(gproj.x * vv.x + gproj.y * vv.z, gproj.z * vv.y + gproj.w * vv.z, 0.001, -vv.z);
  o.pos = pos;

  uint state = v.f.x;
  float3 rgb = base_colour(v);
  precise float4 col = float4(rgb, alpha);
  precise float spec = 0.0;
  if ((state & k_gm_lit) != 0u) {
    precise float3 n = v.p2.w * rotate(v, v.p1.xyz) * v.im.y;
    float s = sun_light(v, n, alpha);
    precise float level = s * gsun.w + gamb.x;
    if (gmisc.y > 0.0) o.light = float4(rgb, level);
    if (gmisc.x < k_step_light_clamp && level > 1.0) level = 1.0;
    col.rgb = rgb * level;
    if ((state & k_gm_specular) != 0u) {
      spec = specular_add(v, s, n);
      if (alpha < 1.0 && spec > alpha) col.a = spec;
    }
  } else if (gmisc.x > k_step_unlit_boost) {
    precise float k = (state & k_gm_fixed) != 0u ? 1.0 + v.p0.w + gamb.x : 1.5;
    col.rgb = rgb * k;
  }
  o.col = col;

  precise float fog = -vv.z * gamb.z + gamb.w;
  fog = fog < 0.0 ? 0.0 : (fog > 1.0 ? 1.0 : fog);
  precise float fog_out = fog * (float((state >> 14) & 31u) / 16.0);
  o.fs = float2(fog_out, spec);

  if ((state & k_gm_textured) != 0u) texture_fields(v, o);
  if ((state & k_gm_translucent) != 0u || alpha < k_opaque_alpha) o.ff.y = o.ff.y | int(k_tex_keep_alpha);
  return o;
}

float4 ps3dg(P3G p) : SV_Target {
  pixel_in q;
  q.pos = p.pos;
  q.uv = p.uv;
  q.col = p.col;
  q.fs = p.fs;
  q.light = p.light;
  tex_t t;
  t.x = asuint(p.tex.x);
  t.y = asuint(p.tex.y);
  t.w = asuint(p.tex.z);
  t.h = asuint(p.tex.w);
  t.format = asuint(p.ff.x);
  t.flags = asuint(p.ff.y);
  return pixel_core(q, t, p.ff.zw);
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
float2 corner(uint id) { return float2(float((id << 1) & 2u), float(id & 2u)); }

P2 vs2d(uint id : SV_VertexID) {
  P2 o;
  float2 t = corner(id);
  o.uv = t;
  o.pos = float4(2.0 * t.x - 1.0, 1.0 - 2.0 * t.y, 0.0, 1.0);
  return o;
}

P2C vs2dc(uint id : SV_VertexID) {
  P2C o;
  float2 t = corner(id);
  o.uv = t;
  o.pos = float4(2.0 * t.x - 1.0, 1.0 - 2.0 * t.y, 0.0, 1.0);
  o.col = float4(1.0, 1.0, 1.0, 1.0);
  return o;
}

float4 ps2d(P2 p) : SV_Target { return layer.Sample(samp, p.uv); }
