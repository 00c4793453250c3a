#pragma once

// The application handle that commands, windows and feature threads share: the web-view
// layer, the registry of shared state objects and the configuration, each living for
// the whole process. Copies may move to other threads.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "app/config.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/platform/webview/app.hpp"

namespace lumra::app {

// One object per type, registered once and fetched by type for the rest of the process.
// Registering a second object of a type leaves the first in place.
class States {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> object, std::string_view name) {
    std::lock_guard lk(mu_);
    for (const auto& o : objects_) {
      if (o.type == std::type_index(typeid(T))) return false;
    }
    objects_.push_back({std::type_index(typeid(T)), std::move(object), std::string(name)});
    return true;
  }
  template <class T>
  T* find() const {
    std::lock_guard lk(mu_);
    for (const auto& o : objects_) {
      if (o.type == std::type_index(typeid(T))) return static_cast<T*>(o.object.get());
    }
    return nullptr;
  }
  // Asking for a type never registered is a fault of the program.
  template <class T>
  T& get() const {
    if (T* t = find<T>()) return *t;
    throw std::logic_error(std::string("state ") + typeid(T).name() + " was never registered");
  }
  // The names given at registration, in order.
  std::vector<std::string> names() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& o : objects_) out.push_back(o.name);
    return out;
  }

 private:
  struct Object {
    std::type_index type;
    std::shared_ptr<void> object;
    std::string name;
  };
  mutable std::mutex mu_;  // guards objects_
  std::vector<Object> objects_;
};

struct Handle {
  platform::webview::App* ui = nullptr;
  States* states = nullptr;
  const AppConfig* config = nullptr;
  const base::Clock* clock = &base::real_clock();

  platform::webview::App& app() const { return *ui; }
  template <class T>
  T& state() const {
    return states->get<T>();
  }
};

}  // namespace lumra::app
