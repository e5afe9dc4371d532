#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// What normalising left out, in the words of the people whose photos they
// are: the kinds of `--keep` by what they hold ("IPTC (captions,
// keywords)"), the rest by their plain names; stray bytes and the JFIF and
// Adobe colour markers not at all (they hold nothing anyone looks for).

// One file's: "left out IPTC, XMP, thumbnail (--keep iptc,xmp,thumbnail)",
// "would leave out ..." when `wouldLeave`; empty when nothing is worth
// naming.
std::string leftOutText(const std::vector<Dropped>& dropped, bool wouldLeave);

// Whether the file's IPTC or XMP went: what a first run should say how to
// keep.
bool leftOutDescriptions(const std::vector<Dropped>& dropped);

// The files of a batch that lost each kind, for its summary.
class LeftOutTally {
  public:
    void add(const std::vector<Dropped>& dropped);
    // "left out IPTC (captions, keywords) from 121 files, XMP from 107,
    // thumbnails from 280; --keep iptc,xmp,thumbnail keeps them"; empty
    // when nothing went.
    std::string text(bool wouldLeave) const;

    struct Count {
        std::string name;    // as the summary words it
        std::string keptBy;  // the --keep kind, or empty
        std::size_t files = 0;
    };
    // In the summary's order: the kinds of --keep first, in a fixed order.
    std::vector<Count> counts() const;

  private:
    std::vector<Count> counts_;
};

}  // namespace jpegnorm
