// The presenter passes' vertex program: one triangle over the whole
// viewport from the vertex index alone, with no vertex buffer. Vertices 0,
// 1, 2 take the coordinates (0, 0), (2, 0), (0, 2); the part of the
// triangle inside the viewport carries the texture coordinate 0..1 across
// it, top left (0, 0).

struct fs_out {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

fs_out main(uint id : SV_VertexID) {
  fs_out o;
  float2 t = float2(float((id << 1) & 2), float(id & 2));
  o.uv = t;
  o.pos = float4(t * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
  return o;
}
