#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvelan {

// One run of a GDAL tool (or of the tiler): an argument list, never a shell string.
struct ToolRun {
    QString program;
    QStringList arguments;
    // Unset: wait until the tool ends.
    std::optional<std::chrono::milliseconds> timeout;
    // The tool reads the null device instead of inheriting the caller's standard input.
    bool stdin_from_null = false;
    // When set, the tool reads these bytes and then the end of its input: a secret
    // given this way never shows in the list of running processes.
    std::optional<QByteArray> stdin_bytes;
    // Unset: the caller's environment.
    std::optional<QProcessEnvironment> environment;
    // Windows only: `program` is a batch file run by the command shell.
    bool through_windows_shell = false;
    // When set and raised by another thread, the tool is ended within a tenth of a
    // second and the run throws StopError.
    std::shared_ptr<const std::atomic<bool>> cancel;
    // When set, called with each piece of standard output as it arrives (decoded as
    // the result is), from the thread that runs the tool. The result still holds it all,
    // unless `keep_output` is false: a tool that prints more than memory should hold.
    std::function<void(const QString&)> on_output;
    bool keep_output = true;
};

// A run of `program` with `arguments` and the defaults above.
inline ToolRun tool_run(QString program, QStringList arguments) {
    ToolRun run;
    run.program = std::move(program);
    run.arguments = std::move(arguments);
    return run;
}

struct ToolResult {
    // The tool's exit status; -1 when it crashed.
    int exit_status = 0;
    QString stdout_text;
    QString stderr_text;
};

// The page number that asks for every georeferenced page of a document, side by side
// in one map.
constexpr int ALL_PAGES = 0;

// What GDAL's tools open for a page of a PDF: the file for the first, "PDF:N:file" for
// another.
QString gdal_page_source(const QString& pdf, int page);

// GDAL's tools read a PDF's password from their environment, where only the same user
// can see it, never from their arguments. Nothing when `password` is empty.
void give_pdf_password(ToolRun& run, const QString& password);

// Runs the tool and waits for it. Both streams are captured apart and decoded as text.
// Throws ToolStartError when it cannot be started, TimeoutError when it overruns its
// limit and StopError when it is cancelled (the tool and the processes it started are
// ended first).
ToolResult run_gdal_tool(const ToolRun& run);

// Runs the tools, at most `workers` at a time, and returns their results in order. The
// first run that exits with a non-zero status or throws ends the ones still running
// and starts no more (those are left with status -1); the first exception is rethrown
// once every run has ended. Raising `stop` ends them all and throws StopError. The
// runs' own cancel flags are replaced by the group's.
std::vector<ToolResult> run_gdal_tools(std::vector<ToolRun> runs, int workers,
                                       std::shared_ptr<const std::atomic<bool>> stop = {});

// Runs the tools side by side, started and waited for from this thread alone (no thread
// is made: ThreadSanitizer's runtime cannot follow a thread made while another forks),
// and returns their results in order. For tools that read and print little: one is
// read while it is waited for. Each run's timeout counts from the start of all; a
// cancel, a timeout or a tool that cannot start ends them all and throws.
std::vector<ToolResult> run_gdal_tools_at_once(const std::vector<ToolRun>& runs);

// A tool that stays running to answer requests, a line in and a line out, from the
// thread that starts it (which alone may use it). Ended, with the processes it started,
// when it goes. The run's timeout bounds each answer; its cancel flag ends the tool
// within a tenth of a second and the wait throws StopError.
class ToolSession {
public:
    // Throws ToolStartError when the tool cannot be started.
    explicit ToolSession(ToolRun run);
    ~ToolSession();
    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    // Hands the tool one line of input (the line break is added).
    void send(const QByteArray& line);
    // The tool's next line of output that is not blank, without its line break. Throws
    // StopError, TimeoutError, or ConversionError with the end of its error output when
    // the tool ends before it says one.
    QString next_line();

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

// Output bytes as text: UTF-8 on every system (bytes that do not decode become U+FFFD),
// with "\r\n" and lone "\r" turned into "\n".
QString decode_tool_output(const QByteArray& bytes);

} // namespace morvelan

namespace morvelan {

// Ends every tool that is running now, with the processes it started. Safe to call
// from a signal handler: used when the user insists on quitting at once.
void end_running_tools_now();

// The first `count` characters of a text (code points, never half of a pair).
QString first_characters(const QString& text, int count);
// The last `count` characters: the end of a tool's error output says what went wrong.
QString last_characters(const QString& text, int count);

} // namespace morvelan
