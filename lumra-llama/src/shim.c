#define _GNU_SOURCE
#include "shim.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <llama.h>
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

/* The compute libraries are loaded at run time from the folder that holds libllama. */
static void load_backends(void) {
  union {
    void (*function)(void);
    void* address;
  } where = {.function = llama_backend_init};
  Dl_info info;
  if (dladdr(where.address, &info) && info.dli_fname) {
    char* dir = strdup(info.dli_fname);
    if (dir) {
      char* slash = strrchr(dir, '/');
      if (slash) {
        *slash = '\0';
        ggml_backend_load_all_from_path(dir);
        free(dir);
        return;
      }
      free(dir);
    }
  }
  ggml_backend_load_all();
}

void ll_init(bool quiet) {
  if (getenv("LUMRA_LLAMA_METAL_RESIDENCY") == NULL) setenv("GGML_METAL_NO_RESIDENCY", "1", 1);
  if (quiet) llama_log_set(ll_quiet, NULL);
  llama_backend_init();
  if (ggml_backend_reg_count() == 0 || ggml_backend_dev_count() == 0) load_backends();
}

ll_model* ll_model_load(const char* path, int32_t gpu_layers, const _Atomic(bool)* stop) {
  struct llama_model_params p = llama_model_default_params();
  p.n_gpu_layers = gpu_layers;
  p.progress_callback = ll_progress;
  p.progress_callback_user_data = (void*)stop;
  struct llama_model* m = llama_model_load_from_file(path, p);
  if (m == NULL) return NULL;
  ll_model* h = (ll_model*)malloc(sizeof *h);
  if (h == NULL) {
    llama_model_free(m);
    return NULL;
  }
  h->model = m;
  h->vocab = llama_model_get_vocab(m);
  h->adapter = NULL;
  return h;
}

void ll_model_free(ll_model* model) {
  if (model == NULL) return;
  llama_model_free(model->model);
  free(model);
}

int32_t ll_model_add_adapter(ll_model* model, const char* path) {
  model->adapter = llama_adapter_lora_init(model->model, path);
  return model->adapter ? 0 : -1;
}

static int32_t set_adapter(struct llama_context* ctx, ll_model* model, bool on) {
  float scale = 1.0f;
  return llama_set_adapters_lora(ctx, &model->adapter, on ? 1 : 0, &scale);
}

ll_context* ll_context_new(ll_model* model, uint32_t n_ctx, int32_t threads,
                           const _Atomic(int32_t)* abort) {
  struct llama_context_params p = llama_context_default_params();
  p.n_ctx = n_ctx;
  p.n_threads = threads;
  p.n_threads_batch = threads;
  p.no_perf = false;
  struct llama_context* ctx = llama_init_from_model(model->model, p);
  if (ctx == NULL) return NULL;
  if (model->adapter != NULL && set_adapter(ctx, model, true) != 0) {
    llama_free(ctx);
    return NULL;
  }
  ll_context* h = (ll_context*)malloc(sizeof *h);
  if (h == NULL) {
    llama_free(ctx);
    return NULL;
  }
  h->ctx = ctx;
  h->vocab = model->vocab;
  h->abort = abort;
  llama_set_abort_callback(ctx, ll_abort, (void*)abort);
  return h;
}

int32_t ll_context_use_adapter(ll_context* ctx, ll_model* model, bool on) {
  if (model->adapter == NULL) return 0;
  return set_adapter(ctx->ctx, model, on) == 0 ? 0 : -1;
}

void ll_context_free(ll_context* ctx) {
  if (ctx == NULL) return;
  llama_free(ctx->ctx);
  free(ctx);
}

uint32_t ll_n_ctx(ll_context* ctx) { return llama_n_ctx(ctx->ctx); }

int32_t ll_tokenize(ll_model* model, const char* text, int32_t length, bool add_special,
                    bool parse_special, int32_t* out, int32_t size) {
  return llama_tokenize(model->vocab, text, length, out, size, add_special, parse_special);
}

int32_t ll_piece(ll_model* model, int32_t token, char* buf, int32_t size) {
  return llama_token_to_piece(model->vocab, token, buf, size, 0, false);
}

bool ll_is_eog(ll_model* model, int32_t token) { return llama_vocab_is_eog(model->vocab, token); }

int32_t ll_forget_from(ll_context* ctx, int32_t position) {
  return llama_memory_seq_rm(llama_get_memory(ctx->ctx), 0, position, -1) ? 0 : -1;
}

int32_t ll_decode(ll_context* ctx, const int32_t* tokens, int64_t count, int32_t chunk) {
  if (count <= 0) return 0;
  if (chunk <= 0) chunk = 1;
  for (int64_t off = 0; off < count; off += chunk) {
    int64_t n = count - off < chunk ? count - off : chunk;
    int32_t status =
        llama_decode(ctx->ctx, llama_batch_get_one((llama_token*)(tokens + off), (int32_t)n));
    if (status != 0) return status;
  }
  return 0;
}

int32_t ll_greedy(ll_context* ctx) {
  const float* logits = llama_get_logits_ith(ctx->ctx, -1);
  if (logits == NULL) return -1;
  int32_t n = llama_vocab_n_tokens(ctx->vocab);
  if (n < 2) return 0;
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (logits[i] > logits[best]) best = i;
  }
  return best;
}

void ll_perf(ll_context* ctx, double* ms, int32_t* tokens) {
  struct llama_perf_context_data d = llama_perf_context(ctx->ctx);
  *ms = d.t_eval_ms;
  *tokens = d.n_eval;
}

void ll_perf_reset(ll_context* ctx) { llama_perf_context_reset(ctx->ctx); }
