#pragma once
// Writes small binary resource files (format version 2) for the pack check:
// a chain of nested folders, or one folder with many files. Each file holds
// the bytes "x".
#include <cstdint>
#include <string>
#include <vector>

namespace rcc_writer {

inline void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
inline void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

struct Node {
  bool dir;
  uint32_t childCount = 0;
  uint32_t firstChild = 0;
};

// nodes[0] is the root; every node but the root is named "n".
inline std::string Write(const std::vector<Node>& nodes) {
  std::string names;
  Put16(names, 1);
  Put32(names, 'n');
  Put16(names, 'n');
  std::string data;
  Put32(data, 1);
  data.push_back('x');
  std::string tree;
  for (const Node& n : nodes) {
    Put32(tree, 0);
    Put16(tree, n.dir ? 2 : 0);
    if (n.dir) {
      Put32(tree, n.childCount);
      Put32(tree, n.firstChild);
    } else {
      Put16(tree, 0);
      Put16(tree, 0);
      Put32(tree, 0);
    }
    Put32(tree, 0);  // modification time
    Put32(tree, 0);
  }
  std::string out = "qres";
  Put32(out, 2);
  const uint32_t namesAt = 20, dataAt = namesAt + static_cast<uint32_t>(names.size());
  const uint32_t treeAt = dataAt + static_cast<uint32_t>(data.size());
  Put32(out, treeAt);
  Put32(out, dataAt);
  Put32(out, namesAt);
  return out + names + data + tree;
}

// A file at the given depth below the root (depth 1: directly in it).
inline std::string Nested(int depth) {
  std::vector<Node> nodes;
  for (int i = 0; i < depth; ++i) nodes.push_back({true, 1, static_cast<uint32_t>(i + 1)});
  nodes.push_back({false});
  return Write(nodes);
}

inline std::string Flat(uint32_t files) {
  std::vector<Node> nodes{{true, files, 1}};
  nodes.resize(files + 1, Node{false});
  return Write(nodes);
}

}  // namespace rcc_writer
