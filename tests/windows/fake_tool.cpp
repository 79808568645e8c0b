// A stand-in for GDAL's tools and OSGeo4W's Python in the Windows tests, run under Wine.
//   fake_tool --heartbeat FILE         writes a growing count to FILE every 50 ms, forever
//   fake_tool --spawn-child FILE       starts a copy of itself with --heartbeat FILE.child,
//                                      then beats in FILE itself
//   anything else                      writes its arguments, one per line in UTF-8, to
//                                      the file FAKE_TOOL_LOG (when set) and to standard
//                                      output; prints FAKE_TOOL_STDERR on standard error
//                                      and exits with FAKE_TOOL_EXIT (default 0)
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 || length >= 32768 ? std::wstring() : std::wstring(value, length);
}

// Each count is written beside the file and renamed over it, so that a kill at any
// moment leaves the last whole count, never an emptied file.
[[noreturn]] void heartbeat(const std::wstring& file) {
    const std::wstring next = file + L".next";
    for (unsigned long count = 1;; ++count) {
        if (FILE* out = _wfopen(next.c_str(), L"wb")) {
            std::fprintf(out, "%lu\n", count);
            std::fclose(out);
            MoveFileExW(next.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
        Sleep(50);
    }
}

} // namespace

int main() {
    // Bytes as given: a text mode would turn "\r\n" into "\r\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 3 && std::wstring(argv[1]) == L"--heartbeat")
        heartbeat(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"--spawn-child") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --heartbeat \"" + argv[2] + L".child\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return 3;
        heartbeat(argv[2]);
    }

    std::string lines;
    for (int i = 1; i < argc; ++i)
        lines += utf8(argv[i]) + "\n";
    const std::wstring log = variable(L"FAKE_TOOL_LOG");
    if (!log.empty())
        if (FILE* out = _wfopen(log.c_str(), L"ab")) {
            std::fwrite(lines.data(), 1, lines.size(), out);
            std::fclose(out);
        }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    const std::string error = utf8(variable(L"FAKE_TOOL_STDERR"));
    std::fwrite(error.data(), 1, error.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    const std::wstring status = variable(L"FAKE_TOOL_EXIT");
    return status.empty() ? 0 : _wtoi(status.c_str());
}
