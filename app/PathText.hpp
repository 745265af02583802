#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <string>
#include <string_view>

namespace pravik {

// Linux file names are bytes, not necessarily valid UTF-8 (folders copied
// from old archives or Samba shares carry Latin-1 names). Every conversion
// between a path and Qt's types goes through these.

// Text of a path, through the local 8-bit encoding; never fails. Bytes that
// are not text in that encoding show as replacement characters, so the text
// names the file for people, not for the system: keep the path itself for
// anything that opens the file.
inline QString toQString(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// A path typed or chosen as text.
inline std::filesystem::path toPath(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return std::filesystem::path(std::string(bytes.constData(), size_t(bytes.size())));
}

// A local file's URL, which carries the name's bytes exactly (percent-encoded).
inline QUrl toUrl(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    return QUrl::fromEncoded("file://" + QByteArray(bytes.data(), qsizetype(bytes.size())).toPercentEncoding("/"));
}

// The exact path of a local file's URL (a drop, a file opened by the
// desktop); empty for other URLs.
inline std::filesystem::path toPath(const QUrl& url) {
    if (!url.isLocalFile())
        return {};
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::filesystem::path(std::string(bytes.constData(), size_t(bytes.size())));
}

// Raw values and other UTF-8 text of the libraries.
inline QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace pravik
