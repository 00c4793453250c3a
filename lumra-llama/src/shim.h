/* The only code that calls llama.cpp: plain C over opaque handles. */
#ifndef LUMRA_LLAMA_SHIM_H
#define LUMRA_LLAMA_SHIM_H

#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ll_model ll_model;
typedef struct ll_context ll_context;

/* Opens llama.cpp; null when it is ready, else why it cannot be. Call once before the rest. */
const char* ll_init(bool quiet);
/* `stop` (may be null) is polled while loading; a set flag abandons the load. */
ll_model* ll_model_load(const char* path, int32_t gpu_layers, const _Atomic(bool)* stop);
void ll_model_free(ll_model* model);
/* `abort` (may be null): a non-zero value abandons the running decode (status 2). */
ll_context* ll_context_new(ll_model* model, uint32_t n_ctx, int32_t threads,
                           const _Atomic(int32_t)* abort);
int32_t ll_context_use_adapter(ll_context* ctx, ll_model* model, bool on);
void ll_context_free(ll_context* ctx);
uint32_t ll_n_ctx(ll_context* ctx);
int32_t ll_tokenize(ll_model* model, const char* text, int32_t length, bool add_special,
                    bool parse_special, int32_t* out, int32_t size);
int32_t ll_piece(ll_model* model, int32_t token, char* buf, int32_t size);
bool ll_is_eog(ll_model* model, int32_t token);
int32_t ll_forget_from(ll_context* ctx, int32_t position);
int32_t ll_decode(ll_context* ctx, const int32_t* tokens, int64_t count, int32_t chunk);
int32_t ll_greedy(ll_context* ctx);
void ll_perf(ll_context* ctx, double* ms, int32_t* tokens);
void ll_perf_reset(ll_context* ctx);

/* Test support: attaches a LoRA adapter to a loaded model; 0 on success. */
int32_t ll_model_add_adapter(ll_model* model, const char* path);

#ifdef __cplusplus
}
#endif

#endif
