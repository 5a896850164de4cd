// A progress sink for tests: records every report of the work and asks for a
// stop at a chosen point.
#pragma once

#include "pixel/Progress.h"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace quill::test {

// Where a work is asked to stop: at the first report of stage `stage` (counted
// from 1) with at least `done` units done; done -1: at the stage's last report
// (all of it done). Stage 0: never.
struct StopPoint {
    int stage = 0;
    std::int64_t done = 0;
    friend std::ostream& operator<<(std::ostream& os, const StopPoint& p)
    {
        return os << "stage " << p.stage << " at " << (p.done < 0 ? std::string("its end") : std::to_string(p.done));
    }
};

class RecordingProgress : public Progress {
public:
    struct Report {
        int stage;
        std::int64_t total;
        std::int64_t done;
    };

    explicit RecordingProgress(StopPoint stop = {})
        : stop_(stop)
    {
    }

    std::vector<Report> reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

protected:
    void reported() override
    {
        std::lock_guard lock(mutex_);
        // Read under the lock: the counts only rise within a stage, so the
        // records do too, whichever thread reports.
        const Report report { stages(), total(), done() };
        reports_.push_back(report);
        if (stop_.stage > 0 && report.stage == stop_.stage
            && (stop_.done < 0 ? report.done == report.total : report.done >= stop_.done))
            cancel();
    }

private:
    StopPoint stop_;
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// Checks the records of one work: within each stage the counts never fall,
// never pass the total, and reach it. Returns the stages' totals in order.
inline std::vector<std::int64_t> stageTotals(const std::vector<RecordingProgress::Report>& reports)
{
    std::vector<std::int64_t> totals;
    int stage = 0;
    std::int64_t last = 0;
    for (const RecordingProgress::Report& r : reports) {
        if (r.stage != stage) {
            if (stage != 0 && last != totals.back())
                totals.back() = -1; // a stage that ended short of its total
            stage = r.stage;
            totals.push_back(r.total);
            last = 0;
        }
        if (r.done < last || r.done > r.total || r.total != totals.back())
            totals.back() = -2; // counts that fell, overshot or changed total
        last = r.done;
    }
    if (!totals.empty() && last != totals.back() && totals.back() >= 0)
        totals.back() = -1;
    return totals;
}

} // namespace quill::test
