// MMPX 2x, the pixel-art magnifier: each output pixel is one of the four
// sub-pixels of its source pixel (the quarter of the source pixel it lies
// in), each sub-pixel either the source pixel or a neighbour's colour,
// decided by exact-equality rules over the 5 x 5 neighbourhood and four
// taps at distance 3 along the axes, and by luminance where two shapes
// compete. Drawn over a target twice the source size each way.
//
// The neighbourhood, E the source pixel, J K / L M its sub-pixels:
//          P
//        A B C
//      Q D E F R
//        G H I
//          S
//
// Colours are compared on all four channels, so transparent pixels of
// different colours differ; luminance is that of red, green and blue
// multiplied by alpha, so every transparent pixel is equally dark. A tap
// outside the picture reads a colour no texel can hold, equal only to other
// taps outside it and brighter than any texel, so no rule copies it in.

cbuffer fx_block : register(b0) {
  float4 p0;  // source width, source height, 1 / width, 1 / height
};
// Read by texel (Load), so the sampler the pass binds does not matter.
Texture2D source : register(t0);

static const float4 k_outside = float4(1.234, 1.234, 1.234, 1.0);

struct fs_out {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

float4 tap(int2 at, int2 size) {
  if (at.x < 0 || at.y < 0 || at.x >= size.x || at.y >= size.y) return k_outside;
  return source.Load(int3(at, 0));
}

bool eq(float4 a, float4 b) { return all(a == b); }
bool ne(float4 a, float4 b) { return any(a != b); }
bool all_eq2(float4 x, float4 a, float4 b) { return eq(x, a) && eq(x, b); }
bool all_eq3(float4 x, float4 a, float4 b, float4 c) { return eq(x, a) && eq(x, b) && eq(x, c); }
bool all_eq4(float4 x, float4 a, float4 b, float4 c, float4 d) { return all_eq2(x, a, b) && all_eq2(x, c, d); }
bool any_eq3(float4 x, float4 a, float4 b, float4 c) { return eq(x, a) || eq(x, b) || eq(x, c); }
bool none_eq2(float4 x, float4 a, float4 b) { return ne(x, a) && ne(x, b); }
bool none_eq4(float4 x, float4 a, float4 b, float4 c, float4 d) { return none_eq2(x, a, b) && none_eq2(x, c, d); }
float luma(float4 c) { return (c.r + c.g + c.b) * c.a; }

float4 main(fs_out p) : SV_Target {
  int2 size = int2(p0.xy + 0.5);
  float2 at = p.uv * p0.xy;
  int2 e = int2(floor(at));
  bool right = frac(at.x) >= 0.5;
  bool lower = frac(at.y) >= 0.5;

  float4 A = tap(e + int2(-1, -1), size), B = tap(e + int2(0, -1), size), C = tap(e + int2(1, -1), size);
  float4 D = tap(e + int2(-1, 0), size), E = tap(e, size), F = tap(e + int2(1, 0), size);
  float4 G = tap(e + int2(-1, 1), size), H = tap(e + int2(0, 1), size), I = tap(e + int2(1, 1), size);
  float4 P = tap(e + int2(0, -2), size), Q = tap(e + int2(-2, 0), size);
  float4 R = tap(e + int2(2, 0), size), S = tap(e + int2(0, 2), size);
  float Bl = luma(B), Dl = luma(D), El = luma(E), Fl = luma(F), Hl = luma(H);

  float4 J = E, K = E, L = E, M = E;

  // Diagonal (1:1) edges: a corner takes the colour of the two neighbours
  // that meet there, unless E is the brighter thin line through them.
  if (eq(D, B) && ne(D, H) && ne(D, F) && (El >= Dl || eq(E, A)) && any_eq3(E, A, C, G) &&
      (El < Dl || ne(A, D) || ne(E, P) || ne(E, Q)))
    J = D;
  if (eq(B, F) && ne(B, D) && ne(B, H) && (El >= Bl || eq(E, C)) && any_eq3(E, A, C, I) &&
      (El < Bl || ne(C, B) || ne(E, P) || ne(E, R)))
    K = B;
  if (eq(H, D) && ne(H, F) && ne(H, B) && (El >= Hl || eq(E, G)) && any_eq3(E, A, G, I) &&
      (El < Hl || ne(G, H) || ne(E, S) || ne(E, Q)))
    L = H;
  if (eq(F, H) && ne(F, B) && ne(F, D) && (El >= Fl || eq(E, I)) && any_eq3(E, C, G, I) &&
      (El < Fl || ne(I, H) || ne(E, R) || ne(E, S)))
    M = F;

  // Intersections: a one-pixel line meeting E's side takes that half.
  if (ne(E, F) && all_eq4(E, C, I, D, Q) && all_eq2(F, B, H) && ne(F, tap(e + int2(3, 0), size))) K = M = F;
  if (ne(E, D) && all_eq4(E, A, G, F, R) && all_eq2(D, B, H) && ne(D, tap(e + int2(-3, 0), size))) J = L = D;
  if (ne(E, H) && all_eq4(E, G, I, B, P) && all_eq2(H, D, F) && ne(H, tap(e + int2(0, 3), size))) L = M = H;
  if (ne(E, B) && all_eq4(E, A, C, H, S) && all_eq2(B, D, F) && ne(B, tap(e + int2(0, -3), size))) J = K = B;

  // Triangle tips: the end of a bright wedge is sharpened by a darker
  // neighbour beyond it.
  if (Bl < El && all_eq4(E, G, H, I, S) && none_eq4(E, A, D, C, F)) J = K = B;
  if (Hl < El && all_eq4(E, A, B, C, P) && none_eq4(E, D, G, I, F)) L = M = H;
  if (Fl < El && all_eq4(E, A, D, G, Q) && none_eq4(E, B, C, I, H)) K = M = F;
  if (Dl < El && all_eq4(E, C, F, I, R) && none_eq4(E, B, A, G, H)) J = L = D;

  // Shallow and steep (2:1) edges: a sub-pixel set by the diagonal rules
  // spreads to its neighbour along the edge.
  if (ne(H, B)) {
    if (ne(H, A) && ne(H, E) && ne(H, C)) {
      if (all_eq3(H, G, F, R) && none_eq2(H, D, tap(e + int2(2, -1), size))) L = M;
      if (all_eq3(H, I, D, Q) && none_eq2(H, F, tap(e + int2(-2, -1), size))) M = L;
    }
    if (ne(B, I) && ne(B, G) && ne(B, E)) {
      if (all_eq3(B, A, F, R) && none_eq2(B, D, tap(e + int2(2, 1), size))) J = K;
      if (all_eq3(B, C, D, Q) && none_eq2(B, F, tap(e + int2(-2, 1), size))) K = J;
    }
  }
  if (ne(F, D)) {
    if (ne(D, I) && ne(D, E) && ne(D, C)) {
      if (all_eq3(D, A, H, S) && none_eq2(D, B, tap(e + int2(1, 2), size))) J = L;
      if (all_eq3(D, G, B, P) && none_eq2(D, H, tap(e + int2(1, -2), size))) L = J;
    }
    if (ne(F, E) && ne(F, A) && ne(F, G)) {
      if (all_eq3(F, C, H, S) && none_eq2(F, B, tap(e + int2(-1, 2), size))) K = M;
      if (all_eq3(F, I, B, P) && none_eq2(F, H, tap(e + int2(-1, -2), size))) M = K;
    }
  }

  if (lower) return right ? M : L;
  return right ? K : J;
}
