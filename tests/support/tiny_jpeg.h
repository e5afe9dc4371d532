#pragma once

// A tiny JPEG encoder for fixtures: images made of 8 x 8 blocks that carry a
// DC coefficient only, every component sampled 1 x 1, one quantisation table
// of steps 1 (Tq 0), and the frame type, Huffman tables and scan script the
// test gives. It writes what T.81 annexes B, F and G describe, so that djpeg
// can judge what the tool does to tables, frames and scans.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "test_support.h"

namespace jpegnorm::tiny {

// T.81 B.2.4.2 and annex C: a table given by its symbols and code lengths;
// codes are assigned canonically, shortest first, in the order listed.
struct HuffmanTable {
    std::uint8_t tc = 0;                              // 0 DC, 1 AC
    std::uint8_t th = 0;                              // destination 0 to 3
    std::vector<std::pair<std::uint8_t, int>> codes;  // (symbol, code length 1 to 16)
};

struct Component {
    std::uint8_t id = 1;  // Ci
    std::vector<int> dc;  // the DC coefficient of each block, in raster order
};

struct Image {
    int width = 8;  // multiples of 8
    int height = 8;
    std::vector<Component> components;
    std::size_t blocks() const { return static_cast<std::size_t>(width / 8 * (height / 8)); }
};

// One scan: components by index into Image::components, each with its Td and
// Ta; spectral band and successive approximation as in T.81 B.2.3.
struct Scan {
    std::vector<std::size_t> components;
    std::vector<std::uint8_t> td, ta;
    std::uint8_t ss = 0, se = 63, ah = 0, al = 0;
};

// What follows the frame, step by step: a DHT segment (tables), a scan, or
// any other segment given as bytes.
struct Step {
    std::vector<HuffmanTable> tables;
    std::optional<Scan> scan;
    Bytes segment;
};

inline Step dht(std::vector<HuffmanTable> tables) {
    return {std::move(tables), std::nullopt, {}};
}
inline Step scan(Scan s) {
    return {{}, std::move(s), {}};
}
inline Step segment(Bytes bytes) {
    return {{}, std::nullopt, std::move(bytes)};
}

namespace detail {

struct Code {
    std::uint32_t bits = 0;
    int length = 0;
};

// Canonical codes of T.81 annex C.
inline std::vector<std::pair<std::uint8_t, Code>> codesOf(const HuffmanTable& table) {
    std::vector<std::pair<std::uint8_t, int>> sorted = table.codes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<std::uint8_t, Code>> codes;
    std::uint32_t code = 0;
    int length = 1;
    for (const auto& [symbol, want] : sorted) {
        while (length < want) {
            code <<= 1;
            ++length;
        }
        codes.push_back({symbol, Code{code, length}});
        ++code;
    }
    return codes;
}

// Bits written most significant first, with a 00 after every FF byte
// (T.81 F.1.2.3) and 1-bits padding the last byte (F.1.2.3).
class BitWriter {
  public:
    void put(std::uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            current_ = static_cast<std::uint8_t>(std::uint32_t{current_} << 1 | ((bits >> i) & 1u));
            if (++count_ == 8) {
                emit();
            }
        }
    }
    Bytes finish() {
        while (count_ != 0) {
            put(1, 1);
        }
        return bytes_;
    }

  private:
    void emit() {
        bytes_.push_back(current_);
        if (current_ == 0xFF) {
            bytes_.push_back(0x00);
        }
        current_ = 0;
        count_ = 0;
    }
    Bytes bytes_;
    std::uint8_t current_ = 0;
    int count_ = 0;
};

struct Tables {
    std::vector<std::pair<std::uint8_t, Code>> dc[4], ac[4];
};

inline void putSymbol(BitWriter& out, const std::vector<std::pair<std::uint8_t, Code>>& table,
                      std::uint8_t symbol) {
    for (const auto& [s, code] : table) {
        if (s == symbol) {
            out.put(code.bits, code.length);
            return;
        }
    }
    // A fixture that asks for a symbol its table lacks is a broken test.
    ADD_FAILURE() << "tiny JPEG: no code for symbol " << int(symbol);
}

// T.81 F.1.2.1: category and extra bits of a DC difference.
inline void putDifference(BitWriter& out, const std::vector<std::pair<std::uint8_t, Code>>& table,
                          int diff) {
    int category = 0;
    for (int magnitude = diff < 0 ? -diff : diff; magnitude != 0; magnitude >>= 1) {
        ++category;
    }
    putSymbol(out, table, static_cast<std::uint8_t>(category));
    if (category > 0) {
        const int bits = diff > 0 ? diff : diff + (1 << category) - 1;
        out.put(static_cast<std::uint32_t>(bits), category);
    }
}

constexpr std::uint8_t kEob = 0x00;  // end of block, in progressive AC scans EOB0

inline Bytes encodeScan(const Image& image, const Scan& scan, const Tables& tables) {
    BitWriter out;
    std::vector<int> predictions(scan.components.size(), 0);
    for (std::size_t block = 0; block < image.blocks(); ++block) {
        // T.81 A.2: a scan of one component visits its blocks in raster
        // order; an interleaved one takes one block of each per MCU here.
        for (std::size_t k = 0; k < scan.components.size(); ++k) {
            const int dc = image.components[scan.components[k]].dc[block];
            if (scan.ss == 0 && scan.ah == 0) {
                const int value = dc >> scan.al;  // G.1.2.1: arithmetic shift
                putDifference(out, tables.dc[scan.td[k]], value - predictions[k]);
                predictions[k] = value;
            } else if (scan.ss == 0) {
                out.put(static_cast<std::uint32_t>((dc >> scan.al) & 1), 1);  // G.1.2.1 refinement
            }
            if (scan.se > 0) {
                putSymbol(out, tables.ac[scan.ta[k]], kEob);  // F.1.2.2, G.1.2.2, G.1.2.3
            }
        }
    }
    return out.finish();
}

}  // namespace detail

inline Bytes dhtBody(const std::vector<HuffmanTable>& tables) {
    ByteBuilder body;
    for (const HuffmanTable& table : tables) {
        body.u8(static_cast<unsigned>(table.tc << 4 | table.th));
        const auto codes = detail::codesOf(table);
        for (int length = 1; length <= 16; ++length) {
            body.u8(static_cast<unsigned>(
                std::count_if(codes.begin(), codes.end(),
                              [&](const auto& item) { return item.second.length == length; })));
        }
        for (const auto& item : codes) {
            body.u8(item.first);
        }
    }
    return body;
}

inline Bytes sosBody(const Image& image, const Scan& scan) {
    ByteBuilder body;
    body.u8(static_cast<unsigned>(scan.components.size()));
    for (std::size_t k = 0; k < scan.components.size(); ++k) {
        body.u8(image.components[scan.components[k]].id)
            .u8(static_cast<unsigned>(scan.td[k] << 4 | scan.ta[k]));
    }
    body.u8(scan.ss).u8(scan.se).u8(static_cast<unsigned>(scan.ah << 4 | scan.al));
    return body;
}

inline Bytes frameBody(const Image& image) {
    ByteBuilder body;
    body.u8(8).u16be(static_cast<unsigned>(image.height)).u16be(static_cast<unsigned>(image.width));
    body.u8(static_cast<unsigned>(image.components.size()));
    for (const Component& component : image.components) {
        body.u8(component.id).u8(0x11).u8(0);
    }
    return body;
}

// SOI, `prefix` (any segments), DQT, the frame `sofCode`, the steps, EOI.
inline Bytes encode(const Image& image, std::uint8_t sofCode, const std::vector<Step>& steps,
                    const Bytes& prefix = {}) {
    ByteBuilder file;
    file.marker(0xD8).bytes(prefix);
    file.segment(0xDB, ByteBuilder().u8(0x00).fill(64, 1));
    file.segment(sofCode, frameBody(image));
    detail::Tables tables;
    for (const Step& step : steps) {
        if (!step.tables.empty()) {
            file.segment(0xC4, dhtBody(step.tables));
            for (const HuffmanTable& table : step.tables) {
                (table.tc == 0 ? tables.dc : tables.ac)[table.th] = detail::codesOf(table);
            }
        } else if (step.scan) {
            file.segment(0xDA, sosBody(image, *step.scan));
            file.bytes(detail::encodeScan(image, *step.scan, tables));
        } else {
            file.bytes(step.segment);
        }
    }
    return file.marker(0xD9);
}

}  // namespace jpegnorm::tiny
