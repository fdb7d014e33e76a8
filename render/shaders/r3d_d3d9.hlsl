// The Direct3D 9 back end's programs, one text for the 3.0 shader profiles:
// a table row compiles it with its section's macro defined to 1 and names
// its entry point.
//   R3D_VS    vs3d9 (instance and pose blend, cull, light, specular, fog,
//             texture set-up with the atlas lookup), vs3d9nc (no culling),
//             vs3d9r10 (the older form: the instance from the constants,
//             no blend, no atlas), vsctab (the colour-table probe)
//   R3D_PS    ps3d9 (levels, the sheet's bilinear fetch with its alpha
//             bleed, the atlas path, discards, spotlight, fog), ps3d9o (no
//             discard), ps3dmin (vertex colour alone)
//   R3D_QUAD  vsquad, psquad: the screen quad
//   R3D_DIAG  vscol, vspos, vsid, vsprobe: the diagnostic programs, whose
//             colour pspass (R3D_DIAG_PS) draws as it is
// The tests convert the same text to GLSL (glslang's HLSL front end in its
// Direct3D 9 mode, then spirv-cross), with VORN_SPIRV defined: constants
// then sit in blocks, samplers on units of their own for each stage, and
// the values that stay the same across a polygon are not interpolated.
// Integers are carried as exact floats and taken apart with floor and
// powers of two; nothing signed meets a remainder. A vertex program's
// position output is named OUT_POSITION: the front end takes POSITION for a
// plain value.

#ifdef VORN_SPIRV
#define FLAT nointerpolation
#define OUT_POSITION SV_Position
#define VS_CONSTS cbuffer d9_vs : register(b0) { float4 vc[14]; };
#define PS_CONSTS cbuffer d9_ps : register(b1) { float4 pc[8]; };
#define VS_SAMPLER(n) register(s1##n)
#else
#define FLAT
#define OUT_POSITION POSITION
#define VS_CONSTS float4 vc[14] : register(c0);
#define PS_CONSTS float4 pc[8] : register(c0);
#define VS_SAMPLER(n) register(s##n)
#endif

// Bit b of a whole number f, given as p = 2^b.
float bit_of(float f, float p) {
  float half_ = floor(f / p) * 0.5;
  return half_ - floor(half_) > 0.25 ? 1.0 : 0.0;
}

// The 3D vertex: eight rows of four floats.
struct v3d_in {
  float4 t0 : TEXCOORD0;
  float4 t1 : TEXCOORD1;
  float4 t2 : TEXCOORD2;
  float4 t3 : TEXCOORD3;
  float4 t4 : TEXCOORD4;
  float4 t5 : TEXCOORD5;
  float4 t6 : TEXCOORD6;
  float4 t7 : TEXCOORD7;
};

// What the 3D vertex program hands the pixel program.
struct v3d_out {
  float4 pos : OUT_POSITION;
  float4 colour : TEXCOORD0;     // rgb, alpha
  float4 fog_shine : TEXCOORD1;   // fog amount, specular, blended, keep alpha
  float4 light : TEXCOORD2;      // base rgb and intensity for the spotlight (w < 0: none)
  float4 clip : TEXCOORD3;       // clip x, y, w
  float4 uv : TEXCOORD4;         // texture u, v (level-0 texels)
  FLAT float4 tex0 : TEXCOORD5;  // origin x, y (sheet: in the page), width, height
  FLAT float4 tex1 : TEXCOORD6;  // levels' atlas origin x, y; source (0 none, 1 sheet, 2 atlas); the page's first row
  FLAT float4 tex2 : TEXCOORD7;  // mirror u, mirror v, alpha test, format
  FLAT float4 tex3 : TEXCOORD8;  // last level
};

#if R3D_VS
VS_CONSTS
sampler2D s_ctab : VS_SAMPLER(0);
sampler2D s_itab : VS_SAMPLER(1);
sampler2D s_tctl : VS_SAMPLER(2);

float4 itab_fetch(float column, float row) {
  return tex2Dlod(s_itab, float4(column, (row + 0.5) * vc[10].y, 0, 0));
}

// Column c of the 3 x 3 part of three rows.
float3 column_of(float4 a, float4 b, float4 c, int k) { return float3(a[k], b[k], c[k]); }

v3d_out vs_body(v3d_in i, float cull_on, float older) {
  v3d_out o;
  // ---- the instance: the table's texels or the constants ----
  float s = max(i.t7.w, 0.0);
  float q = floor(s / 4096.0);
  float column = (s - 4096.0 * q + 0.5) / 4096.0;
  bool from_table = vc[10].x > 0.5 && older < 0.5;
  float4 r0 = from_table ? itab_fetch(column, 5.0 * q) : vc[5];
  float4 r1 = from_table ? itab_fetch(column, 5.0 * q + 1.0) : vc[6];
  float4 r2 = from_table ? itab_fetch(column, 5.0 * q + 2.0) : vc[7];
  float4 im = from_table ? itab_fetch(column, 5.0 * q + 3.0) : vc[8];
  float4 iu = from_table ? itab_fetch(column, 5.0 * q + 4.0) : vc[9];
  float4 p0 = from_table ? itab_fetch(column, 20.0 + 3.0 * q) : vc[11];
  float4 p1 = from_table ? itab_fetch(column, 21.0 + 3.0 * q) : vc[12];
  float4 p2 = from_table ? itab_fetch(column, 22.0 + 3.0 * q) : vc[13];

  // ---- the pose blend toward the previous rows by u ----
  float u = older > 0.5 ? 0.0 : vc[10].w;
  float4 b0 = r0 + (p0 - r0) * u, b1 = r1 + (p1 - r1) * u, b2 = r2 + (p2 - r2) * u;
  float3 scale = float3(1, 1, 1);
  for (int k = 0; k < 3; ++k) {
    float now = length(column_of(b0, b1, b2, k));
    float cur = length(column_of(r0, r1, r2, k));
    float prev = length(column_of(p0, p1, p2, k));
    scale[k] = now > 1e-20 ? max(cur + (prev - cur) * u, 0.0) / now : 1.0;
  }
  b0.xyz *= scale;
  b1.xyz *= scale;
  b2.xyz *= scale;
  if (u >= 1.0) {
    b0 = p0;
    b1 = p1;
    b2 = p2;
  }
  if (u == 0.0) {
    b0 = r0;
    b1 = r1;
    b2 = r2;
  }

  // ---- place, cull and project ----
  float3 v = float3(dot(b0.xyz, i.t0.xyz) + b0.w, dot(b1.xyz, i.t0.xyz) + b1.w, dot(b2.xyz, i.t0.xyz) + b2.w);
  float3 f = i.t2.w * float3(dot(b0.xyz, i.t2.xyz), dot(b1.xyz, i.t2.xyz), dot(b2.xyz, i.t2.xyz));
  float3 c = float3(dot(b0.xyz, i.t3.xyz), dot(b1.xyz, i.t3.xyz), dot(b2.xyz, i.t3.xyz)) +
             i.t1.w * float3(b0.w, b1.w, b2.w);
  float alpha = i.t3.w * im.x;
  bool culled = alpha <= 0.0 || dot(c, f) > 0.0;
  float w = -v.z;
  float cx = vc[0].x * v.x + vc[0].y * v.z;
  float cy = vc[0].z * v.y + vc[0].w * v.z;
  float4 position = float4(cx + vc[4].x * w, cy + vc[4].y * w, vc[3].z, w);

  // ---- colour and light ----
  float flags = i.t5.x;
  float3 base;
  if (bit_of(flags, 1024.0) > 0.5) {
    base = tex2Dlod(s_ctab, float4((i.t4.z + 0.5) / 4096.0, im.z, 0, 0)).rgb;
  } else {
    float red = floor(i.t4.w / 65536.0);
    float green = floor(i.t4.w / 256.0) - red * 256.0;
    float blue = i.t4.w - floor(i.t4.w / 256.0) * 256.0;
    base = float3(red, green, blue) / 255.0;
  }
  float3 rgb = base;
  float specular = 0.0;
  o.light = float4(0, 0, 0, -1);
  if (bit_of(flags, 1.0) > 0.5) {
    float3 n = i.t2.w * float3(dot(b0.xyz, i.t1.xyz), dot(b1.xyz, i.t1.xyz), dot(b2.xyz, i.t1.xyz)) * im.y;
    float sun = bit_of(flags, 2.0) > 0.5 ? i.t0.w : dot(vc[1].xyz, n);
    sun = clamp(sun, -1.0, 1.0);
    if (vc[2].y > 0.0 || alpha < 0.999) sun = max(sun, 0.0);
    float intensity = sun * vc[1].w + vc[2].x;
    if (vc[3].y > 0.0) o.light = float4(base, intensity);
    rgb = base * (vc[3].x < 17.0 ? min(intensity, 1.0) : intensity);
    if (bit_of(flags, 8.0) > 0.5) {
      float code = i.t5.y;
      float exponent = code < 0.5 ? 8.0 : code < 1.5 ? 16.0 : code < 2.5 ? 32.0 : 64.0;
      float multiplier = code < 0.5 ? 1.6 : code < 1.5 ? 1.6 : code < 2.5 ? 2.4 : 3.2;
      if (bit_of(flags, 4.0) > 0.5)
        specular = sun > 0.0 ? pow(sun, exponent) * multiplier : 0.0;
      else
        specular = max(2.0 * dot(vc[1].xyz, n) * n.z - vc[1].z, 0.0);
      specular *= (i.t5.w / 63.0) * vc[1].w;
      if (alpha < 1.0 && specular > alpha) alpha = specular;
    }
  } else if (vc[3].x > 20.0) {
    rgb = base * (bit_of(flags, 2.0) > 0.5 ? 1.0 + i.t0.w + vc[2].x : 1.5);
  }
  float fog = saturate(vc[2].w - v.z * vc[2].z) * i.t5.z / 16.0;
  float blended = bit_of(flags, 512.0) > 0.5 || alpha < 0.999 ? 1.0 : 0.0;
  o.colour = float4(rgb, alpha);
  o.fog_shine = float4(fog, specular, blended, bit_of(flags, 256.0));
  o.clip = float4(position.x, position.y, position.w, 0);
  o.uv = float4(i.t4.xy, 0, 0);

  // ---- the texture: the sheet's place, or the atlas's ----
  o.tex0 = float4(0, 0, 1, 1);
  o.tex1 = float4(0, 0, 0, 0);
  o.tex2 = float4(bit_of(flags, 32.0), bit_of(flags, 64.0), bit_of(flags, 128.0), i.t6.w);
  o.tex3 = float4(i.t7.z, 0, 0, 0);
  if (bit_of(flags, 16.0) > 0.5) {
    bool private_page = iu.z > 1.5;
    float ax = i.t6.x + iu.x, ay = i.t6.y + iu.y;
    float x = ax - 2048.0 * floor(ax / 2048.0);
    float y = ay - 1024.0 * floor(ay / 1024.0);
    float page = private_page ? 2.0 : abs(i.t6.z - iu.z);
    float row = y + 1024.0 * page;
    float index = floor(x / 32.0) + 64.0 * floor(row / 32.0);
    float wrap = 8.0 * i.t6.w + 4.0 * o.tex2.x + 2.0 * o.tex2.y + o.tex2.z;
    float4 word = floor(tex2Dlod(s_tctl, float4((index + 0.5) / 4096.0, (wrap + 0.5) / 96.0, 0, 0)) * 255.0 + 0.5);
    float g_low = word.g - 16.0 * floor(word.g / 16.0);
    float ox = word.r + 256.0 * g_low, oy = word.b + 256.0 * floor(word.g / 16.0);
    float wc = word.a - 8.0 * floor(word.a / 8.0);
    float hc = floor(word.a / 8.0) - 8.0 * floor(word.a / 64.0);
    bool resident = bit_of(word.a, 64.0) > 0.5;
    bool on_grid = x - 32.0 * floor(x / 32.0) == 0.0 && row - 32.0 * floor(row / 32.0) == 0.0;
    bool atlas = vc[10].z > 0.5 && older < 0.5 && resident && on_grid && 32.0 * exp2(wc) == i.t7.x && 32.0 * exp2(hc) == i.t7.y &&
                 !private_page;
    o.tex0 = atlas ? float4(ox + 1.0, oy + 1.0, i.t7.xy) : float4(x, y, i.t7.xy);
    o.tex1 = atlas ? float4(ox + i.t7.x - 1.0, oy + i.t7.y + 3.0, 2.0, 0) : float4(0, 0, 1.0, 1024.0 * page);
  }
  o.pos = culled && cull_on > 0.5 ? float4(0, 0, 0, 1) : position;
  if (culled && older > 0.5) {
    // The older form leaves a culled vertex with every output zero.
    o = (v3d_out)0;
  }
  return o;
}

v3d_out vs3d9(v3d_in i) { return vs_body(i, 1.0, 0.0); }
v3d_out vs3d9nc(v3d_in i) { return vs_body(i, 0.0, 0.0); }
v3d_out vs3d9r10(v3d_in i) { return vs_body(i, 1.0, 1.0); }

struct probe_out {
  float4 pos : OUT_POSITION;
  float4 colour : TEXCOORD0;
};

// The colour-table probe: the table's texel at column TEXCOORD4.z of row
// c8.z.
probe_out vsctab(v3d_in i) {
  probe_out o;
  o.pos = float4(i.t0.xy, 0.5, 1.0);
  o.colour = float4(tex2Dlod(s_ctab, float4((i.t4.z + 0.5) / 4096.0, vc[8].z, 0, 0)).rgb, 1.0);
  return o;
}
#endif

#if R3D_DIAG
VS_CONSTS

struct diag_out {
  float4 pos : OUT_POSITION;
  float4 colour : TEXCOORD0;
};

float4 placed(float4 p, float4 r0, float4 r1, float4 r2) {
  float3 v = float3(dot(r0.xyz, p.xyz) + r0.w, dot(r1.xyz, p.xyz) + r1.w, dot(r2.xyz, p.xyz) + r2.w);
  float w = -v.z;
  return float4(vc[0].x * v.x + vc[0].y * v.z, vc[0].z * v.y + vc[0].w * v.z, vc[3].z, w);
}

// Experiment 2: the transform with c5-c7, no culling, the draw's colour.
diag_out vspos(v3d_in i) {
  diag_out o;
  o.pos = placed(i.t0, vc[5], vc[6], vc[7]);
  o.colour = float4(vc[10].rgb, 1.0);
  return o;
}

// The shot variant "ids": the older form's cull and transform, the draw's
// number as its colour.
diag_out vsid(v3d_in i) {
  diag_out o;
  float3 f = i.t2.w * float3(dot(vc[5].xyz, i.t2.xyz), dot(vc[6].xyz, i.t2.xyz), dot(vc[7].xyz, i.t2.xyz));
  float3 c = float3(dot(vc[5].xyz, i.t3.xyz), dot(vc[6].xyz, i.t3.xyz), dot(vc[7].xyz, i.t3.xyz)) +
             i.t1.w * float3(vc[5].w, vc[6].w, vc[7].w);
  bool culled = i.t3.w * vc[8].x <= 0.0 || dot(c, f) > 0.0;
  o.pos = culled ? float4(0, 0, 0, 0) : placed(i.t0, vc[5], vc[6], vc[7]);
  o.colour = culled ? float4(0, 0, 0, 0) : float4(vc[10].rgb, 1.0);
  return o;
}

// The self-test's input probe: each input weighted by a constant.
diag_out vsprobe(v3d_in i) {
  diag_out o;
  o.pos = float4(i.t0.xy, 0.5, 1.0);
  float3 sum = vc[10].y * i.t1.xyz + vc[10].z * i.t2.xyz + vc[10].w * i.t3.xyz + vc[11].x * i.t4.xyz +
               vc[11].y * i.t5.xyz + vc[11].z * i.t6.xyz + vc[11].w * i.t7.xyz;
  o.colour = float4(sum, 1.0);
  return o;
}
#endif

#if R3D_PS
PS_CONSTS
sampler2D s_sheet : register(s0);
sampler2D s_atlas : register(s1);

// A sheet texel's 16-bit value at (column, row) of the sheet texture.
float sheet_value(float column, float row) {
  float4 t = tex2Dlod(s_sheet, float4((column + 0.5) / 2048.0, (row + 0.5) * pc[7].z, 0, 0));
  return floor(t.r * 255.0 + 0.5) + 256.0 * floor(t.a * 255.0 + 0.5);
}

// Nibble k (0 the lowest) of a 16-bit value.
float nibble(float v, float p) { return floor(v / p) - 16.0 * floor(v / (p * 16.0)); }

float4 decode(float v, float format) {
  float lo = v - 256.0 * floor(v / 256.0), hi = floor(v / 256.0);
  float a = nibble(v, 1.0), b = nibble(v, 16.0), c = nibble(v, 256.0), d = nibble(v, 4096.0);
  if (format < 0.5) {
    float red = floor(v / 1024.0) - 32.0 * floor(v / 32768.0);
    float green = floor(v / 32.0) - 32.0 * floor(v / 1024.0);
    float blue = v - 32.0 * floor(v / 32.0);
    return float4(float3(red, green, blue) / 31.0, v >= 32768.0 ? 0.0 : 1.0);
  }
  if (format < 1.5) return float4((a / 15.0).xxx, b / 15.0);
  if (format < 2.5) return float4((b / 15.0).xxx, a / 15.0);
  if (format < 3.5) return float4((c / 15.0).xxx, d / 15.0);
  if (format < 4.5) return float4((d / 15.0).xxx, c / 15.0);
  if (format < 5.5) return float4((lo / 255.0).xxx, lo == 255.0 ? 0.0 : 1.0);
  if (format < 6.5) return float4((hi / 255.0).xxx, hi == 255.0 ? 0.0 : 1.0);
  if (format < 7.5) return float4(d / 15.0, c / 15.0, b / 15.0, a / 15.0);
  float n = format < 8.5 ? a : format < 9.5 ? b : format < 10.5 ? c : d;
  return float4((n / 15.0).xxx, n == 15.0 ? 0.0 : 1.0);
}

// A texel coordinate wrapped into a level of size n, mirrored on odd
// periods.
float wrapped(float i, float n, float mirror) {
  float period = floor(i / n);
  float m = i - n * period;
  bool odd = period - 2.0 * floor(period / 2.0) > 0.5;
  return mirror > 0.5 && odd ? n - 1.0 - m : m;
}

float4 sheet_level(v3d_out i, float level) {
  float p = exp2(level);
  float2 size = max(floor(i.tex0.zw / p), float2(1, 1));
  float2 f = i.uv.xy / p - 0.5;
  float2 b = floor(f);
  float2 a = f - b;
  float lx = 2048.0 - 2048.0 / p + floor(i.tex0.x / p);
  float ly = 1024.0 - 1024.0 / p + floor(i.tex0.y / p);
  float4 t[4];
  for (int k = 0; k < 4; ++k) {
    float2 at = b + float2(k - 2 * (k / 2), k / 2);
    float x = wrapped(at.x, size.x, i.tex2.x), y = wrapped(at.y, size.y, i.tex2.y);
    float column = lx + x - 2048.0 * floor((lx + x) / 2048.0);
    float row = i.tex1.w + (ly + y) - 1024.0 * floor((ly + y) / 1024.0);
    t[k] = decode(sheet_value(column, row), i.tex2.w);
  }
  if (i.tex2.z > 0.5) {
    // The most opaque of the four lends its colour to the less opaque ones.
    int most = 0;
    for (int k = 1; k < 4; ++k) most = t[k].a > t[most].a ? k : most;
    for (int k = 0; k < 4; ++k) t[k].rgb = t[k].a < t[most].a ? t[most].rgb : t[k].rgb;
  }
  return lerp(lerp(t[0], t[1], a.x), lerp(t[2], t[3], a.x), a.y);
}

float4 atlas_level(v3d_out i, float level, float2 m0) {
  float p = exp2(level);
  float2 origin = level < 0.5 ? i.tex0.xy : float2(i.tex1.x + 2.0 * level - 2.0 * i.tex0.z / p, i.tex1.y);
  return tex2Dlod(s_atlas, float4((origin + m0 / p) * pc[7].xy, 0, 0));
}

float4 texel_of(v3d_out i) {
  if (i.tex1.z < 0.5) return float4(1, 1, 1, 1);
  float2 du = ddx(i.uv.xy), dv = ddy(i.uv.xy);
  float lod = 0.5 * log2(max(dot(du, du), dot(dv, dv)) + 1e-12);
  lod = clamp(lod, 0.0, i.tex3.x);
  float l0 = floor(lod), t = lod - l0;
  bool second = t > 0.01 && l0 < i.tex3.x;
  if (i.tex1.z > 1.5) {
    float2 size = i.tex0.zw;
    float2 period = floor(i.uv.xy / size);
    float2 m0 = i.uv.xy - size * period;
    float2 odd = period - 2.0 * floor(period / 2.0);
    if (i.tex2.x > 0.5 && odd.x > 0.5) m0.x = size.x - m0.x;
    if (i.tex2.y > 0.5 && odd.y > 0.5) m0.y = size.y - m0.y;
    float4 first = atlas_level(i, l0, m0);
    return second ? lerp(first, atlas_level(i, l0 + 1.0, m0), t) : first;
  }
  float4 first = sheet_level(i, l0);
  return second ? lerp(first, sheet_level(i, l0 + 1.0), t) : first;
}

float4 ps_body(v3d_out i, float discards) {
  float4 texel = texel_of(i);
  bool alpha_test = i.tex2.z > 0.5 && i.tex1.z > 0.5;
  if (alpha_test && texel.a < 32.0 / 255.0 && discards > 0.5) discard;
  if (!alpha_test && i.fog_shine.w < 0.5) texel.a = 1.0;
  float4 colour = i.colour * texel;
  if (colour.a < 1.0 / 32.0 && discards > 0.5) discard;
  float on = 0.0, e = 0.0;
  if (pc[2].w > 0.0) {
    float2 ndc = i.clip.xy / i.clip.z;
    float2 at = float2(pc[6].x + (ndc.x * 0.5 + 0.5) * pc[6].z, pc[6].y + (0.5 - ndc.y * 0.5) * pc[6].w);
    float2 q = (at - pc[1].xy) / pc[1].zw;
    e = max(0.0, 1.0 - dot(q, q));
    on = pc[2].x <= i.clip.z ? 1.0 : 0.0;
    float range = 0.0;
    if (pc[2].y != 0.0) {
      float a = abs(pc[2].y);
      float d = min(pc[2].x + a - i.clip.z, 0.0);
      float k = d / (1.0 + a) - 1.0;
      range = on / (k * k);
    }
    if (i.light.w >= 0.0) {
      float3 light = i.light.w + pc[3].rgb * range * e;
      if (pc[3].w > 0.0) light = min(light, 1.0);
      colour.rgb = texel.rgb * i.light.rgb * light;
    }
  }
  colour.rgb = min(colour.rgb + i.fog_shine.y, 1.0);
  float3 fog_colour = pc[0].rgb + pc[4].rgb * pc[2].z * pc[5].rgb * on * e;
  colour.rgb = lerp(colour.rgb, fog_colour, saturate(i.fog_shine.x));
  colour.a = i.fog_shine.z > 0.5 ? colour.a : 1.0;
  return colour;
}

float4 ps3d9(v3d_out i) : COLOR0 { return ps_body(i, 1.0); }
float4 ps3d9o(v3d_out i) : COLOR0 { return ps_body(i, 0.0); }
float4 ps3dmin(v3d_out i) : COLOR0 { return float4(i.colour.rgb, 1.0); }
#endif

#if R3D_QUAD
struct quad_in {
  float4 pos : POSITION;
  float2 uv : TEXCOORD0;
};
struct quad_out {
  float4 pos : OUT_POSITION;
  float2 uv : TEXCOORD0;
};
quad_out vsquad(quad_in i) {
  quad_out o;
  o.pos = i.pos;
  o.uv = i.uv;
  return o;
}

sampler2D s_quad : register(s0);
float4 psquad(quad_out i) : COLOR0 { return tex2D(s_quad, i.uv); }
#endif

#if R3D_DIAG
struct col_in {
  float4 pos : POSITION;
  float4 colour : TEXCOORD0;
};
struct col_out {
  float4 pos : OUT_POSITION;
  float4 colour : TEXCOORD0;
};
col_out vscol(col_in i) {
  col_out o;
  o.pos = i.pos;
  o.colour = i.colour;
  return o;
}
#endif

#if R3D_DIAG_PS
float4 pspass(float4 colour : TEXCOORD0) : COLOR0 { return colour; }
#endif

#if R3D_TG
// ps2d: the tile generator's layers of one pass, per target pixel, from a
// tile texture whose texels hold four bytes of video memory each (byte k of
// a word in blue, green, red, alpha for k = 0..3): the video memory in rows
// 0-287, the bit table in rows 288-295 and the HUD anchor map from texel
// 303,104. Constants: tc[0] layers enabled, tc[1] 4-bit modes, tc[2] and
// tc[3] x and y scrolls, tc[4] and tc[5] the pairs' colour offsets (twice
// the signed bytes), tc[6] the candidate shifts ascending with their count
// in w, tc[7] the centre and right shifts with w 1 when anchors are in use,
// tc[8] the target size with z 1 for the debug view, tc[9] line scroll.
#ifdef VORN_SPIRV
cbuffer d9_tg : register(b1) { float4 tc[10]; };
#else
float4 tc[10] : register(c0);
#endif
sampler2D s_tiles : register(s0);

float tg_wrap(float v, float n) { return v - n * floor(v / n); }
// Component i (0 to 3) of v.
float tg_pick(float4 v, float i) {
  return dot(v, float4(i < 0.5 ? 1.0 : 0.0, abs(i - 1.0) < 0.5 ? 1.0 : 0.0, abs(i - 2.0) < 0.5 ? 1.0 : 0.0,
                       i > 2.5 ? 1.0 : 0.0));
}
float4 tg_texel(float i) {
  float row = floor(i / 1024.0);
  float col = i - 1024.0 * row;
  return tex2Dlod(s_tiles, float4((col + 0.5) / 1024.0, (row + 0.5) / 512.0, 0.0, 0.0));
}
// The word's bytes 0 to 3.
float4 tg_bytes(float i) {
  float4 t = tg_texel(i);
  return floor(float4(t.b, t.g, t.r, t.a) * 255.0 + 0.5);
}
float tg_byte(float address) {
  float w = floor(address / 4.0);
  return tg_pick(tg_bytes(w), address - 4.0 * w);
}
// A little-endian 16-bit value at an even address.
float tg_le16(float address) {
  float w = floor(address / 4.0);
  float4 b = tg_bytes(w);
  return address - 4.0 * w < 1.0 ? b.x + 256.0 * b.y : b.z + 256.0 * b.w;
}

// The candidate's pixel of one pair: alpha 1 when opaque, else all 0.
float4 tg_candidate(float pair, float cand, float px, float py, float4 stencil) {
  float first = 2.0 * pair;
  if (tg_pick(tc[0], first) + tg_pick(tc[0], first + 1.0) < 0.5) return float4(0.0, 0.0, 0.0, 0.0);
  if (cand > tc[6].w - 0.5) return float4(0.0, 0.0, 0.0, 0.0);
  float shift = tg_pick(tc[6], cand);
  float x = px - shift;
  if (x < 0.0 || x > 495.0) return float4(0.0, 0.0, 0.0, 0.0);
  float lo = pair < 0.5 ? stencil.z : stencil.x;
  float hi = pair < 0.5 ? stencil.w : stencil.y;
  float lines = max(tg_pick(tc[9], first), tg_pick(tc[9], first + 1.0));
  float column = lines > 0.5 ? x : tg_wrap(x + tg_pick(tc[2], first), 512.0);
  float j = 15.0 - floor(column / 32.0);
  float byte_ = j < 7.5 ? lo : hi;
  float bit = j < 7.5 ? j : j - 8.0;
  float layer = tg_texel((288.0 + bit) * 1024.0 + byte_).r > 0.5 ? first : first + 1.0;
  if (tg_pick(tc[0], layer) < 0.5) return float4(0.0, 0.0, 0.0, 0.0);
  if (tc[7].w > 0.5) {
    float a = tg_pick(tg_bytes(303104.0 + 496.0 * py + x), layer);
    float anchored = a < 0.5 ? tc[7].x : (a < 1.5 ? 0.0 : tc[7].z);
    if (abs(anchored - shift) > 0.5) return float4(0.0, 0.0, 0.0, 0.0);
  }
  float xs = tg_pick(tc[9], layer) > 0.5 ? tg_wrap(tg_le16(1007616.0 + 1024.0 * layer + 2.0 * py), 512.0)
                                         : tg_pick(tc[2], layer);
  float lx = tg_wrap(x + xs, 512.0);
  float ly = tg_wrap(py + tg_pick(tc[3], layer), 512.0);
  float tile = 64.0 * floor(ly / 8.0) + floor(lx / 8.0);
  float paired = tile + 1.0 - 2.0 * tg_wrap(tile, 2.0);
  float e = tg_le16(1015808.0 + 8192.0 * layer + 2.0 * paired);
  if (e < 0.5) return float4(0.0, 0.0, 0.0, 0.0);
  float col = tg_wrap(lx, 8.0);
  float row = tg_wrap(ly, 8.0);
  float e14 = tg_wrap(e, 16384.0);
  float e15 = tg_wrap(e, 32768.0);
  float index;
  if (tg_pick(tc[1], layer) > 0.5) {
    float b = tg_pick(tg_bytes((2.0 * e14 + floor(e / 32768.0)) * 8.0 + row), 3.0 - floor(col / 2.0));
    float nibble = tg_wrap(col, 2.0) < 0.5 ? floor(b / 16.0) : tg_wrap(b, 16.0);
    index = 16.0 * floor(e15 / 16.0) + nibble;
  } else {
    float swapped = col < 3.5 ? 3.0 - col : 11.0 - col;
    index = 256.0 * floor(e15 / 256.0) + tg_byte(64.0 * e14 + 8.0 * row + swapped);
  }
  float c = tg_le16(1048576.0 + 4.0 * index);
  if (c > 32767.5) return float4(0.0, 0.0, 0.0, 0.0);
  float3 five = float3(tg_wrap(c, 32.0), tg_wrap(floor(c / 32.0), 32.0), floor(c / 1024.0));
  float3 rgb = 8.0 * five + floor(five / 4.0) + (pair < 0.5 ? tc[4].xyz : tc[5].xyz);
  return float4(clamp(rgb, 0.0, 255.0) / 255.0, 1.0);
}

float4 ps2d(float2 uv : TEXCOORD0) : COLOR0 {
  float px = floor(uv.x * tc[8].x);
  float py = floor(uv.y * tc[8].y);
  if (tc[8].z > 0.5) return tg_texel(1024.0 * py + px);
  if (py > 383.5) return float4(0.0, 0.0, 0.0, 0.0);
  float4 stencil = tg_bytes(252928.0 + py);
  for (int pair = 0; pair < 2; pair++) {
    for (int cand = 0; cand < 3; cand++) {
      float4 p = tg_candidate(float(pair), float(cand), px, py, stencil);
      if (p.a > 0.5) return p;
    }
  }
  return float4(0.0, 0.0, 0.0, 0.0);
}
#endif
