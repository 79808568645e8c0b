/*
 * Replaces the default ending of a crashed program with a French message on standard error and the
 * exit status CRASH_EXIT_STATUS. One handler serves std::terminate on every platform, the other
 * unhandled faults on Windows; both write through the same unbuffered helper and then end the
 * process at once. Neither is active until the installing function at the end has run.
 */
#include "conversion/common/crash_report.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace morvelan {
namespace {

// Only calls that are safe where the fault left the program: no allocation, no lock.
void write_error(const char* text, size_t length) {
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
#else
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
#endif
}

[[noreturn]] void end_on_escaped_exception() {
    static const char line[] = "Erreur interne : une exception non traitée a arrêté le programme. "
                               "La conversion n'a pas abouti ; relancez-la.\n";
    write_error(line, sizeof line - 1);
    // Ends without running destructors or atexit handlers, which could touch broken state.
    std::_Exit(CRASH_EXIT_STATUS);
}

#ifdef _WIN32
LONG WINAPI end_on_fault(EXCEPTION_POINTERS* fault) {
    char line[256];
    const unsigned code = fault && fault->ExceptionRecord ? fault->ExceptionRecord->ExceptionCode : 0;
    const void* where = fault && fault->ExceptionRecord ? fault->ExceptionRecord->ExceptionAddress : nullptr;
    // snprintf returns the full length even when it truncates, so the count is capped at the 255
    // characters that fit.
    const int length = std::snprintf(line, sizeof line,
                                     "Erreur interne : le programme s'est arrêté sur une faute (code 0x%08X à "
                                     "l'adresse %p). La conversion n'a pas abouti ; relancez-la.\n",
                                     code, where);
    if (length > 0)
        write_error(line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
    TerminateProcess(GetCurrentProcess(), CRASH_EXIT_STATUS);
    // Reached only if termination fails; the signature needs a value.
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

} // namespace

void report_crashes_in_french() {
    std::set_terminate(end_on_escaped_exception);
#ifdef _WIN32
    // No "stopped working" box to wait for, no debugger started: the status tells.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_on_fault);
#endif
}

} // namespace morvelan
