#pragma once

// Running test models in the real ONNX Runtime.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lumra/runtime/runtime.hpp"

namespace lumra::runtime::testing {

// A tensor that owns a copy of `data`.
template <class T>
Ort::Value tensor(std::span<const T> data, const std::vector<std::int64_t>& shape) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
  if (!data.empty()) std::memcpy(v.GetTensorMutableData<T>(), data.data(), data.size_bytes());
  return v;
}

inline Ort::Value bool_tensor(bool value) {
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::Value v = Ort::Value::CreateTensor<bool>(allocator, nullptr, 0);
  *v.GetTensorMutableData<bool>() = value;
  return v;
}

template <class T>
std::vector<T> values(const Ort::Value& v) {
  const auto n = v.GetTensorTypeAndShapeInfo().GetElementCount();
  const T* p = v.GetTensorData<T>();
  return std::vector<T>(p, p + n);
}

inline std::vector<std::int64_t> shape_of(const Ort::Value& v) {
  return v.GetTensorTypeAndShapeInfo().GetShape();
}

// `basic` keeps ONNX Runtime to its basic graph optimisations.
inline Ort::Session load(std::span<const std::uint8_t> bytes, bool basic = false) {
  auto options = small_cpu_session();
  EXPECT_TRUE(options);
  if (basic) options->SetGraphOptimizationLevel(ORT_ENABLE_BASIC);
  auto s = commit_bytes(*options, bytes);
  if (!s) ADD_FAILURE() << "model does not load: " << s.error().message();
  return std::move(s).value();
}

inline std::vector<Ort::Value> run(Ort::Session& session,
                                   std::vector<std::pair<std::string, Ort::Value>> inputs,
                                   const std::vector<std::string>& outputs) {
  std::vector<const char*> in_names, out_names;
  std::vector<Ort::Value> in_values;
  for (auto& [name, value] : inputs) {
    in_names.push_back(name.c_str());
    in_values.push_back(std::move(value));
  }
  for (const auto& name : outputs) out_names.push_back(name.c_str());
  auto result = ort_try([&] {
    return session.Run(Ort::RunOptions{nullptr}, in_names.data(), in_values.data(),
                       in_values.size(), out_names.data(), out_names.size());
  });
  if (!result) ADD_FAILURE() << "run failed: " << result.error().message();
  return result ? std::move(*result) : std::vector<Ort::Value>{};
}

}  // namespace lumra::runtime::testing
