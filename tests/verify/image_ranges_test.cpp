#include "verify/image_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.h"

namespace jpegnorm {
namespace {

// A stream shaped like a camera file's: SOI, a table segment, a frame, a scan
// whose data holds a stuffed FF 00, a restart marker and fill before EOI.
Bytes image(std::uint8_t scanByte = 0x12) {
    // Comes to 105 bytes: SOI 2, DQT 69, SOF0 13, SOS 10, scan data 9, EOI 2. `scanByte` changes
    // the content but not the size.
    return ByteBuilder()
        .marker(0xD8)
        .segment(0xDB, quantTable(0, 0))
        .segment(0xC0, {0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00})
        .segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00})
        .bytes({scanByte, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF})
        .marker(0xD9);
}

// An image whose APP1 segment carries a whole JPEG (an Exif thumbnail).
Bytes imageWithThumbnail() {
    // The inner SOI and EOI must not count as an image's start and end: the walk has to step over
    // APP1 by its length. The size is 105 + 4 + 105 = 214 bytes.
    const Bytes full = image();
    return concat({{0xFF, 0xD8}, ByteBuilder().segment(0xE1, image()),
                   Bytes(full.begin() + 2, full.end())});
}

TEST(ImageRangesTest, FindsThePrimaryAndTheFurtherImages) {
    const Bytes primary = image();
    const Bytes second = imageWithThumbnail();
    const Bytes third = image(0x77);
    const Bytes junk = {0x00, 0xFF, 0xD8, 0xFF, 0x01, 0x02};  // SOI and a marker that breaks off
    const Bytes trailer = {0x53, 0x45, 0x46, 0x48};

    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::pair<std::size_t, std::size_t>> expected;  // offset, size
    };
    // For "images between other bytes", p is 105, so the second image starts at 105 + 4 = 109 and
    // the third at 109 + 214 + 6 = 329.
    const std::size_t p = primary.size();
    const std::vector<Case> cases = {
        {"one image", primary, {{0, p}}},
        {"bytes after EOI that hold no image", concat({primary, trailer}), {{0, p}}},
        {"two further images", concat({primary, second, third}),
         {{0, p}, {p, second.size()}, {p + second.size(), third.size()}}},
        {"images between other bytes", concat({primary, trailer, second, junk, third, trailer}),
         {{0, p},
          {p + trailer.size(), second.size()},
          {p + trailer.size() + second.size() + junk.size(), third.size()}}},
        {"a further image cut short is none", concat({primary, Bytes(third.begin(), third.end() - 1)}),
         {{0, p}}},
        {"a primary image cut short is the whole file", Bytes(primary.begin(), primary.end() - 4),
         {{0, p - 4}}},
        {"stray bytes between segments of the primary image",
         concat({{0xFF, 0xD8, 0x00, 0x00}, Bytes(primary.begin() + 2, primary.end()), third}),
         {{0, p + 2}, {p + 2, third.size()}}},
    };
    // Truncation counts differently by position: a further image without its EOI is dropped, while
    // a primary one still yields a range, reaching to the end of the file.
    for (const Case& c : cases) {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const ImageRange& range : locateImages(c.file)) {
            found.push_back({range.offset, range.size});
        }
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

TEST(ImageRangesTest, AWalkEndsAtEoiOrFails) {
    const Bytes good = image();
    struct Case {
        const char* name;
        Bytes file;
        bool lenient;
        std::optional<std::size_t> end;
    };
    // Most failing rows are lenient, so that their own defect and not strictness ends the walk. A
    // length of 1 cannot cover its own two bytes, and 0x40 asks for 64 where just the field is
    // left. The stray byte fails the strict walk; the lenient one passes it and ends at 106, one
    // later than in the complete stream.
    const std::vector<Case> cases = {
        {"complete", good, false, good.size()},
        {"no SOI", Bytes(good.begin() + 2, good.end()), true, std::nullopt},
        {"length below 2", ByteBuilder().marker(0xD8).bytes({0xFF, 0xDB, 0x00, 0x01}).marker(0xD9),
         true, std::nullopt},
        {"length past the end", ByteBuilder().marker(0xD8).bytes({0xFF, 0xDB, 0x00, 0x40}), true,
         std::nullopt},
        {"no EOI", Bytes(good.begin(), good.end() - 2), true, std::nullopt},
        {"a stray byte, strict", concat({{0xFF, 0xD8, 0x00}, Bytes(good.begin() + 2, good.end())}),
         false, std::nullopt},
        {"a stray byte, lenient", concat({{0xFF, 0xD8, 0x00}, Bytes(good.begin() + 2, good.end())}),
         true, good.size() + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imageEnd(c.file, 0, c.lenient), c.end) << c.name;
    }
}

// T.81 B.1.1.5 read byte by byte: the first FF that, after any fill, is
// followed by neither a stuffed zero nor a restart marker.
std::size_t endByteByByte(const Bytes& file, std::size_t pos) {
    for (; pos < file.size(); ++pos) {
        if (file[pos] != 0xFF) {
            continue;
        }
        std::size_t next = pos + 1;
        while (next < file.size() && file[next] == 0xFF) {
            ++next;
        }
        if (next >= file.size()) {
            return file.size();
        }
        if (file[next] != 0x00 && (file[next] < 0xD0 || file[next] > 0xD7)) {
            return pos;
        }
        pos = next;
    }
    return file.size();
}

// The search passes over many bytes a step: each shape that stops it or
// must not, at every place in and across such a step, ends the data where
// the bytes read one by one end it.
TEST(ImageRangesTest, TheEndOfScanDataIsFoundWhereverItLies) {
    struct Shape {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Shape> shapes = {
        {"a marker", {0xFF, 0xD9}},
        {"a stuffed zero", {0xFF, 0x00}},
        {"a restart marker", {0xFF, 0xD3}},
        {"the last restart marker", {0xFF, 0xD7}},
        {"a code next to the restart markers", {0xFF, 0xD8}},
        {"fill, then a stuffed zero", {0xFF, 0xFF, 0xFF, 0x00}},
        {"fill, then a marker", {0xFF, 0xFF, 0xC4}},
        {"fill, then a restart marker", {0xFF, 0xFF, 0xD0}},
        {"an FF at the end", {0xFF}},
        {"fill at the end", {0xFF, 0xFF}},
    };
    for (const Shape& shape : shapes) {
        for (std::size_t length = 0; length < 200; length += 7) {
            for (std::size_t at = 0; at <= length; ++at) {
                // Scan-like data: every FF stuffed, many of them, so that a
                // stuffed pair also lies across each step.
                Bytes file(length, 0x5A);
                for (std::size_t k = 3; k + 1 < length; k += 13) {
                    file[k] = 0xFF;
                    file[k + 1] = 0x00;
                }
                file.resize(at);
                if (at > 0 && file[at - 1] == 0xFF) {
                    file.back() = 0x5A;  // the shape follows data, not a half pair
                }
                file.insert(file.end(), shape.bytes.begin(), shape.bytes.end());
                file.resize(std::max(file.size(), length + shape.bytes.size()), 0x11);
                for (const std::size_t from : {std::size_t{0}, std::size_t{1}, at}) {
                    ASSERT_EQ(endOfEntropyData(file, from), endByteByByte(file, from))
                        << shape.name << " at " << at << " of " << file.size() << ", from " << from;
                }
            }
        }
    }
}

}  // namespace
}  // namespace jpegnorm
