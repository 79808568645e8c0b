#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace morvelan::fixtures {

FakeTools::FakeTools() { EXPECT_TRUE(dir_.isValid()); }

QString FakeTools::add(const QString& name, const QString& script) {
    const QString file = dir_.filePath(name);
    write_file(file, ("#!/bin/sh\n" + script + "\n").toUtf8());
    QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ExeOwner |
                                    QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return file;
}

QProcessEnvironment FakeTools::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), path() + u':' + env.value(QStringLiteral("PATH")));
    return env;
}

void FakeTools::activate() {
    if (!saved_path_)
        saved_path_ = qgetenv("PATH");
    qputenv("PATH", (path() + u':').toUtf8() + *saved_path_);
}

FakeTools::~FakeTools() {
    if (saved_path_)
        qputenv("PATH", *saved_path_);
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace morvelan::fixtures
