#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Small builders for pack files in the preset suites.
namespace packfixture {

// One item object; `extra` is spliced in before the closing brace (start it with a comma).
inline QByteArray item(const QByteArray& name, const QByteArray& providerID = "groq",
                       const QByteArray& extra = {}) {
    return R"({"name":")" + name + R"(","providerID":")" + providerID +
           R"(","model":"m","instructions":"i","validatesEdits":false)" + extra + "}";
}

inline QByteArray pack(const QByteArray& items, const QByteArray& head = {}) {
    return R"({"formatVersion":1,"kind":"quillet.preset-pack",)" + head + R"("presets":[)" + items +
           "]}";
}

inline QString write(const QDir& dir, const QString& name, const QByteArray& bytes) {
    dir.mkpath(QFileInfo(dir.filePath(name)).path());
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(file.fileName()));
    return file.fileName();
}

} // namespace packfixture
