#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the desktop: receives the addresses the window asks to open
// (QDesktopServices::setUrlHandler).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};
