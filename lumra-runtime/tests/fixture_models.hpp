#pragma once

// Test models written by the shared ONNX generator module into a temporary folder.

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::runtime::testing {

using lumra::testing::file_bytes;
using lumra::testing::make_model;
using lumra::testing::TempDir;

}  // namespace lumra::runtime::testing
