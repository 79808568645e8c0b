/*
 * Converts a list of GeoPDFs one after the other, each with a converter of its own. The output
 * names are settled first, so a clash is refused before a conversion starts. The run then passes
 * every map's progress through one BatchProgress, which turns it into the batch's, and shares one
 * stop flag with the jobs. A refused map is noted in its result and the next one goes on, while a
 * stop ends the batch. The summaries are drawn from the results alone.
 */
#include "conversion/map_batch.h"

#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/geopdf_tile_converter_backend.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace morvelan {

std::vector<BatchMap> batch_maps(const QStringList& sources, const QString& folder) {
    std::vector<BatchMap> maps;
    for (const QString& source : sources) {
        // The comparison below ignores case, as Windows file systems do: nord/Carte.pdf and
        // sud/carte.pdf clash. The whole list is refused, not just the second map.
        const QString name = file_stem(file_name_of(source)) + QStringLiteral(".mbtiles");
        // Two sheets of one name from two folders would write the same file, the
        // second over the first.
        for (const BatchMap& earlier : maps)
            if (file_name_of(earlier.output).compare(name, Qt::CaseInsensitive) == 0)
                throw ConversionError(QStringLiteral("« %1 » et « %2 » feraient tous deux « %3 » : renommez l'une des "
                                                     "deux cartes")
                                          .arg(QDir::toNativeSeparators(earlier.source), QDir::toNativeSeparators(source),
                                               name));
        maps.push_back({source, QDir(folder).filePath(name)});
    }
    return maps;
}

// Turns the weights into shares that add up to 1: {1, 3} becomes 0.25 and 0.75. A negative weight
// counts as 0. At least one map is assumed even for an empty list, which keeps the division here
// and the clamp in whole() valid.
BatchProgress::BatchProgress(int maps, std::vector<double> weights, Clock::time_point start)
    : maps_(std::max(1, maps)), weights_(std::move(weights)), start_(start) {
    double sum = 0;
    for (const double weight : weights_)
        sum += std::max(0.0, weight);
    // Weights that do not fit the maps, or tell nothing, leave them all alike.
    if (static_cast<int>(weights_.size()) != maps_ || sum <= 0)
        weights_.assign(static_cast<size_t>(maps_), 1.0);
    // Summed again, since the weights may just have been replaced by equal ones.
    sum = 0;
    for (double& weight : weights_)
        sum += (weight = std::max(0.0, weight));
    for (double& weight : weights_)
        weight /= sum;
}

// The share of the batch that lies before the map of this index; an index at or past the end gives
// the whole, about 1.
double BatchProgress::weight_before(int index) const {
    double before = 0;
    for (int i = 0; i < std::min(index, maps_); ++i)
        before += weights_[static_cast<size_t>(i)];
    return before;
}

// Turns one map's report into the batch's. With shares of 0.25 and 0.75, the second map at 40 %
// gives 100 × (0.25 + 0.75 × 0.4) = 55 %.
ProgressReport BatchProgress::whole(int index, const ProgressReport& of_map, Clock::time_point now) {
    index = std::clamp(index, 0, maps_ - 1);
    ProgressReport report = of_map;
    report.map = index + 1;
    report.maps = maps_;
    const double own = weights_[static_cast<size_t>(index)];
    const double before = weight_before(index);
    // The highest total so far is kept, so the batch's bar does not go back when a map's own
    // percentage drops.
    total_ = std::max(total_, 100.0 * (before + own * of_map.total_percent / 100));
    report.total_percent = std::min(100.0, total_);
    // The copy still holds the time left for this map alone. When the map has no estimate, the
    // batch shows none either.
    report.remaining.reset();
    if (of_map.remaining) {
        // The maps after this one at the pace of those made, else at this one's own.
        const double after = 1 - before - own;
        using Seconds = std::chrono::duration<double>;
        // Seconds for the whole batch at the speed seen. Shares of 0.25, 0.25 and 0.5, the first
        // map done in 60 s: the pace is 240 s. With 30 s left on the second, the last adds 240 ×
        // 0.5 = 120 s, so 150 s remain. While the first map runs, its time spent plus its time
        // left, over its share, stands in.
        const double pace = ended_ > 0 && weight_before(ended_) > 0
                                ? Seconds(map_start_ - start_).count() / weight_before(ended_)
                                : own > 0 ? (Seconds(now - map_start_) + Seconds(*of_map.remaining)).count() / own : 0;
        // Rounding in the shares can leave a tiny negative rest after the last map; it is held at
        // 0.
        report.remaining = *of_map.remaining + std::chrono::seconds(std::llround(pace * std::max(0.0, after)));
    }
    return report;
}

// To be called as each map ends, in order: whole() takes the maps up to this index as done and the
// time from start_ to now as what they took.
void BatchProgress::map_ended(int index, Clock::time_point now) {
    ended_ = index + 1;
    map_start_ = now;
}

std::vector<BatchResult> run_batch(const std::vector<BatchMap>& maps, const BatchJobMaker& make_job,
                                   const LogSink& log, const ProgressSink& progress,
                                   const std::shared_ptr<std::atomic<bool>>& stop,
                                   const std::vector<double>& weights) {
    std::vector<BatchResult> results;
    // One result per map, in the maps' order, all marked as not started: those that a stop leaves
    // behind need no further handling.
    for (const BatchMap& map : maps)
        results.push_back(BatchResult{map, BatchOutcome::NotStarted, {}, {}, {}, 0});
    const int count = static_cast<int>(maps.size());
    BatchProgress whole(count, weights);
    for (int i = 0; i < count; ++i) {
        if (stop && stop->load())
            break; // this one and those after it are not started
        BatchResult& result = results[static_cast<size_t>(i)];
        log(QStringLiteral("=== Carte %1 / %2 : %3 ===").arg(i + 1).arg(count).arg(file_name_of(result.map.source)),
            LogLevel::STEP);
        // Making the job is inside the try too, so a failure there counts against this map and
        // does not end the batch.
        try {
            std::unique_ptr<GeoPDFTileConverterBackend> job = make_job(result.map);
            job->log_fn = log;
            // The same flag, not a copy of its value: a stop asked during a map reaches the
            // running job as well as the check at the top of this loop.
            if (stop)
                job->stop_flag = stop;
            // whole and progress are held by reference and outlive the job, which is destroyed at
            // the end of the try block; i is copied, since it changes with the loop.
            job->progress_fn = [&whole, &progress, i](const ProgressReport& report) {
                if (progress)
                    progress(whole.whole(i, report));
            };
            job->run();
            result.outcome = BatchOutcome::Made;
            // The path is read back from the job, so the result names the file as the job holds
            // it.
            result.map.output = job->mbtiles_path;
            result.bytes = QFileInfo(job->mbtiles_path).size();
            log(QStringLiteral("✅ Carte %1 / %2 faite : %3 (%4 Mo)")
                    .arg(i + 1)
                    .arg(count)
                    .arg(QDir::toNativeSeparators(job->mbtiles_path), format_size_mo(result.bytes)),
                LogLevel::SUCCESS);
        } catch (const StopError&) {
            // Caught ahead of the general handler, which would otherwise count a stop as a refused
            // map and start the next one.
            result.outcome = BatchOutcome::Stopped;
            log(QStringLiteral("Carte %1 / %2 arrêtée").arg(i + 1).arg(count), LogLevel::INFO);
            whole.map_ended(i);
            break;
        } catch (...) {
            // The exception is kept as a pointer so that the message, the advice and the meaning
            // can all be drawn from it, whatever its type.
            const std::exception_ptr failure = std::current_exception();
            result.outcome = BatchOutcome::Failed;
            result.message = failure_message(failure).trimmed();
            result.advice = failure_advice(failure);
            log(QStringLiteral("❌ Carte %1 / %2 refusée (%3) : %4")
                    .arg(i + 1)
                    .arg(count)
                    .arg(file_name_of(result.map.source), result.message),
                LogLevel::ERROR);
            result.meaning = failure_meaning(failure);
            if (!result.meaning.isEmpty())
                log(QStringLiteral("   Ce que cela veut dire : ") + result.meaning, LogLevel::ERROR);
            if (!result.advice.isEmpty())
                log(QStringLiteral("   Que faire : ") + result.advice, LogLevel::ERROR);
        }
        // Reached by made and refused maps alike; the stop branch makes its own call before it
        // leaves the loop.
        whole.map_ended(i);
    }
    log(QStringLiteral("=== LOT TERMINÉ : %1 ===").arg(batch_summary(results)),
        batch_succeeded(results) ? LogLevel::SUCCESS : LogLevel::WARNING);
    for (const QString& line : batch_summary_lines(results))
        log(line, LogLevel::INFO);
    return results;
}

QString batch_summary(const std::vector<BatchResult>& results) {
    auto count = [&](BatchOutcome outcome) {
        return std::count_if(results.begin(), results.end(),
                             [outcome](const BatchResult& result) { return result.outcome == outcome; });
    };
    const long long made = count(BatchOutcome::Made), failed = count(BatchOutcome::Failed),
                    stopped = count(BatchOutcome::Stopped), waiting = count(BatchOutcome::NotStarted);
    // QString::arg fills both %2 at once, so one "s" serves the noun and its participle. Two made,
    // one refused and two waiting give "2 cartes faites sur 5 (1 refusée, 2 non commencées)".
    QString text = QStringLiteral("%1 carte%2 faite%2 sur %3")
                       .arg(made)
                       .arg(made > 1 ? QStringLiteral("s") : QString())
                       .arg(results.size());
    QStringList others;
    if (failed > 0)
        others << QStringLiteral("%1 refusée%2").arg(failed).arg(failed > 1 ? QStringLiteral("s") : QString());
    // No plural here: run_batch leaves its loop at the first map stopped, so there is at most one.
    if (stopped > 0)
        others << QStringLiteral("%1 arrêtée").arg(stopped);
    if (waiting > 0)
        others << QStringLiteral("%1 non commencée%2").arg(waiting).arg(waiting > 1 ? QStringLiteral("s") : QString());
    return others.isEmpty() ? text : text + QStringLiteral(" (") + others.join(QStringLiteral(", ")) + u')';
}

QStringList batch_summary_lines(const std::vector<BatchResult>& results) {
    QStringList lines;
    for (const BatchResult& result : results) {
        const QString source = file_name_of(result.map.source);
        switch (result.outcome) {
        case BatchOutcome::Made:
            lines << QStringLiteral("  ✅ %1 → %2 (%3 Mo)")
                         .arg(source, QDir::toNativeSeparators(result.map.output), format_size_mo(result.bytes));
            break;
        case BatchOutcome::Failed:
            // The plain explanation is preferred; the raw message stands in when the failure has
            // none.
            lines << QStringLiteral("  ❌ %1 : %2").arg(source, result.meaning.isEmpty() ? result.message : result.meaning);
            break;
        case BatchOutcome::Stopped:
            lines << QStringLiteral("  ⏹ %1 : arrêtée, rien n'est écrit").arg(source);
            break;
        case BatchOutcome::NotStarted:
            lines << QStringLiteral("  ⏹ %1 : non commencée").arg(source);
            break;
        }
    }
    return lines;
}

// An empty list counts as a success, as std::all_of is true when there is nothing to test.
bool batch_succeeded(const std::vector<BatchResult>& results) {
    return std::all_of(results.begin(), results.end(),
                       [](const BatchResult& result) { return result.outcome == BatchOutcome::Made; });
}

} // namespace morvelan
