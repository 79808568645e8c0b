#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace morvelan::fixtures {

// A folder of fake tools: small shell scripts that a test puts first on the search path
// when a tool must fail, hang or print something exact.
class FakeTools {
public:
    FakeTools();
    // Writes an executable script `name` whose body is `script` (after a sh shebang).
    QString add(const QString& name, const QString& script);
    QString path() const { return dir_.path(); }
    // The environment with this folder first on PATH.
    QProcessEnvironment environment() const;
    // Puts this folder first on PATH for the current process until destruction.
    void activate();
    ~FakeTools();

private:
    QTemporaryDir dir_;
    std::optional<QByteArray> saved_path_;
};

// Writes `bytes` to `path`, creating the parent folders.
void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

} // namespace morvelan::fixtures
