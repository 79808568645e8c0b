#include "conversion/tools/gdal_tool.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/failures.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/types.h>
#include <unistd.h>
#endif

namespace morvelan {

QString decode_tool_output(const QByteArray& bytes) {
    // GDAL's tools and Python write UTF-8 on every system, also where the local code
    // page is another (1252 on a French Windows).
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

namespace {

QString tool_label(const ToolRun& run) {
    return QStringLiteral("« %1 »").arg(run.program);
}

// The tool and every process it starts, ended together.
class ProcessTree {
public:
#ifdef _WIN32
    // A job object: the tool goes in suspended, before it can start anything, and closing
    // the job (also when this program dies) ends whatever is still in it.
    ProcessTree() : job_(CreateJobObjectW(nullptr, nullptr)) {
        if (!job_)
            return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    ~ProcessTree() {
        if (job_)
            CloseHandle(job_);
    }
    void before_start(QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_SUSPENDED;
        info_ = args->processInformation;
    }
    void after_start(QProcess&) {
        if (job_)
            AssignProcessToJobObject(job_, info_->hProcess);
        ResumeThread(info_->hThread);
    }
    qint64 token() const { return static_cast<qint64>(reinterpret_cast<quintptr>(job_)); }
    static void end(qint64 token) {
        if (token)
            TerminateJobObject(reinterpret_cast<HANDLE>(static_cast<quintptr>(token)), 1);
    }

private:
    HANDLE job_ = nullptr;
    PROCESS_INFORMATION* info_ = nullptr;
#else
    // The tool leads a process group of its own (set up in `prepare`).
    ProcessTree() = default;
    void after_start(QProcess& process) { pid_ = process.processId(); }
    qint64 token() const { return pid_; }
    static void end(qint64 token) {
        if (token > 0)
            ::kill(-static_cast<pid_t>(token), SIGKILL);
    }

private:
    qint64 pid_ = 0;
#endif

public:
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
};

void prepare(QProcess& process, const ToolRun& run, [[maybe_unused]] ProcessTree& tree) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    if (run.stdin_bytes)
        process.setInputChannelMode(QProcess::ManagedInputChannel);
    else if (run.stdin_from_null)
        process.setStandardInputFile(QProcess::nullDevice());
    else
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
    if (run.environment)
        process.setProcessEnvironment(*run.environment);
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier([&tree](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        tree.before_start(args);
    });
    if (run.through_windows_shell) {
        // cmd /s strips the outer quotes and keeps the inner ones around the batch path.
        process.setProgram(QStringLiteral("cmd.exe"));
        process.setNativeArguments(QStringLiteral("/d /s /c \"\"%1\"\"").arg(run.program));
        return;
    }
#else
    // Its own process group, so that a timeout can end the tool together with the
    // workers it started, and so that Ctrl+C in a terminal reaches only this program.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
#ifdef __linux__
        // Ended with the program even in the moment before it is recorded as running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    });
#endif
    process.setProgram(run.program);
    process.setArguments(run.arguments);
}

// The process trees of the tools now running, for end_running_tools_now.
std::atomic<qint64> running_trees[32];

// Records a running tool for the time of its run.
class RunningTool {
public:
    explicit RunningTool(qint64 token) {
        for (auto& slot : running_trees) {
            qint64 empty = 0;
            if (slot.compare_exchange_strong(empty, token)) {
                slot_ = &slot;
                break;
            }
        }
    }
    ~RunningTool() {
        if (slot_)
            slot_->store(0);
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

private:
    std::atomic<qint64>* slot_ = nullptr;
};

// The batch file's shell, its Python and the tiler's workers go together.
void end_tree(QProcess& process, const ProcessTree& tree) {
    ProcessTree::end(tree.token());
    process.kill();
    process.waitForFinished(-1);
}

} // namespace

void end_running_tools_now() {
    for (auto& slot : running_trees)
        ProcessTree::end(slot.load());
}

QString gdal_page_source(const QString& pdf, int page) {
    return page == 1 ? pdf : QStringLiteral("PDF:%1:%2").arg(page).arg(pdf);
}

void give_pdf_password(ToolRun& run, const QString& password) {
    if (password.isEmpty())
        return;
    QProcessEnvironment environment = run.environment.value_or(QProcessEnvironment::systemEnvironment());
    environment.insert(QStringLiteral("PDF_USER_PWD"), password);
    run.environment = environment;
}

namespace {

// Starts the tool and hands it its input; the input is written as the waits for the
// tool let the events run.
void start_tool(QProcess& process, const ToolRun& run, ProcessTree& tree) {
    prepare(process, run, tree);
    process.start(run.stdin_bytes ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        throw ToolStartError(QStringLiteral("Impossible de lancer %1 : %2")
                                 .arg(tool_label(run), process.errorString()));
    }
    if (run.stdin_bytes) {
        process.write(*run.stdin_bytes);
        process.closeWriteChannel();
    }
    tree.after_start(process);
}

TimeoutError overrun(const ToolRun& run) {
    return TimeoutError(QStringLiteral("%1 n'a pas terminé dans le délai de %2 s : arrêté.")
                            .arg(tool_label(run), QString::number(run.timeout->count() / 1000.0)));
}

} // namespace

ToolResult run_gdal_tool(const ToolRun& run) {
    ProcessTree tree;
    QProcess process;
    start_tool(process, run, tree);
    const RunningTool running(tree.token());
    QElapsedTimer clock;
    clock.start();
    // Without a cancel flag or a reader, one wait; otherwise short waits that look at
    // them in between.
    const qint64 limit = run.timeout ? run.timeout->count() : -1;
    const bool live = static_cast<bool>(run.on_output);
    const int slice = run.cancel || live ? 100 : static_cast<int>(limit);
    QByteArray output;
    QStringDecoder decoder(QStringDecoder::Utf8);
    auto pass_on = [&] {
        const QByteArray piece = process.readAllStandardOutput();
        if (piece.isEmpty())
            return;
        if (run.keep_output)
            output += piece;
        const QString text = decoder.decode(piece);
        if (!text.isEmpty())
            run.on_output(text);
    };
    auto wait = [&] {
        if (!live)
            return process.waitForFinished(slice);
        // A tool that has closed its output but still runs is waited for, not polled.
        if (!process.waitForReadyRead(slice) && process.state() != QProcess::NotRunning)
            process.waitForFinished(slice);
        pass_on();
        return process.state() == QProcess::NotRunning;
    };
    while (!wait() && process.state() != QProcess::NotRunning) {
        if (run.cancel && run.cancel->load()) {
            end_tree(process, tree);
            throw StopError();
        }
        if (limit >= 0 && clock.elapsed() >= limit) {
            end_tree(process, tree);
            throw overrun(run);
        }
    }
    ToolResult result;
    result.exit_status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (live)
        pass_on();
    result.stdout_text = decode_tool_output(output + process.readAllStandardOutput());
    result.stderr_text = decode_tool_output(process.readAllStandardError());
    return result;
}

struct ToolSession::Running {
    ToolRun run;
    ProcessTree tree;
    QProcess process;
    std::optional<RunningTool> recorded;
    QByteArray pending; // output read but not yet given as lines
    QByteArray errors;  // the end of its error output
    void read_errors() {
        errors += process.readAllStandardError();
        if (errors.size() > 8192)
            errors = errors.right(4096);
    }
};

ToolSession::ToolSession(ToolRun run) : running_(std::make_unique<Running>()) {
    running_->run = std::move(run);
    running_->run.stdin_bytes.reset();
    Running& r = *running_;
    prepare(r.process, r.run, r.tree);
    r.process.setInputChannelMode(QProcess::ManagedInputChannel);
    r.process.start(QIODevice::ReadWrite);
    if (!r.process.waitForStarted(-1))
        throw ToolStartError(
            QStringLiteral("Impossible de lancer %1 : %2").arg(tool_label(r.run), r.process.errorString()));
    r.tree.after_start(r.process);
    r.recorded.emplace(r.tree.token());
}

ToolSession::~ToolSession() {
    if (running_->process.state() != QProcess::NotRunning)
        end_tree(running_->process, running_->tree);
}

void ToolSession::send(const QByteArray& line) {
    running_->process.write(line + '\n');
}

QString ToolSession::next_line() {
    Running& r = *running_;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        qsizetype end;
        while ((end = r.pending.indexOf('\n')) >= 0) {
            const QByteArray line = r.pending.left(end).trimmed();
            r.pending.remove(0, end + 1);
            if (!line.isEmpty())
                return decode_tool_output(line);
        }
        if (r.process.state() == QProcess::NotRunning) {
            r.read_errors();
            const QString said = last_characters(decode_tool_output(r.errors).trimmed(), 300);
            throw ConversionError(QStringLiteral("%1 s'est arrêté en cours de travail%2")
                                      .arg(tool_label(r.run), said.isEmpty() ? QString() : QStringLiteral(" : ") + said));
        }
        if (r.run.cancel && r.run.cancel->load()) {
            end_tree(r.process, r.tree);
            throw StopError();
        }
        if (r.run.timeout && clock.elapsed() >= r.run.timeout->count()) {
            end_tree(r.process, r.tree);
            throw overrun(r.run);
        }
        // Input not yet written goes out while the answer is awaited.
        if (r.process.bytesToWrite() > 0)
            r.process.waitForBytesWritten(0);
        if (r.process.waitForReadyRead(100) || r.process.bytesAvailable() > 0)
            r.pending += r.process.readAllStandardOutput();
        else if (r.process.state() != QProcess::NotRunning)
            r.process.waitForFinished(0);
        // Its error output is read as it comes, so that a talkative tool never blocks on it.
        r.read_errors();
    }
}

std::vector<ToolResult> run_gdal_tools(std::vector<ToolRun> runs, int workers,
                                       std::shared_ptr<const std::atomic<bool>> stop) {
    const auto give_up = std::make_shared<std::atomic<bool>>(false);
    for (ToolRun& run : runs)
        run.cancel = give_up;
    std::vector<ToolResult> results(runs.size(), ToolResult{-1, {}, {}});
    std::vector<std::exception_ptr> failures(runs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < runs.size() && !give_up->load(); i = next++) {
            try {
                results[i] = run_gdal_tool(runs[i]);
                if (results[i].exit_status != 0)
                    give_up->store(true);
            } catch (const StopError&) {
                // Ended because another run failed: that run's failure is the one to tell.
            } catch (...) {
                failures[i] = std::current_exception();
                give_up->store(true);
            }
        }
    };
    std::atomic<size_t> running{0};
    std::vector<std::thread> threads;
    const size_t count = std::min(runs.size(), static_cast<size_t>(std::max(workers, 1)));
    for (size_t t = 0; t < count; ++t) {
        ++running;
        threads.emplace_back([&] {
            work();
            --running;
        });
    }
    // This thread passes a stop on to the group.
    while (stop && running.load() > 0) {
        if (stop && stop->load())
            give_up->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& thread : threads)
        thread.join();
    if (stop && stop->load())
        throw StopError();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return results;
}

std::vector<ToolResult> run_gdal_tools_at_once(const std::vector<ToolRun>& runs) {
    struct Started {
        ProcessTree tree;
        QProcess process;
        std::optional<RunningTool> running;
    };
    std::vector<std::unique_ptr<Started>> started;
    const auto end_all = [&] {
        for (const auto& tool : started)
            if (tool->process.state() != QProcess::NotRunning)
                end_tree(tool->process, tool->tree);
    };
    std::vector<ToolResult> results;
    try {
        for (const ToolRun& run : runs) {
            started.push_back(std::make_unique<Started>());
            Started& tool = *started.back();
            start_tool(tool.process, run, tool.tree);
            tool.running.emplace(tool.tree.token());
            if (run.stdin_bytes) // before another tool is waited for
                tool.process.waitForBytesWritten(run.timeout ? static_cast<int>(run.timeout->count()) : -1);
        }
        QElapsedTimer clock;
        clock.start();
        for (size_t i = 0; i < runs.size(); ++i) {
            const ToolRun& run = runs[i];
            QProcess& process = started[i]->process;
            while (!process.waitForFinished(100) && process.state() != QProcess::NotRunning) {
                if (run.cancel && run.cancel->load())
                    throw StopError();
                if (run.timeout && clock.elapsed() >= run.timeout->count())
                    throw overrun(run);
            }
            ToolResult result;
            result.exit_status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
            result.stdout_text = decode_tool_output(process.readAllStandardOutput());
            result.stderr_text = decode_tool_output(process.readAllStandardError());
            results.push_back(std::move(result));
        }
    } catch (...) {
        end_all();
        throw;
    }
    return results;
}

} // namespace morvelan

namespace morvelan {

QString first_characters(const QString& text, int count) {
    qsizetype units = 0;
    for (int taken = 0; taken < count && units < text.size(); ++taken)
        units += (text[units].isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

QString last_characters(const QString& text, int count) {
    qsizetype start = text.size();
    for (int taken = 0; taken < count && start > 0; ++taken)
        start -= (text[start - 1].isLowSurrogate() && start >= 2 && text[start - 2].isHighSurrogate()) ? 2 : 1;
    return text.mid(start);
}

} // namespace morvelan
