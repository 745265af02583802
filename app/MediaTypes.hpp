#pragma once

#include "DesktopServices.hpp"

#include <QStringList>

#include <filesystem>
#include <span>

namespace pravik::MediaTypes {

// File name patterns ("*.wav", ...) of every type of the given kinds, for
// the open panel's filter; `folder` adds none.
QStringList namePatterns(std::span<const ContentType> types);

}  // namespace pravik::MediaTypes
