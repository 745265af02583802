#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace pravik {

// Paths cross into Qt as UTF-8, whatever the locale says.
inline QString toQString(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(u8.data()), qsizetype(u8.size()));
}

inline std::filesystem::path toPath(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(bytes.constData()), size_t(bytes.size())));
}

}  // namespace pravik
