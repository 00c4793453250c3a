#define _GNU_SOURCE
#include "shim.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <llama.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct ll_model {
  struct llama_model* model;
  const struct llama_vocab* vocab;
  struct llama_adapter_lora* adapter;
};

struct ll_context {
  struct llama_context* ctx;
  const struct llama_vocab* vocab;
  const _Atomic(int32_t)* abort;
};

/* The library is opened by the first model load, not linked: the program would resolve
 * it and its compute libraries at every start for a model most runs never load here. */
// clang-format off
#define LL_FUNCTIONS(X)              \
  X(ggml_backend_dev_count)          \
  X(ggml_backend_load_all_from_path) \
  X(ggml_backend_reg_count)          \
  X(llama_adapter_lora_init)         \
  X(llama_backend_init)              \
  X(llama_batch_get_one)             \
  X(llama_context_default_params)    \
  X(llama_decode)                    \
  X(llama_free)                      \
  X(llama_get_logits_ith)            \
  X(llama_get_memory)                \
  X(llama_init_from_model)           \
  X(llama_log_set)                   \
  X(llama_memory_seq_rm)             \
  X(llama_model_default_params)      \
  X(llama_model_free)                \
  X(llama_model_get_vocab)           \
  X(llama_model_load_from_file)      \
  X(llama_n_ctx)                     \
  X(llama_perf_context)              \
  X(llama_perf_context_reset)        \
  X(llama_set_abort_callback)        \
  X(llama_set_adapters_lora)         \
  X(llama_token_to_piece)            \
  X(llama_tokenize)                  \
  X(llama_vocab_is_eog)              \
  X(llama_vocab_n_tokens)
// clang-format on

#define LL_MEMBER(name) __typeof__(&name) name;
static struct { LL_FUNCTIONS(LL_MEMBER) } api;

static char open_error[512];

/* Fills `api` from the library; the loader's words when it cannot. */
static const char* open_library(void) {
  void* lib = dlopen(LUMRA_LLAMA_BIN "/libllama.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    snprintf(open_error, sizeof open_error, "%s", dlerror());
    return open_error;
  }
#define LL_TAKE(name)                                                          \
  *(void**)(&api.name) = dlsym(lib, #name);                                    \
  if (api.name == NULL) {                                                      \
    snprintf(open_error, sizeof open_error, "libllama.so.0 has no %s", #name); \
    return open_error;                                                         \
  }
  LL_FUNCTIONS(LL_TAKE)
  return NULL;
}

static void ll_quiet(enum ggml_log_level level, const char* text, void* data) {
  (void)level;
  (void)text;
  (void)data;
}

static bool ll_progress(float progress, void* data) {
  (void)progress;
  const _Atomic(bool)* stop = (const _Atomic(bool)*)data;
  return stop == NULL || !atomic_load(stop);
}

static bool ll_abort(void* data) {
  const _Atomic(int32_t)* flag = (const _Atomic(int32_t)*)data;
  return flag != NULL && atomic_load(flag) != 0;
}

/* Set before the program's threads start rather than at the first load: changing the
   environment races with every thread that reads it (GIO copies it for each program it
   starts). ggml's CPU backend sets OpenMP's KMP_BLOCKTIME to 200 ms at its first start
   unless it is there: it is put there first, with the same value. */
__attribute__((constructor)) static void ll_environment(void) {
  if (getenv("LUMRA_LLAMA_METAL_RESIDENCY") == NULL) setenv("GGML_METAL_NO_RESIDENCY", "1", 1);
  setenv("KMP_BLOCKTIME", "200", 0);
}

const char* ll_init(bool quiet) {
  const char* error = open_library();
  if (error != NULL) return error;
  if (quiet) api.llama_log_set(ll_quiet, NULL);
  api.llama_backend_init();
  /* The compute libraries lie in the library's folder and are loaded at run time. */
  if (api.ggml_backend_reg_count() == 0 || api.ggml_backend_dev_count() == 0)
    api.ggml_backend_load_all_from_path(LUMRA_LLAMA_BIN);
  return NULL;
}

ll_model* ll_model_load(const char* path, int32_t gpu_layers, const _Atomic(bool)* stop) {
  struct llama_model_params p = api.llama_model_default_params();
  p.n_gpu_layers = gpu_layers;
  p.progress_callback = ll_progress;
  p.progress_callback_user_data = (void*)stop;
  struct llama_model* m = api.llama_model_load_from_file(path, p);
  if (m == NULL) return NULL;
  ll_model* h = (ll_model*)malloc(sizeof *h);
  if (h == NULL) {
    api.llama_model_free(m);
    return NULL;
  }
  h->model = m;
  h->vocab = api.llama_model_get_vocab(m);
  h->adapter = NULL;
  return h;
}

void ll_model_free(ll_model* model) {
  if (model == NULL) return;
  api.llama_model_free(model->model);
  free(model);
}

int32_t ll_model_add_adapter(ll_model* model, const char* path) {
  model->adapter = api.llama_adapter_lora_init(model->model, path);
  return model->adapter ? 0 : -1;
}

static int32_t set_adapter(struct llama_context* ctx, ll_model* model, bool on) {
  float scale = 1.0f;
  return api.llama_set_adapters_lora(ctx, &model->adapter, on ? 1 : 0, &scale);
}

ll_context* ll_context_new(ll_model* model, uint32_t n_ctx, int32_t threads,
                           const _Atomic(int32_t)* abort) {
  struct llama_context_params p = api.llama_context_default_params();
  p.n_ctx = n_ctx;
  p.n_threads = threads;
  p.n_threads_batch = threads;
  p.no_perf = false;
  struct llama_context* ctx = api.llama_init_from_model(model->model, p);
  if (ctx == NULL) return NULL;
  if (model->adapter != NULL && set_adapter(ctx, model, true) != 0) {
    api.llama_free(ctx);
    return NULL;
  }
  ll_context* h = (ll_context*)malloc(sizeof *h);
  if (h == NULL) {
    api.llama_free(ctx);
    return NULL;
  }
  h->ctx = ctx;
  h->vocab = model->vocab;
  h->abort = abort;
  api.llama_set_abort_callback(ctx, ll_abort, (void*)abort);
  return h;
}

int32_t ll_context_use_adapter(ll_context* ctx, ll_model* model, bool on) {
  if (model->adapter == NULL) return 0;
  return set_adapter(ctx->ctx, model, on) == 0 ? 0 : -1;
}

void ll_context_free(ll_context* ctx) {
  if (ctx == NULL) return;
  api.llama_free(ctx->ctx);
  free(ctx);
}

uint32_t ll_n_ctx(ll_context* ctx) { return api.llama_n_ctx(ctx->ctx); }

int32_t ll_tokenize(ll_model* model, const char* text, int32_t length, bool add_special,
                    bool parse_special, int32_t* out, int32_t size) {
  return api.llama_tokenize(model->vocab, text, length, out, size, add_special, parse_special);
}

int32_t ll_piece(ll_model* model, int32_t token, char* buf, int32_t size) {
  return api.llama_token_to_piece(model->vocab, token, buf, size, 0, false);
}

bool ll_is_eog(ll_model* model, int32_t token) {
  return api.llama_vocab_is_eog(model->vocab, token);
}

int32_t ll_forget_from(ll_context* ctx, int32_t position) {
  return api.llama_memory_seq_rm(api.llama_get_memory(ctx->ctx), 0, position, -1) ? 0 : -1;
}

int32_t ll_decode(ll_context* ctx, const int32_t* tokens, int64_t count, int32_t chunk) {
  if (count <= 0) return 0;
  if (chunk <= 0) chunk = 1;
  for (int64_t off = 0; off < count; off += chunk) {
    int64_t n = count - off < chunk ? count - off : chunk;
    int32_t status = api.llama_decode(
        ctx->ctx, api.llama_batch_get_one((llama_token*)(tokens + off), (int32_t)n));
    if (status != 0) return status;
  }
  return 0;
}

int32_t ll_greedy(ll_context* ctx) {
  const float* logits = api.llama_get_logits_ith(ctx->ctx, -1);
  if (logits == NULL) return -1;
  int32_t n = api.llama_vocab_n_tokens(ctx->vocab);
  if (n < 2) return 0;
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (logits[i] > logits[best]) best = i;
  }
  return best;
}

void ll_perf(ll_context* ctx, double* ms, int32_t* tokens) {
  struct llama_perf_context_data d = api.llama_perf_context(ctx->ctx);
  *ms = d.t_eval_ms;
  *tokens = d.n_eval;
}

void ll_perf_reset(ll_context* ctx) { api.llama_perf_context_reset(ctx->ctx); }
