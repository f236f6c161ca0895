#pragma once
// The threads of this test process, from /proc: how many, and their names
// (for a failure message when a helper thread outlives its owner).
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

inline size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

inline std::string ThreadNames() {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + " ";
  }
  return names;
}
