/*
 * Checks that merging DQT or DHT segments into the first one leaves each scan with the tables it
 * had. Hand-written cases run mergeTableSegments on small trees and compare a text summary of what
 * remains. A generated test feeds random steps to definitionsJoiningFirst and judges the answer
 * twice: by replaying the sequence before and after the merge, and against a plain restatement of
 * the rule. The last test compares the bytes of a merged body.
 */
#include "normalize/table_segments.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "jpeg/markers.h"
#include "test_support.h"
#include "tree/node.h"

namespace jpegnorm {

namespace {

// A top-level child for the merge cases: its code and body.
struct Part {
    std::uint16_t code;
    Bytes body;
};

// "DQT:130 SOS:6 DHT:18": the codes that remain, by name, with body sizes.
std::string mergeOf(std::uint16_t kind, const std::vector<Part>& parts) {
    Node root;
    for (const Part& part : parts) {
        auto node = std::make_unique<Node>(part.code);
        node->appendData(part.body.data(), part.body.size());
        root.addChild(std::move(node));
    }
    mergeTableSegments(root, kind);
    std::string out;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const Node& node = *root.childAt(i);
        const char* name = node.code == kMarkerDqt   ? "DQT"
                           : node.code == kMarkerDht ? "DHT"
                           : node.code == kMarkerSos ? "SOS"
                                                     : "other";
        if (!out.empty()) {
            out += ' ';
        }
        // The size is that of the body alone, without marker or length field, so two tables of 65
        // bytes merged into one segment read DQT:130.
        out.append(name).append(":").append(std::to_string(node.size()));
    }
    return out;
}

// SOS of one component: Ns 1, Cs 1, Td|Ta, Ss, Se, Ah|Al 0.
Bytes scan(std::uint8_t tdTa, std::uint8_t ss = 0, std::uint8_t se = 63) {
    // Td is the high half of tdTa and Ta the low half: 0x10 selects DC1 and AC0. The default band
    // 0 to 63 is that of a sequential scan; a band of 0 to 0 makes a progressive DC scan, which
    // decodes with no AC table even though the header lists one.
    return {1, 1, tdTa, ss, se, 0};
}

struct MergeCase {
    const char* name;
    std::uint16_t kind;
    std::vector<Part> in;
    std::string expected;
};

TEST(TableSegmentsTest, MergesIntoTheFirstOnlyWhereEveryScanKeepsItsTables) {
    // A table from quantTable(0, n) is 1 + 64 = 65 bytes and a Huffman table 1 + 16 + 1 = 18; the
    // expected strings are sums of these.
    const Bytes q0 = quantTable(0, 0), q1 = quantTable(0, 1);
    const Bytes dc0 = huffmanTable(0, 0), ac0 = huffmanTable(1, 0);
    const Bytes dc1 = huffmanTable(0, 1), ac1 = huffmanTable(1, 1);
    // 3640 tables of 18 bytes: 65520 bytes, 13 short of the most a body holds.
    Bytes nearlyFull;
    // A length field counts its own two bytes, so a body holds at most 65535 - 2 = 65533. One more
    // table would make 65520 + 18 = 65538.
    for (int i = 0; i < 3640; ++i) {
        nearlyFull.insert(nearlyFull.end(), dc0.begin(), dc0.end());
    }
    // Where the scan selects only DC0 and AC0, a later DC1 may move ahead of it: 36 + 18 = 54. In
    // the size case the empty third DHT still joins, since a segment that stays for its size does
    // not stop the ones behind it.
    const MergeCase cases[] = {
        {"camera layout",
         kMarkerDqt,
         {{kMarkerDqt, q0}, {kMarkerDqt, q1}, {kMarkerSos, scan(0)}},
         "DQT:130 SOS:6"},
        {"a redefinition stays, later fresh tables merge",
         kMarkerDqt,
         {{kMarkerDqt, q0}, {kMarkerSos, scan(0)}, {kMarkerDqt, q0}, {kMarkerDqt, q1}},
         "DQT:130 SOS:6 DQT:65"},
        // A{DC0}, scan, B{DC0 DC1} redefines and stays; C{DC1} redefines what
        // B, kept in place, defined: moving C ahead would change scan 2.
        {"redefinition of a table kept in place",
         kMarkerDht,
         {{kMarkerDht, dc0},
          {kMarkerSos, scan(0x00)},
          {kMarkerDht, concat({dc0, dc1})},
          {kMarkerSos, scan(0x10)},
          {kMarkerDht, dc1}},
         "DHT:18 SOS:6 DHT:36 SOS:6 DHT:18"},
        {"fresh tables after a scan that does not use them",
         kMarkerDht,
         {{kMarkerDht, concat({dc0, ac0})}, {kMarkerSos, scan(0x00)}, {kMarkerDht, dc1}},
         "DHT:54 SOS:6"},
        // The scan decodes with the decoder's default DC1 and AC1 tables.
        {"tables a scan between used before they were defined",
         kMarkerDht,
         {{kMarkerDht, concat({dc0, ac0})}, {kMarkerSos, scan(0x11)}, {kMarkerDht, ac1}},
         "DHT:36 SOS:6 DHT:18"},
        {"an AC table after a progressive DC scan that lists it",
         kMarkerDht,
         {{kMarkerDht, dc1}, {kMarkerSos, scan(0x11, 0, 0)}, {kMarkerDht, ac1}},
         "DHT:36 SOS:6"},
        {"a body that is not whole tables stops the merge",
         kMarkerDqt,
         {{kMarkerDqt, q0}, {kMarkerDqt, {0x01, 0x02, 0x03}}, {kMarkerDqt, q1}},
         "DQT:65 DQT:3 DQT:65"},
        {"an unreadable first segment merges nothing",
         kMarkerDht,
         {{kMarkerDht, {0x30}}, {kMarkerDht, dc0}, {kMarkerDht, dc1}},
         "DHT:1 DHT:18 DHT:18"},
        {"a segment that would pass 65533 bytes stays",
         kMarkerDht,
         {{kMarkerDht, nearlyFull}, {kMarkerDht, dc1}, {kMarkerDht, {}}},
         "DHT:65520 DHT:18"},
        {"the other kind is left alone",
         kMarkerDht,
         {{kMarkerDqt, q0}, {kMarkerDqt, q1}},
         "DQT:65 DQT:65"},
    };
    for (const MergeCase& c : cases) {
        EXPECT_EQ(mergeOf(c.kind, c.in), c.expected) << c.name;
    }
}

// ---- The rule over generated sequences, against a model -------------------

// Which definition each table a scan selects comes from: the index of the
// step that defined it last, or -1 for a decoder's default table.
using ScanTables = std::vector<std::vector<int>>;

// Each table is one bit of a TableSet, bits 0 to 7.
constexpr int kTables = 8;

// Replays `order` (indices into `steps`) as a decoder reads it. A definition
// that does not read may define any table.
ScanTables replay(const std::vector<TableStep>& steps, const std::vector<std::size_t>& order) {
    std::vector<int> source(kTables, -1);
    ScanTables scans;
    for (std::size_t index : order) {
        const TableStep& step = steps[index];
        // Counting an unreadable definition as one of all the tables makes the replay strict: a
        // table moved from behind it to before it would have another source in the next scan that
        // selects it.
        const TableSet tables = step.readable ? step.tables : kAllTables;
        if (step.kind == TableStep::Kind::Definition) {
            for (int t = 0; t < kTables; ++t) {
                if (tables & (1 << t)) {
                    // The source is the index in `steps`, not the position in `order`, so a
                    // definition keeps its identity when the merge moves it and two replays can be
                    // compared.
                    source[static_cast<std::size_t>(t)] = static_cast<int>(index);
                }
            }
            continue;
        }
        std::vector<int> used;
        for (int t = 0; t < kTables; ++t) {
            // The value -2 marks a table the scan does not select, apart from -1 for a default
            // table. Each scan thus has a fixed row of eight entries.
            used.push_back(tables & (1 << t) ? source[static_cast<std::size_t>(t)] : -2);
        }
        scans.push_back(used);
    }
    return scans;
}

// The order after the merge: the definitions that join read right after the
// first one, in their order; everything else stays in place.
std::vector<std::size_t> mergedOrder(const std::vector<TableStep>& steps,
                                     const std::vector<bool>& joins) {
    std::vector<std::size_t> order;
    bool firstSeen = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A joining step has its place behind the first definition already. For definition 0, scan
        // 1 and a joining definition 2 the order becomes 0, 2, 1.
        if (joins[i]) {
            continue;
        }
        order.push_back(i);
        if (!firstSeen && steps[i].kind == TableStep::Kind::Definition) {
            firstSeen = true;
            for (std::size_t j = i + 1; j < steps.size(); ++j) {
                if (joins[j]) {
                    order.push_back(j);
                }
            }
        }
    }
    return order;
}

// The rule stated plainly for the definition at `at`, given what it says of
// the steps before (`joins`).
bool joinsPlainly(const std::vector<TableStep>& steps, const std::vector<bool>& joins,
                  std::size_t at) {
    if (steps[at].kind != TableStep::Kind::Definition || !steps[at].readable) {
        return false;
    }
    // The value steps.size() means that no definition has been seen yet.
    std::size_t first = steps.size();
    // `earlier` collects the tables of all definitions before `at`, joined or not, as moving a
    // second definition of a table could change which one counts last. `selectedBetween` collects
    // what scans behind the first definition use, since these would suddenly see the moved table.
    TableSet earlier = 0, selectedBetween = 0;
    std::size_t size = 0;
    for (std::size_t i = 0; i < at; ++i) {
        const TableStep& step = steps[i];
        if (step.kind == TableStep::Kind::Scan) {
            // False while `first` is still steps.size(): scans ahead of the first definition are
            // not affected, because the merged segment stays behind them.
            selectedBetween |= first < i ? step.tables : 0;
            continue;
        }
        if (!step.readable) {
            return false;
        }
        first = std::min(first, i);
        earlier |= step.tables;
        // Only the first definition and those that joined take room in the merged body; one that
        // stayed in place does not count.
        size += i == first || joins[i] ? step.size : 0;
    }
    // For the first definition itself `first` is still steps.size(), so it never counts as
    // joining.
    return first < at && (steps[at].tables & (earlier | selectedBetween)) == 0 &&
           size + steps[at].size <= 65533;
}

TEST(TableSegmentsTest, GeneratedSequencesKeepEveryScansTables) {
    // A fixed seed and plain remainders give the same sequences with every standard library,
    // whereas the distributions of <random> may differ between them.
    std::mt19937 random(20261220);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto someTables = [&] {
        TableSet tables = 0;
        // One to three draws that may hit the same table, so a set holds one to three tables and
        // is never empty.
        for (int n = static_cast<int>(random() % 3) + 1; n > 0; --n) {
            tables |= static_cast<TableSet>(1u << (random() % kTables));
        }
        return tables;
    };
    int joined = 0, stayed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<TableStep> steps(random() % 12 + 1);
        for (TableStep& step : steps) {
            step.kind = chance(60) ? TableStep::Kind::Definition : TableStep::Kind::Scan;
            step.tables = someTables();
            if (step.kind == TableStep::Kind::Definition) {
                step.readable = !chance(5);
                // One definition in ten is 30000 to 39999 bytes long, so two or three of them in a
                // sequence reach the size limit; with small ones alone it would never be tested.
                step.size = chance(10) ? 30000 + random() % 10000 : random() % 400;
            }
        }
        const std::vector<bool> joins = definitionsJoiningFirst(steps);
        ASSERT_EQ(joins.size(), steps.size());
        std::vector<std::size_t> inOrder(steps.size());
        std::iota(inOrder.begin(), inOrder.end(), 0);
        EXPECT_EQ(replay(steps, mergedOrder(steps, joins)), replay(steps, inOrder))
            << "round " << round << ": a scan decodes with other tables after the merge";
        std::size_t merged = 0;
        bool firstSeen = false;
        std::vector<bool> plain(steps.size(), false);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // The model builds on its own earlier answers, not on `joins`, so a wrong answer there
            // is not carried into the check.
            plain[i] = joinsPlainly(steps, plain, i);
            EXPECT_EQ(joins[i], plain[i]) << "round " << round << ", step " << i;
            const bool first = !firstSeen && steps[i].kind == TableStep::Kind::Definition;
            firstSeen = firstSeen || first;
            merged += first || joins[i] ? steps[i].size : 0;
            // The first definition has nothing to join and is in neither count.
            if (steps[i].kind == TableStep::Kind::Definition && !first) {
                (joins[i] ? joined : stayed) += 1;
            }
        }
        // The first definition alone has at most 39999 bytes, so only a wrong join can pass the
        // limit.
        EXPECT_LE(merged, 65533u) << "round " << round;
    }
    // The sequences exercise both outcomes.
    EXPECT_GT(joined, 1000);
    EXPECT_GT(stayed, 1000);
}

TEST(TableSegmentsTest, MergedBodyHoldsTheBodiesInTreeOrder) {
    Node root;
    // The two differ in length and first byte, 65 bytes from 0x00 and 129 bytes from 0x12, so a
    // swapped order would show.
    const Bytes first = quantTable(0, 0), second = quantTable(1, 2);
    for (const Bytes* body : {&first, &second}) {
        auto node = std::make_unique<Node>(kMarkerDqt);
        node->appendData(body->data(), body->size());
        root.addChild(std::move(node));
    }
    mergeTableSegments(root, kMarkerDqt);
    ASSERT_EQ(root.childCount(), 1u);
    const Node& merged = *root.childAt(0);
    EXPECT_EQ(Bytes(merged.data(), merged.data() + merged.size()), concat({first, second}));
}

}  // namespace

}  // namespace jpegnorm
