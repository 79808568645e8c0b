#pragma once

#include "conversion/common/log_line.h"
#include "conversion/common/progress.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvelan {

class GeoPDFTileConverterBackend;

// One map of a batch: its source and the file made of it.
struct BatchMap {
    QString source;
    QString output;
};

// Each source's map in `folder`, named after it: "A.pdf" makes "folder/A.mbtiles".
// Throws ConversionError when two sources would make the same file.
std::vector<BatchMap> batch_maps(const QStringList& sources, const QString& folder);

enum class BatchOutcome { Made, Failed, Stopped, NotStarted };

struct BatchResult {
    BatchMap map;
    BatchOutcome outcome = BatchOutcome::NotStarted;
    QString message; // why it failed
    QString meaning; // in French, when the message is a tool's English
    QString advice;
    qint64 bytes = 0; // of the map made
};

// A batch's progress as a whole: each map's report becomes the batch's, its per cent
// and time left those of the whole. Each map counts by its weight (its tiles, when they
// are known; else all alike); the maps not yet made take the pace of those made, or the
// running one's own.
class BatchProgress {
public:
    using Clock = std::chrono::steady_clock;
    explicit BatchProgress(int maps, std::vector<double> weights = {}, Clock::time_point start = Clock::now());
    // The report of map `index` (from 0) as the batch's.
    ProgressReport whole(int index, const ProgressReport& of_map, Clock::time_point now = Clock::now());
    // Map `index` ended, whatever its outcome.
    void map_ended(int index, Clock::time_point now = Clock::now());

private:
    // The weight of the maps before `index`.
    double weight_before(int index) const;
    int maps_;
    std::vector<double> weights_; // one a map, summing to 1
    Clock::time_point start_;
    Clock::time_point map_start_ = start_;
    int ended_ = 0;
    double total_ = 0; // never goes back
};

// What the batch's maps each need: the job of one map, its options set, made by the
// caller.
using BatchJobMaker = std::function<std::unique_ptr<GeoPDFTileConverterBackend>(const BatchMap&)>;

// Converts the maps one after another, each by its own job, verified and published on
// its own. A map that fails is told and the next one goes on; a stop ends the running
// one and leaves those not yet started. Every line goes to `log`, each map's headed by
// its number and source, and the summary at the end.
// `weights`: what each map will make (its tiles), for the time left; empty: all alike.
std::vector<BatchResult> run_batch(const std::vector<BatchMap>& maps, const BatchJobMaker& make_job,
                                   const LogSink& log, const ProgressSink& progress,
                                   const std::shared_ptr<std::atomic<bool>>& stop,
                                   const std::vector<double>& weights = {});

// "2 cartes faites sur 3 : 1 refusée" and one line a map.
QString batch_summary(const std::vector<BatchResult>& results);
QStringList batch_summary_lines(const std::vector<BatchResult>& results);
// Every map was made.
bool batch_succeeded(const std::vector<BatchResult>& results);

} // namespace morvelan
