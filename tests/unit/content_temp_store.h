#pragma once
// A fresh data directory per test, removed afterwards; the FakeHost reports it as its data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fake_host.h"
#include "support/files.h"

namespace wispkins::test {

class TempStore : public ::testing::Test {
 protected:
  TempStore() { host_.data_directory = data_; }

  std::filesystem::path root() const { return data_ / "content"; }

  static void put(const std::filesystem::path& path, const std::string& bytes) { write_file(path, bytes); }
  static std::string get(const std::filesystem::path& path) { return read_file(path); }

  FakeHost host_;
  TempDir dir_{"wispkins-content"};
  std::filesystem::path data_ = dir_.path();
};

}  // namespace wispkins::test
