// Placeholder: the programs' interfaces only, until their bodies are written.
cbuffer B : register(b0) {
  int4 texinfo; int fmt; int flags; int2 pad;
  float4 fogc; float4 spe; float4 spr; float4 spc; float4 spf; float4 fgr;
  float4 gproj; float4 gsun; float4 gamb; float4 gmisc;
};
Texture2D<uint> sheet : register(t0);
Texture2D layer : register(t1);
SamplerState samp : register(s0);
Texture2D<uint> ctabtex : register(t2);

struct V3 {
  [[vk::location(0)]] float4 pos : POSITION;
  [[vk::location(1)]] float2 uv : TEXCOORD0;
  [[vk::location(2)]] float4 col : COLOR0;
  [[vk::location(3)]] float2 fs : TEXCOORD1;
  [[vk::location(4)]] float4 light : TEXCOORD2;
};
struct P3 {
  float4 pos : SV_Position;
  float4 col : COLOR0;
};
P3 vs3d(V3 v) { P3 o; o.pos = v.pos; o.col = v.col; return o; }
float4 ps3d(P3 p) : SV_Target { return p.col + fogc * 0; }

struct VG {
  [[vk::location(0)]] float4 p0 : POSITION0;
  [[vk::location(1)]] float4 p1 : POSITION1;
  [[vk::location(2)]] float4 p2 : POSITION2;
  [[vk::location(3)]] float4 p3 : POSITION3;
  [[vk::location(4)]] float2 uv : TEXCOORD0;
  [[vk::location(5)]] uint4 f : BLENDINDICES0;
  [[vk::location(6)]] float4 r0 : TEXCOORD4;
  [[vk::location(7)]] float4 r1 : TEXCOORD5;
  [[vk::location(8)]] float4 r2 : TEXCOORD6;
  [[vk::location(9)]] float4 im : TEXCOORD7;
  [[vk::location(10)]] uint4 iu : BLENDINDICES1;
};
P3 vs3dg(VG v) {
  P3 o;
  float3 vv = float3(dot(v.r0.xyz, v.p0.xyz) + v.r0.w, dot(v.r1.xyz, v.p0.xyz) + v.r1.w, dot(v.r2.xyz, v.p0.xyz) + v.r2.w);
  o.pos = float4(gproj.x * vv.x + gproj.y * vv.z, gproj.z * vv.y + gproj.w * vv.z, 0.001, -vv.z);
  uint c = v.f.w;
  o.col = float4(((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, 1);
  return o;
}
float4 ps3dg(P3 p) : SV_Target { return p.col; }

struct P2 { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
struct P2C { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 col : COLOR0; };
P2 vs2d(uint id : SV_VertexID) {
  P2 o;
  float2 t = float2((id << 1) & 2, id & 2);
  o.uv = t;
  o.pos = float4(2 * t.x - 1, 1 - 2 * t.y, 0, 1);
  return o;
}
P2C vs2dc(uint id : SV_VertexID) {
  P2C o;
  float2 t = float2((id << 1) & 2, id & 2);
  o.uv = t;
  o.pos = float4(2 * t.x - 1, 1 - 2 * t.y, 0, 1);
  o.col = float4(1, 1, 1, 1);
  return o;
}
float4 ps2d(P2 p) : SV_Target { return layer.Sample(samp, p.uv); }
