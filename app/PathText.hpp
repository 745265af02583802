#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace pravik {

// Paths cross into Qt as UTF-8, whatever the locale says.
inline QString toQString(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(u8.data()), qsizetype(u8.size()));
}

// Raw values and other UTF-8 text of the libraries.
inline QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

inline std::filesystem::path toPath(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(bytes.constData()), size_t(bytes.size())));
}

}  // namespace pravik
