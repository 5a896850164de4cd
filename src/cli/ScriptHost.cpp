#include "ScriptHost.h"

#include "ProgressLine.h"

#include "pixel/Parallel.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace quill::cli {

namespace {

    // A sink that asks the stop at every report of the work, from whichever of
    // its threads reports.
    class StoppableProgress : public Progress {
    public:
        explicit StoppableProgress(const std::function<bool()>& stop)
            : stop_(stop)
        {
        }

    protected:
        void reported() override
        {
            if (stop_ && !cancelRequested() && stop_())
                cancel();
        }

    private:
        const std::function<bool()>& stop_;
    };

    // Draws the line from a watcher thread while the work keeps the calling
    // thread, so that it runs exactly as without a terminal; wipes it at the end.
    class LineWatcher {
    public:
        LineWatcher(std::FILE* out, std::chrono::milliseconds delay, const WorkLabel& label, const Progress& progress)
            : line_(out)
        {
            try {
                watcher_ = startThread([this, delay, &label, &progress] {
                    std::unique_lock lock(mutex_);
                    if (wake_.wait_for(lock, delay, [&] { return over_; }))
                        return;
                    do
                        line_.draw(ProgressLine::text(label, progress));
                    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return over_; }));
                    line_.clear();
                });
            } catch (const std::system_error&) {
                // No thread for the line: the work runs without it.
            }
        }
        ~LineWatcher()
        {
            {
                std::lock_guard lock(mutex_);
                over_ = true;
            }
            wake_.notify_all();
            if (watcher_.joinable())
                watcher_.join();
        }
        LineWatcher(const LineWatcher&) = delete;
        LineWatcher& operator=(const LineWatcher&) = delete;

    private:
        ProgressLine line_;
        std::mutex mutex_;
        std::condition_variable wake_;
        bool over_ = false;
        std::thread watcher_;
    };

} // namespace

void ScriptHost::checkStop()
{
    if (stop && stop()) {
        stopped_ = true;
        throw WorkCancelled {};
    }
}

void ScriptHost::runWork(const WorkLabel& label, bool, const std::function<void(Progress&)>& work)
{
    checkStop();
    StoppableProgress progress(stop);
    try {
        if (progressTo) {
            LineWatcher watcher(progressTo, progressDelay, label, progress);
            ProgressScope scope(&progress);
            work(progress);
        } else {
            ProgressScope scope(&progress);
            work(progress);
        }
    } catch (const WorkCancelled&) {
        stopped_ = true;
        throw;
    }
}

} // namespace quill::cli
