#include "jpeg/table_segment.h"

#include <gtest/gtest.h>

#include "io/byte_cursor.h"
#include "jpeg/markers.h"
#include "jpeg/scanner.h"
#include "jpeg/table_bits.h"
#include "test_support.h"
#include "tree/node_budget.h"

namespace jpegnorm {

namespace {

// A DQT of table 1 (8-bit), a DHT of AC table 0 with one code, an SOS of one
// component using DC table 1 and AC table 0 over the band 1 to 63.
Bytes quantisationBody() {
    Bytes body = {0x01};
    body.resize(1 + 64, 1);
    return body;
}
Bytes huffmanBody() {
    Bytes body = {0x10, 1};
    body.resize(1 + 16, 0);
    body.push_back(0x01);  // the one value
    return body;
}
const Bytes kScanBody = {1, 1, 0x10, 1, 63, 0};

std::unique_ptr<Node> parsed(const Bytes& stream) {
    NodeBudget budget;
    const ScanSetup setup{{}, budget};
    ByteCursor input(stream.data(), stream.size());
    Expected<std::unique_ptr<Node>> root = parseJpeg(input, setup);
    return root.ok() ? std::move(*root) : nullptr;
}

// The scanner reads each table and scan segment once into its values; the
// bytes stay as they stood.
TEST(TableSegmentTest, TheScannerReadsTableAndScanSegmentsOnce) {
    const Bytes stream = ByteBuilder()
                             .marker(0xD8)
                             .segment(0xDB, quantisationBody())
                             .segment(0xC4, huffmanBody())
                             .segment(0xC4, {0x05})  // Th 5: no table T.81 allows
                             .segment(0xDA, kScanBody)
                             .bytes({0x12, 0x34})
                             .marker(0xD9);
    std::unique_ptr<Node> root = parsed(stream);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 7u);
    const auto* dqt = dynamic_cast<const TableSegment*>(root->childAt(1));
    const auto* dht = dynamic_cast<const TableSegment*>(root->childAt(2));
    const auto* odd = dynamic_cast<const TableSegment*>(root->childAt(3));
    const auto* sos = dynamic_cast<const ScanSegment*>(root->childAt(4));
    ASSERT_TRUE(dqt && dht && odd && sos);
    EXPECT_TRUE(dqt->readable());
    EXPECT_EQ(dqt->tables(), tableBit(1));
    EXPECT_EQ(dht->tables(), huffmanTableBit(1, 0));
    EXPECT_FALSE(odd->readable());
    EXPECT_EQ(sos->huffmanTables(), huffmanTableBit(1, 0));
    EXPECT_EQ(Bytes(dqt->data(), dqt->data() + dqt->size()), quantisationBody());
    EXPECT_EQ(Bytes(sos->data(), sos->data() + sos->size()), kScanBody);
}

// A node made otherwise (by hand, or by an edit) is read from its body: the
// same answer either way.
TEST(TableSegmentTest, ANodeMadeOtherwiseIsReadFromItsBody) {
    Node dqt(kMarkerDqt);
    const Bytes body = quantisationBody();
    dqt.appendData(body.data(), body.size());
    TableSet defined = 0;
    EXPECT_TRUE(tablesDefinedBy(dqt, kMarkerDqt, defined));
    EXPECT_EQ(defined, tableBit(1));
    const TableSegment read(kMarkerDqt, body.data(), body.size());
    TableSet fromValue = 0;
    EXPECT_TRUE(tablesDefinedBy(read, kMarkerDqt, fromValue));
    EXPECT_EQ(fromValue, defined);

    Node sos(kMarkerSos);
    sos.appendData(kScanBody.data(), kScanBody.size());
    EXPECT_EQ(huffmanTablesSelectedBy(sos), huffmanTableBit(1, 0));
    Node cut(kMarkerSos);
    cut.appendData(kScanBody.data(), 3);
    EXPECT_EQ(huffmanTablesSelectedBy(cut), kAllTables);
}

// Joining a definition keeps the values true of the bytes.
TEST(TableSegmentTest, AJoinedDefinitionAddsItsTables) {
    const Bytes first = quantisationBody();
    Bytes second = quantisationBody();
    second[0] = 0x02;
    TableSegment merged(kMarkerDqt, first.data(), first.size());
    merged.appendData(first.data(), first.size());
    Node other(kMarkerDqt);
    other.appendData(second.data(), second.size());
    merged.join(other, tableBit(2));
    EXPECT_EQ(merged.tables(), tableBit(1) | tableBit(2));
    TableSet reread = 0;
    ASSERT_TRUE(quantisationTablesOf(merged.data(), merged.size(), reread));
    EXPECT_EQ(reread, merged.tables());
}

}  // namespace

}  // namespace jpegnorm
