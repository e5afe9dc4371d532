/*
 * Merges the table segments of one marker kind into the first of them without changing the tables
 * a scan decodes with. The root's children are first reduced to steps, definitions and scans in
 * tree order; a pass over the steps alone then marks which definitions can join, and only after
 * that is the tree altered. Steps, slots and join flags share one index, and emptied slots are
 * erased last so that the recorded child indices hold throughout.
 */
#include "normalize/table_segments.h"

#include <algorithm>

#include "jpeg/markers.h"
#include "jpeg/scanner.h"
#include "jpeg/table_segment.h"
#include "normalize/drop_report.h"
#include "tree/node.h"

namespace jpegnorm {

namespace {

// Largest body a segment length field can count: it counts its own two bytes.
constexpr std::size_t kMaxSegmentBody = static_cast<std::size_t>(kMaxSegmentLength) - 2;

TableStep definitionStep(const Node& node, std::uint16_t kind) {
    TableStep step;
    step.kind = TableStep::Kind::Definition;
    step.size = node.size();
    step.readable = tablesDefinedBy(node, kind, step.tables);
    return step;
}

TableStep scanStep(const Node& sos, std::uint16_t kind) {
    TableStep step;
    step.kind = TableStep::Kind::Scan;
    step.tables = kind == kMarkerDht ? huffmanTablesSelectedBy(sos) : 0;
    return step;
}

}  // namespace

std::vector<bool> definitionsJoiningFirst(const std::vector<TableStep>& steps) {
    std::vector<bool> joins(steps.size(), false);
    bool seenFirst = false;
    std::size_t mergedSize = 0;
    TableSet defined = 0;   // by every definition so far
    TableSet selected = 0;  // by every scan since the first definition
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TableStep& step = steps[i];
        if (step.kind == TableStep::Kind::Scan) {
            // A scan ahead of the first definition does not count: tables move no further forward
            // than that definition, so the merge cannot reach it.
            if (seenFirst) {
                selected |= step.tables;
            }
            continue;
        }
        if (!step.readable) {
            // The flags from here on stay false; when the first definition is the unreadable one,
            // nothing joins at all.
            break;
        }
        if (!seenFirst) {
            seenFirst = true;
            mergedSize = step.size;
            defined = step.tables;
            continue;
        }
        const bool fresh = (step.tables & (defined | selected)) == 0;
        // The first test keeps the subtraction from wrapping. With 65400 bytes merged, a body of
        // 133 still joins and one of 134 does not.
        const bool fits =
            mergedSize <= kMaxSegmentBody && step.size <= kMaxSegmentBody - mergedSize;
        // Counted even when the segment stays. With definitions of tables {0}, {0, 1} and {1}, the
        // second stays, so the third must too: moved ahead, its table 1 would be overridden by the
        // second's.
        defined |= step.tables;
        if (fresh && fits) {
            joins[i] = true;
            mergedSize += step.size;
        }
    }
    return joins;
}

void mergeTableSegments(Node& root, std::uint16_t kind, DropRecorder* drops) {
    Node::Children& children = root.children();
    std::vector<TableStep> steps;
    std::vector<std::size_t> slots;  // the index of each step's child
    for (std::size_t index = 0; index < children.size(); ++index) {
        const std::unique_ptr<Node>& slot = children[index];
        if (slot && slot->code == kind) {
            steps.push_back(definitionStep(*slot, kind));
            slots.push_back(index);
        } else if (slot && slot->code == kMarkerSos) {
            steps.push_back(scanStep(*slot, kind));
            slots.push_back(index);
        }
    }
    const std::vector<bool> joins = definitionsJoiningFirst(steps);
    Node* first = nullptr;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t index = slots[i];
        std::unique_ptr<Node>& slot = children[index];
        if (first == nullptr && steps[i].kind == TableStep::Kind::Definition) {
            first = slot.get();
        } else if (joins[i]) {
            if (auto* read = dynamic_cast<TableSegment*>(first)) {
                read->join(*slot, steps[i].tables);
            } else {
                first->appendData(slot->data(), slot->size());
            }
            slot.reset();
            // Its fill bytes go with it: left behind, they could come to
            // precede stray bytes, which would then read as a marker.
            if (index > 0 && children[index - 1] && isFillRun(*children[index - 1])) {
                // Told before the reset, while the node still exists.
                if (drops != nullptr) {
                    drops->segment(*children[index - 1]);
                }
                children[index - 1].reset();
            }
        }
    }
    std::erase_if(children, [](const std::unique_ptr<Node>& slot) { return !slot; });
}

}  // namespace jpegnorm
