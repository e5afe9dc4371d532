#include "verify/structure_proof.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "jpeg/markers.h"
#include "verify/image_ranges.h"

namespace jpegnorm {

namespace {

constexpr std::uint8_t kCodeTem = 0x01;  // T.81 table B.1: TEM, a marker without length

// T.81 table B.1: SOF0 to SOF15, but for DHT, JPG and DAC, which share the
// range. The low two bits name the process: 2 progressive, 3 lossless; from
// SOF9 on the entropy coding is arithmetic.
constexpr std::uint8_t kCodeFirstFrame = 0xC0;
constexpr std::uint8_t kCodeLastFrame = 0xCF;
constexpr std::uint8_t kCodeJpg = 0xC8;
constexpr std::uint8_t kCodeFirstArithmeticFrame = 0xC9;
constexpr std::uint8_t kProcessMask = 0x03;
constexpr std::uint8_t kProcessProgressive = 0x02;
constexpr std::uint8_t kProcessLossless = 0x03;

constexpr std::size_t kTableSlots = 4;    // T.81 B.2.4: Tq, Th, Tb are 0 to 3
constexpr std::size_t kBlockValues = 64;  // T.81 B.2.4.1: Q0 to Q63
constexpr std::size_t kCodeLengths = 16;  // T.81 B.2.4.2: L1 to L16
// T.81 F.1.4.4.1.4 and F.1.4.4.2.1: the conditioning in force where no DAC
// sets it: L = 0 and U = 1 for DC (U in the high half of Cs), Kx = 5 for AC.
constexpr std::uint8_t kDefaultDcConditioning = 0x10;
constexpr std::uint8_t kDefaultAcConditioning = 5;

// JFIF 1.02: APP0 body "JFIF\0"; Adobe TN 5116: APP14 body "Adobe", version,
// flags0, flags1, transform.
constexpr char kJfifIdentifier[] = "JFIF";    // with its terminating zero
constexpr char kAdobeIdentifier[] = "Adobe";  // without the zero
constexpr std::size_t kAdobeTransformOffset = 11;
constexpr std::uint8_t kAdobeTransformYcc = 1;
constexpr std::uint8_t kYccIds[] = {1, 2, 3};
constexpr std::size_t kColourComponents = 3;
constexpr std::size_t kInkComponents = 4;

bool isFrameCode(std::uint8_t code) {
    return code >= kCodeFirstFrame && code <= kCodeLastFrame && markerCode(code) != kMarkerDht &&
           code != kCodeJpg && markerCode(code) != kMarkerDac;
}

// Reads fields of one segment body; a read past its end sets `failed`,
// which stays set, and reads zeros.
class BodyReader {
  public:
    explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

    std::uint8_t u8() {
        if (failed || body_.size() - pos_ < 1) {
            failed = true;
            return 0;
        }
        return body_[pos_++];
    }
    std::uint16_t u16() {
        const std::uint8_t high = u8();
        const std::uint8_t low = u8();
        return static_cast<std::uint16_t>(high << 8 | low);
    }
    std::span<const std::uint8_t> bytes(std::size_t count) {
        if (failed || body_.size() - pos_ < count) {
            failed = true;
            return {};
        }
        const std::span<const std::uint8_t> taken = body_.subspan(pos_, count);
        pos_ += count;
        return taken;
    }
    bool atEnd() const { return pos_ == body_.size(); }

    bool failed = false;

  private:
    std::span<const std::uint8_t> body_;
    std::size_t pos_ = 0;
};

void append(std::string& to, std::span<const std::uint8_t> bytes) {
    to.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void appendU16(std::string& to, std::uint16_t value) {
    to.push_back(static_cast<char>(value >> 8));
    to.push_back(static_cast<char>(value & 0xFF));
}

// A table as the values a decoder reads from it; empty while undefined.
struct Table {
    bool defined = false;
    std::string values;
};

struct FrameComponent {
    std::uint8_t id = 0;            // Ci
    std::uint8_t quantisation = 0;  // Tqi
};

// What a decoder holds when a scan begins: the tables, the restart
// interval, the frame and the colour markers seen before it.
struct DecodingState {
    std::array<Table, kTableSlots> quantisation;
    std::array<Table, kTableSlots> dcHuffman;
    std::array<Table, kTableSlots> acHuffman;
    std::array<std::uint8_t, kTableSlots> dcConditioning{
        kDefaultDcConditioning, kDefaultDcConditioning, kDefaultDcConditioning,
        kDefaultDcConditioning};
    std::array<std::uint8_t, kTableSlots> acConditioning{
        kDefaultAcConditioning, kDefaultAcConditioning, kDefaultAcConditioning,
        kDefaultAcConditioning};
    std::uint16_t restartInterval = 0;
    std::uint8_t frameCode = 0;
    std::vector<FrameComponent> components;
    bool jfif = false;
    std::string adobeTransforms;  // per Adobe segment: 1 and its flag, or 0 when it has none
    bool colourTold = false;      // the first scan carries the colour transform
};

// One thing of an image that decides its samples, with the values that
// decide it, each part named as a difference names it.
struct Step {
    enum class Kind { Frame, Hierarchy, Expansion, Scan, Lines, Unreadable };
    struct Part {
        const char* what;
        std::string value;
    };
    Kind kind;
    std::vector<Part> parts;
    std::span<const std::uint8_t> data;  // a scan's entropy-coded data
};

// T.81 B.2.4.1: Pq Tq, then 64 elements of 8 or 16 bits. The values are
// kept, not their precision: a 16-bit table of small values dequantises as
// the 8-bit one does.
bool readQuantisationTables(BodyReader body, DecodingState& state) {
    while (!body.atEnd()) {
        const std::uint8_t pqTq = body.u8();
        const bool wide = (pqTq >> 4) != 0;
        Table table;
        table.defined = true;
        for (std::size_t k = 0; k < kBlockValues; ++k) {
            appendU16(table.values, wide ? body.u16() : body.u8());
        }
        if (body.failed || (pqTq & 0x0F) >= kTableSlots) {
            return false;
        }
        state.quantisation[pqTq & 0x0F] = std::move(table);
    }
    return true;
}

// T.81 B.2.4.2: Tc Th, L1 to L16, then the values V of every length.
bool readHuffmanTables(BodyReader body, DecodingState& state) {
    while (!body.atEnd()) {
        const std::uint8_t tcTh = body.u8();
        const std::span<const std::uint8_t> lengths = body.bytes(kCodeLengths);
        std::size_t count = 0;
        for (const std::uint8_t l : lengths) {
            count += l;
        }
        const std::span<const std::uint8_t> values = body.bytes(count);
        if (body.failed || (tcTh >> 4) > 1 || (tcTh & 0x0F) >= kTableSlots) {
            return false;
        }
        Table table;
        table.defined = true;
        append(table.values, lengths);
        append(table.values, values);
        ((tcTh >> 4) == 0 ? state.dcHuffman : state.acHuffman)[tcTh & 0x0F] = std::move(table);
    }
    return true;
}

// T.81 B.2.4.3: Tc Tb and Cs, for each table the segment conditions.
bool readConditioning(BodyReader body, DecodingState& state) {
    while (!body.atEnd()) {
        const std::uint8_t tcTb = body.u8();
        const std::uint8_t cs = body.u8();
        if (body.failed || (tcTb >> 4) > 1 || (tcTb & 0x0F) >= kTableSlots) {
            return false;
        }
        ((tcTb >> 4) == 0 ? state.dcConditioning : state.acConditioning)[tcTb & 0x0F] = cs;
    }
    return true;
}

// T.81 B.2.2: P, Y, X, Nf, and Ci, Hi Vi, Tqi of each component; the
// frame marker itself names the process.
Step frameStep(std::uint8_t code, std::span<const std::uint8_t> body, DecodingState& state) {
    BodyReader reader(body);
    Step step{Step::Kind::Frame, {{"frame header", std::string(1, static_cast<char>(code))}}, {}};
    std::string& value = step.parts.front().value;
    const std::span<const std::uint8_t> fields = reader.bytes(6);  // P, Y, X, Nf
    append(value, fields);
    const std::uint8_t nf = reader.failed ? 0 : fields[5];
    state.frameCode = code;
    state.components.clear();
    for (std::size_t c = 0; c < nf && !reader.failed; ++c) {
        const std::span<const std::uint8_t> component = reader.bytes(3);
        if (!reader.failed) {
            state.components.push_back({component[0], component[2]});
            append(value, component);
        }
    }
    if (reader.failed) {
        value.resize(1);
        append(value, body);  // compared as it stands
    }
    return step;
}

const FrameComponent* componentOf(const DecodingState& state, std::uint8_t id) {
    for (const FrameComponent& component : state.components) {
        if (component.id == id) {
            return &component;
        }
    }
    return nullptr;
}

void appendTable(std::string& to, const std::array<Table, kTableSlots>& tables, std::size_t slot) {
    if (slot >= kTableSlots || !tables[slot].defined) {
        to.push_back('\0');
        return;
    }
    to.push_back('\1');
    to += tables[slot].values;
}

// How the components turn into colours. Three components with the ids 1, 2
// and 3 and no Adobe segment that says otherwise are YCbCr to every decoder,
// with a JFIF marker or without; in every other case what the markers say
// is the transform, as they stand (four components: the Adobe segments;
// three: JFIF and the Adobe segments), and with other counts none.
std::string colourTransform(const DecodingState& state) {
    if (state.components.size() == kInkComponents) {
        return "A" + state.adobeTransforms;
    }
    if (state.components.size() != kColourComponents) {
        return {};
    }
    bool yccIds = true;
    for (std::size_t c = 0; c < kColourComponents; ++c) {
        yccIds = yccIds && state.components[c].id == kYccIds[c];
    }
    bool adobeSaysYcc = true;
    for (std::size_t i = 0; i + 1 < state.adobeTransforms.size(); i += 2) {
        adobeSaysYcc =
            adobeSaysYcc && state.adobeTransforms[i] == '\1' &&
            static_cast<std::uint8_t>(state.adobeTransforms[i + 1]) == kAdobeTransformYcc;
    }
    if (yccIds && adobeSaysYcc) {
        return "YCbCr";
    }
    return std::string(state.jfif ? "J" : "-") + "A" + state.adobeTransforms;
}

// T.81 B.2.3: Ns, Csj with Tdj Taj, Ss, Se, Ah Al. The tables of each
// component are those the scan decodes with (T.81 G.1.2, G.2, H.2): DC
// tables in a first DC scan and in every scan of a sequential or lossless
// frame, AC tables in AC scans and sequential DCT frames; quantisation
// tables but in lossless frames.
Step scanStep(std::span<const std::uint8_t> body, DecodingState& state) {
    Step step{Step::Kind::Scan, {}, {}};
    if (!state.colourTold) {
        state.colourTold = true;
        step.parts.push_back({"colour transform", colourTransform(state)});
    }
    BodyReader reader(body);
    const std::uint8_t ns = reader.u8();
    const std::span<const std::uint8_t> selectors = reader.bytes(std::size_t{ns} * 2);
    const std::span<const std::uint8_t> spectral = reader.bytes(3);
    if (reader.failed) {
        std::string raw;
        append(raw, body);
        step.parts.push_back({"scan header", std::move(raw)});
        return step;
    }
    std::string header(1, static_cast<char>(ns));
    append(header, selectors);
    append(header, spectral);
    step.parts.push_back({"scan header", std::move(header)});

    const std::uint8_t process = state.frameCode & kProcessMask;
    const bool lossless = process == kProcessLossless;
    const bool progressive = process == kProcessProgressive;
    const bool arithmetic = state.frameCode >= kCodeFirstArithmeticFrame;
    const std::uint8_t ss = spectral[0];
    const std::uint8_t ah = spectral[2] >> 4;
    const bool usesDc = lossless || !progressive || (ss == 0 && ah == 0);
    const bool usesAc = !lossless && (!progressive || ss > 0);

    std::string quantisation;
    std::string entropy;
    for (std::size_t j = 0; j < ns; ++j) {
        const FrameComponent* component = componentOf(state, selectors[2 * j]);
        if (!lossless) {
            appendTable(quantisation, state.quantisation,
                        component != nullptr ? component->quantisation : kTableSlots);
        }
        const std::size_t td = selectors[2 * j + 1] >> 4;
        const std::size_t ta = selectors[2 * j + 1] & 0x0F;
        if (arithmetic) {
            // An out-of-range selector reads as a value no DAC can set.
            if (usesDc) {
                entropy.push_back(td < kTableSlots ? static_cast<char>(state.dcConditioning[td])
                                                   : '\xFF');
            }
            if (usesAc) {
                entropy.push_back(ta < kTableSlots ? static_cast<char>(state.acConditioning[ta])
                                                   : '\xFF');
            }
        } else {
            if (usesDc) {
                appendTable(entropy, state.dcHuffman, td);
            }
            if (usesAc) {
                appendTable(entropy, state.acHuffman, ta);
            }
        }
    }
    step.parts.push_back({"quantisation table", std::move(quantisation)});
    step.parts.push_back(
        {arithmetic ? "arithmetic conditioning" : "Huffman table", std::move(entropy)});
    std::string interval;
    appendU16(interval, state.restartInterval);
    step.parts.push_back({"restart interval", std::move(interval)});
    return step;
}

Step rawStep(Step::Kind kind, const char* what, std::span<const std::uint8_t> body) {
    Step step{kind, {{what, {}}}, {}};
    append(step.parts.front().value, body);
    return step;
}

bool startsWith(std::span<const std::uint8_t> body, const char* text, std::size_t count) {
    return body.size() >= count && std::memcmp(body.data(), text, count) == 0;
}

// Folds one segment into `state`, or adds the step it is.
void takeSegment(std::uint8_t code, std::span<const std::uint8_t> body, DecodingState& state,
                 std::vector<Step>& steps) {
    const std::uint16_t marker = markerCode(code);
    if (isFrameCode(code)) {
        steps.push_back(frameStep(code, body, state));
    } else if (marker == kMarkerDqt || marker == kMarkerDht || marker == kMarkerDac) {
        const BodyReader reader(body);
        const bool read = marker == kMarkerDqt   ? readQuantisationTables(reader, state)
                          : marker == kMarkerDht ? readHuffmanTables(reader, state)
                                                 : readConditioning(reader, state);
        if (!read) {
            steps.push_back(rawStep(Step::Kind::Unreadable, "table segment", body));
        }
    } else if (marker == kMarkerDri) {
        BodyReader reader(body);
        state.restartInterval = reader.u16();  // T.81 B.2.4.4: Ri
    } else if (marker == kMarkerDnl) {
        steps.push_back(rawStep(Step::Kind::Lines, "DNL", body));
    } else if (marker == kMarkerDhp) {
        steps.push_back(rawStep(Step::Kind::Hierarchy, "hierarchical progression", body));
    } else if (marker == kMarkerExp) {
        steps.push_back(rawStep(Step::Kind::Expansion, "expansion", body));
    } else if (marker == kMarkerApp0 && !state.colourTold) {
        state.jfif = state.jfif || startsWith(body, kJfifIdentifier, sizeof kJfifIdentifier);
    } else if (marker == kMarkerApp14 && !state.colourTold &&
               startsWith(body, kAdobeIdentifier, sizeof kAdobeIdentifier - 1)) {
        if (body.size() > kAdobeTransformOffset) {
            state.adobeTransforms.push_back('\1');
            state.adobeTransforms.push_back(static_cast<char>(body[kAdobeTransformOffset]));
        } else {
            state.adobeTransforms.push_back('\0');
            state.adobeTransforms.push_back('\0');
        }
    }
}

// The steps of one image (SOI to EOI), its marker stream walked as
// decoders walk it (T.81 B.1): bytes between segments that are no marker
// are passed over; the walk ends at EOI, at the end of the bytes, or at a
// segment whose length runs past them.
std::vector<Step> stepsOf(std::span<const std::uint8_t> image) {
    std::vector<Step> steps;
    DecodingState state;
    const std::size_t n = image.size();
    std::size_t pos = 0;
    while (pos < n) {
        if (image[pos] != kMarkerPrefix) {
            ++pos;
            continue;
        }
        while (pos < n && image[pos] == kMarkerPrefix) {
            ++pos;  // T.81 B.1.1.2: fill bytes before a marker
        }
        if (pos >= n) {
            break;
        }
        const std::uint8_t code = image[pos++];
        if (code == kCodeEoi) {
            break;
        }
        if (code == kCodeStuffed || code == kCodeSoi || code == kCodeTem || isRestartCode(code)) {
            continue;
        }
        if (n - pos < 2) {
            break;
        }
        const std::size_t length = static_cast<std::size_t>(image[pos]) << 8 | image[pos + 1];
        if (length < 2 || length > n - pos) {
            break;
        }
        const std::span<const std::uint8_t> body = image.subspan(pos + 2, length - 2);
        pos += length;
        if (markerCode(code) == kMarkerSos) {
            Step scan = scanStep(body, state);
            const std::size_t end = endOfEntropyData(image, pos);
            scan.data = image.subspan(pos, end - pos);
            steps.push_back(std::move(scan));
            pos = end;
        } else {
            takeSegment(code, body, state, steps);
        }
    }
    return steps;
}

StructureComparison differsAt(std::size_t image, std::optional<std::size_t> scan,
                              std::string what) {
    StructureComparison result;
    result.same = false;
    result.image = image;
    result.scan = scan;
    result.what = std::move(what);
    return result;
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// What a step that one image has and the other has not (or has another
// kind of in its place) is named by: a DNL, a table segment, a hierarchical
// marker by its own name; frames and scans as "scans".
const char* unmatchedName(const Step* a, const Step* b) {
    for (const Step* step : {a, b}) {
        if (step != nullptr && step->kind != Step::Kind::Frame && step->kind != Step::Kind::Scan) {
            return step->parts.front().what;
        }
    }
    return "scans";
}

// The first difference of two images' steps, in stream order.
std::optional<StructureComparison> firstDifference(std::size_t image,
                                                   const std::vector<Step>& before,
                                                   const std::vector<Step>& after) {
    std::size_t scan = 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
        if (k >= after.size() || before[k].kind != after[k].kind) {
            return differsAt(image, std::nullopt,
                             unmatchedName(&before[k], k < after.size() ? &after[k] : nullptr));
        }
        const Step& a = before[k];
        const Step& b = after[k];
        const bool isScan = a.kind == Step::Kind::Scan;
        const std::optional<std::size_t> where =
            isScan ? std::optional<std::size_t>(scan) : std::nullopt;
        for (std::size_t p = 0; p < std::max(a.parts.size(), b.parts.size()); ++p) {
            if (p >= a.parts.size() || p >= b.parts.size()) {
                return differsAt(image, where, (p < a.parts.size() ? a : b).parts[p].what);
            }
            if (a.parts[p].value != b.parts[p].value ||
                std::strcmp(a.parts[p].what, b.parts[p].what) != 0) {
                return differsAt(image, where, a.parts[p].what);
            }
        }
        if (!sameBytes(a.data, b.data)) {
            return differsAt(image, where, "entropy-coded data");
        }
        scan += isScan ? 1 : 0;
    }
    if (after.size() > before.size()) {
        return differsAt(image, std::nullopt, unmatchedName(nullptr, &after[before.size()]));
    }
    return std::nullopt;
}

}  // namespace

StructureComparison compareStructures(std::span<const std::uint8_t> before,
                                      std::span<const std::uint8_t> after) {
    const std::vector<ImageRange> imagesBefore = locateImages(before);
    const std::vector<ImageRange> imagesAfter = locateImages(after);
    for (std::size_t i = 0; i < imagesBefore.size(); ++i) {
        if (i >= imagesAfter.size()) {
            return differsAt(i, std::nullopt, "images");
        }
        const auto imageBefore = before.subspan(imagesBefore[i].offset, imagesBefore[i].size);
        const auto imageAfter = after.subspan(imagesAfter[i].offset, imagesAfter[i].size);
        if (sameBytes(imageBefore, imageAfter)) {
            continue;  // the same bytes are the same picture
        }
        if (std::optional<StructureComparison> difference =
                firstDifference(i, stepsOf(imageBefore), stepsOf(imageAfter))) {
            return *difference;
        }
    }
    if (imagesAfter.size() > imagesBefore.size()) {
        return differsAt(imagesBefore.size(), std::nullopt, "images");
    }
    StructureComparison result;
    result.images = imagesBefore.size();
    return result;
}

}  // namespace jpegnorm
