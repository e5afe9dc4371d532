// The batch summary's words for what was left out, for the doors that run a
// batch of their own (the Python module's Dask runner): the command's tally,
// so that every door words it alike.
#include <utility>

#include "app/left_out.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

LeftOutSummary leftOutSummary(
    const std::vector<std::pair<std::vector<Dropped>, std::size_t>>& files, bool wouldLeave) {
    LeftOutTally tally;
    for (const auto& [dropped, count] : files) {
        for (std::size_t i = 0; i < count; ++i) {
            tally.add(dropped);
        }
    }
    LeftOutSummary summary;
    summary.text = tally.text(wouldLeave);
    for (LeftOutTally::Count& c : tally.counts()) {
        summary.counts.push_back({std::move(c.name), std::move(c.keptBy), c.files});
    }
    return summary;
}

}  // namespace jpegnorm
