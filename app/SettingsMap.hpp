#pragma once

#include "BatchSettings.hpp"

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace pravik {

// The settings as the views read them: each field under its stored name,
// choices as their raw values, the destination as a folder path (empty for
// beside the original).
QVariantMap settingsMap(const tesmo::BatchSettings& settings);

// Sets one field by its stored name; false, leaving `settings` unchanged,
// for an unknown name or a value the field does not take.
bool assignSetting(tesmo::BatchSettings& settings, const QString& key, const QVariant& value);

}  // namespace pravik
