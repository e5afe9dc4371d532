#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "test_support.h"
#include "tree/node.h"
#include "xml/xml.h"

namespace jpegnorm {

// What one description of `node` printed and returned.
struct Description {
    bool ok = false;
    std::string text;
};

// Describes `node` with its side files under `dir`; the text goes through a
// real file elsewhere, as the command writes it.
inline Description describe(Node& node, const std::string& dir) {
    TempDir textDir;
    const std::string path = textDir.file("tree.xml");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    Description description;
    description.ok = writeXml(node, out, dir);
    std::fclose(out);
    const Bytes text = readFile(path);
    description.text.assign(text.begin(), text.end());
    return description;
}

// Every file of `dir` by name with its bytes.
inline std::map<std::string, Bytes> filesIn(const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return files;
}

// A node of `code` holding `body` as its data.
template <typename T = Node>
std::unique_ptr<T> withData(std::unique_ptr<T> node, const Bytes& body) {
    node->appendData(body.data(), body.size());
    return node;
}

inline std::unique_ptr<Node> segment(std::uint16_t code, const Bytes& body) {
    return withData(std::make_unique<Node>(code), body);
}

}  // namespace jpegnorm
