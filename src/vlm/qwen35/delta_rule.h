#pragma once

// The gated delta rule of a run of tokens, per value head with state S [keyDim, valueDim]:
//   S = alpha_t S;  d_t = beta_t (v_t - k_t S);  S += k_t^T d_t;  o_t = q_t S.
// Token by token this is two passes over S per token, all on one core per head. Here the
// tokens go in chunks of 64: inside a chunk the updates are one unit lower-triangular
// solve, so a chunk costs a handful of matrix products (64 rows against the state) and
// the state is read and written once per chunk, not once per token. The same code runs a
// single decoded token (a chunk of one row).

#include <cstdint>

namespace tavik::vlm {

struct DeltaRuleShape {
    int64_t rows = 0; // tokens
    int valueHeads = 0;
    int keyHeads = 0; // value head h reads query and key head h / (valueHeads / keyHeads)
    int keyDim = 0;
    int valueDim = 0;
    int64_t inStride = 0; // floats between the rows of q, k and v
    int64_t outStride = 0; // floats between the rows of out
};

// q and k [rows, keyHeads, keyDim] and v [rows, valueHeads, valueDim] (row stride
// inStride); beta and the log decay g [rows, valueHeads]; state [valueHeads, keyDim,
// valueDim], moved on by the rows; out [rows, valueHeads, valueDim]. Heads run on the pool.
void gatedDeltaRule(const float* q, const float* k, const float* v, const float* beta, const float* logDecay,
    const DeltaRuleShape& shape, float* state, float* out);

} // namespace tavik::vlm
