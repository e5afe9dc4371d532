/*
 * Builds small JPEG marker streams from editable parts and checks what compareStructures says
 * about pairs of them. A case starts from baseline, progressive or arithmetic, changes a copy
 * through changed or withScanAfter, and serialises it with build. The table from cases holds both
 * byte strings with the expected verdict, and one test loop runs them all: pairs that differ in
 * form alone must prove the same, and the others must fail at the stated image, scan and item. A
 * second test checks the number of images proved.
 */
#include "verify/structure_proof.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace jpegnorm {
namespace {

// A marker stream described by its parts, so that a case changes exactly
// one of them. Nothing here is decoded: the proof reads the structure only,
// so the entropy-coded data is any bytes (with FF 00 and a restart marker in
// it, as real data has).
struct Stream {
    // The entries here, in tables and in a scan's after list are whole segments with marker and
    // length, because build copies them as they stand. The frame and the scan headers are bodies,
    // which build wraps.
    std::vector<Bytes> before;  // segments between SOI and the frame: APPn, DQT, DRI, DAC
    std::uint8_t frameCode = 0xC0;
    // T.81 B.2.2: P, Y, X, Nf, then Ci, Hi|Vi, Tqi of each component.
    Bytes frame =
        ByteBuilder().u8(8).u16be(16).u16be(16).u8(3).bytes({1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    std::vector<Bytes> tables;  // between the frame and the first scan
    struct Scan {
        Bytes header;              // T.81 B.2.3: Ns, Csj Tdj|Taj, Ss, Se, Ah|Al
        Bytes data;                // the entropy-coded data
        std::vector<Bytes> after;  // segments after its data: DNL, DHT, DQT, DRI
    };
    // Written in this order; a scan's index here is the number a case expects when the difference
    // lies in that scan.
    std::vector<Scan> scans;
    Bytes trailer;  // after EOI: further images

    // Writes SOI, the segments before the frame, the frame, the tables, then each scan's header,
    // data and following segments, then EOI and the trailer. Segments after one scan's data
    // therefore stand before the next scan's header and can change the tables it uses.
    Bytes build() const {
        ByteBuilder out;
        out.marker(0xD8);
        for (const Bytes& segment : before) {
            out.bytes(segment);
        }
        out.segment(frameCode, frame);
        for (const Bytes& segment : tables) {
            out.bytes(segment);
        }
        for (const Scan& scan : scans) {
            out.segment(0xDA, scan.header);
            out.bytes(scan.data);
            for (const Bytes& segment : scan.after) {
                out.bytes(segment);
            }
        }
        out.marker(0xD9);
        out.bytes(trailer);
        return out;
    }
};

Bytes segment(std::uint8_t code, const Bytes& body) {
    return ByteBuilder().segment(code, body);
}

// The steps are first, 2, 3, up to 64, so another value of first changes one step and nothing
// else. With pq 0 they are written as bytes and with pq 1 as 16-bit values: dqt(0, 1, 1) holds the
// same steps as dqt(0) in a longer segment.
Bytes dqt(std::uint8_t tq, std::uint8_t first = 1, std::uint8_t pq = 0) {
    ByteBuilder body;
    body.u8(static_cast<unsigned>(pq << 4 | tq));
    for (int k = 0; k < 64; ++k) {
        const unsigned value = k == 0 ? first : static_cast<unsigned>(k + 1);
        pq == 0 ? body.u8(value) : body.u16be(value);
    }
    return segment(0xDB, body);
}

// Drops the two marker bytes and the two length bytes, so that several tables can be joined under
// one new header. The argument must be a whole segment of at least four bytes.
Bytes bodyOf(const Bytes& segment) {
    return Bytes(segment.begin() + 4, segment.end());
}

// tc is 0 for a DC table and 1 for an AC table, and th is the destination. Cases pass 3 for values
// where they need a table that differs from the usual one of 2.
Bytes dht(std::uint8_t tc, std::uint8_t th, unsigned values = 2) {
    return segment(0xC4, huffmanTable(tc, th, values));
}

// The seed is the byte at index 1, and also the last. The cases flip the low bit of byte 0 or 1,
// which turns 0x12 into 0x13 or seed 1 into 0; neither makes an FF, so the marker structure stays
// as it was.
Bytes scanData(std::uint8_t seed) {
    return ByteBuilder().bytes({0x12, seed, 0xFF, 0x00, 0x34}).marker(0xD0).bytes({0x56, seed});
}

// A baseline YCbCr stream: JFIF, two quantisation tables, DC and AC tables
// 0 and 1, one interleaved scan.
Stream baseline() {
    Stream s;
    // Cases reach these by position: before[0] is JFIF, before[1] and before[2] are quantisation
    // tables 0 and 1, and tables[3] is AC table 1. A change of order here would make them edit
    // something else.
    s.before = {segment(0xE0, ByteBuilder().text("JFIF").u8(0).bytes({1, 2, 0, 0, 1, 0, 1, 0, 0})),
                dqt(0), dqt(1)};
    s.tables = {dht(0, 0), dht(1, 0), dht(0, 1), dht(1, 1)};
    s.scans = {{Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}, scanData(1), {}}};
    return s;
}

// A progressive stream: a first DC scan of every component (whose scan
// headers name AC table 0, which DC scans do not use), then an AC scan of
// the first component.
Stream progressive() {
    Stream s = baseline();
    s.frameCode = 0xC2;
    s.tables = {dht(0, 0), dht(0, 1)};
    // AC table 0 comes after the first scan's data, so the first scan names a table that is not
    // yet defined. A proof that compared each table a header names, used or not, would go wrong on
    // this stream.
    s.scans = {{Bytes{3, 1, 0x00, 2, 0x10, 3, 0x10, 0, 0, 0}, scanData(1), {dht(1, 0)}},
               {Bytes{1, 1, 0x00, 1, 63, 0}, scanData(2), {}}};
    return s;
}

// An arithmetic-coded sequential stream; its DAC sets AC table 0's Kx.
Stream arithmetic() {
    Stream s = baseline();
    s.frameCode = 0xC9;
    // Takes the place of the Huffman tables, which arithmetic coding does not use. In 0x10 the
    // high half is class 1, AC, and the low half is table 0; the 7 is Kx, where the default is 5.
    s.tables = {segment(0xCC, Bytes{0x10, 7})};
    return s;
}

// The scan index must exist in s.scans. The new segment goes behind those already there, so a
// table added for the same destination replaces the earlier one before the next scan starts.
Stream withScanAfter(Stream s, std::size_t scan, Bytes segmentAfter) {
    s.scans[scan].after.push_back(std::move(segmentAfter));
    return s;
}

// image counts from 0, the primary image. scan stays empty where the difference belongs to no
// single scan, such as one in the frame header or in the number of scans.
struct Expected {
    bool same;
    std::size_t image = 0;
    std::optional<std::size_t> scan;
    const char* what = "";
};

const Expected kSame{true, 0, std::nullopt, ""};

struct Case {
    const char* name;
    Bytes before;
    Bytes after;
    Expected expected;
};

// Returns `s` after `change`.
Stream changed(Stream s, const std::function<void(Stream&)>& change) {
    change(s);
    return s;
}

// The edits index into the header bodies. In frame, 0 is P, 2 the low byte of Y, and 6, 7 and 8
// the first component's id, sampling and table selector; the others follow at 9 and 12, so 11 is
// the second one's selector. In the baseline scan header, 4 is the second component's table
// selector and 8 is Se; in the one-component scan, 5 is Ah|Al.
std::vector<Case> cases() {
    const Bytes base = baseline().build();
    const Bytes further = baseline().build();
    return {
        // What normalising changes: no proof may fail on it.
        {"the same bytes", base, base, kSame},
        {"metadata segments added and dropped",
         changed(baseline(),
                 [](Stream& s) {
                     s.before.insert(s.before.begin() + 1,
                                     segment(0xE1, ByteBuilder().text("Exif")));
                     s.before.push_back(segment(0xFE, ByteBuilder().text("a comment")));
                 })
             .build(),
         base, kSame},
        {"quantisation and Huffman tables merged into one segment each", base,
         changed(
             baseline(),
             [](Stream& s) {
                 // The JFIF segment is copied into the new list before the assignment replaces the
                 // old one.
                 s.before = {s.before[0], segment(0xDB, concat({bodyOf(dqt(0)), bodyOf(dqt(1))}))};
                 s.tables = {segment(0xC4, concat({huffmanTable(0, 0, 2), huffmanTable(1, 0, 2),
                                                   huffmanTable(0, 1, 2), huffmanTable(1, 1, 2)}))};
             })
             .build(),
         kSame},
        {"a 16-bit quantisation table of the same values", base,
         changed(baseline(), [](Stream& s) { s.before[1] = dqt(0, 1, 1); }).build(), kSame},
        {"a table defined before the scan that first uses it", progressive().build(),
         changed(progressive(),
                 [](Stream& s) {
                     // The table moves from behind the first scan to before it. The second scan,
                     // the one that uses it, finds the same table in force either way.
                     s.scans[0].after.clear();
                     s.tables.push_back(dht(1, 0));
                 })
             .build(),
         kSame},
        {"JFIF dropped, components 1, 2, 3", base,
         changed(baseline(), [](Stream& s) { s.before.erase(s.before.begin()); }).build(), kSame},
        {"the default arithmetic conditioning made explicit", arithmetic().build(),
         changed(arithmetic(),
                 [](Stream& s) {
                     // 0x00 names DC table 0, and 0x10 gives U = 1 and L = 0, the T.81 defaults.
                     s.tables.push_back(segment(0xCC, Bytes{0x00, 0x10}));
                 })
             .build(),
         kSame},
        {"a further image with other metadata", concat({base, further}),
         concat({base, changed(baseline(),
                               [](Stream& s) {
                                   s.before.push_back(segment(0xE2, ByteBuilder().text("MPF")));
                               })
                           .build()}),
         kSame},

        // What changes a picture: each must fail, naming it.
        {"one byte of entropy-coded data",
         base,
         changed(baseline(), [](Stream& s) { s.scans[0].data[1] ^= 1; }).build(),
         {false, 0, 0, "entropy-coded data"}},
        {"the data of the second scan",
         progressive().build(),
         changed(progressive(), [](Stream& s) { s.scans[1].data[1] ^= 1; }).build(),
         {false, 0, 1, "entropy-coded data"}},
        {"the process (SOF0 to SOF1)",
         base,
         changed(baseline(), [](Stream& s) { s.frameCode = 0xC1; }).build(),
         {false, 0, std::nullopt, "frame header"}},
        {"the precision",
         base,
         changed(baseline(), [](Stream& s) { s.frame[0] = 12; }).build(),
         {false, 0, std::nullopt, "frame header"}},
        {"the height",
         base,
         changed(baseline(), [](Stream& s) { s.frame[2] = 15; }).build(),
         {false, 0, std::nullopt, "frame header"}},
        {"a component's sampling",
         base,
         changed(baseline(), [](Stream& s) { s.frame[7] = 0x21; }).build(),
         {false, 0, std::nullopt, "frame header"}},
        {"a component's quantisation table selector",
         base,
         changed(baseline(), [](Stream& s) { s.frame[11] = 0; }).build(),
         {false, 0, std::nullopt, "frame header"}},
        {"a component id",
         base,
         changed(baseline(), [](Stream& s) { s.frame[6] = 4; }).build(),
         {false, 0, std::nullopt, "frame header"}},
        {"a scan's table selector",
         base,
         changed(baseline(), [](Stream& s) { s.scans[0].header[4] = 0x01; }).build(),
         {false, 0, 0, "scan header"}},
        {"a scan's Se",
         base,
         changed(baseline(), [](Stream& s) { s.scans[0].header[8] = 62; }).build(),
         {false, 0, 0, "scan header"}},
        {"a scan's Al",
         progressive().build(),
         changed(progressive(), [](Stream& s) { s.scans[1].header[5] = 1; }).build(),
         {false, 0, 1, "scan header"}},
        {"a step of a quantisation table",
         base,
         changed(baseline(), [](Stream& s) { s.before[2] = dqt(1, 2); }).build(),
         {false, 0, 0, "quantisation table"}},
        {"a Huffman table",
         base,
         changed(baseline(), [](Stream& s) { s.tables[3] = dht(1, 1, 3); }).build(),
         {false, 0, 0, "Huffman table"}},
        {"a table redefined before a later scan",
         progressive().build(),
         withScanAfter(progressive(), 0, dht(1, 0, 3)).build(),
         {false, 0, 1, "Huffman table"}},
        {"arithmetic conditioning",
         arithmetic().build(),
         changed(arithmetic(),
                 [](Stream& s) {
                     s.tables[0] = segment(0xCC, Bytes{0x10, 6});
                 })
             .build(),
         {false, 0, 0, "arithmetic conditioning"}},
        {"the restart interval",
         base,
         changed(baseline(),
                 [](Stream& s) {
                     // An interval of 4 MCUs, against a stream without DRI, where restarts are
                     // off.
                     s.tables.push_back(segment(0xDD, Bytes{0, 4}));
                 })
             .build(),
         {false, 0, 0, "restart interval"}},
        {"a DNL",
         withScanAfter(baseline(), 0, segment(0xDC, Bytes{0, 16})).build(),
         withScanAfter(baseline(), 0, segment(0xDC, Bytes{0, 15})).build(),
         {false, 0, std::nullopt, "DNL"}},
        {"the Adobe transform flag",
         changed(baseline(),
                 [](Stream& s) {
                     s.before.push_back(segment(
                         0xEE, ByteBuilder().text("Adobe").u16be(100).u16be(0).u16be(0).u8(0)));
                 })
             .build(),
         changed(baseline(),
                 [](Stream& s) {
                     // The last byte is the transform flag, 1 here and 0 in the other stream;
                     // nothing else differs.
                     s.before.push_back(segment(
                         0xEE, ByteBuilder().text("Adobe").u16be(100).u16be(0).u16be(0).u8(1)));
                 })
             .build(),
         {false, 0, 0, "colour transform"}},
        {"JFIF dropped, components R, G, B",
         changed(baseline(),
                 [](Stream& s) {
                     s.frame[6] = 'R';
                     s.frame[9] = 'G';
                     s.frame[12] = 'B';
                 })
             .build(),
         changed(baseline(),
                 [](Stream& s) {
                     // With these ids and neither JFIF nor Adobe, libjpeg takes the components as
                     // RGB, while JFIF means YCbCr. So the dropped segment matters here, but not
                     // with ids 1, 2 and 3, which are read as YCbCr without it too. Both streams
                     // carry the same ids, so the frame headers agree.
                     s.frame[6] = 'R';
                     s.frame[9] = 'G';
                     s.frame[12] = 'B';
                     s.before.erase(s.before.begin());
                 })
             .build(),
         {false, 0, 0, "colour transform"}},
        {"a scan more",
         base,
         changed(baseline(), [](Stream& s) { s.scans.push_back(s.scans[0]); }).build(),
         {false, 0, std::nullopt, "scans"}},
        {"a table segment that cannot be read",
         base,
         changed(baseline(),
                 [](Stream& s) {
                     // One byte follows the class and destination, where a Huffman table needs
                     // sixteen code-length counts.
                     s.tables.push_back(segment(0xC4, Bytes{0x00, 1}));
                 })
             .build(),
         {false, 0, std::nullopt, "table segment"}},
        {"a DNL gone",
         withScanAfter(baseline(), 0, segment(0xDC, Bytes{0, 16})).build(),
         base,
         {false, 0, std::nullopt, "DNL"}},
        {"a further image's data",
         concat({base, further}),
         concat({base, changed(baseline(), [](Stream& s) { s.scans[0].data[0] ^= 1; }).build()}),
         {false, 1, 0, "entropy-coded data"}},
        {"a further image gone", concat({base, further}), base, {false, 1, std::nullopt, "images"}},
    };
}

TEST(StructureProofTest, FailsAtTheFirstThingThatDecidesTheSamplesAndAtNothingElse) {
    for (const Case& c : cases()) {
        const StructureComparison result = compareStructures(c.before, c.after);
        EXPECT_EQ(result.same, c.expected.same) << c.name << ": " << result.what;
        // The place and the name are checked for failures alone; a pair that proves has none to
        // give.
        if (!c.expected.same) {
            EXPECT_EQ(result.image, c.expected.image) << c.name;
            EXPECT_EQ(result.scan, c.expected.scan) << c.name;
            EXPECT_EQ(result.what, c.expected.what) << c.name;
        }
    }
}

TEST(StructureProofTest, CountsTheImagesItProved) {
    const Bytes base = baseline().build();
    EXPECT_EQ(compareStructures(base, base).images, 1u);
    // Three images of different processes stand back to back, so the count also shows that the
    // proof went past the first EOI.
    const Bytes three = concat({progressive().build(), base, arithmetic().build()});
    EXPECT_EQ(compareStructures(three, three).images, 3u);
}

}  // namespace
}  // namespace jpegnorm
