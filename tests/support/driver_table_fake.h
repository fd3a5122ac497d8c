// A test program's own table of driver descriptors: slots by status-device type and the
// walk list. test_drivers().set(...) installs it (every other slot a neutral driver:
// requests answer TRUE, nothing posted), clear() takes it out again.
#pragma once

#include <array>

#include "comm/comm_driver.h"
#include "statdev/statdev_drivers.h"

class DriverTable {
 public:
  // The driver of a type; with `walk`, also appended to the walk list (once).
  void set(SDTYPE type, const DRIVER_DESC* driver, bool walk = true) {
    install_types();
    by_type_[type] = driver;
    if (walk) add(driver);
  }
  // Appends to the walk list only (the type slots stay as they are).
  void add(const DRIVER_DESC* driver) {
    install_list();
    for (size_t i = 0; i + 1 < list_.size(); ++i) {
      if (list_[i] == driver) return;
      if (list_[i] == nullptr) {
        list_[i] = driver;
        return;
      }
    }
  }
  void clear() {
    if (types_installed_) statdev_drivers = saved_types_;
    if (list_installed_) comm_drivers = saved_list_;
    types_installed_ = list_installed_ = false;
  }

 private:
  void install_types() {
    if (types_installed_) return;
    by_type_.fill(&neutral_);
    saved_types_ = statdev_drivers;
    statdev_drivers = by_type_.data();
    types_installed_ = true;
  }
  void install_list() {
    if (list_installed_) return;
    list_.fill(nullptr);
    saved_list_ = comm_drivers;
    comm_drivers = list_.data();
    list_installed_ = true;
  }
  static constexpr DRIVER_DESC neutral_ = {.name = "neutral"};
  std::array<const DRIVER_DESC*, STATDEV_DRIVER_SLOTS> by_type_{};
  std::array<const DRIVER_DESC*, 32> list_{};
  const DRIVER_DESC* const* saved_types_ = nullptr;
  const DRIVER_DESC* const* saved_list_ = nullptr;
  bool types_installed_ = false;
  bool list_installed_ = false;
};

inline DriverTable& test_drivers() {
  static DriverTable table;
  return table;
}
