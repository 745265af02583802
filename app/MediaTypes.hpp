#pragma once

#include "DesktopServices.hpp"

#include <QStringList>

#include <filesystem>
#include <span>

namespace pravik::MediaTypes {

// Whether a file enters the queue: its name's extension, lower-cased, maps
// to a type that is audio or video. The name alone decides; the file is not
// read, so a folder named like a media file passes too.
bool isCandidate(const std::filesystem::path& url);

// File name patterns ("*.wav", ...) of every type of the given kinds, for
// the open panel's filter; `folder` adds none.
QStringList namePatterns(std::span<const ContentType> types);

}  // namespace pravik::MediaTypes
